/*
 * Holds the lookups over the simulated world, the functions that change its chats, and the short
 * texts derived from it. Messages enter through add_message, which finds or creates the chat,
 * numbers the message and decides, by asking chat_on_screen, whether it counts as unread. Opening
 * a chat clears those counts and resets the view. Rows with delayed text or height carry a "never
 * shown yet" mark that the two start_..._shown functions replace with a due time once their chat
 * is visible. Lookups return pointers into the world's own vectors, so a pointer must not be kept
 * across a change that adds elements.
 */
#include "world.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cstdlib>

namespace wechat_sim {

namespace {

const char* const WEEKDAYS[] = {"星期一", "星期二", "星期三", "星期四", "星期五", "星期六", "星期日"};

// Whole milliseconds are kept and the result is in the machine's time zone, so the day counts
// below follow local midnight.
QDateTime local_time(double epoch) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(epoch * 1000.0));
}

std::string hh_mm(const QDateTime& t) { return t.toString("HH:mm").toStdString(); }

}  // namespace

// The limit of six digits keeps atoi well within int. Digits are then clamped: "0" gives 1, "45"
// gives 45 and "9999" gives 600, while "", "12s" and the seven-digit "1234567" give 10.
int video_seconds_of(const std::string& text) {
    const bool numeric = !text.empty() && text.size() <= 6 && std::all_of(text.begin(), text.end(), ::isdigit);
    return numeric ? std::clamp(std::atoi(text.c_str()), 1, 600) : 10;
}

const char* message_from_name(MessageFrom from) {
    switch (from) {
    case MessageFrom::Self: return "self";
    case MessageFrom::Peer: return "peer";
    case MessageFrom::System: return "system";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "peer";
}

const char* message_kind_name(MessageKind kind) {
    switch (kind) {
    case MessageKind::Text: return "text";
    case MessageKind::Voice: return "voice";
    case MessageKind::File: return "file";
    case MessageKind::Emoji: return "emoji";
    case MessageKind::Image: return "image";
    case MessageKind::System: return "system";
    case MessageKind::MiniProgram: return "miniprogram";
    case MessageKind::Video: return "video";
    case MessageKind::Link: return "link";
    case MessageKind::RedPacket: return "red_packet";
    case MessageKind::Transfer: return "transfer";
    case MessageKind::Location: return "location";
    case MessageKind::ContactCard: return "contact_card";
    case MessageKind::ChatRecord: return "chat_record";
    case MessageKind::Pat: return "pat";
    }
    return "text";
}

// Tries each listed kind against message_kind_name, so the spelling is kept in one place. The list
// is written by hand: a new kind has to be added here as well as in the switch, or its name yields
// nullopt.
std::optional<MessageKind> message_kind_from_name(const std::string& name) {
    for (MessageKind k : {MessageKind::Text, MessageKind::Voice, MessageKind::File,
                          MessageKind::Emoji, MessageKind::Image, MessageKind::System,
                          MessageKind::MiniProgram, MessageKind::Video, MessageKind::Link,
                          MessageKind::RedPacket, MessageKind::Transfer, MessageKind::Location,
                          MessageKind::ContactCard, MessageKind::ChatRecord, MessageKind::Pat})
        if (name == message_kind_name(k)) return k;
    return std::nullopt;
}

// Counts calendar days, not spans of 24 hours: a message of 23:59 read at 00:01 is already 昨天. Two
// to six days back gives the weekday, seven or more the date. A time on a later day than `now`
// makes `days` negative and also ends in the date forms.
std::string divider_time_text(double time, double now) {
    const QDateTime t = local_time(time);
    const QDate today = local_time(now).date();
    const qint64 days = t.date().daysTo(today);
    if (days == 0) return hh_mm(t);
    if (days == 1) return "昨天 " + hh_mm(t);
    // dayOfWeek runs from 1 (Monday) to 7 (Sunday), hence the minus one for the array index.
    if (days > 1 && days < 7) return std::string(WEEKDAYS[t.date().dayOfWeek() - 1]) + " " + hh_mm(t);
    if (t.date().year() == today.year())
        return t.toString("M月d日 ").toStdString() + hh_mm(t);
    return t.toString("yyyy年M月d日 ").toStdString() + hh_mm(t);
}

// Uses the same day steps as divider_time_text, but drops the clock time for anything older than
// yesterday.
std::string session_time_text(double time, double now) {
    const QDateTime t = local_time(time);
    const QDate today = local_time(now).date();
    const qint64 days = t.date().daysTo(today);
    if (days == 0) return hh_mm(t);
    if (days == 1) return "昨天 " + hh_mm(t);
    if (days > 1 && days < 7) return WEEKDAYS[t.date().dayOfWeek() - 1];
    if (t.date().year() == today.year()) return t.toString("M/d").toStdString();
    return t.toString("yyyy/M/d").toStdString();
}

// With duplicate names the first chat wins. The pointer is into `chats`, and ensure_chat may move
// that vector's elements when it appends.
Chat* World::find_chat(const std::string& name) {
    for (auto& c : chats)
        if (c.name == name) return &c;
    return nullptr;
}

const Chat* World::find_chat(const std::string& name) const {
    for (const auto& c : chats)
        if (c.name == name) return &c;
    return nullptr;
}

const Contact* World::find_contact(const std::string& name) const {
    for (const auto& c : contacts)
        if (c.name == name) return &c;
    return nullptr;
}

std::vector<const Chat*> World::session_chats() const {
    std::vector<const Chat*> out;
    for (const auto& c : chats)
        if (c.folder.empty()) out.push_back(&c);
    // The sort is stable, so chats equal in pin, activity and last id, such as several without
    // messages, keep their order in `chats`.
    std::stable_sort(out.begin(), out.end(), [](const Chat* a, const Chat* b) {
        if (a->pinned != b->pinned) return a->pinned;
        if (a->activity != b->activity) return a->activity > b->activity;
        return a->last_id > b->last_id;
    });
    return out;
}

// Folders come out in the order their first chat appears in `chats`, not by activity. Each entry
// starts with that chat and is replaced only by a strictly more active one, so a tie keeps the
// earlier chat.
std::vector<std::pair<std::string, const Chat*>> World::folders() const {
    std::vector<std::pair<std::string, const Chat*>> out;
    for (const auto& c : chats) {
        if (c.folder.empty()) continue;
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& f) { return f.first == c.folder; });
        if (it == out.end()) out.emplace_back(c.folder, &c);
        else if (c.activity > it->second->activity) it->second = &c;
    }
    return out;
}

int World::total_unread() const {
    int total = 0;
    // Official accounts only put a dot on their folder; they do not add to the number.
    for (const auto& c : chats)
        if (c.folder.empty() && (!c.muted || badge_counts_muted)) total += c.unread;
    return total;
}

// Searches the messages of all chats in turn. `chat` may be null and is written only on a hit, so
// a caller must not read it after a null result.
const Message* World::find_message(std::int64_t id, const Chat** chat) const {
    for (const auto& c : chats)
        for (const auto& m : c.messages)
            if (m.id == id) {
                if (chat) *chat = &c;
                return &m;
            }
    return nullptr;
}

const PhoneEntry* World::find_phone(const std::string& phone) const {
    for (const auto& e : phone_directory)
        if (e.phone == phone) return &e;
    return nullptr;
}

// The mini-program whose short link the text holds (a link is matched whole, trimmed of blanks).
const MiniProgram* World::find_mini_program_by_link(const std::string& text) const {
    // Both searches give npos for a text that is empty or all blanks, which is why it returns
    // before substr. For "  #a\n" first is 2 and last is 3, so two characters are kept.
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    if (first == std::string::npos) return nullptr;
    const std::string link = text.substr(first, last - first + 1);
    for (const auto& m : mini_programs)
        if (!m.link.empty() && m.link == link) return &m;
    return nullptr;
}

// Closed windows stay in the vector and are skipped here, so the handle of a closed window finds
// nothing.
const OtherWindow* World::other_window(lp::WindowHandle handle) const {
    for (const auto& o : other_windows)
        if (!o.closed && o.window.handle == handle) return &o;
    return nullptr;
}

const MiniProgram* World::find_mini_program(const std::string& app) const {
    for (const auto& m : mini_programs)
        if (m.app == app) return &m;
    return nullptr;
}

// With the default account and installation this is
// C:\Users\demo\Documents\xwechat_files\wxid_demo0001.
std::string World::account_folder() const {
    return install.documents + "\\xwechat_files\\" +
           (account.folder_name.empty() ? account.wxid : account.folder_name);
}

// `group` matters only on creation; an existing chat keeps its kind. Appending may reallocate
// `chats`, which invalidates references and pointers to other chats taken earlier.
Chat& World::ensure_chat(const std::string& name, bool group) {
    if (Chat* c = find_chat(name)) return *c;
    Chat chat;
    chat.name = name;
    chat.group = group;
    chats.push_back(std::move(chat));
    return chats.back();
}

// A missing chat is created as a group when a peer message names a sender other than the chat
// itself. The returned reference holds until this chat's messages or the list of chats grow.
Message& World::add_message(const std::string& chat_name, Message message) {
    Chat& chat = ensure_chat(chat_name, !message.sender.empty() && message.from == MessageFrom::Peer &&
                                            message.sender != chat_name);
    // The id is set here whatever the caller put in, which keeps ids unique and rising with
    // arrival.
    message.id = next_message_id++;
    // Taken once, before anything changes, so that unread count, mention, loading and settling all
    // rest on the same answer.
    const bool seen = chat_on_screen(chat.name);
    if (comes_as_long_message(message, message.long_text)) {
        message.long_text = true;
        // Shown as it comes when its chat is on screen; otherwise when the chat is opened.
        if (seen) message.readable_at = message.time + latency.long_text;
    }
    // -1 marks a row not shown yet, which start_settling_shown looks for. With late_relayout 2, a
    // row arriving on screen at time 100 settles at 102.
    if (relays_out(message)) message.settles_at = seen ? message.time + late_relayout : -1;
    // A pat is WeChat's own line, but it comes as news from the other party: counted and badged.
    const bool counted = message.from == MessageFrom::Peer || message.kind == MessageKind::Pat;
    if (counted && !seen) ++chat.unread;
    if (message.mentions_me && !seen) chat.mentioned = true;
    if (message.kind == MessageKind::Voice && voice_to_text && !message.transcript.empty()) message.transcribed = true;
    // Into the open chat scrolled up: WeChat does not scroll; its "N条新消息" button counts them.
    if (message.from == MessageFrom::Peer && seen && open_chat == chat.name && message_view_top) ++new_messages_below;
    // Something written from another device means the owner has read the chat there.
    if (message.from == MessageFrom::Self) chat.unread = 0, chat.mentioned = false;
    // A message dated earlier than the latest one does not move the chat down the session list,
    // though last_id still follows arrival.
    chat.activity = std::max(chat.activity, message.time);
    chat.last_id = message.id;
    chat.messages.push_back(std::move(message));
    return chat.messages.back();
}

const ChatWindowState* World::chat_window_of(const std::string& chat) const {
    for (const ChatWindowState& c : chat_windows)
        if (c.chat == chat) return &c;
    return nullptr;
}

// 0 is the handle of a window state that has not been given one, so it must not match an entry.
const ChatWindowState* World::chat_window(lp::WindowHandle window) const {
    if (window == 0) return nullptr;
    for (const ChatWindowState& c : chat_windows)
        if (c.window.handle == window) return &c;
    return nullptr;
}

// Shares the const search; casting const away is valid because this overload runs on a non-const
// World.
ChatWindowState* World::chat_window(lp::WindowHandle window) {
    return const_cast<ChatWindowState*>(static_cast<const World*>(this)->chat_window(window));
}

// A plain substring search, so the mention may stand anywhere in the text. add_message does not
// call this; it relies on mentions_me being set on the message beforehand.
bool mentions_account(const World& world, const Message& m) {
    if (m.from != MessageFrom::Peer || m.kind != MessageKind::Text) return false;
    return m.text.find("@" + world.account.nickname) != std::string::npos ||
           m.text.find("@所有人") != std::string::npos;
}

std::string unread_count_text(int count) { return count > 99 ? std::string("99+") : std::to_string(count); }

// Either place is enough: a chat hidden in the main window still counts as seen when its own
// window is shown.
bool World::chat_on_screen(const std::string& name) const {
    if (!install.logged_in) return false;
    // On the contacts page, or with the main window hidden or minimised, the open chat is not
    // on screen: WeChat counts what comes as unread and badges it.
    if (open_chat == name && page == Page::Chats && main_window_shown()) return true;
    const ChatWindowState* own = chat_window_of(name);
    return own && own->window.visible && !own->window.minimized;
}

// Switching to another chat rebuilds the page, while opening the one already open skips that block
// and only resets scroll position, counters and menu.
void World::open_chat_page(const std::string& name) {
    Chat& chat = ensure_chat(name);
    page = Page::Chats;
    if (open_chat != name) {
        if (open_chat)
            if (Chat* left = find_chat(*open_chat)) left->new_messages_from = 0;
        open_chat = name;
        ++view_generation;
        // Enough unread: WeChat marks where they begin. The count covers the other party's
        // messages and pats, newest first.
        chat.new_messages_from = 0;
        if (new_messages_divider > 0 && chat.unread >= new_messages_divider) {
            // Walks back from the newest message, moving the mark to each counted one until
            // `unread` are used up. With 3 unread and peer, own, peer, peer from the newest back,
            // the mark ends on the fourth. If fewer messages qualify, it stays on the oldest that
            // does. This has to run before unread is cleared below.
            int left = chat.unread;
            for (auto it = chat.messages.rbegin(); it != chat.messages.rend() && left > 0; ++it)
                if (it->from == MessageFrom::Peer || it->kind == MessageKind::Pat) {
                    chat.new_messages_from = it->id;
                    --left;
                }
        }
        // The chat page is laid out anew with its newest page of history.
        if (lazy_history.page > 0 && chat.messages.size() > static_cast<std::size_t>(lazy_history.page))
            chat.loaded_from = chat.messages.size() - static_cast<std::size_t>(lazy_history.page);
        else
            chat.loaded_from = 0;
        // With 50 messages and a page of 20, loaded_from is now 30. A wait for older messages left
        // from an earlier visit ends here.
        chat.loading_older = false;
    }
    message_view_top.reset();
    new_messages_below = 0;
    chat.unread = 0;
    chat.mentioned = false;
    menu.reset();
}

// A quoting reply is never long, even when forced. `forced` is tested before the limit, so marked
// messages still count when long_message_chars is 0.
bool World::comes_as_long_message(const Message& message, bool forced) const {
    if (message.from != MessageFrom::Peer || message.kind != MessageKind::Text || message.quote) return false;
    if (forced) return true;
    // Counts code points, not bytes: a Chinese character takes three bytes in UTF-8 but counts as
    // one.
    return long_message_chars > 0 &&
           QString::fromStdString(message.text).toUcs4().size() > long_message_chars;
}

// readable_at 0 means not shown yet. Setting it makes later calls pass the message over, so a chat
// visible in both the main window and its own is started and counted once, and its due time is not
// pushed back.
int World::start_loading_shown(double now) {
    if (!install.running || !install.logged_in) return 0;
    int started = 0;
    const auto start = [&](const std::string& name) {
        Chat* chat = find_chat(name);
        if (!chat) return;
        for (Message& m : chat->messages)
            if (m.long_text && m.readable_at == 0) {
                m.readable_at = now + latency.long_text;
                ++started;
            }
    };
    if (open_chat && page == Page::Chats && main_window_shown()) start(*open_chat);
    for (const ChatWindowState& c : chat_windows)
        if (c.window.visible && !c.window.minimized) start(c.chat);
    return started;
}

bool World::relays_out(const Message& m) const {
    if (late_relayout <= 0) return false;
    return m.kind == MessageKind::Image || m.kind == MessageKind::Video || m.kind == MessageKind::Link ||
           m.kind == MessageKind::MiniProgram;
}

// Works like start_loading_shown, but the mark is a negative settles_at, because 0 is the default
// of rows that need no settling.
int World::start_settling_shown(double now) {
    if (late_relayout <= 0 || !install.running || !install.logged_in) return 0;
    int started = 0;
    const auto start = [&](const std::string& name) {
        Chat* chat = find_chat(name);
        if (!chat) return;
        for (Message& m : chat->messages)
            if (m.settles_at < 0) {
                m.settles_at = now + late_relayout;
                ++started;
            }
    };
    if (open_chat && page == Page::Chats && main_window_shown()) start(*open_chat);
    for (const ChatWindowState& c : chat_windows)
        if (c.window.visible && !c.window.minimized) start(c.chat);
    return started;
}

}  // namespace wechat_sim
