/*
 * Drives create_platform through the TALLOWMERE_DESKTOP variable and checks which backend comes
 * out. A value of the form "sim:<path>" hands creation to the factory given to
 * register_sim_backend; an unset variable or an empty path leads to the "none" backend. Both the
 * variable and the registered factory are process-wide state, so the test puts each back when it
 * is done.
 */
#include "loomwright/platform/backend_kind.h"
#include "loomwright/platform/none/none_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace lp = loomwright::platform;

namespace {

// Takes effect on construction and undoes itself on destruction, with nullptr meaning unset. The
// old value is copied because the pointer from getenv may not survive the setenv that follows.
class ScopedDesktopVar {
public:
    explicit ScopedDesktopVar(const char* value) {
        if (const char* old = std::getenv("TALLOWMERE_DESKTOP")) old_ = old, had_ = true;
        if (value) ::setenv("TALLOWMERE_DESKTOP", value, 1);
        else ::unsetenv("TALLOWMERE_DESKTOP");
    }
    ~ScopedDesktopVar() {
        if (had_) ::setenv("TALLOWMERE_DESKTOP", old_.c_str(), 1);
        else ::unsetenv("TALLOWMERE_DESKTOP");
    }

private:
    std::string old_;
    // Tells a variable that was unset apart from one that was set to an empty string; old_ is
    // empty in both cases.
    bool had_ = false;
};

class TaggedPlatform : public lp::NonePlatform {
public:
    explicit TaggedPlatform(std::string socket) : NonePlatform(""), socket(std::move(socket)) {}
    std::string backend_name() const override { return "sim"; }
    std::string socket;
};

TEST(BackendSelection, NoneWithoutSimulatorAndSimThroughTheRegisteredFactory) {
    std::string base = (std::filesystem::temp_directory_path() / "tm-select-XXXXXX").string();
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    const struct Cleanup {
        std::string dir;
        ~Cleanup() { std::filesystem::remove_all(dir); }
    } cleanup{base};
    const std::string key_dir = base + "/config";
    {
        ScopedDesktopVar var(nullptr);
        EXPECT_EQ(lp::create_platform(key_dir)->backend_name(), "none");
    }
    {
        ScopedDesktopVar var("sim:");  // no path: not a simulator selection
        EXPECT_EQ(lp::desktop_backend_kind(), lp::BackendKind::None);
    }
    ScopedDesktopVar var("sim:/tmp/wechat-sim.sock");
    lp::register_sim_backend(nullptr);
    // Selecting the simulator with no factory registered is an error, not a silent fall back to
    // "none".
    EXPECT_THROW(lp::create_platform(key_dir), lp::PlatformError);

    std::string seen_key_dir;
    lp::register_sim_backend([&](const std::string& socket, const std::string& dir) -> std::unique_ptr<lp::Platform> {
        seen_key_dir = dir;
        return std::make_unique<TaggedPlatform>(socket);
    });
    auto platform = lp::create_platform(key_dir);
    ASSERT_EQ(platform->backend_name(), "sim");
    EXPECT_EQ(static_cast<TaggedPlatform&>(*platform).socket, "/tmp/wechat-sim.sock");
    EXPECT_EQ(seen_key_dir, key_dir);
    // The local backend ignores the selection.
    EXPECT_EQ(lp::create_local_platform(key_dir)->backend_name(), "none");
    // The lambda refers to the local seen_key_dir, so it must not stay registered after this test.
    lp::register_sim_backend(nullptr);
}

}  // namespace
