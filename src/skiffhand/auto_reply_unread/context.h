#pragma once
// The per-run record of the auto-reply robot. Every operation of the engine works on it; the
// per-friend maps are keyed by the session's display name.
#include "common/clock.h"
#include "common/random_source.h"
#include "common/runtime_id.h"
#include "loomwright/Uielements.h"
#include "loomwright/element/element.h"
#include "skiffhand/auto_reply_unread/auto_reply_log.h"
#include "skiffhand/auto_reply_unread/options.h"
#include "skiffhand/auto_reply_unread/reply_memory.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace quaystone {
class QuaystoneClient;
}

namespace skiffhand::auto_reply {

using tallowmere::RuntimeId;

// One message of the other party: runtime id (empty when unknown) and normalised text.
using PeerPair = std::pair<RuntimeId, QString>;
using RuleList = std::vector<std::pair<QString, QString>>;  // (keyword, value), in file order

struct AutoReplyContext {
    AutoReplyContext(AutoReplyOptions options, AutoReplyLog log, tallowmere::Clock& clock,
                     tallowmere::RandomSource& random);

    AutoReplyOptions args;
    AutoReplyLog logger;
    tallowmere::Clock& clock;
    tallowmere::RandomSource& random;

    void log(const QString& key, const LogValue& value) const { logger.log(key, value); }

    // WeChat's main window, set by the start-up step that opens WeChat; every element of the open
    // chat is looked up below it.
    std::optional<loomwright::Element> main_window;
    // The main window; throws loomwright::ElementNotFoundError before start-up has set it.
    const loomwright::Element& window() const;

    const loomwright::Edits edits;
    const loomwright::Lists lists;
    const loomwright::MenuItems menu_items;
    const loomwright::Texts texts;
    const loomwright::Buttons buttons;
    const loomwright::Main_window main_window_locators;
    const loomwright::SideBar side_bar;

    RuleList rules, mini_forward_rules, shortlink_rules;
    // Chat-endpoint client; null while the robot answers from its local rules.
    std::shared_ptr<quaystone::QuaystoneClient> chat_api_client;
    // The outcome of the last client load that was logged ("" after a failed chat call).
    QString chat_api_client_state;
    // Where the reply make_reply gave last came from: 服务 (the chat endpoint), 规则 (a keyword
    // rule) or 默认 (the default reply); the 回复记录 line names it.
    QString last_reply_source;
    // The last send_reply: whether the answer went as a quote, and why it failed (empty when sent).
    bool last_send_quoted = false;
    QString last_send_failure;
    // Set when the last client load found no login, with the state file's content then: the robot
    // builds a client again only when that file changed (a login in the console) or the client
    // it had failed, not before every reply.
    bool chat_api_not_logged_in = false;
    QByteArray chat_api_not_logged_in_state;

    // Answered, self-sent and seen messages with their cache files; opened by start-up.
    ReplyMemory memory;

    // Scheduling of the polling loop: earliest next reply per session in the current chat and in
    // the unread phase, and the time of the last Ctrl+C caught inside a cycle.
    QHash<QString, double> active_next_reply_at;
    QHash<QString, double> unread_next_reply_at;
    double last_keyboard_interrupt_at = 0.0;

    // The open chat as the previous sweep saw it: its last list item's runtime id, signature and
    // text. A session without an entry has not been swept in this run.
    struct ChatBaseline {
        RuntimeId runtime;
        QString signature;
        QString text;
    };
    QHash<QString, ChatBaseline> active_last;

    // Messages waiting for an answer, oldest first. The active queue holds bubbles of the open chat
    // found by sweeps (runtime id always set); the unread queue those captured on entering a chat
    // the session list marked unread (runtime id may be empty).
    struct PendingQueue {
        std::deque<PeerPair> items;
        std::set<RuntimeId> seen;  // runtime ids queued and not yet taken
        QSet<QString> keys;        // pending text keys queued (unread queue only)
    };
    QHash<QString, PendingQueue> active_pending;
    QHash<QString, PendingQueue> unread_pending;
    QStringList unread_pending_order;  // sessions in the order their unread queue was first made

    // What the captures saw since the robot last switched into each session: runtime ids, or
    // pending text keys for entries without one.
    struct CaptureSession {
        std::set<RuntimeId> rids;
        QSet<QString> keys;
    };
    QHash<QString, CaptureSession> unread_session_seen;

    // The other party's rows each chat showed when the robot left it with messages still waiting
    // in its queues, oldest first; taken when the chat is opened again.
    QHash<QString, std::vector<PeerPair>> rows_when_left;

    // Unread long messages whose bubble had not loaded its text when the chat was entered, by
    // runtime id: the sweeps neither take them for history nor mark them seen unqueued, and queue
    // them once their text shows.
    QHash<QString, std::set<RuntimeId>> unloaded_long_messages;

    // Reads reused within one polling cycle, present only while a cycle runs: whether the open
    // chat (by its title) showed the group label, and on which side a row's bubble sits (by the
    // row's runtime id and horizontal extent; an int of BubbleSide). Neither changes while the
    // same chat stays open, so the sweeps after the first in a cycle do not look again.
    struct CycleReads {
        QHash<QString, bool> group_label;
        std::map<std::tuple<RuntimeId, int, int, int, int>, int> bubble_side;
    };
    std::optional<CycleReads> cycle_reads;

    // Where each message of the other party sat when the robot last read it, per session by
    // runtime id: its text and the texts of the rows above and below it ("" where none was read).
    // WeChat may re-create a row that left the view under a new runtime id, or give its id to
    // another row; the text together with a neighbour finds the message again.
    struct RowPlace {
        QString text, above, below;
    };
    QHash<QString, std::map<RuntimeId, RowPlace>> row_places;

    // Probe key -> whether the item's context menu offered "引用".
    QHash<QString, bool> quote_menu_probe_cache;

    // While one pass reads the rows of the message list (MessageListPass in chat_items.h): the
    // list's rectangle read at its start, so that deciding whose each row is does not look the
    // list up again for every row. Absent between passes.
    std::optional<std::optional<loomwright::Rect>> message_list_rect_in_pass;

    QSet<QString> skip_friends;
    QSet<QString> read_only_sessions;
    QSet<QString> detected_group_chats;
    QHash<QString, double> read_only_suppress_until;
    // A read-only chat consumed while it was the open chat: left alone while it stays open, until
    // the session list shows it unread again.
    QString consumed_open_read_only;

    // Human takeover and the loop breaker, per session (chat_guard.h); untouched while both are off.
    struct ChatGuard {
        RuntimeId watched_last_row;                          // the open chat's last row at the previous look
        std::deque<std::pair<double, QString>> robot_texts;  // texts the robot set out to send (time, normalised)
        double card_sent_at = 0.0;                           // the last mini-program card it forwarded
        double paused_until = 0.0;                           // left alone while the clock is before it
        bool takeover = false;                               // the pause is a takeover, else the loop breaker's
        std::deque<double> reply_times;                      // replies of the last hour
        double last_reply_at = 0.0;
        bool message_since_reply = false;  // a message was taken for an answer since the last reply
        int echo_run = 0;                  // near-same messages in a row, each right after a reply
        QString echo_text;
    };
    QHash<QString, ChatGuard> guards;

    // "auto_reply:<pid>:<8 hex digits>", this run's owner id in the coordination files.
    QString auto_reply_owner_id;
};

}  // namespace skiffhand::auto_reply
