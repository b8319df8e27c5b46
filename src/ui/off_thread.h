#pragma once
// Work that may block (a lookup in a hung WeChat, say) runs on a thread of its own; its result
// comes back to `context`'s thread as a queued call. When `context` is gone by then, the result
// is dropped; the thread holds only what `work` captured and ends by itself.
#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

namespace tallowmere::ui {

template <class Result>
QThread* run_off_ui_thread(QObject* context, std::function<Result()> work, std::function<void(Result)> done) {
    auto result = std::make_shared<Result>();
    QThread* thread = QThread::create([work, result]() { *result = work(); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, context, [done, result]() { done(*result); });
    thread->start();
    return thread;
}

}  // namespace tallowmere::ui
