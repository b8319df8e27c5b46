#pragma once
// The service's SQLite database: staff, their keyword rules, sessions (token digests only), chat
// records and the AI model list. Every statement is prepared with bound parameters. One connection
// serialised by a mutex: the service's request threads share it.
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace quaystone::service {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Staff {
    std::int64_t id = 0;
    std::string phone;
    std::string name;
    std::string password_hash;
    std::string package;
    bool enabled = true;
    std::int64_t rule_count = 0;
};

struct Rule {
    std::string keyword;
    std::string reply;
};

struct Session {
    std::int64_t staff_id = 0;
    std::string device_id;
    double created_at = 0;
    double last_seen = 0;
};

struct AiModel {
    std::string id;
    std::string name;
    std::string provider;
    bool is_active = false;
};

struct ChatRecord {
    std::int64_t staff_id = 0;
    std::string wxid;
    std::string nickname;
    std::string message;
    std::string reply;
    std::string reply_source;
    double created_at = 0;
};

class Store {
public:
    // Opens (creating when missing) the database file and its tables.
    explicit Store(const std::string& path);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // StoreError when the phone number is taken.
    std::int64_t add_staff(const std::string& phone, const std::string& name,
                           const std::string& password_hash, const std::string& package);
    std::optional<Staff> find_staff_by_phone(const std::string& phone);
    std::optional<Staff> find_staff(std::int64_t id);
    std::vector<Staff> list_staff();
    // False when no staff member has the phone number.
    bool set_staff_enabled(const std::string& phone, bool enabled);

    void add_rule(std::int64_t staff_id, const std::string& keyword, const std::string& reply);
    std::vector<Rule> rules_for(std::int64_t staff_id);

    void create_session(const std::string& token_hash, std::int64_t staff_id,
                        const std::string& device_id, double now);
    std::optional<Session> find_session(const std::string& token_hash);
    void touch_session(const std::string& token_hash, double now);
    void delete_session(const std::string& token_hash);

    std::int64_t add_chat(const ChatRecord& record);
    std::optional<ChatRecord> find_chat(std::int64_t record_id);

    // Adds a model or updates it in place (the list keeps its order); an active one makes every
    // other model inactive.
    void put_model(const AiModel& model);
    std::vector<AiModel> list_models();

private:
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

}  // namespace quaystone::service
