#pragma once
// The heap by owner, for a benchmark that runs the robot, the simulator and its own bookkeeping in
// one process: every block malloc, calloc, realloc and the aligned allocations hand out (C++'s new
// and Qt's containers go through them) is charged to whoever this thread is working for when it
// is allocated, and taken off that owner's count when it is freed, whoever frees it. The robot's
// peak is then the most its own code ever held at once. Only where the C library lets a program
// replace malloc (glibc, no sanitizer, not built with HEAP_METER_OFF); elsewhere `available()` is
// false and the counts stay 0.
#include <cstdint>

namespace heap_meter {

enum class Owner : unsigned char { Robot = 0, Other = 1 };

// Live bytes (as asked for, without the allocator's own overhead) and blocks of one owner, and the
// most bytes it held at once since the last reset_peaks().
struct Held {
    std::int64_t bytes = 0;
    std::int64_t blocks = 0;
    std::int64_t peak_bytes = 0;
    std::uint64_t allocations = 0;  // blocks handed out so far
    // The same as glibc's malloc would lay the blocks out without this meter (each block rounded
    // up to its chunk: its size and 8 bytes of bookkeeping to a multiple of 16, at least 32): what
    // they take of the heap, the allocator's free lists and the pages it keeps aside.
    std::int64_t chunk_bytes = 0;
    std::int64_t peak_chunk_bytes = 0;
};

bool available();
Held held(Owner owner);
void reset_peaks();

// While one lives, this thread's allocations are charged to `owner` (scopes nest).
class Scope {
public:
    explicit Scope(Owner owner);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Owner previous_;
};

}  // namespace heap_meter
