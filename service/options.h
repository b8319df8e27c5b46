#pragma once
// Command-line options of quaystone-server: "<command> --name value ... --flag".
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quaystone::service {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Options {
public:
    // `valued` lists the options that take a value, `flags` those that stand alone; anything else
    // (or a valued option without its value, or one given twice) raises UsageError.
    Options(const std::vector<std::string>& args, const std::set<std::string>& valued,
            const std::set<std::string>& flags = {});

    bool has(const std::string& name) const;
    // The value of a required option; UsageError when it is missing or empty.
    std::string required(const std::string& name) const;
    std::string get(const std::string& name, const std::string& fallback) const;
    // A whole number in [min, max]; UsageError otherwise.
    long long get_int(const std::string& name, long long fallback, long long min, long long max) const;

private:
    std::map<std::string, std::string> values_;
};

// "HOST:PORT" or "[IPv6]:PORT"; UsageError when malformed.
void split_host_port(const std::string& text, std::string& host, int& port);

// True for "localhost" and for loopback addresses (127.0.0.0/8, ::1).
bool is_loopback_host(const std::string& host);

}  // namespace quaystone::service
