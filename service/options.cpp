/*
 * Turns command-line words into a name-to-value map and checks values as they are asked for. The
 * constructor rejects words that do not fit the command's option lists; the getters then apply
 * defaults, emptiness and range rules. Bad input ends in a UsageError in each case. The free
 * functions split and classify the listen address.
 */
#include "options.h"

#include <arpa/inet.h>

#include <cstring>

namespace quaystone::service {

Options::Options(const std::vector<std::string>& args, const std::set<std::string>& valued,
                 const std::set<std::string>& flags) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--", 0) != 0) throw UsageError("unexpected argument: " + arg);
        const std::string name = arg.substr(2);
        if (values_.count(name)) throw UsageError("option given twice: " + arg);
        if (flags.count(name)) {
            // Flags store a placeholder value so that has() finds them.
            values_[name] = "1";
        } else if (valued.count(name)) {
            if (i + 1 >= args.size()) throw UsageError("option needs a value: " + arg);
            // The next word is taken as it stands, even if it begins with "--", and the index
            // skips it.
            values_[name] = args[++i];
        } else {
            throw UsageError("unknown option: " + arg);
        }
    }
}

bool Options::has(const std::string& name) const { return values_.count(name) > 0; }

std::string Options::required(const std::string& name) const {
    auto it = values_.find(name);
    // An empty value counts as missing here, whereas get returns it unchanged.
    if (it == values_.end() || it->second.empty()) throw UsageError("missing option: --" + name);
    return it->second;
}

std::string Options::get(const std::string& name, const std::string& fallback) const {
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

long long Options::get_int(const std::string& name, long long fallback, long long min,
                           long long max) const {
    auto it = values_.find(name);
    if (it == values_.end()) return fallback;
    // Digits only (a leading minus allowed): no blanks, no sign "+", nothing after the number.
    const std::string& text = it->second;
    const size_t digits_from = !text.empty() && text[0] == '-' ? 1 : 0;
    // A lone "-" has size 1 and digits_from 1, so it is refused.
    const bool digits = text.size() > digits_from &&
                        text.find_first_not_of("0123456789", digits_from) == std::string::npos;
    try {
        if (digits) {
            // A number too large for long long throws, is swallowed below and ends in the same
            // range message.
            const long long value = std::stoll(text);
            if (value >= min && value <= max) return value;
        }
    } catch (const std::exception&) {
    }
    throw UsageError("--" + name + " needs a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max));
}

void split_host_port(const std::string& text, std::string& host, int& port) {
    // The last colon separates the port, so "[::1]:8080" gives "::1" and 8080.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) throw UsageError("--listen needs HOST:PORT");
    host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string port_text = text.substr(colon + 1);
    try {
        size_t used = 0;
        port = std::stoi(port_text, &used);
        // stoi stops at the first non-digit: "80x" uses 2 of 3 characters and is refused.
        if (used == port_text.size() && port >= 0 && port <= 65535) return;
    } catch (const std::exception&) {
    }
    throw UsageError("--listen needs a port from 0 to 65535");
}

bool is_loopback_host(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

}  // namespace quaystone::service
