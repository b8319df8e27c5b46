#pragma once
// The per-run record of the auto-reply robot. Every operation of the engine works on it; the
// per-friend maps are keyed by the session's display name. Its parts with rules of their own are
// small classes that keep their state private (the pending queues, the reply schedule, the chat
// guards, the reads of one cycle); see README.md in this folder for who owns what.
#include "common/clock.h"
#include "common/random_source.h"
#include "common/runtime_id.h"
#include "loomwright/Uielements.h"
#include "loomwright/element/element.h"
#include "skiffhand/auto_reply_unread/auto_reply_log.h"
#include "skiffhand/auto_reply_unread/chat_guards.h"
#include "skiffhand/auto_reply_unread/options.h"
#include "skiffhand/auto_reply_unread/pending_queues.h"
#include "skiffhand/auto_reply_unread/reply_memory.h"
#include "skiffhand/auto_reply_unread/reply_schedule.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace quaystone {
class QuaystoneClient;
}

namespace skiffhand::auto_reply {

using tallowmere::RuntimeId;

using RuleList = std::vector<std::pair<QString, QString>>;  // (keyword, value), in file order

class CycleReads;
class MessageListPass;

struct AutoReplyContext {
    AutoReplyContext(AutoReplyOptions options, AutoReplyLog log, tallowmere::Clock& clock,
                     tallowmere::RandomSource& random);
    AutoReplyContext(const AutoReplyContext&) = delete;
    AutoReplyContext& operator=(const AutoReplyContext&) = delete;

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
    // Whether that failure surely left nothing sent, so that the message may be answered again
    // (the clipboard changed under the paste, WeChat marked the message 发送失败, the send key did
    // not take, the chat's list or box not found for a moment).
    bool last_send_retryable = false;
    // Whether that failure came of another program's window in front of WeChat (nothing done).
    bool last_send_covered = false;
    // The last reply's parts (more than one when it was longer than the input box holds), and
    // how many of them went out.
    int last_send_parts = 1;
    int last_send_parts_sent = 0;
    // How many times each message was put back to be answered again after such a failure, by
    // chat, runtime id and text (send_retry_key).
    QHash<QString, int> send_retries;
    // Set when the last client load found no login, with the state file's content then: the robot
    // builds a client again only when that file changed (a login in the console) or the client
    // it had failed, not before every reply.
    bool chat_api_not_logged_in = false;
    QByteArray chat_api_not_logged_in_state;

    // Answered, self-sent and seen messages with their cache files; opened by start-up.
    ReplyMemory memory;

    // Messages waiting for an answer (pending_queues.h).
    PendingQueues queues;
    // Cooldowns and read-only suppressions (reply_schedule.h).
    ReplySchedule schedule;
    // Human takeover and the loop breaker, per session; chat_guard.cpp's own.
    ChatGuards guards;

    // The open chat as the previous sweep saw it: its last list item's runtime id, signature and
    // text. A session without an entry has not been swept in this run.
    struct ChatBaseline {
        RuntimeId runtime;
        QString signature;
        QString text;
    };
    QHash<QString, ChatBaseline> active_last;
    // Per chat entered but not yet looked at by a sweep: the newest row the entry's capture read.
    // The first sweep takes what lies below it as new (it came after the capture), not as history.
    QHash<QString, ChatBaseline> entry_last;

    // What the captures saw since the robot last switched into each session: runtime ids with
    // the row's text (WeChat gives a row's id to a newer row once the old one scrolled away), or
    // pending text keys for entries without one. `read_back_bottom`: the chat's bottom row (id and
    // text) when a tail capture last read back up to what was already seen.
    struct CaptureSession {
        std::set<std::pair<RuntimeId, QString>> rows;
        QSet<QString> keys;
        std::optional<std::pair<RuntimeId, QString>> read_back_bottom;
    };
    QHash<QString, CaptureSession> unread_session_seen;
    // The text of a chat's session item as read right before the click that opened it (its count
    // and the preview of its newest message then), with the clock's time; taken by the entry
    // capture right after.
    QHash<QString, std::pair<QString, double>> session_item_text_at_open;

    // Messages the previous run left queued when it ended, taken up at start (pending_handover.h),
    // per chat, oldest first: looked at against the chat's rows when the robot first opens it.
    QHash<QString, std::vector<PeerPair>> handed_over;

    // The other party's rows each chat showed when the robot left it with messages still waiting
    // in its queues, oldest first; taken when the chat is opened again.
    QHash<QString, std::vector<PeerPair>> rows_when_left;

    // When the robot first saw each chat marked unread (the clock's time); a chat leaves when the
    // robot opens it, or once two cycles' scans in a row did not list it (a scan that pages a list
    // changing under it can miss a chat that is still unread: one miss must not make the chat
    // waiting longest the newest). Unread chats are served oldest waiting first.
    struct UnreadSince {
        double since = 0.0;
        int missed = 0;  // cycle scans in a row that did not list the chat
    };
    QHash<QString, UnreadSince> unread_since;

    // Chats another robot handed over as unread (it opened them, so WeChat shows no mark) and the
    // count handed over: they stay listed as unread, whatever the session list says, until the
    // robot has entered the chat and read them.
    QHash<QString, int> handed_unread;

    // The open chat answered in the handler's last turns in a row, and how many turns: its
    // priority over the unread chats ends after a few while others wait.
    QString open_turns_chat;
    int open_turns = 0;

    // Unread long messages whose bubble had not loaded its text when the chat was entered, by
    // runtime id: the sweeps neither take them for history nor mark them seen unqueued, and queue
    // them once their text shows.
    QHash<QString, std::set<RuntimeId>> unloaded_long_messages;

    // The reads of the polling cycle that runs now (read_scopes.h), and the pass over the message
    // list's rows that runs now (chat_items.h); each set by its scope object while it lives, null
    // otherwise.
    CycleReads* cycle_reads = nullptr;
    const MessageListPass* message_list_pass = nullptr;

    // Where each message of the other party sat when the robot last read it, per session by
    // runtime id: its text and the texts of the rows above and below it ("" where none was read).
    // WeChat may re-create a row that left the view under a new runtime id, or give its id to
    // another row; the text together with a neighbour finds the message again.
    struct RowPlace {
        QString text, above, below;
        std::uint64_t remembered = 0;  // when it was last read (row_places_read's count then)
    };
    // Keyed by the runtime id with the message's normalised text: two messages read a page apart
    // may have carried the same id.
    QHash<QString, std::map<std::pair<RuntimeId, QString>, RowPlace>> row_places;
    std::uint64_t row_places_read = 0;

    // Probe key -> whether the item's context menu offered "引用".
    QHash<QString, bool> quote_menu_probe_cache;

    QSet<QString> skip_friends;
    QSet<QString> read_only_sessions;
    QSet<QString> detected_group_chats;

    // "auto_reply:<pid>:<8 hex digits>", this run's owner id in the coordination files.
    QString auto_reply_owner_id;
};

}  // namespace skiffhand::auto_reply
