#pragma once
// The state of the chat guards (human takeover and the loop breaker, chat_guard.h), per session.
// It is the guard unit's own: the record holds it, and only chat_guard.cpp reads or changes it.
#include <memory>

namespace skiffhand::auto_reply {

class ChatGuards {
public:
    ChatGuards();
    ~ChatGuards();
    ChatGuards(const ChatGuards&) = delete;
    ChatGuards& operator=(const ChatGuards&) = delete;

private:
    friend struct ChatGuardAccess;
    struct Sessions;
    std::unique_ptr<Sessions> sessions_;
};

}  // namespace skiffhand::auto_reply
