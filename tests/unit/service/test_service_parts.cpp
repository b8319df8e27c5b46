// Parts of quaystone-server that the end-to-end tests cannot pin down: the request budget over
// time, password hashes, and the command-line checks.
#include "crypto.h"
#include "options.h"
#include "rate_limiter.h"
#include "store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace quaystone::service;

// Time is passed in as seconds, so refill is tested without sleeping. With 60 per minute, key "a"
// spends its burst of 60 at 1000.0, has half a request at 1000.5 and is refused, then has a whole
// one at 1001.0. The refusal at 1000.5 must not cost anything, or the call at 1001.0 would fail
// too.
TEST(ServiceRateLimiter, BudgetRefillsEvenlyAndPerKey) {
    RateLimiter limiter(60);  // one request per second once the burst is spent
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(limiter.allow("a", 1000.0)) << i;
    EXPECT_FALSE(limiter.allow("a", 1000.0));
    EXPECT_TRUE(limiter.allow("b", 1000.0));
    EXPECT_FALSE(limiter.allow("a", 1000.5));
    EXPECT_TRUE(limiter.allow("a", 1001.0));
    EXPECT_FALSE(limiter.allow("a", 1001.0));
    // Long idle refills to the burst size, never beyond.
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(limiter.allow("a", 5000.0)) << i;
    EXPECT_FALSE(limiter.allow("a", 5000.0));
    // A budget of 0 switches limiting off rather than refusing everything.
    RateLimiter off(0);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(off.allow("a", 1.0));
}

TEST(ServiceCrypto, PasswordsAreArgon2idAndTokensAreFresh) {
    // Has to run before the hashing and token calls below.
    init_crypto();
    const std::string hash = hash_password("门店密码");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(verify_password(&hash, "门店密码"));
    // A trailing space makes a different password; input is not trimmed.
    EXPECT_FALSE(verify_password(&hash, "门店密码 "));
    // A null hash is a valid argument and simply fails to verify.
    EXPECT_FALSE(verify_password(nullptr, "门店密码"));
    const std::string a = new_session_token(), b = new_session_token();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    // The standard SHA-256 test vector for "abc".
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ServiceStore, ModelsKeepOneActiveAndChatsGetIds) {
    char path[] = "/tmp/quaystone-store-XXXXXX";
    // Creates the file to reserve a unique name; the descriptor is closed because the store opens
    // the path itself.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        Store store(path);
        store.put_model({"a", "A", "p", true});
        store.put_model({"b", "B", "p", true});
        // Putting an existing id updates that row: the count stays 2, "a" keeps its first place
        // with the new name, and "b" remains active.
        store.put_model({"a", "A2", "p", false});
        const auto models = store.list_models();
        ASSERT_EQ(models.size(), 2u);
        EXPECT_EQ(models[0].name, "A2");
        EXPECT_FALSE(models[0].is_active);
        EXPECT_TRUE(models[1].is_active);

        const auto staff = store.add_staff("1", "n", "h", "");
        // The first argument must be unique among staff, even when the name differs.
        EXPECT_THROW(store.add_staff("1", "m", "h", ""), StoreError);
        const auto first = store.add_chat({staff, "w", "", "m", "r", "default", 1.0});
        EXPECT_EQ(store.add_chat({staff, "w", "", "m2", "r", "rule", 2.0}), first + 1);
        EXPECT_EQ(store.find_chat(first + 1)->reply_source, "rule");
    }
    // Runs after the inner block has destroyed the store, so the database and its side files are
    // no longer open when they are removed.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((std::string(path) + suffix).c_str());
}

TEST(ServiceOptions, ListenAddressesAndLoopback) {
    std::string host;
    int port = -1;
    split_host_port("127.0.0.1:8600", host, port);
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 8600);
    // The brackets are stripped from an IPv6 host, and port 0 is accepted.
    split_host_port("[::1]:0", host, port);
    EXPECT_EQ(host, "::1");
    for (const char* bad : {"8600", "host:", "host:70000", "host:12x"})
        EXPECT_THROW(split_host_port(bad, host, port), UsageError) << bad;
    // The whole 127.x.x.x range counts as loopback, not just 127.0.0.1.
    for (const char* yes : {"localhost", "127.0.0.1", "127.8.9.10", "::1"}) EXPECT_TRUE(is_loopback_host(yes)) << yes;
    for (const char* no : {"0.0.0.0", "10.0.0.1", "::", "example.com", "128.0.0.1"})
        EXPECT_FALSE(is_loopback_host(no)) << no;
    // The second argument lists the accepted option names; a name outside it is refused, as is a
    // name without a value.
    EXPECT_THROW(Options({"--password", "x"}, {"phone"}), UsageError);
    EXPECT_THROW(Options({"--phone"}, {"phone"}), UsageError);
    EXPECT_EQ(Options({"--rate-limit", "5"}, {"rate-limit"}).get_int("rate-limit", 0, 0, 10), 5);
    EXPECT_THROW(Options({"--rate-limit", "-1"}, {"rate-limit"}).get_int("rate-limit", 0, 0, 10), UsageError);
    // Whole numbers are digits only: blanks, signs and tails are refused, not skipped.
    for (const char* bad : {" 5", "5 ", "+5", "5x", "", "\t5", "0x5", "99999999999999999999"})
        EXPECT_THROW(Options({"--rate-limit", bad}, {"rate-limit"}).get_int("rate-limit", 0, 0, 10), UsageError)
            << '"' << bad << '"';
    // A leading minus is read as part of the value here and passes because the range starts at -5;
    // the -1 above fails against a minimum of 0.
    EXPECT_EQ(Options({"--n", "-3"}, {"n"}).get_int("n", 0, -5, 5), -3);
}
