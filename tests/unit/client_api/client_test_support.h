#pragma once
// Shared pieces of the client tests: a temporary state file and reading it back.
#include "common/json_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <ostream>

struct TempStateFile {
    QTemporaryDir dir;
    QString path() const { return QDir(dir.path()).filePath(QStringLiteral("config/quaystone_client.json")); }
    tallowmere::ordered_json json() const { return tallowmere::read_json_object(path()); }
    QByteArray bytes() const {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// Points the client at `url` for the lifetime of the object (TALLOWMERE_API_BASE_URL).
class BaseUrlOverride {
public:
    explicit BaseUrlOverride(const QString& url)
        : previous_(qgetenv("TALLOWMERE_API_BASE_URL")),
          had_previous_(qEnvironmentVariableIsSet("TALLOWMERE_API_BASE_URL")) {
        qputenv("TALLOWMERE_API_BASE_URL", url.toUtf8());
    }
    ~BaseUrlOverride() {
        if (had_previous_)
            qputenv("TALLOWMERE_API_BASE_URL", previous_);
        else
            qunsetenv("TALLOWMERE_API_BASE_URL");
    }

private:
    QByteArray previous_;
    bool had_previous_;
};
