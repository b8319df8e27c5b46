#pragma once
// Answering one message taken from a queue: the one operation both the open chat's handler and the
// unread phase go through. The steps before a text reply (the robot's own bubble or text, a type
// never answered, answered before, the loop breaker, a short-link or mini-program rule), the text
// reply made between two looks at the open chat, the takeover check, and the quoted send with its
// record; then a look at the chat for what came meanwhile.
#include "skiffhand/auto_reply_unread/context.h"

#include <QString>

#include <stdexcept>

namespace skiffhand::auto_reply {

// Whose queue the message came from: the open chat's, whose handler queues what its looks find;
// or the unread queue, whose pass only marks it seen.
enum class AnswerFrom { OpenChat, UnreadQueue };

enum class AnswerOutcome {
    Skipped,     // not answered (filtered, the send failed, the owner took the chat over meanwhile)
    SentByRule,  // answered by a mini-program rule (or its short link as text)
    Sent,        // answered with a text reply
};

struct Answered {
    AnswerOutcome outcome = AnswerOutcome::Skipped;
    // The message's row as it is after the answer (a mini-program rule leaves and reopens the
    // chat, so WeChat re-creates its rows).
    RuntimeId row;
};

// The send failed because WeChat itself was not there to take it (its window gone, logged out,
// the chat list or input box missing): nothing about the message. It has been put back at the
// head of its queue; the caller ends its pass and the polling loop finds WeChat again.
class WeChatAwayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Answers `item` of `session`, each decision logged. When the answer could not go out (the desktop
// locked, or an interrupt or stop came), the message is put back at the head of the open chat's
// queue and the exception goes on to the caller.
Answered answer_one(AutoReplyContext& ctx, const QString& session, const PeerPair& item, AnswerFrom from);

}  // namespace skiffhand::auto_reply
