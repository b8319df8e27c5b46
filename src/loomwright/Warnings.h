#pragma once
// Warnings of the automation package: written to standard error with their message; they never
// stop the operation that raised them.
#include <QString>

#include <functional>

namespace loomwright {

// A message over the length limit was sent as a text file.
void LongTextWarning(const QString& message);
// A chat has fewer history items than were asked for.
void NoChatHistoryWarning(const QString& message);

// Where warning lines go ("LongTextWarning: {message}"); standard error when unset. For tests
// and for in-process robots that forward their standard error.
void set_warning_sink(std::function<void(const QString& line)> sink);

}  // namespace loomwright
