/*
 * Turns the platform's plain values into JSON and back, builds and unpacks the replies that carry
 * them, and moves binary data as base64 text. Small or frequent values travel as arrays whose
 * meaning lies in the position, the others as objects with short keys. Each encode and its decode
 * share that layout by convention alone, so a position or key must change in both together. A
 * failed call comes back as an error reply, which reply_result turns into an exception at the
 * caller. No state is kept between calls.
 */
#include "loomwright/platform/sim/sim_protocol.h"

#include "loomwright/platform/sim/remote_node.h"

#include <cstring>

namespace loomwright::platform::sim {

// Edges, not a size: left, top, right, bottom. In decode, at() throws on an array that is too
// short instead of reading past its end.
Json Wire<Rect>::encode(const Rect& r) { return Json::array({r.left, r.top, r.right, r.bottom}); }
Rect Wire<Rect>::decode(const Json& j) {
    return {j.at(0).get<int>(), j.at(1).get<int>(), j.at(2).get<int>(), j.at(3).get<int>()};
}
Json Wire<Point>::encode(const Point& p) { return Json::array({p.x, p.y}); }
Point Wire<Point>::decode(const Json& j) { return {j.at(0).get<int>(), j.at(1).get<int>()}; }
Json Wire<Size>::encode(const Size& s) { return Json::array({s.width, s.height}); }
Size Wire<Size>::decode(const Json& j) { return {j.at(0).get<int>(), j.at(1).get<int>()}; }

// Positions 0 to 8 are always present, 9 is the full description and 10 the children. When
// children were read without a description, a null fills position 9 so that the children still
// land at 10.
Json Wire<ElementInfo>::encode(const ElementInfo& e) {
    // Compact: element replies are the bulk of the traffic.
    Json j = Json::array({e.runtime_id, e.name, e.class_name, static_cast<int>(e.control_type),
                          e.automation_id, e.framework_id, sim::encode(e.rect), e.visible, e.window});
    // What only some queries read comes after, and only when it was read.
    if (e.full_description || e.children_read) j.push_back(e.full_description ? Json(*e.full_description) : Json());
    // Tests the flag and not the list, so an element that was asked and has no children sends an
    // empty array, distinct from one never asked.
    if (e.children_read) {
        Json children = Json::array();
        // Unqualified encode is this function itself: each child is written in the same layout,
        // with its own children if those were read.
        for (const ElementInfo& child : e.children) children.push_back(encode(child));
        j.push_back(std::move(children));
    }
    return j;
}

ElementInfo Wire<ElementInfo>::decode(const Json& j) {
    ElementInfo e;
    e.runtime_id = j.at(0).get<RuntimeId>();
    // The node is not sent; it is rebuilt from the runtime id, for nested children too.
    e.node = make_node(e.runtime_id);
    e.name = j.at(1).get<std::string>();
    e.class_name = j.at(2).get<std::string>();
    e.control_type = static_cast<ControlType>(j.at(3).get<int>());
    e.automation_id = j.at(4).get<std::string>();
    e.framework_id = j.at(5).get<std::string>();
    // The sim:: is needed because inside this struct the member decode hides the namespace's
    // template of that name.
    e.rect = sim::decode<Rect>(j.at(6));
    e.visible = j.at(7).get<bool>();
    e.window = j.at(8).get<WindowHandle>();
    // A null here is only the placeholder before the children and leaves the description unset.
    if (j.size() > 9 && j.at(9).is_string()) e.full_description = j.at(9).get<std::string>();
    if (j.size() > 10) {
        e.children_read = true;
        for (const Json& child : j.at(10)) e.children.push_back(decode(child));
    }
    return e;
}

// Writes only what differs from the defaults, so an empty query is {}. A name set to the empty
// string is still sent, since it is a condition, unlike an unset name.
Json Wire<Query>::encode(const Query& q) {
    Json j = Json::object();
    if (q.control_type) j["type"] = static_cast<int>(*q.control_type);
    if (q.name) j["name"] = *q.name;
    if (q.class_name) j["class"] = *q.class_name;
    if (q.automation_id) j["aid"] = *q.automation_id;
    if (q.framework_id) j["fw"] = *q.framework_id;
    if (q.scope == Scope::Children) j["children"] = true;
    // A limit of 0 is left out, and decode reads the missing key as 0 again.
    if (q.limit) j["limit"] = q.limit;
    if (q.read_full_description) j["read_desc"] = true;
    if (q.read_children) j["read_children"] = true;
    if (q.read_subtree) j["read_subtree"] = true;
    return j;
}

Query Wire<Query>::decode(const Json& j) {
    Query q;
    // The contains test must come first: operator[] on a const JSON object has no defined result
    // for a missing key.
    if (j.contains("type")) q.control_type = static_cast<ControlType>(j["type"].get<int>());
    if (j.contains("name")) q.name = j["name"].get<std::string>();
    if (j.contains("class")) q.class_name = j["class"].get<std::string>();
    if (j.contains("aid")) q.automation_id = j["aid"].get<std::string>();
    if (j.contains("fw")) q.framework_id = j["fw"].get<std::string>();
    // Only Children is ever marked; without the key the scope stays at Query's own default.
    if (j.value("children", false)) q.scope = Scope::Children;
    q.limit = j.value("limit", std::size_t{0});
    q.read_full_description = j.value("read_desc", false);
    q.read_children = j.value("read_children", false);
    q.read_subtree = j.value("read_subtree", false);
    return q;
}

Json Wire<WindowInfo>::encode(const WindowInfo& w) {
    return Json::array({w.handle, w.class_name, w.title, w.pid, w.visible});
}

WindowInfo Wire<WindowInfo>::decode(const Json& j) {
    return {j.at(0).get<WindowHandle>(), j.at(1).get<std::string>(), j.at(2).get<std::string>(),
            j.at(3).get<ProcessId>(), j.at(4).get<bool>()};
}

Json Wire<ProcessInfo>::encode(const ProcessInfo& p) {
    return Json::array({p.pid, p.name, p.executable_path, sim::encode(p.command_line)});
}

ProcessInfo Wire<ProcessInfo>::decode(const Json& j) {
    ProcessInfo p;
    p.pid = j.at(0).get<ProcessId>();
    p.name = j.at(1).get<std::string>();
    p.executable_path = j.at(2).get<std::string>();
    // Null gives no command line, while an empty array gives one with no arguments; the two stay
    // distinct.
    p.command_line = sim::decode<std::optional<std::vector<std::string>>>(j.at(3));
    return p;
}

Json Wire<ProcessQuery>::encode(const ProcessQuery& q) {
    return {{"paths", q.executable_paths}, {"command_lines", q.command_lines}};
}

ProcessQuery Wire<ProcessQuery>::decode(const Json& j) {
    return {j.value("paths", false), j.value("command_lines", false)};
}

Json Wire<CommandResult>::encode(const CommandResult& r) {
    return {{"exit_code", r.exit_code}, {"timed_out", r.timed_out}, {"output", r.output}, {"error_output", r.error_output}};
}

CommandResult Wire<CommandResult>::decode(const Json& j) {
    CommandResult r;
    r.exit_code = j.at("exit_code").get<int>();
    r.timed_out = j.at("timed_out").get<bool>();
    r.output = j.at("output").get<std::string>();
    r.error_output = j.at("error_output").get<std::string>();
    return r;
}

// Pixels go as base64 because JSON strings must be valid UTF-8, which raw bytes need not be.
Json Wire<Image>::encode(const Image& image) {
    return {{"width", image.width}, {"height", image.height}, {"bgra", base64_encode(image.bgra.data(), image.bgra.size())}};
}

Image Wire<Image>::decode(const Json& j) {
    Image image;
    image.width = j.at("width").get<int>();
    image.height = j.at("height").get<int>();
    image.bgra = base64_decode(j.at("bgra").get<std::string>());
    // Four bytes per pixel: a 2 x 3 image must decode to 24 bytes. base64_decode reports no
    // errors, so this is where a truncated picture is noticed. The cast makes the product a size_t
    // before it can overflow int.
    if (image.bgra.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        throw PlatformError("模拟器返回的截图数据长度不符");
    return image;
}

Json Wire<FileVersion>::encode(const FileVersion& v) { return Json::array({v[0], v[1], v[2], v[3]}); }

FileVersion Wire<FileVersion>::decode(const Json& j) {
    return {j.at(0).get<std::uint16_t>(), j.at(1).get<std::uint16_t>(), j.at(2).get<std::uint16_t>(),
            j.at(3).get<std::uint16_t>()};
}

Json Wire<NodePtr>::encode(const NodePtr& node) { return Json(node_id(node)); }

// The result key is written even when the value is null, because reply_result fetches it with
// at().
Json ok_reply(Json result) { return {{"ok", true}, {"result", std::move(result)}}; }

Json error_reply(const char* kind, const std::string& message) {
    return {{"ok", false}, {"error", kind}, {"message", message}};
}

// A reply without "ok" counts as failed, and any kind other than "gone" and "unsupported" becomes
// a plain PlatformError. The returned reference points into `reply`, which must outlive it.
const Json& reply_result(const Json& reply) {
    if (reply.value("ok", false)) return reply.at("result");
    const std::string kind = reply.value("error", "platform");
    const std::string message = reply.value("message", "微信模拟器返回了错误");
    if (kind == "gone") throw ElementGoneError(message);
    if (kind == "unsupported") throw UnsupportedError(message);
    throw PlatformError(message);
}

namespace {
const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        // Packs up to three bytes into 24 bits, with zeros for those past the end. The single byte
        // 77 gives the sextets 19 and 16, so "TQ", and two '=' fill the group.
        const std::uint32_t n = (std::uint32_t(data[i]) << 16) | (i + 1 < size ? std::uint32_t(data[i + 1]) << 8 : 0) |
                                (i + 2 < size ? std::uint32_t(data[i + 2]) : 0);
        out += B64[(n >> 18) & 63];
        out += B64[(n >> 12) & 63];
        out += i + 1 < size ? B64[(n >> 6) & 63] : '=';
        out += i + 2 < size ? B64[n & 63] : '=';
    }
    return out;
}

// Collects six bits per character and emits a byte once eight are there. "TQ==" gives 19 * 64 + 16
// = 1232 with 12 bits; shifted right by 4 that is 77, and the 4 left over are dropped.
std::vector<std::uint8_t> base64_decode(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const char* p = std::strchr(B64, c);
        // strchr also finds the terminating zero of B64, so a zero character needs its own test or
        // it would count as value 64.
        if (c == '=' || !p || !c) continue;
        // Old bits shifted out at the top do no harm: at most 12 low bits are still wanted.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(p - B64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace loomwright::platform::sim
