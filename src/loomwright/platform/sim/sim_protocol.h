#pragma once
// The wire format between the simulator client and `wechat-sim`: one JSON object per line each
// way. A request is {"op": <call>, <argument name>: <value>, ...}; a reply is {"ok": true,
// "result": ...} or {"ok": false, "error": "gone" | "unsupported" | "platform" | "control",
// "message": text}. One platform call is one request (sim_calls.h lists them), and every element
// comes back with all its properties, so a robot's lookup costs one round trip.
//
// encode / decode<T> convert every value a platform call takes or gives: numbers, strings, bools,
// enums (their numeric value), lists, optionals (null when absent), the plain values of types.h,
// and nodes (their runtime ids; see remote_node.h).
#include "loomwright/platform/types.h"

#include <nlohmann/json.hpp>

#include <string>
#include <type_traits>

namespace loomwright::platform::sim {

using Json = nlohmann::ordered_json;  // key order is kept (control replies print as sent)

// How one type travels. Specialised below for the platform's values; the primary template covers
// bool, numbers and strings, and enums as their numeric value.
template <typename T, typename = void>
struct Wire {
    static Json encode(const T& v) { return Json(v); }
    static T decode(const Json& j) { return j.get<T>(); }
};

template <typename T>
Json encode(const T& v) { return Wire<T>::encode(v); }
template <typename T>
T decode(const Json& j) { return Wire<T>::decode(j); }

template <typename T>
struct Wire<T, std::enable_if_t<std::is_enum_v<T>>> {
    using Number = std::underlying_type_t<T>;
    static Json encode(T v) { return Json(static_cast<Number>(v)); }
    static T decode(const Json& j) { return static_cast<T>(j.get<Number>()); }
};

template <typename T>
struct Wire<std::optional<T>> {
    static Json encode(const std::optional<T>& v) { return v ? sim::encode(*v) : Json(nullptr); }
    static std::optional<T> decode(const Json& j) {
        if (j.is_null()) return std::nullopt;
        return sim::decode<T>(j);
    }
};

template <typename T>
struct Wire<std::vector<T>> {
    static Json encode(const std::vector<T>& v) {
        Json out = Json::array();
        for (const auto& item : v) out.push_back(sim::encode(item));
        return out;
    }
    static std::vector<T> decode(const Json& j) {
        std::vector<T> out;
        out.reserve(j.size());
        for (const auto& item : j) out.push_back(sim::decode<T>(item));
        return out;
    }
};

#define LOOMWRIGHT_SIM_WIRE(T)             \
    template <>                            \
    struct Wire<T> {                       \
        static Json encode(const T& v);    \
        static T decode(const Json& j);    \
    };
LOOMWRIGHT_SIM_WIRE(Point)
LOOMWRIGHT_SIM_WIRE(Size)
LOOMWRIGHT_SIM_WIRE(Rect)
LOOMWRIGHT_SIM_WIRE(ElementInfo)  // decoded with a RemoteNode of the runtime id
LOOMWRIGHT_SIM_WIRE(Query)
LOOMWRIGHT_SIM_WIRE(WindowInfo)
LOOMWRIGHT_SIM_WIRE(ProcessInfo)
LOOMWRIGHT_SIM_WIRE(ProcessQuery)
LOOMWRIGHT_SIM_WIRE(CommandResult)
LOOMWRIGHT_SIM_WIRE(Image)
LOOMWRIGHT_SIM_WIRE(FileVersion)
#undef LOOMWRIGHT_SIM_WIRE

// A node travels as its runtime id; the simulator reads it back as a RuntimeId.
template <>
struct Wire<NodePtr> {
    static Json encode(const NodePtr& node);
};

// Reply helpers.
Json ok_reply(Json result = nullptr);
Json error_reply(const char* kind, const std::string& message);
// The result of a reply; throws the PlatformError kind the reply names.
const Json& reply_result(const Json& reply);

std::string base64_encode(const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> base64_decode(const std::string& text);

}  // namespace loomwright::platform::sim
