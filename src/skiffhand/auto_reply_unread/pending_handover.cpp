#include "skiffhand/auto_reply_unread/pending_handover.h"

#include "common/json_file.h"
#include "skiffhand/auto_reply_unread/chat_items.h"
#include "skiffhand/auto_reply_unread/chat_rows.h"
#include "skiffhand/auto_reply_unread/message_text.h"
#include "skiffhand/auto_reply_unread/session_policy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <set>

namespace skiffhand::auto_reply {

namespace {

using tallowmere::ordered_json;

const QString LOG_KEY = QStringLiteral("待回复交接");

QString queue_key(const QString& session, const PeerPair& item) {
    return session + '\n' + tallowmere::runtime_id_joined(item.first) + '\n' + normalize_msg_text(item.second);
}

ordered_json rid_json(const RuntimeId& rid) {
    ordered_json out = ordered_json::array();
    for (int v : rid) out.push_back(v);
    return out;
}

// The runtime id written by rid_json; empty when it is anything else.
RuntimeId rid_from_json(const ordered_json& value) {
    RuntimeId rid;
    if (!value.is_array()) return rid;
    for (const auto& v : value) {
        if (!v.is_number_integer()) return {};
        rid.push_back(v.get<int>());
    }
    return rid;
}

QString string_field(const ordered_json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

constexpr int QUEUED_AT_KEEP = 2000;

}  // namespace

QString resolve_pending_handover_file(const QString& recent_reply_file) {
    return QFileInfo(recent_reply_file).dir().filePath(QStringLiteral("auto_reply_pending.json"));
}

PendingHandover::PendingHandover(AutoReplyContext& ctx)
    : ctx_(ctx), path_(resolve_pending_handover_file(ctx.memory.recent_reply_file())) {
    take_up();
    ctx_.queues.set_on_take([this](const QString& session, const PeerPair& item) {
        taken_.emplace(session, item);
        taken_just_now_ = true;
    });
    ctx_.queues.set_on_change([this] {
        // Any later change: the answer to the message taken is over (sent, skipped or put back).
        if (!taken_just_now_) taken_.reset();
        taken_just_now_ = false;
        save();
    });
    save();
}

PendingHandover::~PendingHandover() {
    ctx_.queues.set_on_change(nullptr);
    ctx_.queues.set_on_take(nullptr);
    // An orderly end finishes the answer in progress or puts its message back.
    taken_.reset();
    try {
        save();
    } catch (...) {
        // the record as last written stays: it is what the queues held at their last change
    }
}

void PendingHandover::take_up() {
    ordered_json file;
    QString error;
    const tallowmere::JsonRead read = tallowmere::read_json_file(path_, file, &error);
    if (read == tallowmere::JsonRead::Missing) return;
    if (read != tallowmere::JsonRead::Ok || !file.is_object()) {
        // Rewritten from this run's queues by the first save.
        ctx_.log(LOG_KEY, QStringLiteral("上次运行的待回复记录无法读取，已忽略: %1")
                              .arg(error.isEmpty() ? QStringLiteral("不是 JSON 对象") : error));
        return;
    }
    written_ = QByteArray::fromStdString(tallowmere::dump_json(file));
    const double now = ctx_.clock.now();
    for (auto chat = file.begin(); chat != file.end(); ++chat) {
        const QString session = QString::fromStdString(chat.key());
        if (session.trimmed().isEmpty() || !chat.value().is_array()) continue;
        if (get_session_policy(ctx_, session) != SessionPolicy::Reply) {
            ctx_.log(LOG_KEY, QStringLiteral("%1 不在自动回复范围内，上次运行的待回复不再处理").arg(session));
            continue;
        }
        std::vector<PeerPair> items;
        for (const auto& entry : chat.value()) {
            if (!entry.is_object()) continue;
            const QString text = string_field(entry, "text").trimmed();
            if (text.isEmpty()) continue;
            const PeerPair item{rid_from_json(entry.value("rid", ordered_json())), text};
            const auto at = tallowmere::json_number(entry.value("queued_at", ordered_json()));
            const double queued_at = at && std::isfinite(*at) ? *at : now;
            if (now - queued_at > PENDING_HANDOVER_MAX_AGE_S) {
                ctx_.log(LOG_KEY, QStringLiteral("%1 -> 上次运行的待回复已超过一天，不再自动回复: %2")
                                      .arg(session, text60(text)));
                continue;
            }
            // Answered after it was queued: by the last run just before it ended (a record that
            // could not be written after the answer), or by another run since.
            if (const auto answered = ctx_.memory.persist_replied_text_at(session, text);
                answered && *answered >= queued_at) {
                ctx_.log(LOG_KEY, QStringLiteral("%1 -> 已回复过，不再回复: %2").arg(session, text60(text)));
                continue;
            }
            queued_at_.insert(queue_key(session, item), queued_at);
            const QString norm = normalize_msg_text(text);
            const QString above = normalize_msg_text(string_field(entry, "above"));
            const QString below = normalize_msg_text(string_field(entry, "below"));
            // Where the message sat finds it again when WeChat gave its row a new runtime id.
            if (!item.first.empty() && (!above.isEmpty() || !below.isEmpty()))
                ctx_.row_places[session.trimmed()][{item.first, norm}] = {norm, above, below};
            items.push_back(item);
        }
        if (items.empty()) continue;
        const int added = ctx_.queues.enqueue_unread(session, items, QStringLiteral("上次运行待回复"));
        if (added <= 0) continue;
        ctx_.handed_over[session] = items;
        ctx_.log(LOG_KEY, QStringLiteral("%1 上次运行结束时有%2条待回复未答，先处理").arg(session).arg(added));
    }
}

bool PendingHandover::save() {
    const double now = ctx_.clock.now();
    ordered_json file = ordered_json::object();
    QSet<QString> live;
    std::vector<std::pair<QString, std::vector<PeerPair>>> queued = ctx_.queues.all_queued();
    if (taken_) {
        const auto& [session, item] = *taken_;
        auto chat = std::find_if(queued.begin(), queued.end(), [&](const auto& q) { return q.first == session; });
        if (chat == queued.end()) chat = queued.insert(queued.begin(), {session, {}});
        if (std::find(chat->second.begin(), chat->second.end(), item) == chat->second.end())
            chat->second.insert(chat->second.begin(), item);
    }
    for (const auto& [session, items] : queued) {
        ordered_json list = ordered_json::array();
        const auto places = ctx_.row_places.constFind(session.trimmed());
        for (const PeerPair& item : items) {
            const QString key = queue_key(session, item);
            live.insert(key);
            auto at = queued_at_.find(key);
            if (at == queued_at_.end()) at = queued_at_.insert(key, now);
            ordered_json entry = ordered_json::object();
            entry["rid"] = rid_json(item.first);
            entry["text"] = item.second.toStdString();
            QString above, below;
            if (places != ctx_.row_places.cend()) {
                const auto place = places->find({item.first, normalize_msg_text(item.second)});
                if (place != places->end()) {
                    above = place->second.above;
                    below = place->second.below;
                }
            }
            entry["above"] = above.toStdString();
            entry["below"] = below.toStdString();
            entry["queued_at"] = *at;
            list.push_back(std::move(entry));
        }
        file[session.toStdString()] = std::move(list);
    }
    if (queued_at_.size() > QUEUED_AT_KEEP)
        for (auto it = queued_at_.begin(); it != queued_at_.end();) it = live.contains(it.key()) ? std::next(it) : queued_at_.erase(it);

    QByteArray bytes;
    if (!file.empty()) bytes = QByteArray::fromStdString(tallowmere::dump_json(file));
    if (bytes == written_) return true;
    QString error;
    bool ok;
    if (bytes.isEmpty()) {
        // Nothing waits: the record goes.
        ok = !QFileInfo::exists(path_) || QFile::remove(path_);
        if (!ok) error = QStringLiteral("无法删除 %1").arg(QDir::toNativeSeparators(path_));
    } else {
        ok = tallowmere::write_file_atomic(path_, bytes, &error);
    }
    if (!ok) {
        if (!failing_) ctx_.log(QStringLiteral("待回复交接异常"), QStringLiteral("记录保存失败: %1").arg(error));
        failing_ = true;
        return false;
    }
    failing_ = false;
    written_ = bytes;
    return true;
}

void check_handed_over_on_entry(AutoReplyContext& ctx, const QString& session, int unread_count) {
    const auto found = ctx.handed_over.find(session);
    if (found == ctx.handed_over.end()) return;
    const std::vector<PeerPair> handed = std::move(found.value());
    ctx.handed_over.erase(found);
    try {
        const ChatRows shown = read_rows(ctx);
        if (shown.rows.empty()) return;
        const MessageListPass pass(ctx, *shown.list);
        struct Row {
            BubbleSide side = BubbleSide::Unreadable;
            RuntimeId rid;
            QString text;   // as the robot reads it (the reply part of a quoting message)
            std::optional<InlineQuote> quote;
            bool peer = false;
        };
        std::vector<Row> rows;
        for (const Element& element : shown.rows) {
            Row row;
            row.rid = element.runtime_id();
            row.side = bubble_side(ctx, element);
            row.text = normalize_msg_text(extract_item_text(element));
            if (row.side == BubbleSide::Own) {
                try {
                    row.quote = parse_inline_quote_message(element.name());
                } catch (const std::exception&) {
                }
            } else if (row.side == BubbleSide::Peer) {
                row.peer = is_peer_message_item(ctx, session, element).first;
            }
            rows.push_back(std::move(row));
        }
        const auto places = ctx.row_places.constFind(session.trimmed());
        // The row of a handed-over message: by its runtime id while the row shows its text, else by
        // its text together with a neighbour it had; never by its text alone.
        auto locate = [&](const PeerPair& item) -> std::optional<std::size_t> {
            const QString text = normalize_msg_text(item.second);
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (rows[i].peer && !item.first.empty() && rows[i].rid == item.first && rows[i].text == text) return i;
            if (places == ctx.row_places.cend()) return std::nullopt;
            const auto place = places->find({item.first, text});
            if (place == places->end()) return std::nullopt;
            std::optional<std::size_t> at;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (!rows[i].peer || rows[i].text != text) continue;
                const bool above = !place->second.above.isEmpty() && i > 0 && rows[i - 1].text == place->second.above;
                const bool below =
                    !place->second.below.isEmpty() && i + 1 < rows.size() && rows[i + 1].text == place->second.below;
                if (!above && !below) continue;
                if (at) return std::nullopt;
                at = i;
            }
            return at;
        };
        std::set<PeerPair> answered;
        std::optional<std::size_t> last_located;
        for (const PeerPair& item : handed) {
            const std::optional<std::size_t> at = locate(item);
            if (!at) continue;
            last_located = std::max(last_located.value_or(0), *at);
            const QString text = normalize_msg_text(item.second);
            for (std::size_t j = *at + 1; j < rows.size(); ++j) {
                const Row& own = rows[j];
                if (own.side != BubbleSide::Own) continue;
                if (own.quote) {
                    if (normalize_msg_text(own.quote->quoted) != text) continue;  // an answer to another message
                    ctx.log(LOG_KEY, QStringLiteral("%1 -> 不再回复: %2（本账号已引用回复）").arg(session, text60(item.second)));
                } else {
                    // The robot's own plain sends are not the owner's word.
                    if (own.text.isEmpty() || ctx.memory.looks_like_recent_self_sent(session, own.text)) continue;
                    ctx.log(LOG_KEY, QStringLiteral("%1 -> 不再回复: %2（本账号在其后发过言）").arg(session, text60(item.second)));
                }
                answered.insert(item);
                break;
            }
        }
        if (!answered.empty())
            ctx.queues.drop_unless(session, [&](const PeerPair& item) { return !answered.count(item); });
        // What the other party wrote up to the last handed-over message was read by the last run:
        // the tail captures of this visit do not take it for new. With none of them in sight, only
        // the newest rows the session list counts as unread are new.
        std::size_t history_end = 0;  // rows before it are history
        if (last_located) {
            history_end = *last_located + 1;
        } else {
            std::size_t newest = 0, unread = static_cast<std::size_t>(std::max(unread_count, 0));
            history_end = rows.size();
            while (history_end > 0 && newest < unread)
                if (rows[--history_end].peer) ++newest;
        }
        for (std::size_t i = 0; i < history_end; ++i)
            if (rows[i].peer) remember_unread_session_item(ctx, session, rows[i].rid, rows[i].text);
    } catch (const std::exception& e) {
        ctx.log(QStringLiteral("待回复交接异常"), QStringLiteral("%1 -> 查看会话失败: %2").arg(session, QString::fromUtf8(e.what())));
    }
}

}  // namespace skiffhand::auto_reply
