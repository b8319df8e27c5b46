#include "loomwright/platform/win32/mta_thread.h"

#include "loomwright/platform/win32/com_apartment.h"

namespace loomwright::platform::win32 {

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
        job();
    }
}

}  // namespace loomwright::platform::win32
