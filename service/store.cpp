#include "store.h"

#include <sqlite3.h>

namespace quaystone::service {

namespace {

// Run on each open, so it must stay repeatable: IF NOT EXISTS leaves an existing table as it is,
// and a column added here does not reach a database file that already has the table.
const char* const SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS staff (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  phone TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  package TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS rules (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  staff_id INTEGER NOT NULL REFERENCES staff(id),
  keyword TEXT NOT NULL,
  reply TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS rules_by_staff ON rules(staff_id, id);
CREATE TABLE IF NOT EXISTS sessions (
  token_sha256 TEXT PRIMARY KEY,
  staff_id INTEGER NOT NULL REFERENCES staff(id),
  device_id TEXT NOT NULL,
  created_at REAL NOT NULL,
  last_seen REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS chats (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  staff_id INTEGER NOT NULL REFERENCES staff(id),
  wxid TEXT NOT NULL,
  nickname TEXT NOT NULL,
  message TEXT NOT NULL,
  reply TEXT NOT NULL,
  reply_source TEXT NOT NULL,
  created_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS ai_models (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  provider TEXT NOT NULL,
  is_active INTEGER NOT NULL DEFAULT 0
);
)sql";

// One prepared statement; parameters are bound by position (1-based), never spliced into SQL.
class Statement {
public:
    // If preparing fails the destructor does not run, but SQLite then leaves stmt_ null, so
    // nothing leaks. SQLite keeps its own copy of the SQL, which lets callers pass the c_str() of
    // a temporary string.
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail();
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the string may be gone before
        // step() runs; the explicit length keeps embedded zero bytes.
        check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    // A plain int or bool argument is ambiguous between this overload and the double one, which is
    // why callers write std::int64_t(...).
    Statement& bind(int index, std::int64_t value) {
        check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }
    Statement& bind(int index, double value) {
        check(sqlite3_bind_double(stmt_, index, value));
        return *this;
    }

    // True while a row is available.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail();
        return false;
    }
    void run() {
        while (step()) {
        }
    }

    std::string text(int column) const {
        // Columns count from 0, unlike bind(). The text is fetched before its byte count so that
        // the count is for the UTF-8 form; SQL NULL becomes an empty string.
        const auto* p = sqlite3_column_text(stmt_, column);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    double real(int column) const { return sqlite3_column_double(stmt_, column); }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) fail();
    }
    [[noreturn]] void fail() { throw StoreError(std::string("database: ") + sqlite3_errmsg(db_)); }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "unknown error";
        sqlite3_free(error);
        throw StoreError("database: " + text);
    }
}

// read_staff() reads these columns by position, so the two must change together. The trailing
// space lets callers append WHERE or ORDER BY. The subquery gives 0 for someone without rules.
const char* const STAFF_COLUMNS =
    "SELECT s.id, s.phone, s.name, s.password_hash, s.package, s.enabled,"
    " (SELECT COUNT(*) FROM rules r WHERE r.staff_id = s.id) FROM staff s ";

Staff read_staff(const Statement& st) {
    Staff s;
    s.id = st.integer(0);
    s.phone = st.text(1);
    s.name = st.text(2);
    s.password_hash = st.text(3);
    s.package = st.text(4);
    s.enabled = st.integer(5) != 0;
    s.rule_count = st.integer(6);
    return s;
}

}  // namespace

Store::Store(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the error text and must be
        // closed; it is null only when SQLite could not allocate it.
        const std::string text = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError("cannot open database " + path + ": " + text);
    }
    // A constructor that throws never reaches the destructor, so the handle is closed here.
    try {
        // Waits up to 5 seconds for a lock held by another connection instead of failing at once;
        // set first so that it covers the schema too.
        sqlite3_busy_timeout(db_, 5000);
        // foreign_keys is a per-connection setting, so it is needed on each open for the
        // REFERENCES clauses to be enforced.
        exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
        exec(db_, SCHEMA);
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

Store::~Store() { sqlite3_close(db_); }

std::int64_t Store::add_staff(const std::string& phone, const std::string& name,
                              const std::string& password_hash, const std::string& package) {
    std::lock_guard<std::mutex> lock(mutex_);
    {
        // Checked first to give a readable error; the UNIQUE constraint still stops a duplicate
        // that another process inserts in between.
        Statement exists(db_, "SELECT 1 FROM staff WHERE phone = ?");
        exists.bind(1, phone);
        if (exists.step()) throw StoreError("a staff member with phone " + phone + " exists already");
    }
    Statement st(db_, "INSERT INTO staff (phone, name, password_hash, package) VALUES (?, ?, ?, ?)");
    st.bind(1, phone).bind(2, name).bind(3, password_hash).bind(4, package).run();
    // The last rowid is kept per connection, so it has to be read before the lock lets another
    // thread insert.
    return sqlite3_last_insert_rowid(db_);
}

std::optional<Staff> Store::find_staff_by_phone(const std::string& phone) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement st(db_, (std::string(STAFF_COLUMNS) + "WHERE s.phone = ?").c_str());
    st.bind(1, phone);
    // phone is UNIQUE, so one step is enough. Disabled staff are returned too; the caller has to
    // look at enabled.
    if (!st.step()) return std::nullopt;
    return read_staff(st);
}

std::optional<Staff> Store::find_staff(std::int64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement st(db_, (std::string(STAFF_COLUMNS) + "WHERE s.id = ?").c_str());
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return read_staff(st);
}

std::vector<Staff> Store::list_staff() {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement st(db_, (std::string(STAFF_COLUMNS) + "ORDER BY s.id").c_str());
    std::vector<Staff> out;
    while (st.step()) out.push_back(read_staff(st));
    return out;
}

bool Store::set_staff_enabled(const std::string& phone, bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement st(db_, "UPDATE staff SET enabled = ? WHERE phone = ?");
    st.bind(1, std::int64_t(enabled ? 1 : 0)).bind(2, phone).run();
    // SQLite counts the rows the WHERE matched, even when the value was the same, so enabling an
    // enabled member still returns true.
    return sqlite3_changes(db_) > 0;
}

void Store::add_rule(std::int64_t staff_id, const std::string& keyword, const std::string& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement st(db_, "INSERT INTO rules (staff_id, keyword, reply) VALUES (?, ?, ?)");
    st.bind(1, staff_id).bind(2, keyword).bind(3, reply).run();
}

std::vector<Rule> Store::rules_for(std::int64_t staff_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement st(db_, "SELECT keyword, reply FROM rules WHERE staff_id = ? ORDER BY id");
    st.bind(1, staff_id);
    std::vector<Rule> out;
    while (st.step()) out.push_back({st.text(0), st.text(1)});
    return out;
}

void Store::create_session(const std::string& token_hash, std::int64_t staff_id,
                           const std::string& device_id, double now) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement st(db_,
                 "INSERT INTO sessions (token_sha256, staff_id, device_id, created_at, last_seen)"
                 " VALUES (?, ?, ?, ?, ?)");
    // last_seen starts equal to created_at. A token hash already stored violates the primary key
    // and throws.
    st.bind(1, token_hash).bind(2, staff_id).bind(3, device_id).bind(4, now).bind(5, now).run();
}

std::optional<Session> Store::find_session(const std::string& token_hash) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement st(db_,
                 "SELECT staff_id, device_id, created_at, last_seen FROM sessions"
                 " WHERE token_sha256 = ?");
    st.bind(1, token_hash);
    // There is no age check: an old session is returned like a new one, with both times for the
    // caller to judge.
    if (!st.step()) return std::nullopt;
    return Session{st.integer(0), st.text(1), st.real(2), st.real(3)};
}

void Store::touch_session(const std::string& token_hash, double now) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unknown token matches no row and passes silently; delete_session() behaves the same way.
    Statement st(db_, "UPDATE sessions SET last_seen = ? WHERE token_sha256 = ?");
    st.bind(1, now).bind(2, token_hash).run();
}

void Store::delete_session(const std::string& token_hash) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement st(db_, "DELETE FROM sessions WHERE token_sha256 = ?");
    st.bind(1, token_hash).run();
}

std::int64_t Store::add_chat(const ChatRecord& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement st(db_,
                 "INSERT INTO chats (staff_id, wxid, nickname, message, reply, reply_source,"
                 " created_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
    st.bind(1, r.staff_id).bind(2, r.wxid).bind(3, r.nickname).bind(4, r.message).bind(5, r.reply);
    st.bind(6, r.reply_source).bind(7, r.created_at).run();
    return sqlite3_last_insert_rowid(db_);
}

std::optional<ChatRecord> Store::find_chat(std::int64_t record_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement st(db_,
                 "SELECT staff_id, wxid, nickname, message, reply, reply_source, created_at"
                 " FROM chats WHERE id = ?");
    st.bind(1, record_id);
    if (!st.step()) return std::nullopt;
    return ChatRecord{st.integer(0), st.text(1), st.text(2), st.text(3),
                      st.text(4),    st.text(5), st.real(6)};
}

void Store::put_model(const AiModel& model) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The transaction makes clearing the old active model and storing the new one succeed or fail
    // together; IMMEDIATE takes the write lock up front.
    exec(db_, "BEGIN IMMEDIATE");
    try {
        // Must precede the upsert, or it would switch off the model just stored. With A active,
        // putting B as active sets A to 0 and then B to 1; putting B as inactive leaves A alone.
        if (model.is_active) Statement(db_, "UPDATE ai_models SET is_active = 0").run();
        // The upsert keeps an existing row and its rowid, which list_models() sorts by; INSERT OR
        // REPLACE would give the row a new rowid and could move it to the end.
        Statement st(db_,
                     "INSERT INTO ai_models (id, name, provider, is_active) VALUES (?, ?, ?, ?)"
                     " ON CONFLICT(id) DO UPDATE SET name = excluded.name,"
                     " provider = excluded.provider, is_active = excluded.is_active");
        st.bind(1, model.id).bind(2, model.name).bind(3, model.provider);
        st.bind(4, std::int64_t(model.is_active ? 1 : 0)).run();
        exec(db_, "COMMIT");
    } catch (...) {
        exec(db_, "ROLLBACK");
        throw;
    }
}

std::vector<AiModel> Store::list_models() {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement st(db_, "SELECT id, name, provider, is_active FROM ai_models ORDER BY rowid");
    std::vector<AiModel> out;
    while (st.step()) out.push_back({st.text(0), st.text(1), st.text(2), st.integer(3) != 0});
    return out;
}

}  // namespace quaystone::service
