#pragma once
// JSON files of the product: UTF-8, two-space indent, non-ASCII written as is, key order kept,
// always rewritten whole through a temporary file and an atomic replace.
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

namespace tallowmere {

using ordered_json = nlohmann::ordered_json;

// The top-level object of a JSON file; a missing, unreadable or non-object file gives {}.
ordered_json read_json_object(const QString& path);

// Any JSON value of a file, or std::nullopt-like discarded value when missing or unparsable.
// Returns false when the file is missing or is not valid JSON.
bool read_json_value(const QString& path, ordered_json& out);

// A number, or numeric text (trimmed) as other writers sometimes leave it; nothing otherwise.
std::optional<double> json_number(const ordered_json& value);

// Text of `value` as the product writes it (2-space indent, non-ASCII as is, invalid UTF-8 replaced).
std::string dump_json(const ordered_json& value);

// Writes the value whole: a temporary file next to `path`, flushed, then renamed over it, so a
// reader sees either the old file or the new one, never a part. Creates the parent folder.
// Returns false (and leaves the old file untouched) when anything fails; `error` gets the reason.
bool write_json_atomic(const QString& path, const ordered_json& value, QString* error = nullptr);

// Same for raw bytes.
bool write_file_atomic(const QString& path, const QByteArray& bytes, QString* error = nullptr);

}  // namespace tallowmere
