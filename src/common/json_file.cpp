#include "common/json_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tallowmere {

bool read_json_value(const QString& path, ordered_json& out) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = f.readAll();
    // Tolerate a UTF-8 byte order mark written by other editors.
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    if (bytes.startsWith("\xEF\xBB\xBF")) begin += 3;
    ordered_json parsed = ordered_json::parse(begin, end, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return false;
    out = std::move(parsed);
    return true;
}

ordered_json read_json_object(const QString& path) {
    ordered_json value;
    if (!read_json_value(path, value) || !value.is_object()) return ordered_json::object();
    return value;
}

std::optional<double> json_number(const ordered_json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double parsed = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok) return parsed;
    }
    return std::nullopt;
}

std::string dump_json(const ordered_json& value) {
    return value.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

bool write_file_atomic(const QString& path, const QByteArray& bytes, QString* error) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        if (error) *error = QStringLiteral("无法创建目录: %1").arg(info.absolutePath());
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        if (error) *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

bool write_json_atomic(const QString& path, const ordered_json& value, QString* error) {
    const std::string text = dump_json(value);
    return write_file_atomic(path, QByteArray(text.data(), static_cast<int>(text.size())), error);
}

}  // namespace tallowmere
