#include "robot/output_decoding.h"

#include <QTextCodec>

namespace tallowmere {

namespace {

// For a multi-byte lead byte: the sequence length and the allowed range of the second byte
// (narrowed to refuse overlongs, surrogates and code points above U+10FFFF).
bool utf8_lead(unsigned char c, int& len, unsigned& lo, unsigned& hi) {
    lo = 0x80;
    hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c >= 0xE1 && c <= 0xEF) len = 3;
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    else return false;
    return true;
}

// Length of a valid UTF-8 sequence at `i`, or 0 (overlongs, surrogates and > U+10FFFF refused).
int utf8_sequence_length(const unsigned char* s, int n, int i) {
    const unsigned char c = s[i];
    if (c < 0x80) return 1;
    int len;
    unsigned lo, hi;
    if (!utf8_lead(c, len, lo, hi)) return 0;
    if (i + len > n) return 0;
    if (s[i + 1] < lo || s[i + 1] > hi) return 0;
    for (int k = 2; k < len; ++k)
        if (s[i + k] < 0x80 || s[i + k] > 0xBF) return 0;
    return len;
}

// Bytes of the longest prefix of a truncated-but-valid sequence at `i` (at least 1): replaced
// by a single U+FFFD, as the Unicode standard recommends.
int utf8_maximal_invalid_subpart(const unsigned char* s, int n, int i) {
    const unsigned char c = s[i];
    int len;
    unsigned lo, hi;
    if (!utf8_lead(c, len, lo, hi)) return 1;
    int used = 1;
    for (int k = 1; k < len && i + k < n; ++k) {
        const unsigned lo_k = k == 1 ? lo : 0x80, hi_k = k == 1 ? hi : 0xBF;
        if (s[i + k] < lo_k || s[i + k] > hi_k) break;
        ++used;
    }
    return used;
}

}  // namespace

bool decode_utf8_strict(const QByteArray& raw, QString& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(raw.constData());
    const int n = raw.size();
    for (int i = 0; i < n;) {
        const int len = utf8_sequence_length(s, n, i);
        if (len == 0) return false;
        i += len;
    }
    out = QString::fromUtf8(raw);
    return true;
}

bool decode_gbk_strict(const QByteArray& raw, QString& out) {
    // Validate the byte structure first: single bytes 0x00-0x7F, pairs lead 0x81-0xFE with a
    // trail 0x40-0xFE except 0x7F; then let the codec map the pairs and refuse unmapped ones.
    const auto* s = reinterpret_cast<const unsigned char*>(raw.constData());
    const int n = raw.size();
    for (int i = 0; i < n;) {
        if (s[i] < 0x80) { ++i; continue; }
        if (s[i] == 0x80 || s[i] == 0xFF || i + 1 >= n) return false;
        const unsigned char t = s[i + 1];
        if (t < 0x40 || t == 0x7F || t == 0xFF) return false;
        i += 2;
    }
    QTextCodec* codec = QTextCodec::codecForName("GBK");
    if (!codec) return false;
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    const QString text = codec->toUnicode(raw.constData(), raw.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0) return false;
    out = text;
    return true;
}

bool decode_utf16le_strict(const QByteArray& raw, QString& out) {
    if (raw.size() % 2 != 0) return false;
    QString text;
    text.reserve(raw.size() / 2);
    for (int i = 0; i < raw.size(); i += 2) {
        const ushort u = static_cast<ushort>(static_cast<unsigned char>(raw[i]) |
                                             (static_cast<unsigned char>(raw[i + 1]) << 8));
        text.append(QChar(u));
    }
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate()) return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    out = text;
    return true;
}

QString decode_process_output(const QByteArray& raw) {
    if (raw.isEmpty()) return QString();
    QString out;
    if (decode_utf8_strict(raw, out) || decode_gbk_strict(raw, out) || decode_utf16le_strict(raw, out))
        return out;
    // Lenient UTF-8: one U+FFFD per invalid sequence.
    const auto* s = reinterpret_cast<const unsigned char*>(raw.constData());
    const int n = raw.size();
    QByteArray clean;
    clean.reserve(n);
    for (int i = 0; i < n;) {
        const int len = utf8_sequence_length(s, n, i);
        if (len == 0) {
            clean.append("\xEF\xBF\xBD");
            i += utf8_maximal_invalid_subpart(s, n, i);
        } else {
            clean.append(raw.constData() + i, len);
            i += len;
        }
    }
    return QString::fromUtf8(clean);
}

}  // namespace tallowmere
