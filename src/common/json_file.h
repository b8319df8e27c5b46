#pragma once
// JSON files of the product: UTF-8, two-space indent, non-ASCII written as is, key order kept,
// always rewritten whole through a temporary file and an atomic replace.
#include <QFileDevice>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

namespace tallowmere {

using ordered_json = nlohmann::ordered_json;

// Largest file read as JSON; a bigger file counts as unreadable. Each kind of file may set a
// lower limit of its own: the small files below hold a few keys, caches grow with the chats.
constexpr qint64 MAX_JSON_FILE_BYTES = 64LL * 1024 * 1024;
// Login state, UI state, claims, leases, progress marks, indexes.
constexpr qint64 MAX_SMALL_JSON_FILE_BYTES = 4LL * 1024 * 1024;
// Reply rules and other files a person edits.
constexpr qint64 MAX_RULES_JSON_FILE_BYTES = 16LL * 1024 * 1024;

// How reading a JSON file went. Only a regular file (or a link to one) of at most
// MAX_JSON_FILE_BYTES is read; a FIFO, a device or a folder is refused without opening it.
enum class JsonRead {
    Ok,          // read and parsed
    Missing,     // nothing at the path
    Invalid,     // read whole, but not JSON
    Unreadable,  // there, but not read: not a regular file, too big, no access, I/O error
};

// Reads and parses a file; `out` is set only with Ok. Objects keep their key order; parsing
// takes time in proportion to the file's size however many keys an object has. A file bigger
// than `max_bytes` (at most MAX_JSON_FILE_BYTES) is Unreadable; text nested deeper than
// MAX_JSON_DEPTH (common/json_nesting.h) is Invalid, so that no value built from a file can
// overflow the stack when it is copied or written.
JsonRead read_json_file(const QString& path, ordered_json& out, QString* error = nullptr,
                        qint64 max_bytes = MAX_JSON_FILE_BYTES);

// The top-level object of a JSON file; a missing, unreadable or non-object file gives {}.
ordered_json read_json_object(const QString& path, qint64 max_bytes = MAX_JSON_FILE_BYTES);

// Any JSON value of a file. Returns false when the file is missing, unreadable or not valid JSON.
bool read_json_value(const QString& path, ordered_json& out, qint64 max_bytes = MAX_JSON_FILE_BYTES);

// Parses JSON text as read_json_file does; a discarded value when it is not valid JSON or nested
// deeper than MAX_JSON_DEPTH. Used for service answers too.
ordered_json parse_json_keep_order(const char* begin, const char* end);

// Adds `key` at the end of `object`, in constant time (operator[] and emplace look every key up
// one by one first). Only for a key the object does not hold yet, such as a key taken from
// another object while copying it.
void append_new_key(ordered_json& object, const std::string& key, ordered_json value);

// A number, or numeric text (trimmed) as other writers sometimes leave it; nothing otherwise.
std::optional<double> json_number(const ordered_json& value);

// Text of `value` as the product writes it (2-space indent, non-ASCII as is, invalid UTF-8 replaced).
std::string dump_json(const ordered_json& value);

// Why a file may not be written or appended at `path`, or an empty text when it may: a symbolic
// link (its target is not the product's to change) or anything but a regular file (a FIFO would
// block the writer). Every file the product writes is checked this way before it is opened.
QString unsafe_write_target(const QString& path);

// Writes all of `bytes` to `file`, writing again after a short write (a full disk often takes part
// of a write before it refuses the rest, and only the next attempt reports why); the bytes written.
qint64 write_all(QFileDevice& file, const QByteArray& bytes);

// Why a write to `file` stopped after `written` of `wanted` bytes, in words for the log: a full
// disk says so, a partial write says how far it got; never a bare "Unknown error".
QString write_failure_text(const QFileDevice& file, qint64 written, qint64 wanted);

// Writes the value whole: a temporary file next to `path`, flushed, then renamed over it, so a
// reader sees either the old file or the new one, never a part. Creates the parent folder.
// Returns false (and leaves the old file untouched) when anything fails, a full disk included;
// `error` gets the reason. A path that is a symbolic link, or anything but a regular file, is
// refused: nothing is written through a link. On Windows the product's readers share the file's
// deletion and the rename has POSIX semantics where the system offers them, so reading processes
// do not block the replace; while another holder does (a program that does not share deletion, or
// any open handle on a system without that rename), the rename is retried for about two seconds.
bool write_json_atomic(const QString& path, const ordered_json& value, QString* error = nullptr);

// Same for raw bytes.
bool write_file_atomic(const QString& path, const QByteArray& bytes, QString* error = nullptr);

}  // namespace tallowmere
