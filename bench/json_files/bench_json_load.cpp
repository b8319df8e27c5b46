// Loading a key -> time cache file (the recent-reply file's shape) of 15k, 30k and 60k keys: the
// product's reader, and for comparison the library's own ordered parser. Prints seconds per load
// and the 60k/15k ratio (4 for linear growth, 16 for quadratic).
#include "common/json_file.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

std::string cache_text(int keys) {
    tallowmere::ordered_json cache = tallowmere::ordered_json::object();
    for (int i = 0; i < keys; ++i)
        tallowmere::append_new_key(cache, "ktext:" + std::to_string(i * 2654435761u), 1765770000.0 - i);
    return tallowmere::dump_json(cache);
}

template <class Load>
double seconds(const std::string& text, Load load) {
    const auto start = std::chrono::steady_clock::now();
    const auto value = load(text);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!value.is_object()) std::fprintf(stderr, "not an object\n");
    return s;
}

}  // namespace

int main() {
    const int sizes[] = {15000, 30000, 60000};
    double product[3], library[3];
    for (int i = 0; i < 3; ++i) {
        const std::string text = cache_text(sizes[i]);
        product[i] = seconds(text, [](const std::string& t) {
            return tallowmere::parse_json_keep_order(t.data(), t.data() + t.size());
        });
        library[i] = seconds(text, [](const std::string& t) { return tallowmere::ordered_json::parse(t); });
        std::printf("%6d keys: product reader %.3f s, ordered_json::parse %.3f s\n", sizes[i], product[i], library[i]);
    }
    std::printf("60k/15k time ratio: product reader %.1f, ordered_json::parse %.1f\n", product[2] / product[0],
                library[2] / library[0]);
    return 0;
}
