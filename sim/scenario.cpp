/*
 * Turns a scenario written as JSON into the starting World of a simulated WeChat desktop: account,
 * install state, windows, contacts, chats and timed messages. load_scenario does the building,
 * while the file loader and default_world supply it with text. Small typed readers fetch a field
 * or its fallback, and a bad type or value ends the load with a ScenarioError that names the
 * field's path. The order of sections matters, because later ones look things up in the World
 * built so far: mini programs come before chats, and chats before the open chat and the schedule.
 * Relative times become absolute by way of the now argument.
 */
#include "scenario.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace wechat_sim {

namespace {

using Json = nlohmann::ordered_json;

// Goes through the same parsing and checks as a scenario file, so a renamed field or a stricter
// rule breaks default_world at run time, not at build time. The "ago" values are seconds before
// now. The second phone_directory entry names a friend who is already under contacts, so it adds
// no second contact.
const char* const DEFAULT_SCENARIO = R"json({
  "account": {"wxid": "wxid_demo0001", "nickname": "演示店主"},
  "install": {"version": "4.1.8.0"},
  "contacts": [
    {"name": "张三", "nickname": "张三", "wxid": "wxid_zhangsan01", "region": "广东 深圳"},
    {"name": "李四", "nickname": "Lisi", "wxid": "wxid_lisi0002", "region": "浙江 杭州"},
    {"name": "王五", "nickname": "王五", "wxid": "wxid_wangwu003", "region": "北京 朝阳"},
    {"name": "客户小美", "nickname": "小美", "wxid": "wxid_xiaomei04", "region": "上海 徐汇"},
    {"name": "快递小哥", "nickname": "顺丰-陈", "wxid": "wxid_kuaidi005", "region": "广东 广州"}
  ],
  "chats": [
    {"name": "张三", "unread": 2, "history": [
      {"from": "self", "text": "您好，有什么可以帮您？", "ago": 7200},
      {"from": "peer", "text": "你们周末营业吗", "ago": 300},
      {"from": "peer", "text": "几点开门？", "ago": 240}]},
    {"name": "李四", "unread": 1, "history": [
      {"from": "peer", "text": "上次买的还不错", "ago": 90000},
      {"from": "self", "text": "谢谢支持！", "ago": 89000},
      {"from": "peer", "text": "有新品吗", "ago": 600}]},
    {"name": "王五", "history": [
      {"from": "peer", "text": "好的，收到", "ago": 172800},
      {"from": "peer", "kind": "voice", "text": "5", "ago": 172700}]},
    {"name": "客户小美", "history": [
      {"from": "system", "text": "你已添加了客户小美，现在可以开始聊天了。", "ago": 3600},
      {"from": "peer", "text": "我通过了你的朋友验证请求，现在我们可以开始聊天了", "ago": 3590}]},
    {"name": "文件传输助手", "history": [
      {"from": "self", "kind": "file", "text": "价目表.xlsx", "ago": 18000}]},
    {"name": "门店老客户群", "group": true, "members": ["张三", "李四", "阿杰"], "history": [
      {"from": "peer", "sender": "阿杰", "text": "今天有活动吗？", "ago": 1200},
      {"from": "peer", "sender": "李四", "kind": "emoji", "ago": 1100}]},
    {"name": "快递小哥", "muted": true, "unread": 1, "history": [
      {"from": "peer", "text": "快递放门口了", "ago": 5400}]},
    {"name": "腾讯新闻", "folder": "公众号", "unread": 1, "history": [
      {"from": "peer", "text": "今日要闻", "ago": 2400}]},
    {"name": "微信支付", "folder": "公众号", "history": [
      {"from": "peer", "text": "微信支付凭证", "ago": 86400}]}
  ],
  "phone_directory": [
    {"phone": "13800138000", "nickname": "陈小姐", "wxid": "wxid_chen13800", "region": "广东 广州"},
    {"phone": "13912345678", "friend": "张三", "nickname": "张三", "wxid": "wxid_zhangsan01", "region": "广东 深圳"}
  ]
})json";

// Being noreturn, it can end a chain of checks or a branch with no return after it. The where
// argument is a path into the document, such as chats[2].history[0].kind.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw ScenarioError("场景文件错误 " + where + ": " + what);
}

// A missing key gives the fallback, but a key that is present must have the right type, so an
// explicit null is an error and not the same as leaving the key out. The bool, number, object and
// array readers keep to the same rule.
std::string text_field(const Json& obj, const char* key, const std::string& where, const std::string& fallback = {}) {
    // On a const Json, operator[] with a missing key is undefined behaviour, so contains has to
    // come first.
    if (!obj.contains(key)) return fallback;
    if (!obj[key].is_string()) fail(where + "." + key, "应为字符串");
    return obj[key].get<std::string>();
}

bool bool_field(const Json& obj, const char* key, const std::string& where, bool fallback) {
    if (!obj.contains(key)) return fallback;
    if (!obj[key].is_boolean()) fail(where + "." + key, "应为 true 或 false");
    return obj[key].get<bool>();
}

// Takes whole numbers and fractions alike and returns both as double. Ranges are left to the
// caller.
double number_field(const Json& obj, const char* key, const std::string& where, double fallback) {
    if (!obj.contains(key)) return fallback;
    if (!obj[key].is_number()) fail(where + "." + key, "应为数字");
    return obj[key].get<double>();
}

// Gives a reference into the document, or to a shared empty object when the key is missing, so
// callers can read sub-fields without testing for the section and each sub-field takes its own
// fallback. The reference holds only as long as the Json it came from.
const Json& object_field(const Json& obj, const char* key, const std::string& where) {
    // Static because a reference to it is returned; a plain local would be gone by the time the
    // caller used it.
    static const Json empty = Json::object();
    if (!obj.contains(key)) return empty;
    if (!obj[key].is_object()) fail(where + "." + key, "应为对象");
    return obj[key];
}

const Json& array_field(const Json& obj, const char* key, const std::string& where) {
    // A missing array reads as empty, so loops over the result simply run zero times.
    static const Json empty = Json::array();
    if (!obj.contains(key)) return empty;
    if (!obj[key].is_array()) fail(where + "." + key, "应为数组");
    return obj[key];
}

// A missing kind takes the caller's fallback, but a name that message_kind_from_name does not know
// is an error, so a typo cannot quietly turn into a text message.
MessageKind kind_field(const Json& obj, const std::string& where, MessageKind fallback) {
    if (!obj.contains("kind")) return fallback;
    const auto kind = message_kind_from_name(text_field(obj, "kind", where));
    if (!kind)
        fail(where + ".kind", "应为 text、voice、file、emoji、image、video、link、red_packet、transfer、location、"
                              "contact_card、chat_record、pat、system 或 miniprogram");
    return *kind;
}

// A whole number from 0 to 1,000,000 (a count or a limit).
int count_field(const Json& obj, const char* key, const std::string& where, int fallback) {
    const double value = number_field(obj, key, where, fallback);
    // The check is made on the double, before the cast: 2.5 differs from its floor and is refused,
    // where casting first would have made it 2 unnoticed.
    if (value < 0 || value > 1000000 || std::floor(value) != value)
        fail((where.empty() ? "" : where + ".") + key, "应为 0 到 1000000 的整数");
    return static_cast<int>(value);
}

// Stops at the first key that is not listed, so a misspelt setting is reported instead of silently
// leaving its default in place. A new field has to be added to the matching list as well as read,
// or files that use it are refused.
void check_known_keys(const Json& obj, std::initializer_list<const char*> keys, const std::string& where) {
    for (const auto& item : obj.items())
        if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return item.key() == k; }))
            fail(where + "." + item.key(), "未知字段");
}

}  // namespace

bool parse_version(const std::string& text, lp::FileVersion& out) {
    lp::FileVersion v{};
    std::istringstream in(text);
    for (int i = 0; i < 4; ++i) {
        long part = -1;
        if (!(in >> part) || part < 0 || part > 65535) return false;
        v[i] = static_cast<std::uint16_t>(part);
        if (i < 3 && in.get() != '.') return false;
    }
    if (in.peek() != std::char_traits<char>::eof()) return false;
    out = v;
    return true;
}

// Throws on the first problem it finds, so the caller gets either a complete World or none. Fields
// left out keep the default already in World or the fallback given here. The seed feeds the jitter
// on message ages, so the same text, now and seed reproduce the same times with the same standard
// library.
World load_scenario(const std::string& json_text, double now, std::uint64_t seed) {
    Json doc;
    try {
        doc = Json::parse(json_text);
    } catch (const std::exception& e) {
        // Rethrown as ScenarioError so that callers have one type to catch for broken syntax and
        // for bad fields.
        throw ScenarioError(std::string("场景文件不是有效的 JSON: ") + e.what());
    }
    // Valid JSON can also be an array or a bare value, while the readers below look up keys in an
    // object.
    if (!doc.is_object()) fail("(根)", "应为对象");
    check_known_keys(doc, {"account", "install", "state", "window", "screen", "badge_counts_muted",
                           "latency", "busy", "contacts", "contacts_synced", "chats", "open_chat", "schedule",
                           "phone_directory", "phone_search_limit", "mini_programs", "other_windows",
                           "long_message_chars", "changed_controls", "recycle_row_ids", "lazy_history",
                           "new_messages_divider", "voice_to_text",
                           "scale", "font_scale", "clipboard_noise", "focus_thieves", "foreground_lock",
                           "send_failures", "late_relayout", "logout_elsewhere", "incoming_calls",
                           "search_used_sections", "contact_sections", "work_contacts", "picker_style"}, "");
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> jitter(0.0, 20.0);

    World w;
    const Json& account = object_field(doc, "account", "");
    // Passing the field's own current value as the fallback leaves World's default untouched when
    // the key is missing. The same pattern is used for the paths and latencies below.
    w.account.wxid = text_field(account, "wxid", "account", w.account.wxid);
    w.account.nickname = text_field(account, "nickname", "account", w.account.nickname);
    w.account.folder_name = text_field(account, "folder", "account");

    const Json& install = object_field(doc, "install", "");
    w.install.installed = bool_field(install, "installed", "install", true);
    w.install.install_path = text_field(install, "install_path", "install", w.install.install_path);
    w.install.documents = text_field(install, "documents", "install", w.install.documents);
    // The key is tested first because a missing version would read as empty text, which
    // parse_version refuses; without the test, leaving the version out would be an error.
    if (install.contains("version") &&
        !parse_version(text_field(install, "version", "install"), w.install.version))
        fail("install.version", "应为 X.Y.Z.W 形式的版本号");

    const Json& state = object_field(doc, "state", "");
    // Follows the installed flag by default, so a scenario that sets only installed to false is
    // accepted. A fixed default of true would run into the contradiction check below.
    w.install.running = bool_field(state, "running", "state", w.install.installed);
    w.install.logged_in = bool_field(state, "logged_in", "state", true);
    w.install.ui_exposed = bool_field(state, "ui_exposed", "state", true);
    w.install.offline = bool_field(state, "offline", "state", false);
    w.install.elevated = bool_field(state, "elevated", "state", false);
    w.install.narrator_running = bool_field(state, "narrator", "state", false);
    if (w.install.running && !w.install.installed) fail("state.running", "未安装的微信不能运行");

    // WeChat sizes its windows in logical pixels: the display scale enlarges them (and the task bar).
    const double scale = number_field(doc, "scale", "", 1.0);
    // Rounds to the nearest pixel: at scale 1.25 the 40-pixel task bar becomes 50 and the 1000×760
    // window becomes 1250×950.
    const auto at_scale = [scale](int px) { return static_cast<int>(std::lround(px * scale)); };
    const Json& screen = object_field(doc, "screen", "");
    w.screen.width = static_cast<int>(number_field(screen, "width", "screen", 1920));
    w.screen.height = static_cast<int>(number_field(screen, "height", "screen", 1080));
    // Only the default is scaled. A height given in the file is taken as real screen pixels, as
    // are the window's size and position.
    w.taskbar_height = static_cast<int>(number_field(screen, "taskbar", "screen", at_scale(40)));
    if (w.taskbar_height < 0 || w.taskbar_height > w.screen.height / 2) fail("screen.taskbar", "应为 0 到屏幕高度的一半");
    const Json& second = object_field(screen, "second", "screen");
    // A missing section reads as an empty object, so presence is tested separately: an explicit {}
    // still asks for a second monitor with every default.
    if (screen.contains("second")) {
        World::Monitor m;
        // By default it sits directly to the right of the main screen, whose top left corner is
        // (0, 0). The overlap test below relies on that origin.
        const int left = static_cast<int>(number_field(second, "left", "screen.second", w.screen.width));
        const int top = static_cast<int>(number_field(second, "top", "screen.second", 0));
        const int width = static_cast<int>(number_field(second, "width", "screen.second", 1920));
        const int height = static_cast<int>(number_field(second, "height", "screen.second", 1080));
        if (width < 640 || height < 480) fail("screen.second", "第二个显示器至少 640×480");
        m.rect = {left, top, left + width, top + height};
        m.taskbar_height = static_cast<int>(number_field(second, "taskbar", "screen.second", 0));
        if (m.taskbar_height < 0 || m.taskbar_height > height / 2) fail("screen.second.taskbar", "应为 0 到屏幕高度的一半");
        // The rectangles overlap only if all four comparisons hold. They are strict, so monitors
        // may touch: beside a 1920-wide main screen, left = 1920 passes, while 1919 is refused
        // when the two also share rows.
        if (m.rect.left < w.screen.width && m.rect.right > 0 && m.rect.top < w.screen.height && m.rect.bottom > 0)
            fail("screen.second", "不能与主显示器重叠");
        w.second_monitor = m;
    }
    const Json& window = object_field(doc, "window", "");
    const int width = static_cast<int>(number_field(window, "width", "window", at_scale(1000)));
    const int height = static_cast<int>(number_field(window, "height", "window", at_scale(760)));
    // The defaults centre the window, leaving room for a 40-pixel task bar at the bottom: at scale
    // 1 on 1920×1080, left is (1920 - 1000) / 2 = 460 and top is (1080 - 40 - 760) / 2 = 140.
    const int left = static_cast<int>(number_field(window, "left", "window", (w.screen.width - width) / 2));
    const int top = static_cast<int>(
        number_field(window, "top", "window", (w.screen.height - at_scale(40) - height) / 2));
    // The minimum grows with the scale while sizes from the file do not, so a width that passes at
    // 1.0 can fail at 1.5, where 700 logical pixels need 1050.
    if (width < at_scale(MIN_MAIN_WIDTH) || height < at_scale(MIN_MAIN_HEIGHT))
        fail("window", "微信主窗口至少 700×500（逻辑像素，乘以显示缩放）");
    w.main_window.rect = {left, top, left + width, top + height};
    w.main_window.maximized = bool_field(window, "maximized", "window", false);
    w.main_window.visible = bool_field(window, "visible", "window", true);
    w.badge_counts_muted = bool_field(doc, "badge_counts_muted", "", false);
    const Json& changed = array_field(doc, "changed_controls", "");
    for (std::size_t i = 0; i < changed.size(); ++i) {
        const std::string where = "changed_controls[" + std::to_string(i) + "]";
        static const std::set<std::string> known{"session_list", "messages", "input", "send", "chats_tab"};
        // The type is tested first because get<std::string> on another type throws the JSON
        // library's own exception, which would reach the caller as something other than a
        // ScenarioError. The string arrays further down are checked in the same order.
        if (!changed[i].is_string() || !known.count(changed[i].get<std::string>()))
            fail(where, "应为 session_list、messages、input、send 或 chats_tab");
        w.changed_controls.insert(changed[i].get<std::string>());
    }

    const Json& latency = object_field(doc, "latency", "");
    check_known_keys(latency, {"search", "open_chat", "menu", "window_show", "login", "scroll", "window_open",
                               "phone_search", "shortlink_card", "long_text"}, "latency");
    // number_field with the range check for delays added. Both ends are allowed, so a setting that
    // must not be zero needs a check of its own.
    const auto seconds = [](const Json& obj, const char* key, const std::string& where, double fallback) {
        const double value = number_field(obj, key, where, fallback);
        if (value < 0 || value > 60) fail(where + "." + key, "应为 0 到 60 秒");
        return value;
    };
    w.latency.search = seconds(latency, "search", "latency", w.latency.search);
    w.latency.open_chat = seconds(latency, "open_chat", "latency", w.latency.open_chat);
    w.latency.menu = seconds(latency, "menu", "latency", w.latency.menu);
    w.latency.window_show = seconds(latency, "window_show", "latency", w.latency.window_show);
    w.latency.login = seconds(latency, "login", "latency", w.latency.login);
    w.latency.scroll = seconds(latency, "scroll", "latency", w.latency.scroll);
    w.latency.window_open = seconds(latency, "window_open", "latency", w.latency.window_open);
    w.latency.phone_search = seconds(latency, "phone_search", "latency", w.latency.phone_search);
    w.latency.shortlink_card = seconds(latency, "shortlink_card", "latency", w.latency.shortlink_card);
    w.latency.long_text = seconds(latency, "long_text", "latency", w.latency.long_text);
    const Json& busy = object_field(doc, "busy", "");
    check_known_keys(busy, {"read_delay", "vanish_every"}, "busy");
    w.busy.read_delay = seconds(busy, "read_delay", "busy", w.busy.read_delay);
    w.busy.vanish_every = count_field(busy, "vanish_every", "busy", w.busy.vanish_every);
    w.long_message_chars = count_field(doc, "long_message_chars", "", w.long_message_chars);
    w.recycle_row_ids = bool_field(doc, "recycle_row_ids", "", false);
    w.new_messages_divider = count_field(doc, "new_messages_divider", "", 0);
    w.voice_to_text = bool_field(doc, "voice_to_text", "", false);
    const Json& lazy = object_field(doc, "lazy_history", "");
    check_known_keys(lazy, {"page", "latency"}, "lazy_history");
    // A missing or empty section gives a page of 0, while a section with any content defaults to
    // 20: {"latency": 1} alone means a page of 20.
    w.lazy_history.page = count_field(lazy, "page", "lazy_history", lazy.empty() ? 0 : 20);
    w.lazy_history.latency = seconds(lazy, "latency", "lazy_history", w.lazy_history.latency);
    // The same key was read above to size the windows. Both reads need the same default, or the
    // window sizes and w.scale would disagree.
    w.scale = number_field(doc, "scale", "", 1.0);
    if (w.scale < 1.0 || w.scale > 2.0) fail("scale", "应为 1.0 到 2.0");
    w.font_scale = number_field(doc, "font_scale", "", 1.0);
    if (w.font_scale < 1.0 || w.font_scale > 1.5) fail("font_scale", "应为 1.0 到 1.5");
    const Json& noise = object_field(doc, "clipboard_noise", "");
    check_known_keys(noise, {"chance", "texts"}, "clipboard_noise");
    w.clipboard_noise.chance = number_field(noise, "chance", "clipboard_noise", 0);
    if (w.clipboard_noise.chance < 0 || w.clipboard_noise.chance > 1) fail("clipboard_noise.chance", "应为 0 到 1");
    // A list in the file replaces the default texts instead of adding to them, and without the key
    // the defaults stay. An empty list is refused, so a list from the file has at least one entry.
    if (noise.contains("texts")) {
        w.clipboard_noise.texts.clear();
        for (const auto& t : array_field(noise, "texts", "clipboard_noise")) {
            if (!t.is_string()) fail("clipboard_noise.texts", "应为字符串数组");
            w.clipboard_noise.texts.push_back(t.get<std::string>());
        }
        if (w.clipboard_noise.texts.empty()) fail("clipboard_noise.texts", "不能为空");
    }
    const Json& thieves = object_field(doc, "focus_thieves", "");
    check_known_keys(thieves, {"every", "stay"}, "focus_thieves");
    // Only negative values are refused here, so the interval may be longer than the 60 seconds
    // that limit stay.
    w.focus_thieves.every = number_field(thieves, "every", "focus_thieves", 0);
    if (w.focus_thieves.every < 0) fail("focus_thieves.every", "不能为负数");
    w.focus_thieves.stay = seconds(thieves, "stay", "focus_thieves", w.focus_thieves.stay);
    w.foreground_lock = bool_field(doc, "foreground_lock", "", false);
    const Json& failures = object_field(doc, "send_failures", "");
    check_known_keys(failures, {"every", "per_minute"}, "send_failures");
    w.send_failures.every = count_field(failures, "every", "send_failures", 0);
    w.send_failures.per_minute = count_field(failures, "per_minute", "send_failures", 0);
    w.late_relayout = number_field(doc, "late_relayout", "", 0);
    if (w.late_relayout < 0 || w.late_relayout > 10) fail("late_relayout", "应为 0 到 10 秒");
    const Json& logout = object_field(doc, "logout_elsewhere", "");
    check_known_keys(logout, {"after"}, "logout_elsewhere");
    // The time is set only when after is given, so World's own default stands otherwise. Zero is
    // refused, which keeps the moment later than now.
    if (logout.contains("after")) {
        const double after = number_field(logout, "after", "logout_elsewhere", 0);
        if (after <= 0) fail("logout_elsewhere.after", "应大于 0");
        w.logout_elsewhere_at = now + after;
    }
    const Json& calls = object_field(doc, "incoming_calls", "");
    check_known_keys(calls, {"every", "ring", "video_chance", "from"}, "incoming_calls");
    w.incoming_calls.every = number_field(calls, "every", "incoming_calls", 0);
    if (w.incoming_calls.every < 0) fail("incoming_calls.every", "不能为负数");
    w.incoming_calls.ring = seconds(calls, "ring", "incoming_calls", w.incoming_calls.ring);
    // seconds lets 0 through, hence the extra check. It also runs when the section is missing, so
    // World's default ring has to stay above 0 or scenarios that never mention calls would fail to
    // load.
    if (w.incoming_calls.ring <= 0) fail("incoming_calls.ring", "应大于 0");
    w.incoming_calls.video_chance = number_field(calls, "video_chance", "incoming_calls", w.incoming_calls.video_chance);
    if (w.incoming_calls.video_chance < 0 || w.incoming_calls.video_chance > 1) fail("incoming_calls.video_chance", "应为 0 到 1");
    // The names are taken as they are; contacts and chats have not been read yet, so they cannot
    // be matched here.
    for (const auto& f : array_field(calls, "from", "incoming_calls")) {
        if (!f.is_string()) fail("incoming_calls.from", "应为字符串数组");
        w.incoming_calls.from.push_back(f.get<std::string>());
    }
    w.search_used_sections = bool_field(doc, "search_used_sections", "", false);
    w.contact_sections = bool_field(doc, "contact_sections", "", false);
    for (const auto& n : array_field(doc, "work_contacts", "")) {
        if (!n.is_string() || n.get<std::string>().empty()) fail("work_contacts", "应为非空字符串数组");
        w.work_contacts.push_back(n.get<std::string>());
    }
    // Kept as a flag, not as text. Without the key World's default applies, and a third style
    // would need more than this one bool.
    if (doc.contains("picker_style")) {
        const Json& style = doc["picker_style"];
        if (!style.is_string() || (style != "session_picker" && style != "select_contact"))
            fail("picker_style", "应为 \"session_picker\" 或 \"select_contact\"");
        w.select_contact_picker = style == "select_contact";
    }

    w.contacts_synced = bool_field(doc, "contacts_synced", "", true);
    const Json& contacts = array_field(doc, "contacts", "");
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        const std::string where = "contacts[" + std::to_string(i) + "]";
        if (!contacts[i].is_object()) fail(where, "应为对象");
        check_known_keys(contacts[i], {"name", "nickname", "wxid", "region", "phone", "tags", "description",
                                       "permission", "signature", "source", "common_groups"}, where);
        Contact c;
        c.name = text_field(contacts[i], "name", where);
        if (c.name.empty()) fail(where + ".name", "不能为空");
        c.nickname = text_field(contacts[i], "nickname", where, c.name);
        c.wxid = text_field(contacts[i], "wxid", where);
        c.region = text_field(contacts[i], "region", where);
        c.phone = text_field(contacts[i], "phone", where);
        c.tags = text_field(contacts[i], "tags", where);
        c.description = text_field(contacts[i], "description", where);
        c.permission = text_field(contacts[i], "permission", where);
        c.signature = text_field(contacts[i], "signature", where);
        c.source = text_field(contacts[i], "source", where);
        const double groups = number_field(contacts[i], "common_groups", where, 0);
        if (groups < 0 || groups > 10000 || std::floor(groups) != groups)
            fail(where + ".common_groups", "应为 0 到 10000 的整数");
        c.common_groups = static_cast<int>(groups);
        w.contacts.push_back(std::move(c));
    }

    const Json& directory = array_field(doc, "phone_directory", "");
    for (std::size_t i = 0; i < directory.size(); ++i) {
        const std::string where = "phone_directory[" + std::to_string(i) + "]";
        const Json& je = directory[i];
        if (!je.is_object()) fail(where, "应为对象");
        check_known_keys(je, {"phone", "nickname", "wxid", "region", "friend", "searchable", "add_by_phone"}, where);
        PhoneEntry e;
        e.phone = text_field(je, "phone", where);
        // Digits only, so a leading plus sign, spaces and dashes are refused. Empty text needs its
        // own test because find_first_not_of returns npos for it too.
        if (e.phone.empty() || e.phone.find_first_not_of("0123456789") != std::string::npos)
            fail(where + ".phone", "应为数字组成的手机号");
        // The entry is added only at the end of the loop body, so a hit here means an earlier
        // duplicate. Adding it before this test would make each number clash with itself.
        if (w.find_phone(e.phone)) fail(where + ".phone", "手机号重复: " + e.phone);
        e.friend_name = text_field(je, "friend", where);
        // Falls back to the friend's name, then to 用户 and the last four digits: 13800138000 gives
        // 用户8000. The min keeps the start of substr in range for short numbers: "12" starts at 2 -
        // 2 = 0 and is used whole.
        e.nickname = text_field(je, "nickname", where, e.friend_name.empty() ? "用户" + e.phone.substr(e.phone.size() - std::min<std::size_t>(4, e.phone.size())) : e.friend_name);
        e.wxid = text_field(je, "wxid", where);
        e.region = text_field(je, "region", where);
        e.searchable = bool_field(je, "searchable", where, true);
        e.add_by_phone = bool_field(je, "add_by_phone", where, true);
        w.phone_directory.push_back(std::move(e));
    }
    // Tested for presence so that leaving the key out keeps World's default. The fallback of 0 is
    // therefore never used, and a limit of 0 has to be written explicitly.
    if (doc.contains("phone_search_limit")) w.phone_search_limit = count_field(doc, "phone_search_limit", "", 0);

    const Json& minis = array_field(doc, "mini_programs", "");
    for (std::size_t i = 0; i < minis.size(); ++i) {
        const std::string where = "mini_programs[" + std::to_string(i) + "]";
        if (!minis[i].is_object()) fail(where, "应为对象");
        check_known_keys(minis[i], {"app", "title", "link", "load"}, where);
        MiniProgram mp;
        mp.app = text_field(minis[i], "app", where);
        if (mp.app.empty()) fail(where + ".app", "不能为空");
        if (w.find_mini_program(mp.app)) fail(where + ".app", "小程序重名: " + mp.app);
        mp.title = text_field(minis[i], "title", where, mp.app);
        mp.link = text_field(minis[i], "link", where);
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        if (!mp.link.empty() && mp.link.rfind("#小程序://", 0) != 0) fail(where + ".link", "短链应以 #小程序:// 开头");
        mp.load = number_field(minis[i], "load", where, mp.load);
        // Only the upper end is checked, because a negative number is a legal value that stands
        // for a page that never loads.
        if (mp.load > 60) fail(where + ".load", "应不超过 60 秒（负数表示页面永远加载不出）");
        w.mini_programs.push_back(std::move(mp));
    }

    const Json& others = array_field(doc, "other_windows", "");
    for (std::size_t i = 0; i < others.size(); ++i) {
        const std::string where = "other_windows[" + std::to_string(i) + "]";
        if (!others[i].is_object()) fail(where, "应为对象");
        check_known_keys(others[i], {"process", "class", "title", "rect"}, where);
        OtherWindow o;
        o.process = text_field(others[i], "process", where, "chrome.exe");
        o.win32_class = text_field(others[i], "class", where, "Chrome_WidgetWin_1");
        o.title = text_field(others[i], "title", where);
        const Json& r = array_field(others[i], "rect", where);
        // There is no default rectangle: a missing rect reads as an empty array and fails the size
        // test. That test also covers the four index accesses below. Whole numbers are required,
        // so 10.0 is refused.
        if (r.size() != 4 || !std::all_of(r.begin(), r.end(), [](const Json& v) { return v.is_number_integer(); }))
            fail(where + ".rect", "应为 [left, top, right, bottom] 四个整数");
        o.window.rect = {r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>()};
        // Handle and process id come from the position in the list, so they differ between entries
        // and are the same on each load: the third window gets 0x50C00 and 0x6008.
        o.window.handle = 0x50A00 + 0x100 * static_cast<lp::WindowHandle>(i);
        o.pid = 0x6000 + 4 * static_cast<lp::ProcessId>(i);
        w.other_windows.push_back(std::move(o));
    }

    const Json& chats = array_field(doc, "chats", "");
    for (std::size_t i = 0; i < chats.size(); ++i) {
        const std::string where = "chats[" + std::to_string(i) + "]";
        const Json& jc = chats[i];
        if (!jc.is_object()) fail(where, "应为对象");
        check_known_keys(jc, {"name", "group", "members", "muted", "pinned", "folder", "unread", "history"}, where);
        const std::string name = text_field(jc, "name", where);
        if (name.empty()) fail(where + ".name", "不能为空");
        // Has to come before ensure_chat, since afterwards the name would be found for each new
        // chat as well.
        if (w.find_chat(name)) fail(where + ".name", "会话重名: " + name);
        // chat refers to the World's own entry, which is filled in place below, so nothing has to
        // be copied back at the end.
        Chat& chat = w.ensure_chat(name, bool_field(jc, "group", where, false));
        chat.muted = bool_field(jc, "muted", where, false);
        chat.pinned = bool_field(jc, "pinned", where, false);
        chat.folder = text_field(jc, "folder", where);
        if (!chat.folder.empty() && chat.folder != "公众号" && chat.folder != "服务号")
            fail(where + ".folder", "只能是 公众号 或 服务号");
        for (const auto& m : array_field(jc, "members", where)) {
            if (!m.is_string()) fail(where + ".members", "应为字符串数组");
            chat.members.push_back(m.get<std::string>());
        }
        const Json& history = array_field(jc, "history", where);
        for (std::size_t k = 0; k < history.size(); ++k) {
            const std::string hw = where + ".history[" + std::to_string(k) + "]";
            const Json& jm = history[k];
            if (!jm.is_object()) fail(hw, "应为对象");
            check_known_keys(jm, {"from", "sender", "text", "kind", "ago", "quote", "app", "long", "transcript"}, hw);
            Message m;
            const std::string from = text_field(jm, "from", hw, "peer");
            if (from == "self") m.from = MessageFrom::Self;
            else if (from == "peer") m.from = MessageFrom::Peer;
            else if (from == "system") m.from = MessageFrom::System;
            else fail(hw + ".from", "应为 self、peer 或 system");
            // The default kind follows the sender: a system line without a kind is a System
            // message, anything else is Text. This is why from is worked out first.
            m.kind = kind_field(jm, hw, m.from == MessageFrom::System ? MessageKind::System : MessageKind::Text);
            m.text = text_field(jm, "text", hw);
            // A pat is WeChat's line about whoever patted (the other party unless a member is named).
            if (m.kind == MessageKind::Pat) {
                if (m.from == MessageFrom::Self) fail(hw + ".kind", "pat 是对方拍一拍的系统提示，不能是 self");
                // The change to System must happen before the sender lines below. A pat is usually
                // written with the default from of peer; left as Peer it would go through the peer
                // branch as well and be treated as an ordinary message by later checks.
                m.from = MessageFrom::System;
                // In a one-to-one chat the other party is the only candidate, so the chat's name
                // serves as the default. In a group nobody can be assumed, and the empty result is
                // refused.
                m.sender = text_field(jm, "sender", hw, chat.group ? "" : name);
                if (m.sender.empty()) fail(hw + ".sender", "群聊的拍一拍需要 sender");
            }
            // The account's nickname is used for own messages whatever sender the file gives, so
            // the account section has to be read before the chats.
            if (m.from == MessageFrom::Self) m.sender = w.account.nickname;
            else if (m.from == MessageFrom::Peer) m.sender = text_field(jm, "sender", hw, chat.group ? "" : name);
            if (chat.group && m.from == MessageFrom::Peer && m.sender.empty()) fail(hw + ".sender", "群聊消息需要 sender");
            m.transcript = text_field(jm, "transcript", hw);
            if (!m.transcript.empty() && m.kind != MessageKind::Voice) fail(hw + ".transcript", "只有语音消息有 transcript");
            // Needs both the global switch, which was read earlier, and a transcript; a transcript
            // alone is stored but not marked as transcribed.
            m.transcribed = w.voice_to_text && !m.transcript.empty();
            // Placed after the text and sender are set, since the whole message is handed over.
            // One-to-one messages are not tested and keep the default.
            if (chat.group) m.mentions_me = mentions_account(w, m);
            if (m.kind == MessageKind::RedPacket && m.text.empty()) m.text = "恭喜发财，大吉大利";
            // A voice message carries its length as text, so "5" means 5 seconds. atoi gives 0 for
            // empty or non-numeric text, and max lifts that, and negative numbers, to 1.
            if (m.kind == MessageKind::Voice) m.voice_seconds = std::max(1, std::atoi(m.text.c_str()));
            if (m.kind == MessageKind::File) m.file_size = "24.6K";
            if (m.kind == MessageKind::Video) m.video_seconds = video_seconds_of(m.text);
            if (m.kind == MessageKind::MiniProgram) {
                m.app = text_field(jm, "app", hw);
                if (m.app.empty()) fail(hw + ".app", "小程序卡片需要 app");
                if (m.text.empty()) {
                    // The lookup works because mini_programs was read earlier. An app that is not
                    // listed there is allowed, and its card then shows the app name as its text.
                    const MiniProgram* mp = w.find_mini_program(m.app);
                    m.text = mp ? mp->title : m.app;
                }
            } else if (jm.contains("app")) {
                fail(hw + ".app", "只有 miniprogram 消息有 app");
            }
            if (jm.contains("quote")) {
                const Json& q = object_field(jm, "quote", hw);
                m.quote = Quote{text_field(q, "sender", hw + ".quote"), text_field(q, "text", hw + ".quote")};
            }
            // Without an ago, messages are spaced one minute apart by position, the last one being
            // a minute old: in a history of three they get 180, 120 and 60 seconds.
            const double ago = number_field(jm, "ago", hw, 60.0 * static_cast<double>(history.size() - k));
            // Jitter only makes a message older, by less than 20 seconds, and only beyond a
            // minute, so recent messages keep their exact times. A number is drawn only in that
            // case, so adding one old message to a scenario changes the jitter of the older
            // messages read after it.
            m.time = now - ago - (ago > 60 ? jitter(random) : 0.0);
            const bool forced_long = bool_field(jm, "long", hw, false);
            // The flag is a request, and World has the final say. It needs the sender, kind and
            // text, so it runs after they are set; a refused request is reported below instead of
            // being dropped.
            m.long_text = w.comes_as_long_message(m, forced_long);
            if (forced_long && !m.long_text) fail(hw + ".long", "只有对方的文字消息能是长消息");
            // Ids are handed out in the order of the file, before the sort by time below.
            m.id = w.next_message_id++;
            // A known short link in the history was resolved into a card long ago.
            if (m.kind == MessageKind::Text && m.from != MessageFrom::System)
                if (const MiniProgram* mp = w.find_mini_program_by_link(m.text)) {
                    // The kind stays Text and the link stays in the text; app and card_at are what
                    // mark the message as a card.
                    m.app = mp->app;
                    m.card_at = m.time;
                }
            // Activity and the last id are taken here because m is moved into the list just below
            // and must not be read after that.
            chat.activity = std::max(chat.activity, m.time);
            chat.last_id = m.id;
            chat.messages.push_back(std::move(m));
        }
        // The file may list messages in any order. The sort is stable, so messages with equal
        // times keep the order of the file, and the walk over unread messages below depends on the
        // newest being last.
        std::stable_sort(chat.messages.begin(), chat.messages.end(),
                         [](const Message& a, const Message& b) { return a.time < b.time; });
        chat.unread = static_cast<int>(number_field(jc, "unread", where, 0));
        if (chat.unread < 0) fail(where + ".unread", "不能为负数");
        // A mention among the messages still unread shows in the preview.
        int unread_left = chat.unread;
        // Goes back from the newest message. Only peer messages and pats use up the count: with
        // unread 2 and, newest first, a peer message, an own one and a peer mention, the own one
        // is skipped and the mention is found. If unread exceeds the history, the walk ends at the
        // oldest message.
        for (auto it = chat.messages.rbegin(); it != chat.messages.rend() && unread_left > 0; ++it) {
            if (it->from != MessageFrom::Peer && it->kind != MessageKind::Pat) continue;
            --unread_left;
            if (it->mentions_me) chat.mentioned = true;
        }
        // Friends with a one-to-one chat are contacts too.
        if (!chat.group && chat.folder.empty() && name != "文件传输助手" && !w.find_contact(name))
            w.contacts.push_back({name, name, "", ""});
    }

    // A number that belongs to a friend is that friend's: the contact list has them.
    for (const PhoneEntry& e : w.phone_directory)
        if (!e.friend_name.empty() && !w.find_contact(e.friend_name))
            w.contacts.push_back({e.friend_name, e.nickname, e.wxid, e.region});

    if (doc.contains("open_chat")) {
        const std::string open = text_field(doc, "open_chat", "");
        // This check also covers the dereference of find_chat below, which would otherwise meet a
        // null pointer for an unknown name.
        if (!w.find_chat(open)) fail("open_chat", "没有这个会话: " + open);
        w.open_chat_page(open);
        // The open chat has been on screen: its long messages have loaded.
        for (Message& m : w.find_chat(open)->messages)
            if (m.long_text) m.readable_at = now;
    }

    const Json& schedule = array_field(doc, "schedule", "");
    for (std::size_t i = 0; i < schedule.size(); ++i) {
        const std::string where = "schedule[" + std::to_string(i) + "]";
        const Json& js = schedule[i];
        if (!js.is_object()) fail(where, "应为对象");
        check_known_keys(js, {"after", "chat", "text", "kind", "sender", "long", "quote", "transcript"}, where);
        ScheduledMessage s;
        // Counted forward from now, so an entry without after is due at the moment of loading.
        s.at = now + number_field(js, "after", where, 0);
        s.chat = text_field(js, "chat", where);
        if (s.chat.empty()) fail(where + ".chat", "不能为空");
        s.text = text_field(js, "text", where);
        s.kind = kind_field(js, where, MessageKind::Text);
        s.sender = text_field(js, "sender", where);
        s.long_text = bool_field(js, "long", where, false);
        s.transcript = text_field(js, "transcript", where);
        if (!s.transcript.empty() && s.kind != MessageKind::Voice) fail(where + ".transcript", "只有语音消息有 transcript");
        if (s.kind == MessageKind::RedPacket && s.text.empty()) s.text = "恭喜发财，大吉大利";
        if (js.contains("quote")) {
            const Json& q = object_field(js, "quote", where);
            // A missing quote sender becomes the account's own nickname here, while in a chat
            // history it stays empty.
            s.quote = Quote{text_field(q, "sender", where + ".quote", w.account.nickname), text_field(q, "text", where + ".quote")};
        }
        if (s.long_text && s.kind != MessageKind::Text) fail(where + ".long", "只有文字消息能是长消息");
        // The target chat need not exist in the scenario, so the pointer may be null. The rule
        // that group messages need a sender can be checked only for a chat that is already known.
        const Chat* target = w.find_chat(s.chat);
        if (target && target->group && s.sender.empty()) fail(where + ".sender", "群聊消息需要 sender");
        w.schedule.push_back(std::move(s));
    }
    // Leaves the schedule ordered by due time, whatever the order in the file. Entries due at the
    // same moment keep the order in which they were written.
    std::stable_sort(w.schedule.begin(), w.schedule.end(),
                     [](const ScheduledMessage& a, const ScheduledMessage& b) { return a.at < b.at; });
    return w;
}

// Reads the whole file into memory and hands it on, so the rules for the content are those of
// load_scenario. Binary mode keeps Windows from translating line endings. A file that cannot be
// opened gives a ScenarioError too, and an empty one opens but then fails as invalid JSON.
World load_scenario_file(const std::string& path, double now, std::uint64_t seed) {
    // The path is UTF-8; a plain std::string path would be read in the ANSI code page on Windows.
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in) throw ScenarioError("无法读取场景文件: " + path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return load_scenario(buffer.str(), now, seed);
}

// The string is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::string& default_scenario_json() {
    static const std::string text = DEFAULT_SCENARIO;
    return text;
}

// Takes the same now and seed as a scenario file would, so message ages in the built-in scenario
// are relative to the caller's clock.
World default_world(double now, std::uint64_t seed) { return load_scenario(default_scenario_json(), now, seed); }

}  // namespace wechat_sim
