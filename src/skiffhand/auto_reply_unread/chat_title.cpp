#include "skiffhand/auto_reply_unread/chat_title.h"

#include "common/clock.h"
#include "loomwright/element/element.h"

namespace skiffhand::auto_reply {

using loomwright::Element;

std::optional<QString> read_current_chat_title(AutoReplyContext& ctx) {
    const std::optional<Element> title = loomwright::resolve_within(ctx.window().find(ctx.texts.CurrentChatText), 0.1);
    if (!title) return std::nullopt;
    return title->name().trimmed();
}

std::optional<QString> get_current_chat_name(AutoReplyContext& ctx) {
    try {
        std::optional<QString> name = read_current_chat_title(ctx);
        if (!name || name->isEmpty()) return std::nullopt;
        return name;
    } catch (const tallowmere::KeyboardInterrupt& e) {
        ctx.log(QStringLiteral("读取当前会话中断"), QString::fromUtf8(e.what()));
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool is_auto_reply_group_chat(AutoReplyContext& ctx, const QString& name) {
    try {
        if (!name.isEmpty()) {
            const std::optional<QString> title = read_current_chat_title(ctx);
            if (title.value_or(QString()) != name.trimmed()) return false;
        }
        // The member count sits in the title's own line and is laid out with it: once the title
        // reads the chat's name the label is there or it is not, and waiting for it is waiting
        // for nothing (a wait that every look at a friend's chat paid in full).
        return ctx.window().find(ctx.texts.GroupLabelText).exists(0.0);
    } catch (const std::exception& e) {
        return false;
    }
}

}  // namespace skiffhand::auto_reply
