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
