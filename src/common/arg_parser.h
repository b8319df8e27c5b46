#pragma once
// A small command-line option parser for the robots, with the behaviour their users know:
// "--name value" and "--name=value", unique prefixes of long names, -h/--help, and on any error a
// usage line plus "<prog>: error: <message>" for standard error and exit code 2.
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

namespace tallowmere {

enum class ArgType { Text, Int, Float, Flag };

struct ArgSpec {
    QString name;      // long name without dashes, e.g. "reply"
    ArgType type;
    QVariant default_value;  // invalid QVariant = absent
    QString help;
};

class ParsedArgs {
public:
    bool has(const QString& name) const;  // a value is present (given or non-absent default)
    QString text(const QString& name) const;
    int integer(const QString& name) const;
    double number(const QString& name) const;
    bool flag(const QString& name) const;
    void set(const QString& name, const QVariant& value) { values_[name] = value; }
    QVariant value(const QString& name) const { return values_.value(name); }

private:
    QMap<QString, QVariant> values_;
};

struct ParseOutcome {
    enum Status { Ok, Help, Error };
    Status status = Ok;
    QString output;  // help text (Help) or usage + error text (Error), ready to print
    int exit_code() const { return status == Error ? 2 : 0; }
};

class ArgParser {
public:
    ArgParser(QString prog, QString description);
    void add(const QString& name, ArgType type, const QVariant& default_value, const QString& help);

    ParseOutcome parse(const QStringList& args, ParsedArgs& out) const;
    QString usage() const;
    QString help() const;
    // What parse() prints for an error: the usage line, then "<prog>: error: <message>".
    QString error_output(const QString& message) const;

private:
    const ArgSpec* resolve(const QString& given, QString* error) const;
    QString metavar(const ArgSpec& spec) const;

    QString prog_;
    QString description_;
    QVector<ArgSpec> specs_;
};

}  // namespace tallowmere
