/*
 * Builds the platform backend and wraps it in the services the windows receive. The account lookup
 * is a chain: find the main WeChat process, derive its account folder from a mapped file's path,
 * then cut the id out of that folder. A step that finds nothing yields empty text, which the next
 * one passes on. The wrapper and the lookup each hold a shared pointer, so the backend outlives
 * the function that made it.
 */
#include "ui/console_platform.h"

#include "client_api/client_platform.h"
#include "common/app_paths.h"
#include "loomwright/platform/backend_kind.h"
#include "loomwright/platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace tallowmere::ui {

namespace {

namespace lp = loomwright::platform;

class PlatformDataProtection : public DataProtection {
public:
    explicit PlatformDataProtection(std::shared_ptr<lp::Platform> platform) : platform_(std::move(platform)) {}
    std::string protect(const std::string& plain) override { return platform_->protect(plain); }
    std::string unprotect(const std::string& bytes) override { return platform_->unprotect(bytes); }

private:
    std::shared_ptr<lp::Platform> platform_;
};

// A process carrying this option is treated as a helper, not the main one. An unavailable command
// line counts as having no such option, so that process stays a candidate.
bool has_type_argument(const lp::ProcessInfo& p) {
    if (!p.command_line) return false;
    for (const std::string& arg : *p.command_line)
        if (arg.find("--type") != std::string::npos) return true;
    return false;
}

// WeChat's account folder: the folder of the first memory-mapped file of the main Weixin.exe
// process whose path holds "MMKV", with "db_storage" and "MMKV" taken out of it.
QString account_folder(lp::Platform& platform) {
    lp::ProcessQuery query;
    query.command_lines = true;
    for (const lp::ProcessInfo& p : platform.processes(query)) {
        if (p.name != "Weixin.exe" || has_type_argument(p)) continue;
        for (const std::string& file : platform.mapped_files(p.pid)) {
            const QString path = QString::fromStdString(file);
            if (!path.contains(QLatin1String("MMKV"))) continue;
            // D:/w/wxid_ab12/db_storage/MMKV/f becomes D:/w/wxid_ab12/db_storage/MMKV, then
            // D:/w/wxid_ab12// after the removals, and cleanPath() drops the trailing slashes.
            QString folder = QFileInfo(QDir::fromNativeSeparators(path)).path();
            folder.remove(QStringLiteral("db_storage")).remove(QStringLiteral("MMKV"));
            return QDir::cleanPath(folder);
        }
        // The first main process decides: without a matching file the result is empty and no
        // further process is tried.
        return QString();
    }
    return QString();
}

}  // namespace

QString wxid_from_account_folder(const QString& folder) {
    // At least one word character must precede the final digit: wxid_ab12c3_x yields wxid_ab12c3,
    // while wxid_5 does not match. Unicode properties let \w and \d accept non-ASCII letters and
    // digits.
    static const QRegularExpression pattern(QStringLiteral("wxid_\\w+\\d+"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = pattern.match(folder);
    return m.hasMatch() ? m.captured(0) : QString();
}

ConsoleServices make_console_services() {
    const std::string key_dir = get_app_subdir(QStringLiteral("config")).toStdString();
    std::shared_ptr<lp::Platform> platform = lp::create_platform(key_dir);
    // The service client protects its token with the same backend: one per process.
    quaystone::set_client_platform(platform);

    ConsoleServices services;
    services.data_protection = std::make_shared<PlatformDataProtection>(platform);
    services.lookup_account = [platform]() { return wxid_from_account_folder(account_folder(*platform)); };
    services.clock = std::make_shared<RealClock>();
    return services;
}

}  // namespace tallowmere::ui
