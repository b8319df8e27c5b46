#pragma once
// Nesting limit for JSON text from files, peers and services. nlohmann's parser is iterative, but
// copying, comparing and writing a value recurse once per level: a value a few ten thousand levels
// deep overflows the stack. Text nested deeper than this is refused before any value is built.
// Header only and free of Qt, so that the service and the simulator share it.
#include <cstddef>

namespace tallowmere {

constexpr int MAX_JSON_DEPTH = 256;

// True when no array or object in the text lies more than `limit` levels deep. Only brackets
// outside strings count; the text need not be valid JSON (the parser judges that afterwards).
// One pass, constant memory.
inline bool json_nesting_within(const char* begin, const char* end, int limit = MAX_JSON_DEPTH) {
    int depth = 0;
    bool in_string = false;
    for (const char* p = begin; p < end; ++p) {
        const char c = *p;
        if (in_string) {
            if (c == '\\') ++p;  // skips the escaped character, a quote included
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
        case '"': in_string = true; break;
        case '[':
        case '{':
            if (++depth > limit) return false;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return true;
}

template <typename Bytes>
bool json_nesting_within(const Bytes& text, int limit = MAX_JSON_DEPTH) {
    const char* begin = text.data();
    return json_nesting_within(begin, begin + text.size(), limit);
}

}  // namespace tallowmere
