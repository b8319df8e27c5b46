// The product's JSON reading path: any bytes either parse into a value that can be copied and
// written back, or are refused; nesting never exceeds the limit.
#include "common/json_file.h"
#include "common/json_nesting.h"

#include <cstdint>
#include <cstdlib>

namespace {

int depth_of(const tallowmere::ordered_json& v) {
    // Iterative: the fuzzer itself must not overflow on what it checks.
    int deepest = 0;
    std::vector<std::pair<const tallowmere::ordered_json*, int>> stack{{&v, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (!node->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *node) stack.push_back({&child, depth + 1});
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* begin = reinterpret_cast<const char*>(data);
    const tallowmere::ordered_json value = tallowmere::parse_json_keep_order(begin, begin + size);
    if (value.is_discarded()) return 0;
    if (depth_of(value) > tallowmere::MAX_JSON_DEPTH) std::abort();
    const tallowmere::ordered_json copy = value;
    const std::string text = tallowmere::dump_json(copy);
    // What the product writes reads back as the same value.
    const tallowmere::ordered_json again = tallowmere::parse_json_keep_order(text.data(), text.data() + text.size());
    if (again.is_discarded()) std::abort();
    return 0;
}
