#include "dispatch.h"

#include "scenario.h"

#include <functional>
#include <unordered_map>

namespace wechat_sim {

namespace {

namespace sp = loomwright::platform::sim;
using Handler = std::function<Json(SimDesktop&, const Json&)>;

lp::RuntimeId node(const Json& r) { return r.at("node").get<lp::RuntimeId>(); }

template <typename T>
Json optional_json(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

Json element_json(const std::optional<lp::ElementInfo>& e) { return e ? sp::to_json(*e) : Json(nullptr); }

std::optional<bool> optional_bool(const Json& r, const char* key) {
    if (!r.contains(key) || r[key].is_null()) return std::nullopt;
    return r[key].get<bool>();
}

const std::unordered_map<std::string, Handler>& handlers() {
    static const std::unordered_map<std::string, Handler> table = {
        {"root", [](SimDesktop& d, const Json&) { return sp::to_json(d.root()); }},
        {"find", [](SimDesktop& d, const Json& r) {
             Json out = Json::array();
             for (const auto& e : d.find(node(r), sp::query_from(r.at("query")))) out.push_back(sp::to_json(e));
             return out;
         }},
        {"element_from_window", [](SimDesktop& d, const Json& r) {
             return element_json(d.element_from_window(r.at("window").get<lp::WindowHandle>()));
         }},
        {"refresh", [](SimDesktop& d, const Json& r) { return element_json(d.refresh(node(r))); }},
        {"parent", [](SimDesktop& d, const Json& r) { return element_json(d.parent(node(r))); }},
        {"full_description", [](SimDesktop& d, const Json& r) { return Json(d.full_description(node(r))); }},
        {"is_selected", [](SimDesktop& d, const Json& r) { return Json(d.is_selected(node(r))); }},
        {"toggle_state", [](SimDesktop& d, const Json& r) { return optional_json(d.toggle_state(node(r))); }},
        {"invoke", [](SimDesktop& d, const Json& r) { return d.invoke(node(r)), Json(nullptr); }},
        {"set_value", [](SimDesktop& d, const Json& r) {
             return d.set_value(node(r), r.at("text").get<std::string>()), Json(nullptr);
         }},
        {"window_action", [](SimDesktop& d, const Json& r) {
             return d.window_action(node(r), static_cast<lp::WindowAction>(r.at("action").get<int>())), Json(nullptr);
         }},
        {"set_focus", [](SimDesktop& d, const Json& r) { return d.set_focus(node(r)), Json(nullptr); }},
        {"move_cursor", [](SimDesktop& d, const Json& r) { return d.move_cursor(sp::point_from(r.at("to"))), Json(nullptr); }},
        {"move_cursor_by", [](SimDesktop& d, const Json& r) {
             return d.move_cursor_by(r.at("dx").get<int>(), r.at("dy").get<int>()), Json(nullptr);
         }},
        {"click", [](SimDesktop& d, const Json& r) {
             d.click(sp::point_from(r.at("at")), r.value("right", false) ? lp::MouseButton::Right : lp::MouseButton::Left,
                     r.value("clicks", 1));
             return Json(nullptr);
         }},
        {"press_key", [](SimDesktop& d, const Json& r) {
             return d.press_key(r.at("key").get<std::string>(), r.value("times", 1)), Json(nullptr);
         }},
        {"chord", [](SimDesktop& d, const Json& r) {
             return d.chord(r.at("keys").get<std::vector<std::string>>()), Json(nullptr);
         }},
        {"key_down", [](SimDesktop& d, const Json& r) { return d.key_down(r.at("key").get<std::string>()), Json(nullptr); }},
        {"type_text", [](SimDesktop& d, const Json& r) { return d.type_text(r.at("text").get<std::string>()), Json(nullptr); }},
        {"set_clipboard_text", [](SimDesktop& d, const Json& r) {
             return d.set_clipboard_text(r.at("text").get<std::string>()), Json(nullptr);
         }},
        {"set_clipboard_files", [](SimDesktop& d, const Json& r) {
             return d.set_clipboard_files(r.at("paths").get<std::vector<std::string>>()), Json(nullptr);
         }},
        {"clipboard_text", [](SimDesktop& d, const Json&) { return optional_json(d.clipboard_text()); }},
        {"clipboard_files", [](SimDesktop& d, const Json&) { return Json(d.clipboard_files()); }},
        {"top_level_windows", [](SimDesktop& d, const Json&) {
             Json out = Json::array();
             for (const auto& w : d.top_level_windows()) out.push_back(sp::to_json(w));
             return out;
         }},
        {"find_window", [](SimDesktop& d, const Json& r) {
             std::optional<std::string> title;
             if (!r.at("title").is_null()) title = r["title"].get<std::string>();
             return Json(d.find_window(r.at("class").get<std::string>(), title));
         }},
        {"window_rect", [](SimDesktop& d, const Json& r) {
             const auto rect = d.window_rect(r.at("window").get<lp::WindowHandle>());
             return rect ? sp::to_json(*rect) : Json(nullptr);
         }},
        {"set_window_pos", [](SimDesktop& d, const Json& r) {
             std::optional<lp::Point> position;
             std::optional<lp::Size> size;
             if (!r.at("position").is_null()) position = sp::point_from(r["position"]);
             if (!r.at("size").is_null()) size = sp::size_from(r["size"]);
             return Json(d.set_window_pos(r.at("window").get<lp::WindowHandle>(),
                                          static_cast<lp::ZOrder>(r.at("z").get<int>()), position, size));
         }},
        {"move_window", [](SimDesktop& d, const Json& r) {
             return Json(d.move_window(r.at("window").get<lp::WindowHandle>(), sp::rect_from(r.at("to"))));
         }},
        {"show_window", [](SimDesktop& d, const Json& r) {
             return Json(d.show_window(r.at("window").get<lp::WindowHandle>(),
                                       static_cast<lp::ShowCommand>(r.at("command").get<int>())));
         }},
        {"is_window", [](SimDesktop& d, const Json& r) { return Json(d.is_window(r.at("window").get<lp::WindowHandle>())); }},
        {"is_iconic", [](SimDesktop& d, const Json& r) { return Json(d.is_iconic(r.at("window").get<lp::WindowHandle>())); }},
        {"send_syscommand", [](SimDesktop& d, const Json& r) {
             d.send_syscommand(r.at("window").get<lp::WindowHandle>(),
                               static_cast<lp::SysCommand>(r.at("command").get<std::uint32_t>()));
             return Json(nullptr);
         }},
        {"screen_size", [](SimDesktop& d, const Json&) { return sp::to_json(d.screen_size()); }},
        {"work_area", [](SimDesktop& d, const Json&) { return sp::to_json(d.work_area()); }},
        {"cursor_pos", [](SimDesktop& d, const Json&) { return sp::to_json(d.cursor_pos()); }},
        {"processes", [](SimDesktop& d, const Json& r) {
             Json out = Json::array();
             for (const auto& p : d.processes({r.value("paths", false), r.value("command_lines", false)}))
                 out.push_back(sp::to_json(p));
             return out;
         }},
        {"mapped_files", [](SimDesktop& d, const Json& r) { return Json(d.mapped_files(r.at("pid").get<lp::ProcessId>())); }},
        {"pid_alive", [](SimDesktop& d, const Json& r) {
             return optional_json(d.simulated_pid_alive(r.at("pid").get<lp::ProcessId>()));
         }},
        {"registry_string", [](SimDesktop& d, const Json& r) {
             return optional_json(d.registry_string(static_cast<lp::RegistryHive>(r.at("hive").get<int>()),
                                                    r.at("key").get<std::string>(), r.at("value").get<std::string>()));
         }},
        {"file_version", [](SimDesktop& d, const Json& r) {
             const auto v = d.file_version(r.at("path").get<std::string>());
             return v ? sp::to_json(*v) : Json(nullptr);
         }},
        {"start_process", [](SimDesktop& d, const Json& r) {
             return Json(d.start_process(r.at("argv").get<std::vector<std::string>>()));
         }},
        {"run_command", [](SimDesktop& d, const Json& r) {
             return sp::to_json(d.run_command(r.at("argv").get<std::vector<std::string>>()));
         }},
        {"kill_image", [](SimDesktop& d, const Json& r) { return Json(d.kill_image(r.at("image").get<std::string>())); }},
        {"capture_screen", [](SimDesktop& d, const Json& r) {
             return sp::to_json(d.capture_screen(sp::rect_from(r.at("region"))));
         }},
        {"set_execution_state", [](SimDesktop& d, const Json& r) {
             return Json(d.set_execution_state(r.at("flags").get<std::uint32_t>()));
         }},
        {"master_volume", [](SimDesktop& d, const Json&) { return optional_json(d.master_volume()); }},
        {"set_master_volume", [](SimDesktop& d, const Json& r) {
             return d.set_master_volume(r.at("scalar").get<double>(), r.at("unmute").get<bool>()), Json(nullptr);
         }},

        // -- control interface --
        {"ctl.state", [](SimDesktop& d, const Json&) { return Json(d.state()); }},
        {"ctl.incoming", [](SimDesktop& d, const Json& r) {
             const auto kind = message_kind_from_name(r.value("kind", "text"));
             if (!kind) throw ControlError("--kind 只能是 text、voice、file、emoji、image 或 system");
             d.incoming(r.at("chat").get<std::string>(), r.value("text", ""), *kind, r.value("sender", ""));
             return Json(nullptr);
         }},
        {"ctl.self_send", [](SimDesktop& d, const Json& r) {
             d.self_send(r.at("chat").get<std::string>(), r.value("text", ""));
             return Json(nullptr);
         }},
        {"ctl.transcript", [](SimDesktop& d, const Json& r) { return Json(d.transcript(r.at("chat").get<std::string>())); }},
        {"ctl.set", [](SimDesktop& d, const Json& r) {
             SimDesktop::Settings s;
             s.running = optional_bool(r, "running");
             s.logged_in = optional_bool(r, "logged_in");
             s.ui_exposed = optional_bool(r, "ui_exposed");
             s.offline = optional_bool(r, "offline");
             if (r.contains("version")) {
                 lp::FileVersion v;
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

Json handle_request(SimDesktop& desktop, const Json& request, bool* stop) {
    try {
        const std::string op = request.at("op").get<std::string>();
        if (op == "ctl.stop") {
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

std::unique_ptr<sp::SimClientPlatform> make_in_process_platform(SimDesktop& desktop, const std::string& key_dir) {
    return std::make_unique<sp::SimClientPlatform>(
        [&desktop](const Json& request) { return handle_request(desktop, request); }, key_dir);
}

}  // namespace wechat_sim
