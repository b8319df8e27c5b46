#pragma once
// The wire format between the simulator client and `wechat-sim`: one JSON object per line each
// way. A request is {"op": <call>, ...arguments}; a reply is {"ok": true, "result": ...} or
// {"ok": false, "error": "gone" | "unsupported" | "platform" | "control", "message": text}.
// One platform call is one request, and every element comes back with all its properties, so a
// robot's lookup costs one round trip. These helpers convert the platform's values.
#include "loomwright/platform/platform.h"

#include <nlohmann/json.hpp>

#include <string>

namespace loomwright::platform::sim {

using Json = nlohmann::ordered_json;  // key order is kept (control replies print as sent)

Json to_json(const Rect& r);
Rect rect_from(const Json& j);
Json to_json(const Point& p);
Point point_from(const Json& j);
Json to_json(const Size& s);
Size size_from(const Json& j);
Json to_json(const ElementInfo& e);
ElementInfo element_from(const Json& j);  // the node is a RemoteNode of the runtime id
Json to_json(const Query& q);
Query query_from(const Json& j);
Json to_json(const WindowInfo& w);
WindowInfo window_info_from(const Json& j);
Json to_json(const ProcessInfo& p);
ProcessInfo process_info_from(const Json& j);
Json to_json(const CommandResult& r);
CommandResult command_result_from(const Json& j);
Json to_json(const Image& image);
Image image_from(const Json& j);
Json to_json(const FileVersion& v);
FileVersion file_version_from(const Json& j);

// Reply helpers.
Json ok_reply(Json result = nullptr);
Json error_reply(const char* kind, const std::string& message);
// The result of a reply; throws the PlatformError kind the reply names.
const Json& reply_result(const Json& reply);

std::string base64_encode(const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> base64_decode(const std::string& text);

}  // namespace loomwright::platform::sim
