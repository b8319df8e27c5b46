/*
 * Turns a session or friend name, a message text and a runtime id into comparison strings by pure
 * computation, with no state kept between calls. Message text is normalised before use, so texts
 * that differ only in spacing give one key. Builders either return an empty string when a needed
 * part is missing or put a fixed word in its place. Changing a prefix, separator or the
 * normalisation leaves keys already saved in the recent-reply file unmatched.
 */
#include "skiffhand/reply_store/reply_keys.h"

#include "common/text_utils.h"

namespace skiffhand::reply_store {

using tallowmere::normalize_message_text;
using tallowmere::runtime_id_joined;
using tallowmere::sha1_hex;

namespace {

QString ids_or_none(const RuntimeId& rid) { return rid.empty() ? QStringLiteral("none") : runtime_id_joined(rid); }

// "<prefix>" + sha1(name|value) for a non-empty name and value.
QString named_digest_key(const char* prefix, const QString& name, const QString& value) {
    // Callers trim or normalise first, so a name or text of white space alone also ends here
    // without a key.
    if (name.isEmpty() || value.isEmpty()) return QString();
    return QLatin1String(prefix) + sha1_hex(name + '|' + value);
}

}  // namespace

QString build_runtime_key(const QString& session, const RuntimeId& rid) {
    if (rid.empty()) return QString();
    return "rid:" + session + ":" + runtime_id_joined(rid);
}

QString build_persistent_text_key(const QString& session, const QString& text) {
    return named_digest_key("rtxt:", session.trimmed(), normalize_message_text(text));
}

QString build_shortlink_trigger_key(const QString& session, const QString& keyword) {
    return named_digest_key("slink:", session.trimmed(), keyword.trimmed());
}

QString build_sent_text_key(const QString& friend_name, const QString& text) {
    return named_digest_key("stxt:", friend_name.trimmed(), normalize_message_text(text));
}

QString build_reply_identity_key(const QString& session, const RuntimeId& rid, const QString& text) {
    const QString norm = normalize_message_text(text);
    return session + "|" + ids_or_none(rid) + "|" + (norm.isEmpty() ? QStringLiteral("empty") : sha1_hex(norm));
}

QString build_pending_text_key(const QString& text) {
    const QString norm = normalize_message_text(text);
    return norm.isEmpty() ? QString() : sha1_hex(norm);
}

QString build_runtime_text_key(const RuntimeId& rid, const QString& text,
                               std::optional<std::pair<int, int>> item_size) {
    // Ids 42 and 7, text "hi  there" and size 200x40 hash "42,7|hi there|200x40"; without a size
    // the last part and its bar are left out.
    const QString norm = normalize_message_text(text);
    QString raw = ids_or_none(rid) + "|" + (norm.isEmpty() ? QStringLiteral("[empty]") : norm);
    if (item_size) raw += QStringLiteral("|%1x%2").arg(item_size->first).arg(item_size->second);
    return sha1_hex(raw);
}

}  // namespace skiffhand::reply_store
