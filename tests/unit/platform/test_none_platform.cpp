/*
 * Exercises NonePlatform, the backend that has no desktop behind it. Its data protection, pid
 * checks and call counters really work, queries answer with nothing, and input or clipboard writes
 * throw UnsupportedError. The fixture gives each test its own temporary directory, where the key
 * file lives; instances given the same key directory can open each other's sealed data. The last
 * tests cover the control type names and the rounding of Rect.
 */
#include "loomwright/platform/none/none_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lp = loomwright::platform;
namespace fs = std::filesystem;

namespace {

class NonePlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in this string, so dir_ can be set only
        // afterwards.
        std::string pattern = (fs::temp_directory_path() / "tm-none-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string key_dir() const { return (dir_ / "config").string(); }

    fs::path dir_;
};

TEST_F(NonePlatformTest, ProtectRoundTripsAndKeyFileIsPrivate) {
    lp::NonePlatform platform(key_dir());
    using namespace std::string_literals;
    // The s suffix keeps the embedded zero byte; built from a plain char pointer, the secret would
    // end before it and the round trip would prove less.
    const std::string secret = "staff-token-令牌\x00\x01 end"s;
    const std::string sealed = platform.data_protection().protect(secret);
    EXPECT_EQ(sealed.find("staff-token"), std::string::npos);
    EXPECT_EQ(platform.data_protection().unprotect(sealed), secret);
    EXPECT_NE(platform.data_protection().protect(secret), sealed) << "every protect uses a fresh nonce";

    struct stat st {};
    ASSERT_EQ(::stat(platform.key_file_path().c_str(), &st), 0);
    // The mask leaves the nine permission bits, so 0600 means that group and others have no access
    // at all.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    // A second instance (another process of the same user) reads the same key.
    lp::NonePlatform other(key_dir());
    EXPECT_EQ(other.data_protection().unprotect(sealed), secret);
    // An empty secret is valid input: it seals to something that opens as an empty string and does
    // not throw.
    EXPECT_EQ(other.data_protection().unprotect(platform.data_protection().protect("")), "");
}

TEST_F(NonePlatformTest, TamperedOrForeignDataIsRefused) {
    lp::NonePlatform platform(key_dir());
    const std::string sealed = platform.data_protection().protect("secret");
    // One flipped bit must be noticed at the very start, at an early byte and at the last byte, so
    // no part of the sealed data that is sampled here goes unchecked.
    for (std::size_t at : {std::size_t{0}, std::size_t{10}, sealed.size() - 1}) {
        std::string bad = sealed;
        bad[at] = static_cast<char>(bad[at] ^ 0x01);
        EXPECT_THROW(platform.data_protection().unprotect(bad), lp::DataProtectionError) << "byte " << at;
    }
    // Covers input cut short and input that was never sealed; both must give the same exception
    // type as tampering.
    EXPECT_THROW(platform.data_protection().unprotect(sealed.substr(0, 20)), lp::DataProtectionError);
    EXPECT_THROW(platform.data_protection().unprotect("secret"), lp::DataProtectionError);

    // Another user's key (another key file) cannot open it.
    lp::NonePlatform stranger((dir_ / "other").string());
    EXPECT_THROW(stranger.data_protection().unprotect(sealed), lp::DataProtectionError);
}

TEST_F(NonePlatformTest, CorruptKeyFileIsAnErrorNotANewKey) {
    fs::create_directories(key_dir());
    // The platform is built before the bad file exists, so this passes only if protect looks at
    // the file when called. The five bytes differ from the 32 a key file holds, and writing a new
    // key over them would make everything sealed earlier unreadable.
    lp::NonePlatform platform(key_dir());
    { FILE* f = std::fopen(platform.key_file_path().c_str(), "w"); std::fputs("short", f); std::fclose(f); }
    EXPECT_THROW(platform.data_protection().protect("x"), lp::DataProtectionError);
}

TEST_F(NonePlatformTest, AnswersNoWeChatAndRefusesInput) {
    lp::NonePlatform platform(key_dir());
    const lp::ElementInfo root = platform.elements().root();
    // root() still returns an element, so callers can start a search without a special case; the
    // search then finds nothing.
    EXPECT_TRUE(platform.elements().find(root.node, lp::Query{}).empty());
    EXPECT_TRUE(platform.system().processes({true, true}).empty());
    EXPECT_TRUE(platform.windows().top_level_windows().empty());
    EXPECT_EQ(platform.windows().find_window("WeChatMainWndForPC"), 0u);
    EXPECT_FALSE(platform.clipboard().clipboard_text().has_value());
    EXPECT_FALSE(platform.system().registry_string(lp::RegistryHive::CurrentUser, "Software\\Tencent\\Weixin",
                                          "InstallPath"));
    EXPECT_FALSE(platform.system().kill_image("Weixin.exe"));
    EXPECT_THROW(platform.input().click({10, 10}), lp::UnsupportedError);
    EXPECT_THROW(platform.input().chord({"ctrl", "v"}), lp::UnsupportedError);
    EXPECT_THROW(platform.clipboard().set_clipboard_text("你好"), lp::UnsupportedError);
    EXPECT_THROW(platform.system().run_command({"wmic"}, 6.0), lp::UnsupportedError);
}

TEST_F(NonePlatformTest, PidLiveness) {
    lp::NonePlatform platform(key_dir());
    EXPECT_TRUE(platform.system().pid_alive(static_cast<lp::ProcessId>(::getpid())));
    EXPECT_FALSE(platform.system().pid_alive(0));
    EXPECT_TRUE(platform.system().pid_alive(1)) << "init exists; a permission error still means alive";
    // A child that has exited and been reaped is gone.
    const pid_t child = ::fork();
    // _exit ends the child at once, without running the test program's exit handlers or flushing
    // its copied output buffers a second time.
    if (child == 0) ::_exit(0);
    // Reaping matters: until waitpid collects it, an exited child remains as a zombie whose pid
    // still exists.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(platform.system().pid_alive(static_cast<lp::ProcessId>(child)));
}

TEST_F(NonePlatformTest, EveryCallIsCountedByKindEvenWhenItFails) {
    lp::NonePlatform platform(key_dir());
    // The snapshot is a copy taken before any call. It must still show zero at the end, while c
    // below refers to the live counters.
    const auto before = platform.counters().snapshot();
    platform.elements().root();
    // This line counts twice, once as Root for the inner call and once as Find, which is why Root
    // reaches 2.
    platform.elements().find(platform.elements().root().node, {});
    platform.system().pid_alive(1);
    EXPECT_THROW(platform.input().click({0, 0}), lp::UnsupportedError);
    EXPECT_THROW(platform.data_protection().unprotect("junk"), lp::DataProtectionError);

    const auto& c = platform.counters();
    EXPECT_EQ(c.get(lp::CallKind::Root), 2u);
    EXPECT_EQ(c.get(lp::CallKind::Find), 1u);
    EXPECT_EQ(c.get(lp::CallKind::PidAlive), 1u);
    EXPECT_EQ(c.get(lp::CallKind::Click), 1u);
    EXPECT_EQ(c.get(lp::CallKind::Unprotect), 1u);
    // 2 Root + 1 Find + 1 PidAlive + 1 Click + 1 Unprotect = 6; the two calls that threw are
    // included.
    EXPECT_EQ(c.total(), 6u);
    EXPECT_EQ(before[static_cast<int>(lp::CallKind::Root)], 0u);
    // Kinds with a zero count are left out, and the order differs from the order of the calls
    // above.
    EXPECT_EQ(lp::CallCounters::describe(c.snapshot()),
              "Root=2 Find=1 Click=1 PidAlive=1 Unprotect=1");
    platform.counters().reset();
    EXPECT_EQ(c.total(), 0u);
}

TEST(ControlTypeNames, RoundTripWithNativeIds) {
    EXPECT_EQ(static_cast<int>(lp::ControlType::Button), 50000);
    EXPECT_EQ(static_cast<int>(lp::ControlType::ListItem), 50007);
    EXPECT_EQ(static_cast<int>(lp::ControlType::Window), 50032);
    EXPECT_EQ(static_cast<int>(lp::ControlType::AppBar), 50040);
    // Walks the whole range of ids, so an id whose name is missing or shared with another fails
    // here with its number.
    for (int id = 50000; id <= 50040; ++id) {
        const auto type = static_cast<lp::ControlType>(id);
        EXPECT_EQ(lp::control_type_from_name(lp::control_type_name(type)), type) << id;
    }
    EXPECT_EQ(lp::control_type_from_name("Nonsense"), lp::ControlType::Unknown);
}

TEST(RectGeometry, MidPointRoundsDown) {
    EXPECT_EQ((lp::Rect{0, 0, 101, 51}.mid_point()), (lp::Point{50, 25}));
    // Negative halves show the rounding: -41 / 2 is -20.5 and must give -21, and -1.5 must give
    // -2. Plain integer division would cut towards zero and give -20 and -1.
    EXPECT_EQ((lp::Rect{-41, -3, 0, 0}.mid_point()), (lp::Point{-21, -2}));
    EXPECT_EQ((lp::Rect{10, 20, 110, 70}.width()), 100);
}

}  // namespace
