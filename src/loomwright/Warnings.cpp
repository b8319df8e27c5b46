/*
 * Formats each warning as "category: message" and passes it to one process-wide sink, or to stderr
 * as UTF-8 while none is set.
 */
#include "loomwright/Warnings.h"

#include <cstdio>
#include <mutex>

namespace loomwright {

namespace {

std::mutex& sink_mutex() {
    static std::mutex mu;
    return mu;
}

std::function<void(const QString&)>& sink() {
    static std::function<void(const QString&)> s;
    return s;
}

void emit_warning(const char* category, const QString& message) {
    const QString line = QString::fromLatin1(category) + ": " + message;
    // Held through the sink call, so a sink must not itself warn or call set_warning_sink:
    // std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(sink_mutex());
    if (sink()) {
        sink()(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

}  // namespace

void LongTextWarning(const QString& message) { emit_warning("LongTextWarning", message); }
void NoChatHistoryWarning(const QString& message) { emit_warning("NoChatHistoryWarning", message); }

// An empty function brings back the stderr output.
void set_warning_sink(std::function<void(const QString&)> s) {
    std::lock_guard<std::mutex> lock(sink_mutex());
    sink() = std::move(s);
}

}  // namespace loomwright
