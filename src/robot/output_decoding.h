#pragma once
#include <QByteArray>
#include <QString>

namespace tallowmere {

// Text of a chunk of a child robot's output: strict UTF-8, else strict GBK (code page 936), else
// strict UTF-16LE; when none accepts the bytes, UTF-8 with U+FFFD for each invalid sequence.
QString decode_process_output(const QByteArray& raw);

// The strict decoders, each returning false when the bytes are not valid in that encoding.
bool decode_utf8_strict(const QByteArray& raw, QString& out);
bool decode_gbk_strict(const QByteArray& raw, QString& out);
bool decode_utf16le_strict(const QByteArray& raw, QString& out);

}  // namespace tallowmere
