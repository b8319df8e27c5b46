#pragma once
// How lines from other threads reach the run log without flooding the UI thread: a robot thread
// posts each line into this inbox (one event is queued only when the inbox was empty), and the UI
// thread takes them in slices of at most SLICE_MS, going back to its event loop between slices.
// A burst of thousands of lines therefore never holds up painting or input for long, and no line
// is dropped.
#include <QMutex>
#include <QObject>
#include <QStringList>

#include <functional>

namespace tallowmere::ui {

class LogChannel : public QObject {
    Q_OBJECT
public:
    static constexpr int SLICE_MS = 6;
    using Sink = std::function<void(const QString& lines)>;

    // `sink` runs on the thread this object lives in (the UI thread) with one or more lines
    // joined by "\n".
    explicit LogChannel(Sink sink, QObject* parent = nullptr);

    // Any thread.
    void post(const QString& line);
    // UI thread: hands everything waiting to the sink now (before an end-of-run line, say).
    void drain_all();
    int waiting() const;

private:
    void drain_slice();

    Sink sink_;
    mutable QMutex mu_;
    QStringList inbox_;
    bool scheduled_ = false;
};

}  // namespace tallowmere::ui
