/*
 * Collects test functions while static objects are being set up and runs them later. SELFTEST_CASE
 * creates a Register object that appends the case to the list in cases(), and run_all() walks that
 * list. The CHECK macros report to record(), which counts into one shared tally and prints only
 * failures. A failed check does not stop its case, so later lines must not rely on an earlier
 * check having held.
 */
#pragma once
// A very small test harness for the Windows self-test (no test framework in the cross toolchain):
// each case is a function; CHECK records one expectation; an escaping exception fails the case.
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace selftest {

// Counts single checks, not cases; an escaped exception adds one failure.
struct Tally {
    int passed = 0;
    int failed = 0;
};

// As a static inside an inline function, the tally is one object for all source files that include
// this header.
inline Tally& tally() {
    static Tally t;
    return t;
}

inline void record(bool ok, const char* expression, const char* file, int line, const std::string& detail) {
    if (ok) {
        ++tally().passed;
        return;
    }
    ++tally().failed;
    std::printf("  FAILED %s:%d: %s%s%s\n", file, line, expression, detail.empty() ? "" : " -- ", detail.c_str());
    // Flushed at once, so the line is not lost if a later step crashes the process.
    std::fflush(stdout);
}

struct Case {
    const char* name;
    std::function<void()> body;
};

// Register objects in several source files may be constructed in any order. The local static is
// created on first use, so the list exists before the first push_back.
inline std::vector<Case>& cases() {
    static std::vector<Case> all;
    return all;
}

struct Register {
    Register(const char* name, std::function<void()> body) { cases().push_back({name, std::move(body)}); }
};

// Runs every case (or those whose name contains `filter`); returns the number of failures.
inline int run_all(const std::string& filter) {
    for (auto& c : cases()) {
        if (!filter.empty() && std::string(c.name).find(filter) == std::string::npos) continue;
        // A case is OK when the count did not grow while it ran, so a case without checks passes
        // too.
        const int failed_before = tally().failed;
        std::printf("[ RUN  ] %s\n", c.name);
        std::fflush(stdout);
        try {
            c.body();
        } catch (const std::exception& e) {
            record(false, "unexpected exception", c.name, 0, e.what());
        } catch (...) {
            record(false, "unexpected exception", c.name, 0, "(unknown)");
        }
        std::printf("[ %s ] %s\n", tally().failed == failed_before ? " OK " : "FAIL", c.name);
        std::fflush(stdout);
    }
    std::printf("%d passed, %d failed\n", tally().passed, tally().failed);
    std::fflush(stdout);
    return tally().failed;
}

}  // namespace selftest

// Two steps are needed: with ## applied directly, __LINE__ would be pasted as a word and not as
// its number.
#define SELFTEST_CAT2(a, b) a##b
#define SELFTEST_CAT(a, b) SELFTEST_CAT2(a, b)
// Declares the function, registers it, then opens its definition, so the braces after the macro
// become the body. All uses of __LINE__ in one expansion give the same number, which ties the
// names together and allows one case per line.
#define SELFTEST_CASE(name)                                                                     \
    static void SELFTEST_CAT(selftest_case_, __LINE__)();                                      \
    static selftest::Register SELFTEST_CAT(selftest_reg_, __LINE__)(name, SELFTEST_CAT(selftest_case_, __LINE__)); \
    static void SELFTEST_CAT(selftest_case_, __LINE__)()
#define CHECK(cond) selftest::record(static_cast<bool>(cond), #cond, __FILE__, __LINE__, std::string())
#define CHECK_MSG(cond, detail) selftest::record(static_cast<bool>(cond), #cond, __FILE__, __LINE__, (detail))
// Each argument is bound once, so an expression with side effects is not evaluated again for the
// message. The loop makes the macro a single statement, usable after an if without braces.
#define CHECK_EQ(a, b)                                                                                  \
    do {                                                                                                \
        const auto& selftest_a = (a);                                                                   \
        const auto& selftest_b = (b);                                                                   \
        selftest::record(selftest_a == selftest_b, #a " == " #b, __FILE__, __LINE__,                    \
                         "got " + selftest::show(selftest_a) + ", expected " + selftest::show(selftest_b)); \
    } while (0)

namespace selftest {
inline std::string show(const std::string& s) { return "\"" + s + "\""; }
inline std::string show(const char* s) { return "\"" + std::string(s) + "\""; }
template <typename T>
std::string show(const T& v) {
    // This affects only the message: 1.5 is shown as 1, while the comparison uses the full value.
    if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) return std::to_string(static_cast<long long>(v));
    else return "(value)";
}
}  // namespace selftest
