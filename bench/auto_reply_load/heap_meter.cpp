/*
 * Replaces the C library's allocation functions so that each block carries a 16-byte header with
 * its size and owner. plain and aligned get memory from glibc's __libc_ entry points, finish
 * writes the header and charges the thread's current owner, and drop reads it back to credit the
 * owner recorded there, whoever frees the block. The counters are shared by the process, the
 * current owner is thread-local. Where replacement is not possible, the same interface compiles to
 * stubs that count nothing.
 */
#include "heap_meter.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define HEAP_METER_SANITIZED 1
#endif
#endif

#if defined(__GLIBC__) && !defined(HEAP_METER_OFF) && !defined(HEAP_METER_SANITIZED) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// __GLIBC__ exists only once a C library header has been read, here <cstdint> through
// heap_meter.h; that include has to stay above this test or the stubs are chosen.
#define HEAP_METER_ON 1
#else
#define HEAP_METER_ON 0
#endif

#if HEAP_METER_ON

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

extern "C" {
// glibc's own names for its allocator: calling malloc from here would recurse into the replacement
// below.
void* __libc_malloc(std::size_t size);
void __libc_free(void* p);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
}

namespace heap_meter {

namespace {

// Sits right before every block handed out: what was asked for, who holds it, and how far the
// block the C library gave lies before this header (non-zero only for aligned blocks).
struct alignas(16) Header {
    std::uint64_t size;
    std::uint32_t offset;
    std::uint8_t owner;
    std::uint8_t magic[3];
};
static_assert(sizeof(Header) == 16, "a header keeps malloc's 16-byte alignment");
constexpr std::uint8_t MAGIC[3] = {0x5a, 0xc3, 0x33};

struct Counts {
    std::atomic<std::int64_t> bytes{0}, blocks{0}, peak{0}, chunks{0}, peak_chunks{0};
    std::atomic<std::uint64_t> allocations{0};
};

// 24 asked gives (24 + 23) & ~15 = 32, 25 gives 48, 100 gives 112; a request of 0 is lifted to 32.
std::int64_t chunk_of(std::int64_t size) { return std::max<std::int64_t>(32, (size + 8 + 15) & ~std::int64_t{15}); }

// A failed exchange reloads `seen`, so the loop ends as soon as this or another thread has stored
// a peak at least as high.
void raise_peak(std::atomic<std::int64_t>& peak, std::int64_t now) {
    std::int64_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}
// Indexed by Owner. Constant-initialised, so allocations made before main already find working
// counters.
Counts counts[2];

// A new thread starts as Other; a Scope on one thread does not reach the threads it starts.
thread_local Owner current = Owner::Other;

// fetch_add returns the value before the addition, so the block is added once more to get the
// total the peak is compared with.
void charge(Owner owner, std::int64_t bytes) {
    Counts& c = counts[static_cast<int>(owner)];
    raise_peak(c.peak, c.bytes.fetch_add(bytes, std::memory_order_relaxed) + bytes);
    const std::int64_t chunk = chunk_of(bytes);
    raise_peak(c.peak_chunks, c.chunks.fetch_add(chunk, std::memory_order_relaxed) + chunk);
    c.blocks.fetch_add(1, std::memory_order_relaxed);
    c.allocations.fetch_add(1, std::memory_order_relaxed);
}

void release(Owner owner, std::int64_t bytes) {
    Counts& c = counts[static_cast<int>(owner)];
    c.bytes.fetch_sub(bytes, std::memory_order_relaxed);
    c.chunks.fetch_sub(chunk_of(bytes), std::memory_order_relaxed);
    c.blocks.fetch_sub(1, std::memory_order_relaxed);
}

// A null base passes through uncharged, so a failed allocation leaves the counts alone.
void* finish(void* base, std::size_t offset, std::size_t size) {
    if (!base) return nullptr;
    auto* header = reinterpret_cast<Header*>(static_cast<char*>(base) + offset);
    header->size = size;
    header->offset = static_cast<std::uint32_t>(offset);
    header->owner = static_cast<std::uint8_t>(current);
    std::memcpy(header->magic, MAGIC, sizeof MAGIC);
    charge(current, static_cast<std::int64_t>(size));
    return header + 1;
}

Header* header_of(void* p) {
    Header* header = static_cast<Header*>(p) - 1;
    return std::memcmp(header->magic, MAGIC, sizeof MAGIC) == 0 ? header : nullptr;
}

void* plain(std::size_t size) {
    if (size > SIZE_MAX - sizeof(Header)) return nullptr;
    return finish(__libc_malloc(size + sizeof(Header)), 0, size);
}

// For alignment 64 the header takes bytes 48 to 63 of the block and the caller gets byte 64;
// offset 48 lets drop find the start again.
void* aligned(std::size_t alignment, std::size_t size) {
    if (alignment <= alignof(Header)) return plain(size);
    if (size > SIZE_MAX - alignment) return nullptr;
    // The block starts one alignment step in: the header fits before it, the block stays aligned.
    return finish(__libc_memalign(alignment, size + alignment), alignment - sizeof(Header), size);
}

void drop(void* p) {
    if (!p) return;
    Header* header = header_of(p);
    if (!header) return __libc_free(p);  // not one of ours (never seen, kept for safety)
    release(static_cast<Owner>(header->owner), static_cast<std::int64_t>(header->size));
    // Once back with the C library, these bytes must not pass for a live header.
    std::memset(header->magic, 0, sizeof MAGIC);
    __libc_free(reinterpret_cast<char*>(header) - header->offset);
}

}  // namespace

bool available() { return true; }

Held held(Owner owner) {
    const Counts& c = counts[static_cast<int>(owner)];
    return {c.bytes.load(), c.blocks.load(), c.peak.load(), c.allocations.load(), c.chunks.load(), c.peak_chunks.load()};
}

// Peaks fall to what is live now, not to 0.
void reset_peaks() {
    for (Counts& c : counts) {
        c.peak.store(c.bytes.load());
        c.peak_chunks.store(c.chunks.load());
    }
}

Scope::Scope(Owner owner) : previous_(current) { current = owner; }
Scope::~Scope() { current = previous_; }

}  // namespace heap_meter

extern "C" {

void* malloc(std::size_t size) { return heap_meter::plain(size); }
void free(void* p) { heap_meter::drop(p); }

void* calloc(std::size_t n, std::size_t size) {
    if (size && n > SIZE_MAX / size) return nullptr;
    void* p = heap_meter::plain(n * size);
    if (p) std::memset(p, 0, n * size);
    return p;
}

void* realloc(void* p, std::size_t size) {
    if (!p) return heap_meter::plain(size);
    if (size == 0) {
        heap_meter::drop(p);
        return nullptr;
    }
    heap_meter::Header* header = heap_meter::header_of(p);
    // An aligned block does not start at its header, so it takes the copying path below.
    if (header && header->offset == 0 && size <= SIZE_MAX - sizeof(heap_meter::Header)) {
        // A plain block grows or shrinks in place where the C library can: charged anew to
        // whoever resizes it.
        const heap_meter::Header was = *header;
        void* base = __libc_realloc(header, size + sizeof(heap_meter::Header));
        // The old block is still valid and still charged here.
        if (!base) return nullptr;
        // Released before finish charges the new size, so the peak does not see both at once.
        heap_meter::release(static_cast<heap_meter::Owner>(was.owner), static_cast<std::int64_t>(was.size));
        return heap_meter::finish(base, 0, size);
    }
    const std::size_t old = header ? header->size : 0;
    void* fresh = heap_meter::plain(size);
    if (!fresh) return nullptr;
    std::memcpy(fresh, p, old < size ? old : size);
    heap_meter::drop(p);
    return fresh;
}

void* memalign(std::size_t alignment, std::size_t size) { return heap_meter::aligned(alignment, size); }
void* aligned_alloc(std::size_t alignment, std::size_t size) { return heap_meter::aligned(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1))) return EINVAL;
    void* p = heap_meter::aligned(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void* valloc(std::size_t size) { return heap_meter::aligned(4096, size); }
void* pvalloc(std::size_t size) { return heap_meter::aligned(4096, (size + 4095) & ~std::size_t{4095}); }
std::size_t malloc_usable_size(void* p) {
    if (!p) return 0;
    const heap_meter::Header* header = heap_meter::header_of(p);
    return header ? header->size : 0;
}

}  // extern "C"

#else

namespace heap_meter {
bool available() { return false; }
Held held(Owner) { return {}; }
void reset_peaks() {}
Scope::Scope(Owner) : previous_(Owner::Other) {}
Scope::~Scope() {}
}  // namespace heap_meter

#endif
