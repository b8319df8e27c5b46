/*
 * Checks how account ids become folder names and where the application's folders are placed. The
 * root tests point environment variables at temporary folders through EnvGuard, then compare the
 * returned paths and look on disk for the folders the calls create. Each guard is declared after
 * its temporary folders, so it is destroyed first and puts the variables back before those folders
 * are deleted.
 */
#include "common/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "test_env.h"

using namespace tallowmere;

namespace {

// Sets (or unsets, for a null value) environment variables for one test and restores them.
class EnvGuard {
public:
    void set(const char* name, const QString& value) {
        // The old state is saved before the change, with a flag that tells an unset variable from
        // an empty one. Only the name's pointer is kept, so it must outlive the guard; string
        // literals do.
        saved_.emplace_back(name, qEnvironmentVariableIsSet(name), qEnvironmentVariable(name));
        if (value.isNull()) qunsetenv(name);
        else test_support::set_env(name, value);
    }
    ~EnvGuard() {
        // Undone newest first, because one test may set a name several times: LOCALAPPDATA is
        // saved three times below, and its value from before the test must be the last one written
        // back.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (std::get<1>(*it)) test_support::set_env(std::get<0>(*it), std::get<2>(*it));
            else qunsetenv(std::get<0>(*it));
        }
    }

private:
    std::vector<std::tuple<const char*, bool, QString>> saved_;
};

}  // namespace

TEST(WxidKey, ReplacesRunsAndTrims) {
    struct Case { QString id, key; };
    // A run of replaced characters gives one underscore and outer underscores are trimmed, so x张三y
    // becomes x_y, while 张三 alone leaves nothing and gets the fallback key.
    const Case cases[] = {
        {"wxid_abc123", "wxid_abc123"},
        {"wxid abc/..def", "wxid_abc_def"},
        {"__a__", "a"},
        {QString::fromUtf8("张三"), "unknown_wxid"},
        {QString::fromUtf8("x张三y"), "x_y"},
        {"", "unknown_wxid"},
        {"a-b_c", "a-b_c"},
        {QString::fromUtf8("😀a😀😀b"), "a_b"},
    };
    for (const Case& c : cases) EXPECT_EQ(make_wxid_key(c.id), c.key) << c.id.toStdString();
}

TEST(AppRoot, PrefersLocalAppDataThenAppDataThenHome) {
    QTemporaryDir local, roaming, home;
    EnvGuard env;
    env.set("HOME", home.path());
    env.set("LOCALAPPDATA", local.path());
    env.set("APPDATA", roaming.path());
    EXPECT_EQ(get_app_root(), QDir(local.path()).filePath("TallowmereBot"));
    EXPECT_TRUE(QFileInfo(get_app_root()).isDir());

    env.set("LOCALAPPDATA", QStringLiteral(""));  // set but empty counts as unset
    EXPECT_EQ(get_app_root(), QDir(roaming.path()).filePath("TallowmereBot"));

    env.set("LOCALAPPDATA", QString());
    env.set("APPDATA", QStringLiteral(""));
    // The home folder: $HOME here, the user's profile on Windows (which HOME does not change).
    EXPECT_EQ(get_app_root(), QDir(QDir::homePath()).filePath("AppData/Local/TallowmereBot"));
    EXPECT_TRUE(QFileInfo(get_app_root()).isDir());
}

TEST(AppRoot, AccountFoldersAreCreatedUnderTheKey) {
    QTemporaryDir local;
    EnvGuard env;
    env.set("LOCALAPPDATA", local.path());
    const QString root = QDir(local.path()).filePath("TallowmereBot");
    EXPECT_EQ(get_bot_data_dir("wxid a"), root + "/data/wxid_a");
    EXPECT_EQ(get_bot_logs_dir(""), root + "/logs/unknown_wxid");
    EXPECT_TRUE(QFileInfo(root + "/data/wxid_a").isDir());
    EXPECT_EQ(get_app_subdir("scheduler"), root + "/scheduler");
}
