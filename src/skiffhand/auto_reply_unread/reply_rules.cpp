#include "skiffhand/auto_reply_unread/reply_rules.h"

#include "common/json_file.h"
#include "common/text_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace skiffhand::auto_reply {

using json = nlohmann::ordered_json;

namespace {

struct RuleShape {
    const char* value_field;     // field of the list shape holding the value
    const char* missing_message;  // prefix before ": {path}"
    const char* shape_message;
    const char* unusable_message;  // prefix of an unreadable or invalid file
    bool trim_value;             // keyword rules keep their reply untrimmed
    bool value_must_be_text;     // object shape of keyword rules drops non-text values
};

const RuleShape KEYWORD_RULES{"reply", "规则文件不存在",
                              "规则文件格式不合法，支持 dict 或 list[{'keyword','reply'}]", "规则文件无法读取", false, true};
const RuleShape FORWARD_RULES{"source_chat", "小程序转发规则文件不存在",
                              "小程序转发规则文件格式不合法，支持 dict 或 list[{'keyword','source_chat'}]",
                             "小程序转发规则文件无法读取",
                              true, false};
const RuleShape SHORTLINK_RULES{"short_link", "短链规则文件不存在",
                                "短链规则文件格式不合法，支持 dict 或 list[{'keyword','short_link'}]", "短链规则文件无法读取", true,
                                false};

// Only a lone "~" or one followed by a slash or backslash means the home directory; "~x/r.json" is
// taken as an ordinary relative path. The result is absolute, so error messages show where the
// file was looked for.
QString expand_path(const QString& path) {
    QString p = path;
    if (p == "~" || p.startsWith("~/") || p.startsWith("~\\")) p = QDir::homePath() + p.mid(1);
    return QDir::cleanPath(QFileInfo(p).absoluteFilePath());
}

// Text of any JSON value: strings as they are, null as empty, booleans as "True"/"False",
// numbers and structures in their JSON form.
QString value_text(const json& v) {
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_null()) return QString();
    if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    // Broken UTF-8 inside a value is replaced; the default handler would throw.
    return QString::fromStdString(v.dump(-1, ' ', false, json::error_handler_t::replace));
}

RuleList load_rule_file(const QString& path, const RuleShape& shape) {
    RuleList rules;
    if (path.trimmed().isEmpty()) return rules;
    const QString full = expand_path(path);
    json data;
    QString why;
    switch (tallowmere::read_json_file(full, data, &why, tallowmere::MAX_RULES_JSON_FILE_BYTES)) {
    case tallowmere::JsonRead::Ok: break;
    case tallowmere::JsonRead::Missing:
        throw RuleFileError(QStringLiteral("%1: %2").arg(QString::fromUtf8(shape.missing_message), full)
                                .toStdString());
    case tallowmere::JsonRead::Invalid:
        throw RuleFileUnusable(
            QStringLiteral("%1: 不是有效的 JSON（内容不完整、含有非法字符或嵌套过深）: %2")
                .arg(QString::fromUtf8(shape.unusable_message), full)
                .toStdString(),
            full);
    case tallowmere::JsonRead::Unreadable:
        throw RuleFileUnusable(
            QStringLiteral("%1: %2").arg(QString::fromUtf8(shape.unusable_message), why).toStdString(), full);
    }
    auto keep = [&](const QString& raw_key, const json& raw_value, bool from_object) {
        const QString key = raw_key.trimmed();
        if (key.isEmpty()) return;
        if (shape.value_must_be_text && from_object && !raw_value.is_string()) return;
        QString value = value_text(raw_value);
        if (shape.trim_value) {
            value = value.trimmed();
            if (value.isEmpty()) return;
        }
        rules.emplace_back(key, value);
    };
    if (data.is_object()) {
        for (auto it = data.begin(); it != data.end(); ++it)
            keep(QString::fromStdString(it.key()), it.value(), true);
    } else if (data.is_array()) {
        for (const json& item : data) {
            if (!item.is_object()) continue;
            const QString keyword = item.contains("keyword") ? value_text(item["keyword"]) : QString();
            keep(keyword, item.contains(shape.value_field) ? item[shape.value_field] : json(), false);
        }
    } else {
        throw RuleFileUnusable(shape.shape_message, full);
    }
    return rules;
}

bool is_match_punctuation(uint cp) {
    // The four ASCII ranges leave out exactly the digits and letters, which must survive for
    // matching.
    if ((cp >= 0x21 && cp <= 0x2F) || (cp >= 0x3A && cp <= 0x40) || (cp >= 0x5B && cp <= 0x60) ||
        (cp >= 0x7B && cp <= 0x7E))
        return true;
    switch (cp) {
        case 0x2018: case 0x2019: case 0x201C: case 0x201D:
        case 0x3001: case 0x3002: case 0x300A: case 0x300B: case 0x3010: case 0x3011:
        case 0xFF01: case 0xFF08: case 0xFF09: case 0xFF0C: case 0xFF1A: case 0xFF1B: case 0xFF1F:
            return true;
        default:
            return false;
    }
}

}  // namespace

RuleList load_rules(const QString& path) { return load_rule_file(path, KEYWORD_RULES); }
RuleList load_miniprogram_forward_rules(const QString& path) { return load_rule_file(path, FORWARD_RULES); }
RuleList load_shortlink_rules(const QString& path) { return load_rule_file(path, SHORTLINK_RULES); }

QString choose_reply(const QString& text, const QString& default_reply, const RuleList& rules) {
    // Case and punctuation count here. An empty keyword would match any text; load_rule_file
    // leaves those out.
    for (const auto& [keyword, reply] : rules)
        if (text.contains(keyword)) return reply;
    return default_reply;
}

QString normalize_for_match(const QString& text) {
    QVector<uint> kept;
    // Works on code points, so a character outside the basic plane is tested as a whole and not as
    // two surrogates.
    for (const uint cp : text.toUcs4())
        if (!tallowmere::is_space_char(cp) && !is_match_punctuation(cp)) kept.append(cp);
    QString out = QString::fromUcs4(kept.constData(), kept.size());
    // Longer words stand before the shorter ones they begin with. "想要票" therefore becomes "票";
    // with "想" first it would become "要票".
    static const QStringList request_words = {
        QStringLiteral("我想"), QStringLiteral("我要"), QStringLiteral("想要"), QStringLiteral("想"),
        QStringLiteral("要"),   QStringLiteral("找"),   QStringLiteral("先"),   QStringLiteral("看"),
        QStringLiteral("问"),   QStringLiteral("求")};
    for (const QString& word : request_words) {
        if (out.startsWith(word)) {
            // A text that is nothing but the request word is kept, so "想" does not turn into an
            // empty string. At most one word is removed.
            if (tallowmere::cp_length(out) > tallowmere::cp_length(word)) out = out.mid(word.size());
            break;
        }
    }
    return out;
}

bool keyword_hit(const QString& text, const QString& keyword) {
    const QString key = keyword.trimmed();
    if (key.isEmpty()) return false;
    if (text.contains(key)) return true;
    const QString nt = normalize_for_match(text);
    const QString nk = normalize_for_match(key);
    // A message of punctuation alone normalises to nothing, and an empty string is contained in
    // any other, so it has to be turned away here.
    if (nt.isEmpty() || nk.isEmpty()) return false;
    if (nt.contains(nk)) return true;
    // Lets a shortened message hit a longer keyword: for "abcde" the text "bcd" is enough, but
    // "bc" is too short.
    return nk.contains(nt) && tallowmere::cp_length(nt) >= 3;
}

std::optional<QString> choose_miniprogram_source(const QString& text, const RuleList& rules) {
    for (const auto& [keyword, source] : rules)
        if (keyword_hit(text, keyword)) return source;
    return std::nullopt;
}

// Returns the whole rule, so the caller also learns which keyword matched.
std::optional<std::pair<QString, QString>> choose_shortlink_rule(const QString& text,
                                                                 const RuleList& rules) {
    for (const auto& rule : rules)
        if (keyword_hit(text, rule.first)) return rule;
    return std::nullopt;
}

std::optional<QString> choose_shortlink(const QString& text, const RuleList& rules) {
    const auto rule = choose_shortlink_rule(text, rules);
    if (!rule) return std::nullopt;
    return rule->second;
}

QString chat_service_identity(const QString& session) {
    const QString name = session.trimmed();
    if (name.isEmpty()) return QStringLiteral("wxid_unknown");
    // Takes the first 24 of the 40 hex digits. The same trimmed name gives the same identity on
    // each run, so " A " and "A" share one.
    return QStringLiteral("wxid_friend_") + tallowmere::sha1_hex(name).left(24);
}

double random_cooldown(tallowmere::RandomSource& random, double min_s, double max_s) {
    // An empty or reversed range gives the minimum without drawing a number: (5, 3) returns 5.
    if (max_s <= min_s) return min_s;
    return random.uniform(min_s, max_s);
}

}  // namespace skiffhand::auto_reply
