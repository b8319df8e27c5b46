/*
 * Normalises, measures, cuts and hashes text. Trimming and cutting go through a UCS-4 copy, so an
 * index there is a code point and a surrogate pair is never split; cp_length reaches its count by
 * walking the UTF-16 units without a copy. is_space_char decides what both white-space functions
 * drop, and the text digests hash UTF-8 bytes.
 */
#include "common/text_utils.h"

#include <QCryptographicHash>
#include <QVector>

namespace tallowmere {

bool is_space_char(char32_t cp) {
    if (cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F) || cp == 0x85)
        return true;
    if (cp < 0x80) return false;
    return QChar::isSpace(static_cast<uint>(cp));
}

QString normalize_message_text(const QString& text) {
    const QVector<uint> cps = text.toUcs4();
    QVector<uint> out;
    out.reserve(cps.size());
    bool pending_space = false;
    for (const uint cp : cps) {
        if (is_space_char(cp)) {
            // A space is owed only once something was written, and it is written only before the
            // next non-space character, so neither end of the result can hold one.
            pending_space = !out.isEmpty();
            continue;
        }
        if (pending_space) out.append(' ');
        pending_space = false;
        out.append(cp);
    }
    return QString::fromUcs4(out.constData(), out.size());
}

QString trim_text(const QString& text) {
    const QVector<uint> cps = text.toUcs4();
    int begin = 0, end = cps.size();
    while (begin < end && is_space_char(cps[begin])) ++begin;
    while (end > begin && is_space_char(cps[end - 1])) --end;
    return QString::fromUcs4(cps.constData() + begin, end - begin);
}

int cp_length(const QString& text) {
    int n = 0;
    for (int i = 0; i < text.size(); ++i) {
        // A lone surrogate counts as one.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

QString cp_mid(const QString& text, int from, int n) {
    const QVector<uint> cps = text.toUcs4();
    if (from < 0) from = 0;
    if (from >= cps.size() || n == 0) return QString();
    // Five code points with from 3 and n 4 would reach past the end (7 > 5), so the count becomes
    // 2.
    const int count = (n < 0 || from + n > cps.size()) ? cps.size() - from : n;
    return QString::fromUcs4(cps.constData() + from, count);
}

QString cp_left(const QString& text, int n) { return n <= 0 ? QString() : cp_mid(text, 0, n); }

QString sha1_hex(const QString& text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString sha256_hex_bytes(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString sha256_hex(const QString& text) { return sha256_hex_bytes(text.toUtf8()); }

}  // namespace tallowmere
