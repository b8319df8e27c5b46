/*
 * Parses command lines made of long options. add() declares the options; parse() first stores
 * their defaults, then walks the tokens, finding each option through resolve() and turning its
 * text into a typed value through convert(). Nothing is printed and the program is not ended here:
 * the outcome carries a status and the text to show. The caller has to look at the status before
 * using the values.
 */
#include "common/arg_parser.h"

#include <QRegularExpression>

namespace tallowmere {

// An option declared with an invalid QVariant as default stays absent until given. A flag counts
// as present after parsing, since its default is a valid false; flag() tells whether it was given.
bool ParsedArgs::has(const QString& name) const {
    return values_.contains(name) && values_.value(name).isValid();
}
QString ParsedArgs::text(const QString& name) const { return values_.value(name).toString(); }
int ParsedArgs::integer(const QString& name) const { return values_.value(name).toInt(); }
double ParsedArgs::number(const QString& name) const { return values_.value(name).toDouble(); }
bool ParsedArgs::flag(const QString& name) const { return values_.value(name).toBool(); }

ArgParser::ArgParser(QString prog, QString description)
    : prog_(std::move(prog)), description_(std::move(description)) {}

void ArgParser::add(const QString& name, ArgType type, const QVariant& default_value,
                    const QString& help) {
    // A flag starts as false whatever default the caller passes.
    specs_.append(ArgSpec{name, type, type == ArgType::Flag ? QVariant(false) : default_value, help});
}

QString ArgParser::metavar(const ArgSpec& spec) const {
    return spec.name.toUpper().replace('-', '_');
}

QString ArgParser::usage() const {
    const QString head = QStringLiteral("usage: %1").arg(prog_);
    const QString indent(head.size() + 1, ' ');
    QString text = head, line = head;
    auto add = [&](const QString& item) {
        // Wraps where the line would pass 100 columns. The second test keeps the first item beside
        // the program name however long that is. Continuation lines align with that item: "usage:
        // bot" has 10 characters, so the indent is 11.
        if (line.size() + 1 + item.size() > 100 && line.trimmed() != head) {
            text += "\n" + indent;
            line = indent;
        } else {
            text += ' ';
            line += ' ';
        }
        text += item;
        line += item;
    };
    add(QStringLiteral("[-h]"));
    for (const ArgSpec& s : specs_) {
        add(s.type == ArgType::Flag ? QStringLiteral("[--%1]").arg(s.name)
                                    : QStringLiteral("[--%1 %2]").arg(s.name, metavar(s)));
    }
    return text + "\n";
}

QString ArgParser::help() const {
    QString out = usage() + "\n" + description_ + "\n\noptions:\n";
    auto row = [&out](const QString& head, const QString& text) {
        // Help text starts at column 24 either way: after 2 blanks and a head padded to 22, or on
        // a line of its own below a longer head.
        if (head.size() <= 22) {
            out += QStringLiteral("  %1%2\n").arg(head.leftJustified(22, ' '), text);
        } else {
            out += QStringLiteral("  %1\n%2%3\n").arg(head, QString(24, ' '), text);
        }
    };
    row(QStringLiteral("-h, --help"), QStringLiteral("show this help message and exit"));
    for (const ArgSpec& s : specs_) {
        row(s.type == ArgType::Flag ? "--" + s.name : "--" + s.name + " " + metavar(s), s.help);
    }
    return out;
}

// Accepts a unique prefix as the option's name. Null with an error text means ambiguous, null
// without one means unknown. The pointer refers into specs_, so it must not be kept across add().
const ArgSpec* ArgParser::resolve(const QString& given, QString* error) const {
    // Exact names go first; otherwise "log" could not be chosen beside "log-level".
    for (const ArgSpec& s : specs_)
        if (s.name == given) return &s;
    QStringList matches;
    const ArgSpec* found = nullptr;
    for (const ArgSpec& s : specs_) {
        // An empty name, as in "--=5", is a prefix of every option and would match them all.
        if (!given.isEmpty() && s.name.startsWith(given)) {
            matches << "--" + s.name;
            found = &s;
        }
    }
    if (matches.size() == 1) return found;
    if (matches.size() > 1)
        *error = QStringLiteral("ambiguous option: --%1 could match %2").arg(given, matches.join(", "));
    return nullptr;
}

namespace {

bool looks_like_negative_number(const QString& token) {
    // "-5", "-1.5" and "-.5" match, which lets them stand as option values; "-1e3" does not.
    static const QRegularExpression re(QStringLiteral("^-\\d+$|^-\\d*\\.\\d+$"));
    return re.match(token).hasMatch();
}

// Integers may hold "_" between digits, so "1_000" gives 1000, but not at either end. Text beyond
// the range of int fails, as "3000000000" does. Numbers are trimmed first, while other types keep
// the raw text with its blanks.
bool convert(ArgType type, const QString& raw, QVariant& out) {
    const QString t = raw.trimmed();
    bool ok = true;
    switch (type) {
        case ArgType::Int: {
            QString digits = t;
            digits.remove('_');
            const int v = digits.toInt(&ok, 10);
            if (ok && !t.isEmpty() && !t.startsWith('_') && !t.endsWith('_')) out = v;
            else ok = false;
            break;
        }
        case ArgType::Float: {
            const double v = t.toDouble(&ok);
            if (ok) out = v;
            break;
        }
        default:
            out = raw;
    }
    return ok;
}

}  // namespace

QString ArgParser::error_output(const QString& message) const {
    return usage() + QStringLiteral("%1: error: %2\n").arg(prog_, message);
}

ParseOutcome ArgParser::parse(const QStringList& args, ParsedArgs& out) const {
    // Defaults overwrite whatever the object held before. After an error it keeps the defaults and
    // the values stored up to that point.
    for (const ArgSpec& s : specs_) out.set(s.name, s.default_value);

    auto fail = [this](const QString& message) {
        ParseOutcome r;
        r.status = ParseOutcome::Error;
        r.output = error_output(message);
        return r;
    };

    // Collected rather than refused at once, so one message names them all and a later -h still
    // shows the help.
    QStringList unrecognized;
    for (int i = 0; i < args.size(); ++i) {
        const QString& token = args.at(i);
        if (token == "-h" || token == "--help") {
            ParseOutcome r;
            r.status = ParseOutcome::Help;
            r.output = help();
            return r;
        }
        // There are no positional arguments, so whatever follows "--" is reported as unrecognized.
        if (token == "--") {
            unrecognized << args.mid(i + 1);
            break;
        }
        if (!token.startsWith("--") || token.size() == 2) {
            unrecognized << token;
            continue;
        }
        QString name = token.mid(2);
        QString inline_value;
        bool has_inline = false;
        // Only the first "=" separates: "--path=a=b" gives the name "path" and the value "a=b".
        const int eq = name.indexOf('=');
        if (eq >= 0) {
            inline_value = name.mid(eq + 1);
            name = name.left(eq);
            has_inline = true;
        }
        QString error;
        const ArgSpec* spec = resolve(name, &error);
        if (!spec) {
            if (!error.isEmpty()) return fail(error);
            unrecognized << token;
            continue;
        }
        if (spec->type == ArgType::Flag) {
            if (has_inline)
                return fail(QStringLiteral("argument --%1: ignored explicit argument '%2'")
                                .arg(spec->name, inline_value));
            out.set(spec->name, true);
            continue;
        }
        QString raw;
        if (has_inline) {
            raw = inline_value;
        } else {
            // A following token that starts with "-" is taken for an option, unless it is "-"
            // alone or a negative number. Such a value can still be given inline, as "--name=-x".
            if (i + 1 >= args.size() ||
                (args.at(i + 1).startsWith('-') && args.at(i + 1) != "-" &&
                 !looks_like_negative_number(args.at(i + 1))))
                return fail(QStringLiteral("argument --%1: expected one argument").arg(spec->name));
            raw = args.at(++i);
        }
        QVariant value;
        if (!convert(spec->type, raw, value)) {
            // Only these two types can fail to convert, so two names are enough.
            const char* kind = spec->type == ArgType::Int ? "int" : "float";
            return fail(QStringLiteral("argument --%1: invalid %2 value: '%3'")
                            .arg(spec->name, QLatin1String(kind), raw));
        }
        // A repeated option overwrites the earlier value, so the last one counts.
        out.set(spec->name, value);
    }
    if (!unrecognized.isEmpty())
        return fail(QStringLiteral("unrecognized arguments: %1").arg(unrecognized.join(' ')));
    return ParseOutcome{};
}

}  // namespace tallowmere
