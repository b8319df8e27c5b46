#pragma once
// Local reply rules (keyword replies, mini-program forwards, short links) and how a message is
// matched against them.
#include "skiffhand/auto_reply_unread/context.h"

#include <QString>

#include <optional>
#include <stdexcept>
#include <utility>

namespace skiffhand::auto_reply {

// A rule file that is missing or has the wrong shape; the message is the user-facing text.
class RuleFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A rule file that is there but cannot be used: not readable, too big, not JSON (truncated, NUL
// bytes, invalid UTF-8, nested too deep) or of the wrong shape. `path()` is the file's full path.
class RuleFileUnusable : public RuleFileError {
public:
    RuleFileUnusable(const std::string& message, QString path) : RuleFileError(message), path_(std::move(path)) {}
    const QString& path() const { return path_; }

private:
    QString path_;
};

// Each returns the (keyword, value) pairs in file order; an empty path gives no rules.
RuleList load_rules(const QString& path);
RuleList load_miniprogram_forward_rules(const QString& path);
RuleList load_shortlink_rules(const QString& path);

// Reply of the first keyword rule whose keyword is a plain substring of the text, else the default.
QString choose_reply(const QString& text, const QString& default_reply, const RuleList& rules);

// Removes white space and the 49 punctuation characters, then one leading request word.
QString normalize_for_match(const QString& text);

// Lenient keyword test used by the mini-program and short-link rules.
bool keyword_hit(const QString& text, const QString& keyword);

std::optional<QString> choose_miniprogram_source(const QString& text, const RuleList& rules);
std::optional<QString> choose_shortlink(const QString& text, const RuleList& rules);
std::optional<std::pair<QString, QString>> choose_shortlink_rule(const QString& text,
                                                                 const RuleList& rules);

// Stable pseudonym of a chat for the service: "wxid_friend_" + 24 hex digits of SHA-1 of the
// trimmed name, "wxid_unknown" for an empty name.
QString chat_service_identity(const QString& session);

// min_s when max_s <= min_s, else uniform in [min_s, max_s].
double random_cooldown(tallowmere::RandomSource& random, double min_s, double max_s);

}  // namespace skiffhand::auto_reply
