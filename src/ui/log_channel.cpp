#include "ui/log_channel.h"

#include <QElapsedTimer>
#include <QMutexLocker>

namespace tallowmere::ui {

namespace {
// Lines handed to the sink per call: one file write and one view update for all of them.
constexpr int CHUNK_LINES = 64;
}  // namespace

LogChannel::LogChannel(Sink sink, QObject* parent) : QObject(parent), sink_(std::move(sink)) {}

void LogChannel::post(const QString& line) {
    QMutexLocker lock(&mu_);
    inbox_.append(line);
    if (scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, &LogChannel::drain_slice, Qt::QueuedConnection);
}

int LogChannel::waiting() const {
    QMutexLocker lock(&mu_);
    return inbox_.size();
}

void LogChannel::drain_slice() {
    QElapsedTimer slice;
    slice.start();
    for (;;) {
        QStringList chunk;
        {
            QMutexLocker lock(&mu_);
            if (inbox_.isEmpty()) {
                scheduled_ = false;
                return;
            }
            if (slice.elapsed() >= SLICE_MS) {
                // More next time round, after whatever else the event loop has waiting.
                QMetaObject::invokeMethod(this, &LogChannel::drain_slice, Qt::QueuedConnection);
                return;
            }
            const int n = std::min<int>(CHUNK_LINES, inbox_.size());
            chunk = inbox_.mid(0, n);
            inbox_.erase(inbox_.begin(), inbox_.begin() + n);
        }
        sink_(chunk.join(QLatin1Char('\n')));
    }
}

void LogChannel::drain_all() {
    QStringList all;
    {
        QMutexLocker lock(&mu_);
        all.swap(inbox_);
    }
    for (int i = 0; i < all.size(); i += CHUNK_LINES) sink_(all.mid(i, CHUNK_LINES).join(QLatin1Char('\n')));
}

}  // namespace tallowmere::ui
