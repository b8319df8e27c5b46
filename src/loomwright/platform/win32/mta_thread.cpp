/*
 * Runs queued jobs one after another on a single thread inside one COM scope that outlives them
 * all. The mutex guards the queue and the stop flag, and the condition variable wakes the loop for
 * either. On destruction the loop first empties the queue, then returns and is joined.
 */
#include "loomwright/platform/win32/mta_thread.h"

#include "loomwright/platform/win32/com_apartment.h"

namespace loomwright::platform::win32 {

// thread_ is declared last, so the mutex, queue and flag exist before loop() starts.
MtaThread::MtaThread() : thread_([this] { loop(); }) {}

MtaThread::~MtaThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void MtaThread::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void MtaThread::loop() {
    ComScope com;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, nothing left
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs with the mutex released, so a job may itself call post().
        job();
    }
}

bool MtaThread::caller_owns_windows() { return IsGUIThread(FALSE) != FALSE; }

void MtaThread::wait_answering_sent_messages(HANDLE event) {
    for (;;) {
        const DWORD r = MsgWaitForMultipleObjectsEx(1, &event, INFINITE, QS_SENDMESSAGE, 0);
        if (r == WAIT_OBJECT_0) return;
        if (r != WAIT_OBJECT_0 + 1) {  // the wait itself failed: wait without answering
            WaitForSingleObject(event, INFINITE);
            return;
        }
        // Peeking dispatches the pending sent messages; it removes nothing from the queue.
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

}  // namespace loomwright::platform::win32
