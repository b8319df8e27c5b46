#pragma once
// Text helpers shared by every layer. Lengths and cuts count code points, never bytes or UTF-16 units.
#include <QByteArray>
#include <QString>

namespace tallowmere {

// True for the characters the product treats as white space: Unicode spaces and separators plus
// the ASCII/C1 control separators (tab, line breaks, 0x1C-0x1F, 0x85).
bool is_space_char(char32_t cp);

// Every run of white space (line breaks included) becomes one space; the ends are trimmed.
QString normalize_message_text(const QString& text);

// Trims white space (as above) at both ends.
QString trim_text(const QString& text);

// Number of code points.
int cp_length(const QString& text);

// The first `n` code points (all of them when the text is shorter; none for n <= 0).
QString cp_left(const QString& text, int n);

// Code points [from, from + n) (to the end when n < 0).
QString cp_mid(const QString& text, int from, int n = -1);

// Lower-case hexadecimal digests of the UTF-8 bytes of a text.
QString sha1_hex(const QString& text);
QString sha256_hex(const QString& text);
QString sha256_hex_bytes(const QByteArray& bytes);

}  // namespace tallowmere
