#include "skiffhand/auto_reply_unread/reply_chat.h"

#include "client_api/client.h"
#include "client_api/client_state.h"
#include "client_api/errors.h"
#include "skiffhand/auto_reply_unread/reply_rules.h"

#include <QFile>

#include <exception>

namespace skiffhand::auto_reply {

using json = nlohmann::ordered_json;

namespace {

// The static is built on first use and handed out by reference, which is what lets
// set_chat_client_factory replace it.
ChatClientFactory& factory_slot() {
    static ChatClientFactory factory = [] {
        return std::make_shared<quaystone::QuaystoneClient>(quaystone::QuaystoneClient::from_saved_state());
    };
    return factory;
}

// A non-object, a missing key and a null all give an empty string, so callers test for emptiness
// alone. Text is trimmed; other values come back as JSON, so 7 becomes "7".
QString field_text(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) return QString();
    const json& v = object[key];
    if (v.is_string()) return QString::fromStdString(v.get<std::string>()).trimmed();
    if (v.is_null()) return QString();
    return QString::fromStdString(v.dump());
}

QString record_id_text(const json& data) {
    if (!data.contains("record_id") || data["record_id"].is_null()) return QStringLiteral("None");
    const json& v = data["record_id"];
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(v.dump());
}

// The client state file as it is now (empty when missing): a login or logout rewrites it.
QByteArray client_state_content() {
    QFile file(quaystone::get_client_state_path());
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.read(64 * 1024);
}

}  // namespace

// Affects later loads only; a client already held in a context stays in use until it is reset.
void set_chat_client_factory(ChatClientFactory factory) { factory_slot() = std::move(factory); }

std::shared_ptr<quaystone::QuaystoneClient> load_chat_api_client(AutoReplyContext& ctx) {
    // The load is retried before every reply while it fails; its line is logged when the outcome
    // differs from the last one logged, not once per message.
    const auto report = [&ctx](const QString& outcome) {
        if (outcome == ctx.chat_api_client_state) return;
        ctx.chat_api_client_state = outcome;
        ctx.log(QStringLiteral("聊天接口"), outcome);
    };
    // Still no login since the last load: the state file has not changed, nothing to build.
    const QByteArray state = client_state_content();
    if (ctx.chat_api_not_logged_in && state == ctx.chat_api_not_logged_in_state) return nullptr;
    ctx.chat_api_not_logged_in = false;
    std::shared_ptr<quaystone::QuaystoneClient> client;
    try {
        client = factory_slot()();
    } catch (const tallowmere::KeyboardInterrupt&) {
        throw;  // Ctrl+C during start-up ends the robot, it is no login failure
    } catch (const std::exception& e) {
        report(QStringLiteral("读取登录态失败，使用本地规则回复: %1").arg(QString::fromUtf8(e.what())));
        return nullptr;
    }
    if (!client || !client->is_authenticated()) {
        report(QStringLiteral("当前未登录 API，使用本地规则回复"));
        ctx.chat_api_not_logged_in = true;
        ctx.chat_api_not_logged_in_state = state;
        return nullptr;
    }
    try {
        const json envelope = client->get_me();
        const json data = envelope.is_object() && envelope.contains("data") ? envelope["data"] : json::object();
        QString staff;
        for (const char* field : {"nickname", "name", "staff_name"}) {
            staff = field_text(data, field);
            if (!staff.isEmpty()) break;
        }
        report(QStringLiteral("已启用 /client/chat，staff=%1").arg(staff.isEmpty() ? QStringLiteral("-") : staff));
        return client;
    } catch (const quaystone::QuaystoneAuthenticationError& e) {
        report(QStringLiteral("登录态已失效，使用本地规则回复: %1").arg(e.message()));
    } catch (const quaystone::QuaystoneClientError& e) {
        report(QStringLiteral("自检失败，使用本地规则回复: %1").arg(e.message()));
    }
    return nullptr;
}

QString make_reply(AutoReplyContext& ctx, const QString& session, const QString& text) {
    if (!ctx.chat_api_client) ctx.chat_api_client = load_chat_api_client(ctx);
    if (ctx.chat_api_client) {
        ctx.log(QStringLiteral("聊天接口请求"), QStringLiteral("%1 -> /client/chat").arg(session));
        try {
            const json data = ctx.chat_api_client->chat(chat_service_identity(session), text, session);
            const QString reply = field_text(data, "reply");
            if (!reply.isEmpty()) {
                const QString source = field_text(data, "reply_source");
                ctx.log(QStringLiteral("聊天接口回复"),
                        QStringLiteral("%1 source=%2 record_id=%3")
                            .arg(session, source.isEmpty() ? QStringLiteral("-") : source, record_id_text(data)));
                ctx.last_reply_source = QStringLiteral("服务");
                return reply;
            }
            ctx.log(QStringLiteral("聊天接口回复为空"), QStringLiteral("%1 -> 使用本地规则回复").arg(session));
        } catch (const tallowmere::KeyboardInterrupt& e) {
            ctx.log(QStringLiteral("聊天接口调用中断"), QStringLiteral("%1 -> %2").arg(session, QString::fromUtf8(e.what())));
        } catch (const std::exception& e) {
            ctx.log(QStringLiteral("聊天接口调用失败"), QStringLiteral("%1 -> %2").arg(session, QString::fromUtf8(e.what())));
            ctx.chat_api_client.reset();
            ctx.chat_api_client_state.clear();  // a change: the next load says how it went
        }
    }
    ctx.last_reply_source = QStringLiteral("默认");
    for (const auto& rule : ctx.rules)
        if (text.contains(rule.first)) {
            ctx.last_reply_source = QStringLiteral("规则");
            break;
        }
    return choose_reply(text, ctx.args.reply, ctx.rules);
}

}  // namespace skiffhand::auto_reply
