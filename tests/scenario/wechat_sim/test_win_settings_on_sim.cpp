// Clipboard and system helpers against the simulator (the clipboard, the volume and the display
// request are the simulated machine's) and on local files.
#include "tools_fixture.h"

#include "loomwright/WinSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

using loomwright::SystemSettings;
using tools_test::ToolsOnSim;
namespace lp = loomwright::platform;
namespace fs = std::filesystem;

// Binary mode keeps "\n" as one byte on Windows, so the tests can compare contents byte for byte.
// An existing file is replaced; the folder must already be there.
void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}
// A file that cannot be opened reads as an empty string, so a missing file shows up as a mismatch
// against the expected text, not as an exception.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test its own temporary folder and a simulator already started with the default scene.
class SettingsOnSim : public ToolsOnSim {
protected:
    void SetUp() override {
        ToolsOnSim::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
        // root taken from a folder that could not be made.
        ASSERT_TRUE(dir.isValid());
        // toStdString gives UTF-8, while a plain path constructor on Windows would read those
        // bytes in the ANSI code page; u8path keeps a folder with Chinese characters intact.
        root = fs::u8path(dir.path().toStdString());
        start_default();
    }
    void TearDown() override {
        // The folder is set through a static call and would outlast this fixture, whose dir is
        // deleted with it; without the reset a later test could be pointed at a folder that is
        // gone.
        SystemSettings::set_long_text_folder(QString());
        ToolsOnSim::TearDown();
    }
    QTemporaryDir dir;
    fs::path root;
};

TEST_F(SettingsOnSim, TextReplacesTheClipboardAndABusyClipboardIsRetriedBriefly) {
    // Files go in first so that the empty list checked below proves the text replaced them and was
    // not added beside them.
    platform->clipboard().set_clipboard_files({"C:\\old.txt"});
    SystemSettings::copy_text_to_clipboard(*automation, "你好");
    EXPECT_EQ(platform->clipboard().clipboard_text().value_or(""), "你好");
    EXPECT_TRUE(platform->clipboard().clipboard_files().empty());

    // Held for 0.12 s by another program: the third try gets it.
    desktop->hold_clipboard(0.12);
    const double start = clock.now();
    SystemSettings::copy_text_to_clipboard(*automation, "第二段");
    EXPECT_EQ(platform->clipboard().clipboard_text().value_or(""), "第二段");
    EXPECT_LT(clock.now() - start, 0.25);

    // Held longer than the retries last: the failure reaches the caller.
    desktop->hold_clipboard(5);
    EXPECT_THROW(SystemSettings::copy_text_to_clipboard(*automation, "第三段"), lp::PlatformError);
    // The failed copy must leave the earlier text in place, not an emptied clipboard.
    EXPECT_EQ(platform->clipboard().clipboard_text().value_or(""), "第二段");
}

TEST_F(SettingsOnSim, AFailedFileDropIsRaisedNotPrinted) {
    platform->clipboard().set_clipboard_text("用户自己复制的内容");
    desktop->hold_clipboard(5);
    try {
        SystemSettings::copy_files_to_clipboard(*automation, {"C:/a/x.txt", "C:/b/y.txt"});
        ADD_FAILURE() << "no error";
    } catch (const loomwright::ClipboardError& e) {
        EXPECT_TRUE(e.message().startsWith("复制文件到剪贴板时出错！"));
    }
    // The hold was set for 5 s before the failed try, so sleeping another 5 s outlasts it however
    // long that try took.
    clock.sleep(5);
    SystemSettings::copy_files_to_clipboard(*automation, {"C:/a/x.txt", "C:/b/y.txt"});
    // (The file-drop bytes, with "\\" for "/", are the backends' shared encoding; see test_dropfiles.)
    EXPECT_EQ(platform->clipboard().clipboard_files().size(), 2u);
    EXPECT_FALSE(platform->clipboard().clipboard_text());
}

TEST_F(SettingsOnSim, LongTextGoesToTheCacheFolderAsAFileDrop) {
    // Nothing in this test creates the cache folder, so the helper has to.
    SystemSettings::set_long_text_folder(dir.path() + "/cache");
    const QString path = SystemSettings::convert_long_text_to_txt(*automation, "很长的一段话\n第二行");
    EXPECT_EQ(fs::u8path(path.toStdString()), root / "cache" / "LongText.txt");
    EXPECT_EQ(read_file(root / "cache" / "LongText.txt"), "很长的一段话\n第二行");
    // toNativeSeparators turns "/" into "\" on Windows and changes nothing elsewhere, so the same
    // check holds on both.
    EXPECT_EQ(platform->clipboard().clipboard_files(), std::vector<std::string>{QDir::toNativeSeparators(path).toStdString()});

    // The second text is shorter (9 bytes after 28), so an overwrite without truncation would
    // leave a tail of the first one.
    SystemSettings::convert_long_text_to_txt(*automation, "另一段");
    EXPECT_EQ(read_file(root / "cache" / "LongText.txt"), "另一段");
}

TEST_F(SettingsOnSim, LongTextIsNeverWrittenThroughALink) {
    SystemSettings::set_long_text_folder(dir.path() + "/cache");
    // The folder has to exist before the link can be placed in it, ahead of the helper's first
    // call.
    fs::create_directories(root / "cache");
    write_file(root / "elsewhere.txt", "someone else's file");
    std::error_code made;
    // The error_code overload reports a refusal in `made` instead of throwing, which lets the test
    // skip.
    fs::create_symlink(root / "elsewhere.txt", root / "cache" / "LongText.txt", made);
    // Windows makes symbolic links only with developer mode or the right to create them, Wine not at all.
    if (made) GTEST_SKIP() << "this system cannot make a symbolic link here: " << made.message();
    EXPECT_THROW(SystemSettings::convert_long_text_to_txt(*automation, "很长的一段话"), loomwright::ClipboardError);
    EXPECT_EQ(read_file(root / "elsewhere.txt"), "someone else's file");
    // The link itself must survive too: the helper may neither follow it nor replace it with a
    // regular file.
    EXPECT_TRUE(fs::is_symlink(root / "cache" / "LongText.txt"));
    EXPECT_TRUE(platform->clipboard().clipboard_files().empty());
}

TEST_F(SettingsOnSim, FolderCopiesKeepExistingFilesAndTimes) {
    fs::create_directories(root / "src");
    write_file(root / "src" / "a.txt", "new a");
    write_file(root / "src" / "b.txt", "new b");
    // Two days back, so a copy stamped with the current time could not pass for one that kept its
    // time.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(root / "src" / "b.txt", old_time);
    // The time as the file system keeps it: whole seconds through MinGW's C++ runtime on Windows.
    const auto source_time = fs::last_write_time(root / "src" / "b.txt");
    ASSERT_LT(std::chrono::abs(source_time - old_time), std::chrono::seconds(1));
    fs::create_directories(root / "dst");
    write_file(root / "dst" / "a.txt", "kept");

    // Three cases in one call: a.txt already exists at the target and stays, b.txt is new and is
    // copied, missing.txt has no source and is passed over without an exception.
    SystemSettings::copy_files({QString::fromStdString((root / "src" / "a.txt").string()),
                                QString::fromStdString((root / "src" / "b.txt").string()),
                                QString::fromStdString((root / "src" / "missing.txt").string())},
                               QString::fromStdString((root / "dst").string()));
    EXPECT_EQ(read_file(root / "dst" / "a.txt"), "kept");
    EXPECT_EQ(read_file(root / "dst" / "b.txt"), "new b");
    EXPECT_EQ(fs::last_write_time(root / "dst" / "b.txt"), source_time);
    EXPECT_FALSE(fs::exists(root / "dst" / "missing.txt"));
}

TEST_F(SettingsOnSim, APastedVideoIsSavedOnlyWhenItIsAnMp4) {
    write_file(root / "clip.mp4", "video bytes");
    write_file(root / "clip.mov", "other bytes");
    const QString target = QString::fromStdString((root / "saved.mp4").string());

    // clip.mov really exists, so the refusal comes from its type and not from a missing file.
    platform->clipboard().set_clipboard_files({(root / "clip.mov").string()});
    EXPECT_FALSE(SystemSettings::save_pasted_video(*automation, target));
    EXPECT_FALSE(fs::exists(root / "saved.mp4"));
    platform->clipboard().set_clipboard_text("不是文件");
    EXPECT_FALSE(SystemSettings::save_pasted_video(*automation, target));

    // Both files are offered with the mp4 first; the bytes compared below show which one was
    // saved.
    platform->clipboard().set_clipboard_files({(root / "clip.mp4").string(), (root / "clip.mov").string()});
    EXPECT_TRUE(SystemSettings::save_pasted_video(*automation, target));
    EXPECT_EQ(read_file(root / "saved.mp4"), "video bytes");
}

TEST_F(SettingsOnSim, VolumeAndListeningMode) {
    const double before = platform->system().master_volume().value_or(-1);
    try {
        SystemSettings::set_system_volume(*automation, 150);
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "音量级别必须在0到100之间");
    }
    // 150 is refused outright, not clamped to 100: the volume stays as it was.
    EXPECT_EQ(platform->system().master_volume().value_or(-1), before);
    SystemSettings::set_system_volume(*automation, 40);
    // The helper takes a percentage and the platform a fraction, so 40 reads back as 0.4; the
    // fallback -1 lies outside that scale and cannot match when no volume is reported.
    EXPECT_DOUBLE_EQ(platform->system().master_volume().value_or(-1), 0.4);

    SystemSettings::open_listening_mode(*automation);
    EXPECT_DOUBLE_EQ(platform->system().master_volume().value_or(-1), 1.0);
    EXPECT_EQ(desktop->snapshot().execution_state, lp::EXECUTION_DISPLAY_REQUIRED);
    SystemSettings::close_listening_mode(*automation);
    EXPECT_EQ(desktop->snapshot().execution_state, 0u);
}

}  // namespace
