// Message kinds whose rows change in place: the account's own recalled messages and their
// 重新编辑 link.
#include "desktop.h"

#include <algorithm>

namespace wechat_sim {

void SimDesktop::recall_own_message(Chat& chat, std::int64_t id) {
    auto it = std::find_if(chat.messages.begin(), chat.messages.end(), [&](const Message& x) { return x.id == id; });
    if (it == chat.messages.end()) return;
    // Only a text can be edited again: WeChat offers 重新编辑 on its line.
    it->re_editable = it->kind == MessageKind::Text && !it->text.empty();
    it->recalled = it->text.empty() ? std::string(" ") : it->text;
    it->kind = MessageKind::System;
    it->from = MessageFrom::System;
    it->text = "你撤回了一条消息";
    it->quote.reset();
    it->failed = false;
    if (world_.menu && world_.menu->message_id == id) world_.menu.reset();
    if (chat.pending_quote == id) chat.pending_quote.reset();
}

void SimDesktop::re_edit(std::int64_t id) {
    const Chat* owner = nullptr;
    Message* m = const_cast<Message*>(world_.find_message(id, &owner));
    if (!m || !m->re_editable || !owner) return;
    // The recalled text goes back into the input box, after what the box holds.
    Chat& chat = *world_.find_chat(owner->name);
    chat.draft += m->recalled;
    world_.focus = Focus::InputBox;
}

}  // namespace wechat_sim
