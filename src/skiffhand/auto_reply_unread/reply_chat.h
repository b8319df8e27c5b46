#pragma once
// Asking the service's chat endpoint for a reply, with the local rules as the fall-back.
#include "skiffhand/auto_reply_unread/context.h"

#include <QString>

#include <functional>
#include <memory>

namespace skiffhand::auto_reply {

// Makes the client from the saved login state and checks it with the account call; null when the
// robot must answer from local rules. Its "聊天接口" line says how it went, when that differs
// from the last load's.
std::shared_ptr<quaystone::QuaystoneClient> load_chat_api_client(AutoReplyContext& ctx);

// Where load_chat_api_client takes its client from; tests point it at their own state file.
using ChatClientFactory = std::function<std::shared_ptr<quaystone::QuaystoneClient>()>;
void set_chat_client_factory(ChatClientFactory factory);

// The reply to one message of `session`: the service's answer, else the first keyword rule, else
// the default reply. Never throws for a service failure.
QString make_reply(AutoReplyContext& ctx, const QString& session, const QString& text);

}  // namespace skiffhand::auto_reply
