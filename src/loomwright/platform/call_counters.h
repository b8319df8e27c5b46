#pragma once
// Counting of platform calls. Every public call of a facet is counted by kind before it runs; the
// counts are the measure of automation cost used by tests and benchmarks. The facets of one
// backend share one CallCounters (Platform::counters()).
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace loomwright::platform {

// The kinds of calls, facet by facet (element_tree.h, input.h, clipboard.h, desktop_windows.h,
// system_services.h, data_protection.h).
#define LOOMWRIGHT_ELEMENT_TREE_CALLS(X)                                                         \
    X(Root) X(Find) X(ElementFromWindow) X(Refresh) X(Parent) X(FullDescription)                \
    X(IsSelected) X(ToggleState) X(Invoke) X(Value) X(SetValue) X(WindowPattern) X(SetFocus)
#define LOOMWRIGHT_INPUT_CALLS(X)                                                                \
    X(MoveCursor) X(MoveCursorBy) X(Click) X(PressKey) X(Chord) X(KeyDown) X(TypeText)
#define LOOMWRIGHT_CLIPBOARD_CALLS(X)                                                            \
    X(SetClipboardText) X(SetClipboardFiles) X(ClipboardText) X(ClipboardFiles)
#define LOOMWRIGHT_DESKTOP_WINDOWS_CALLS(X)                                                      \
    X(TopLevelWindows) X(FindWindowByClass) X(WindowRect) X(SetWindowPos) X(MoveWindow)         \
    X(ShowWindow) X(IsWindow) X(IsIconic) X(SendSysCommand) X(ScreenSize) X(WorkArea) X(MonitorWorkArea)           \
    X(CursorPos) X(CaptureScreen) X(InputDesktopLocked) X(ForegroundWindow)
#define LOOMWRIGHT_SYSTEM_SERVICES_CALLS(X)                                                      \
    X(Processes) X(MappedFiles) X(PidAlive) X(RegistryString) X(FileVersion) X(StartProcess)    \
    X(RunCommand) X(KillImage) X(SetExecutionState) X(MasterVolume) X(SetMasterVolume)
#define LOOMWRIGHT_DATA_PROTECTION_CALLS(X) X(Protect) X(Unprotect)

#define LOOMWRIGHT_PLATFORM_CALLS(X)                                                             \
    LOOMWRIGHT_ELEMENT_TREE_CALLS(X) LOOMWRIGHT_INPUT_CALLS(X) LOOMWRIGHT_CLIPBOARD_CALLS(X)     \
    LOOMWRIGHT_DESKTOP_WINDOWS_CALLS(X) LOOMWRIGHT_SYSTEM_SERVICES_CALLS(X)                      \
    LOOMWRIGHT_DATA_PROTECTION_CALLS(X)

enum class CallKind : int {
#define LOOMWRIGHT_PLATFORM_ENUM(name) name,
    LOOMWRIGHT_PLATFORM_CALLS(LOOMWRIGHT_PLATFORM_ENUM)
#undef LOOMWRIGHT_PLATFORM_ENUM
    Count_
};
inline constexpr std::size_t CALL_KIND_COUNT = static_cast<std::size_t>(CallKind::Count_);

// "Find", "Click", ...
const char* call_kind_name(CallKind kind);

// Thread-safe counts of calls by kind. A snapshot is a plain array that can be subtracted.
class CallCounters {
public:
    using Snapshot = std::array<std::uint64_t, CALL_KIND_COUNT>;

    void add(CallKind kind) { counts_[index(kind)].fetch_add(1, std::memory_order_relaxed); }
    // Optionally also the calling thread's CPU time spent inside the calls (off unless a
    // benchmark turns it on): what the backend, an in-process simulator say, cost its caller.
    void set_timing(bool on) { timing_.store(on, std::memory_order_relaxed); }
    bool timing() const { return timing_.load(std::memory_order_relaxed); }
    void add_cpu_ns(std::int64_t ns) { cpu_ns_.fetch_add(ns, std::memory_order_relaxed); }
    std::int64_t cpu_ns() const { return cpu_ns_.load(std::memory_order_relaxed); }
    std::uint64_t get(CallKind kind) const { return counts_[index(kind)].load(); }
    std::uint64_t total() const;
    Snapshot snapshot() const;
    void reset();
    // "Find=3 Click=1 ..." for the kinds that are not zero, in enum order.
    static std::string describe(const Snapshot& counts);

private:
    static std::size_t index(CallKind kind) { return static_cast<std::size_t>(kind); }
    std::array<std::atomic<std::uint64_t>, CALL_KIND_COUNT> counts_{};
    std::atomic<bool> timing_{false};
    std::atomic<std::int64_t> cpu_ns_{0};
};

// CPU time of the calling thread in nanoseconds; 0 where the system cannot tell.
std::int64_t thread_cpu_ns();

// One call in progress: with timing on, the outermost call of a thread adds its CPU time to the
// counters when it ends.
class CallScope {
public:
    explicit CallScope(CallCounters* counters);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    CallCounters* counters_;
    std::int64_t start_ns_ = 0;
};

// The base of every facet: its calls count into the counters of the backend that made it.
// Backends implement the protected do_* functions of a facet; its public calls count and forward,
// so no backend can forget to count. Facets are neither copied nor moved: consumers hold
// references to them.
class Facet {
public:
    Facet(const Facet&) = delete;
    Facet& operator=(const Facet&) = delete;
    virtual ~Facet() = default;

    const CallCounters& counters() const { return *counters_; }

protected:
    explicit Facet(CallCounters& counters) : counters_(&counters) {}
    // Used as `return count(kind), do_call(...);`: the scope ends after the call.
    CallScope count(CallKind kind) {
        counters_->add(kind);
        return CallScope(counters_);
    }

private:
    CallCounters* counters_;
};

}  // namespace loomwright::platform
