/*
 * Turns a JSON request into a call on SimDesktop and the outcome into a JSON reply. handle_request
 * looks up the request's "op" in a table built once: platform calls get handlers generated from
 * their member signatures, while control requests have handwritten ones that fill in defaults and
 * check arguments. Handlers report failure by throwing, and handle_request alone turns exceptions
 * into error replies, so a new handler needs no error handling of its own. No state is kept here
 * besides the table; it all lives in the desktop passed in.
 */
#include "dispatch.h"

#include "scenario.h"

#include "loomwright/platform/sim/sim_calls.h"

#include <array>
#include <functional>
#include <type_traits>
#include <utility>
#include <unordered_map>

namespace wechat_sim {

namespace {

namespace sp = loomwright::platform::sim;
using Handler = std::function<Json(SimDesktop&, const Json&)>;

// A missing key and an explicit null both give nullopt, which keeps "not given" apart from false.
// A value of another type makes get throw, and the request is answered as malformed.
std::optional<bool> optional_bool(const Json& r, const char* key) {
    if (!r.contains(key) || r[key].is_null()) return std::nullopt;
    return r[key].get<bool>();
}

template <typename R, typename... P, std::size_t N, std::size_t... I>
Json answer_with(SimDesktop& d, R (SimDesktop::*member)(P...), const Json& r,
                 const std::array<const char*, N>& names, std::index_sequence<I...>) {
    // A void result cannot be passed to encode, so the branch has to be chosen at compile time;
    // the reply then carries null.
    if constexpr (std::is_void_v<R>) {
        (d.*member)(sp::decode<std::decay_t<P>>(r.at(names[I]))...);
        return Json(nullptr);
    } else {
        return sp::encode((d.*member)(sp::decode<std::decay_t<P>>(r.at(names[I]))...));
    }
}

// A platform call's row answered by the SimDesktop member of the same name: its arguments read
// under the row's names, in order, as the member's parameter types.
template <typename R, typename... P, std::size_t N>
Handler answer(R (SimDesktop::*member)(P...), const std::array<const char*, N>& names) {
    // With more parameters than names, names[I] would run past the array; with fewer, the last
    // argument of the request would be silently dropped.
    static_assert(sizeof...(P) == N, "the simulator member takes the row's arguments");
    // Both captures are copies, as the handler stays in the static table long after answer has
    // returned.
    return [member, names](SimDesktop& d, const Json& r) {
        return answer_with(d, member, r, names, std::index_sequence_for<P...>{});
    };
}

// The table is a function-local static: filled on the first call, const afterwards. Each row of
// LOOMWRIGHT_SIM_CALLS becomes an entry keyed by the call's own name, so a row without a
// SimDesktop member of that name does not compile.
const std::unordered_map<std::string, Handler>& handlers() {
    static const std::unordered_map<std::string, Handler> table = {
#define WECHAT_SIM_ANSWER(facet, call, ...) \
    {#call, answer(&SimDesktop::call, sp::SimCall<&lp::facet::call>::args)},
        LOOMWRIGHT_SIM_CALLS(WECHAT_SIM_ANSWER)
#undef WECHAT_SIM_ANSWER

        // -- control interface --
        {"ctl.state", [](SimDesktop& d, const Json&) { return Json(d.state()); }},
        {"ctl.incoming", [](SimDesktop& d, const Json& r) {
             // No kind means text. MiniProgram is refused along with names that are not
             // recognised.
             const auto kind = message_kind_from_name(r.value("kind", "text"));
             if (!kind || *kind == MessageKind::MiniProgram)
                 throw ControlError("--kind 只能是 text、voice、file、emoji、image、video、link、red_packet、transfer、"
                                    "location、contact_card、chat_record、pat 或 system");
             std::optional<Quote> quote;
             // A quote without quote_sender is attributed to the logged-in account's nickname. The
             // default is evaluated before value looks for the key, so the snapshot is taken
             // whenever there is a quote.
             if (r.contains("quote"))
                 quote = Quote{r.value("quote_sender", d.snapshot().account.nickname), r["quote"].get<std::string>()};
             d.incoming(r.at("chat").get<std::string>(), r.value("text", ""), *kind, r.value("sender", ""), quote,
                        r.value("transcript", ""));
             return Json(nullptr);
         }},
        {"ctl.self_send", [](SimDesktop& d, const Json& r) {
             d.self_send(r.at("chat").get<std::string>(), r.value("text", ""));
             return Json(nullptr);
         }},
        {"ctl.recreate_rows", [](SimDesktop& d, const Json& r) {
             d.recreate_rows(r.at("chat").get<std::string>());
             return Json(nullptr);
         }},
        {"ctl.recall", [](SimDesktop& d, const Json& r) {
             if (r.value("self", false)) d.recall_own(r.at("chat").get<std::string>(), r.value("text", ""));
             else d.recall(r.at("chat").get<std::string>(), r.value("text", ""));
             return Json(nullptr);
         }},
        {"ctl.transcript", [](SimDesktop& d, const Json& r) { return Json(d.transcript(r.at("chat").get<std::string>())); }},
        {"ctl.windows", [](SimDesktop& d, const Json&) { return Json(d.window_list()); }},
        {"ctl.friend_requests", [](SimDesktop& d, const Json&) { return Json(d.friend_requests()); }},
        {"ctl.window", [](SimDesktop& d, const Json& r) {
             // Absent or null numbers are passed on as nullopt, leaving it to user_window to
             // decide what its action needs.
             const auto number = [&](const char* key) -> std::optional<int> {
                 if (!r.contains(key) || r[key].is_null()) return std::nullopt;
                 return r[key].get<int>();
             };
             d.user_window(r.at("action").get<std::string>(), number("a"), number("b"));
             return Json(nullptr);
         }},
        {"ctl.clipboard", [](SimDesktop& d, const Json& r) {
             // The write comes before the read, so the reply shows the clipboard as it is after
             // the request; without "text" this is a plain query. A clipboard holding no text is
             // reported as null, distinct from an empty string.
             if (r.contains("text")) d.user_clipboard(r["text"].get<std::string>());
             const auto text = d.clipboard_text();
             return Json{{"text", text ? Json(*text) : Json(nullptr)}, {"files", d.clipboard_files()}};
         }},
        {"ctl.pop_up", [](SimDesktop& d, const Json& r) {
             const auto handle = d.pop_up(r.value("kind", "toast"), r.value("title", ""), r.value("stay", 4.0));
             return Json{{"handle", handle}};
         }},
        {"ctl.front", [](SimDesktop& d, const Json& r) {
             d.bring_other_to_front(r.at("title").get<std::string>());
             return Json(nullptr);
         }},
        {"ctl.chat_flags", [](SimDesktop& d, const Json& r) {
             d.set_chat_flags(r.at("chat").get<std::string>(), optional_bool(r, "pinned"), optional_bool(r, "muted"));
             return Json(nullptr);
         }},
        {"ctl.call", [](SimDesktop& d, const Json& r) {
             const std::string kind = r.value("kind", "voice");
             if (kind != "voice" && kind != "video") throw ControlError("--kind 只能是 voice 或 video");
             // The ring time and the chat are checked by incoming_call itself, which throws
             // ControlError for a ring of 0 or less, a group chat or a second call.
             d.incoming_call(r.at("chat").get<std::string>(), kind == "video", r.value("ring", 30.0));
             return Json(nullptr);
         }},
        {"ctl.logout_elsewhere", [](SimDesktop& d, const Json&) {
             d.logout_elsewhere();
             return Json(nullptr);
         }},
        {"ctl.fail_sends", [](SimDesktop& d, const Json& r) {
             d.refuse_sends(r.value("count", 1));
             return Json(nullptr);
         }},
        {"ctl.user_click", [](SimDesktop& d, const Json& r) {
             const std::string button = r.value("button", "left");
             if (button != "left" && button != "right") throw ControlError("--button 只能是 left 或 right");
             d.click({r.at("x").get<int>(), r.at("y").get<int>()},
                     button == "right" ? lp::MouseButton::Right : lp::MouseButton::Left, r.value("clicks", 1));
             return Json(nullptr);
         }},
        {"ctl.user_type", [](SimDesktop& d, const Json& r) {
             d.type_text(r.at("text").get<std::string>());
             return Json(nullptr);
         }},
        {"ctl.user_keys", [](SimDesktop& d, const Json& r) {
             std::vector<std::string> keys;
             const std::string chord = r.at("keys").get<std::string>();
             // Splits at each plus: "ctrl+v" gives "ctrl" and "v". The bound is <= so that a
             // trailing plus, as in "ctrl+", still yields its empty last piece (start 5, size 5)
             // and is refused below.
             for (std::size_t start = 0; start <= chord.size();) {
                 const std::size_t plus = chord.find('+', start);
                 keys.push_back(chord.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
                 if (plus == std::string::npos) break;
                 start = plus + 1;
             }
             if (std::any_of(keys.begin(), keys.end(), [](const std::string& k) { return k.empty(); }))
                 throw ControlError("--keys 应为 ctrl+v 这样的按键组合");
             // The loop pushes at least one piece even for an empty string, so front() is valid
             // here.
             if (keys.size() == 1) d.press_key(keys.front(), 1);
             else d.chord(keys);
             return Json(nullptr);
         }},
        {"ctl.set", [](SimDesktop& d, const Json& r) {
             SimDesktop::Settings s;
             s.running = optional_bool(r, "running");
             s.logged_in = optional_bool(r, "logged_in");
             s.ui_exposed = optional_bool(r, "ui_exposed");
             s.offline = optional_bool(r, "offline");
             s.locked = optional_bool(r, "locked");
             if (r.contains("version")) {
                 lp::FileVersion v;
                 // Parsing comes before d.set, so a bad version rejects the whole request and none
                 // of the other settings are applied.
                 if (!parse_version(r["version"].get<std::string>(), v))
                     throw ControlError("--version 应为 X.Y.Z.W 形式的版本号");
                 s.version = v;
             }
             d.set(s);
             return Json(nullptr);
         }},
    };
    return table;
}

}  // namespace

// Exceptions derived from std::exception become replies whose first field tells the client which
// kind to raise or report. The handlers are tried in order, so the specific types must stay above
// std::exception, which would otherwise catch the JSON errors too.
Json handle_request(SimDesktop& desktop, const Json& request, bool* stop) {
    try {
        const std::string op = request.at("op").get<std::string>();
        if (op == "ctl.stop") {
            // Only the flag is set; ending the serving loop is up to the caller, who can still
            // send this reply first. A caller with nothing to stop may pass null.
            if (stop) *stop = true;
            return sp::ok_reply();
        }
        const auto it = handlers().find(op);
        if (it == handlers().end()) return sp::error_reply("platform", "微信模拟器不认识的请求: " + op);
        return sp::ok_reply(it->second(desktop, request));
    } catch (const lp::ElementGoneError& e) {
        return sp::error_reply("gone", e.what());
    } catch (const lp::UnsupportedError& e) {
        return sp::error_reply("unsupported", e.what());
    } catch (const lp::PlatformError& e) {
        return sp::error_reply("platform", e.what());
    } catch (const ControlError& e) {
        return sp::error_reply("control", e.what());
    } catch (const nlohmann::json::exception& e) {
        return sp::error_reply("platform", std::string("请求格式错误: ") + e.what());
    } catch (const std::exception& e) {
        return sp::error_reply("platform", e.what());
    }
}

// The platform calls handle_request directly, with no transport between. It holds the desktop by
// reference, so the desktop must outlive the returned platform.
std::unique_ptr<sp::SimClientPlatform> make_in_process_platform(SimDesktop& desktop, const std::string& key_dir) {
    return std::make_unique<sp::SimClientPlatform>(
        [&desktop](const Json& request) { return handle_request(desktop, request); }, key_dir);
}

}  // namespace wechat_sim
