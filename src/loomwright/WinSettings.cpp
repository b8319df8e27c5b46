#include "loomwright/WinSettings.h"

#include "common/json_file.h"
#include "common/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace loomwright {

namespace lp = platform;
namespace fs = std::filesystem;

namespace {

// Another program (a clipboard manager, a remote-desktop client) may hold the clipboard open for
// a moment: try again a few times, 50 ms apart, before giving up.
constexpr int CLIPBOARD_ATTEMPTS = 5;
constexpr double CLIPBOARD_RETRY_S = 0.05;

// Runs the write until it succeeds. Five failures mean four sleeps, about 0.2 s of waiting, and
// then the last error reaches the caller; exceptions of other types leave at once.
template <typename F>
void with_clipboard_retry(const Automation& automation, F&& write) {
    for (int attempt = 1;; ++attempt) {
        try {
            write(automation.clipboard());
            return;
        } catch (const lp::UnsupportedError&) {
            throw;  // no clipboard at all: waiting cannot help
        } catch (const lp::PlatformError&) {
            if (attempt >= CLIPBOARD_ATTEMPTS) throw;
        }
        automation.clock().sleep(CLIPBOARD_RETRY_S);
    }
}

std::mutex& folder_mutex() {
    static std::mutex mu;
    return mu;
}
QString& long_text_folder() {
    static QString folder;
    return folder;
}

// QString gives UTF-8, and a plain fs::path on Windows would read those bytes in the ANSI code
// page and garble Chinese names.
fs::path to_path(const QString& s) { return fs::u8path(s.toStdString()); }

// Copies one file with its modification time; false when it fails.
bool copy_with_time(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // An existing target counts as a failure here, so callers must check for it or remove it
    // first.
    if (!fs::copy_file(from, to, fs::copy_options::none, ec) || ec) return false;
    const auto time = fs::last_write_time(from, ec);
    // Failing to carry over the time doesn't matter: the contents are already copied and the
    // result stays true.
    if (!ec) fs::last_write_time(to, time, ec);
    return true;
}

}  // namespace

void SystemSettings::copy_text_to_clipboard(const Automation& automation, const QString& text) {
    const std::string utf8 = text.toStdString();
    with_clipboard_retry(automation, [&](lp::Clipboard& p) { p.set_clipboard_text(utf8); });
}

void SystemSettings::copy_files_to_clipboard(const Automation& automation, const QStringList& paths) {
    std::vector<std::string> list;
    for (const QString& p : paths) list.push_back(p.toStdString());
    try {
        with_clipboard_retry(automation, [&](lp::Clipboard& p) { p.set_clipboard_files(list); });
    } catch (const std::exception& e) {
        // Turns every standard exception into ClipboardError, whereas the text version lets the
        // platform's own error through.
        throw ClipboardError(QStringLiteral("复制文件到剪贴板时出错！") + QString::fromUtf8(e.what()));
    }
}

void SystemSettings::copy_file_to_clipboard(const Automation& automation, const QString& path) {
    copy_files_to_clipboard(automation, {path});
}

void SystemSettings::set_long_text_folder(const QString& folder) {
    std::lock_guard<std::mutex> lock(folder_mutex());
    long_text_folder() = folder;
}

QString SystemSettings::convert_long_text_to_txt(const Automation& automation, const QString& text) {
    QString folder;
    {
        std::lock_guard<std::mutex> lock(folder_mutex());
        folder = long_text_folder();
    }
    if (folder.isEmpty()) folder = tallowmere::get_app_subdir(QStringLiteral("cache"));
    QDir().mkpath(folder);
    const QString path = QFileInfo(QDir(folder).filePath(QStringLiteral("LongText.txt"))).absoluteFilePath();
    const QString unsafe = tallowmere::unsafe_write_target(path);
    if (!unsafe.isEmpty()) throw ClipboardError(QStringLiteral("无法写入长文本文件: ") + unsafe);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ClipboardError(QStringLiteral("无法写入长文本文件: ") + path);
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw ClipboardError(QStringLiteral("无法写入长文本文件: ") + path);
    file.close();
    copy_file_to_clipboard(automation, QDir::toNativeSeparators(path));
    return path;
}

void SystemSettings::copy_files(const QStringList& paths, const QString& target_folder) {
    const fs::path folder = to_path(target_folder);
    std::error_code ec;
    // A failure here isn't reported by itself; the copies below then fail one by one and are
    // passed over.
    fs::create_directories(folder, ec);
    for (const QString& p : paths) {
        const fs::path from = to_path(p);
        const fs::path to = folder / from.filename();
        // Also decides between sources sharing a name: of a/x.txt and b/x.txt, the first one
        // copied stays.
        if (fs::exists(to, ec)) continue;
        copy_with_time(from, to);  // a file that fails is passed over
    }
}

void SystemSettings::copy_file(const QString& path, const QString& target_folder) {
    copy_files({path}, target_folder);
}

bool SystemSettings::save_pasted_video(const Automation& automation, const QString& video_path) {
    const std::vector<std::string> files = automation.clipboard().clipboard_files();
    if (files.empty()) return false;
    const QString first = QString::fromStdString(files.front());
    if (!first.endsWith(QStringLiteral(".mp4"))) return false;
    std::error_code ec;
    const fs::path to = to_path(video_path);
    // The copy refuses to overwrite, so an older file has to go first.
    if (fs::exists(to, ec)) fs::remove(to, ec);
    return copy_with_time(to_path(first), to);
}

void SystemSettings::set_system_volume(const Automation& automation, double level) {
    // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
    if (!(level >= 0.0 && level <= 100.0))
        throw std::invalid_argument("音量级别必须在0到100之间");
    automation.system().set_master_volume(level / 100.0, true);
}

void SystemSettings::open_listening_mode(const Automation& automation, bool volume) {
    // Comes first so that a volume failure leaves the display state untouched.
    if (volume) set_system_volume(automation, 100.0);
    // The continuous flag makes the request last; without it the call would only reset the idle
    // timer once.
    automation.system().set_execution_state(lp::EXECUTION_CONTINUOUS | lp::EXECUTION_DISPLAY_REQUIRED);
}

void SystemSettings::close_listening_mode(const Automation& automation) {
    // The continuous flag alone drops the earlier display request.
    automation.system().set_execution_state(lp::EXECUTION_CONTINUOUS);
}

}  // namespace loomwright
