#pragma once
// One thread in COM's multithreaded apartment that runs submitted work in order. UI Automation
// clients must not run on a thread that also owns windows the automation reaches (calls back into
// the caller's own UI would dead-lock); an MTA worker of its own avoids that and keeps every UIA
// object on one thread.
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace loomwright::platform::win32 {

class MtaThread {
public:
    MtaThread();
    MtaThread(const MtaThread&) = delete;
    MtaThread& operator=(const MtaThread&) = delete;
    ~MtaThread();

    // Runs `work` on the worker and waits for it; exceptions travel back to the caller. Called on
    // the worker itself, it runs `work` directly. A caller that owns windows (the console's GUI
    // thread) keeps answering messages sent to them while it waits: UI Automation asks a window
    // for its provider with a sent WM_GETOBJECT, and a blocked owner would stall the call until
    // its time-out.
    template <typename F>
    auto run(F&& work) -> decltype(work()) {
        using R = decltype(work());
        if (on_worker()) return work();
        std::packaged_task<R()> task(std::forward<F>(work));
        std::future<R> result = task.get_future();
        if (!caller_owns_windows()) {
            post([&task] { task(); });
            return result.get();
        }
        const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!done) {
            post([&task] { task(); });
            return result.get();
        }
        post([&task, done] {
            task();
            SetEvent(done);
        });
        wait_answering_sent_messages(done);
        CloseHandle(done);
        return result.get();
    }

    // Queues `job` without waiting (releasing COM objects from other threads, for example).
    void post(std::function<void()> job);
    bool on_worker() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void loop();
    static bool caller_owns_windows();
    // Waits for `event` while dispatching the messages other threads send to this one (posted
    // messages stay queued: no re-entry into the caller's own event handling).
    static void wait_answering_sent_messages(HANDLE event);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace loomwright::platform::win32
