// The user store in PostgreSQL, for a board whose front ends share one
// user base: the same rows as users.db (the record's bytes without the
// password, the Argon2id hash apart, names unique without regard to case,
// record numbers that rise and are never given again, the public keys), each change
// committed with synchronous_commit on before the call returns.
#pragma once

#include <memory>

#include "system/user_store.h"

class PgConnection;

class PgUserStore final : public UserStore {
public:
    // Over the process's connection, brought to the current schema.
    // `create`: the tables are made where missing, and a database with
    // users is refused.
    PgUserStore(std::shared_ptr<PgConnection> db, HashCost cost, bool create = false);

    std::optional<UserRecord> find(std::string_view name_cp437) override;
    std::vector<UserRecord> list() override;
    uint32_t count() override;
    bool remove(std::string_view name_cp437) override;
    void add_key(std::string_view name_cp437, const AuthorizedKey& key) override;
    std::vector<AuthorizedKey> keys(std::string_view name_cp437) override;
    bool remove_key(std::string_view name_cp437, size_t position) override;
    void add_ban(const Ban& ban) override;
    std::vector<Ban> bans(std::time_t now) override;
    bool remove_ban(std::string_view range) override;
    std::optional<CodeEnrolment> codes(std::string_view name_cp437) override;
    void set_codes(std::string_view name_cp437, const CodeEnrolment& codes) override;
    bool take_code_step(std::string_view name_cp437, int64_t step) override;
    bool take_recovery_code(std::string_view name_cp437, const std::string& hash) override;
    bool remove_codes(std::string_view name_cp437) override;
    TerminalChoice terminal_choice(std::string_view name_cp437) override;
    void set_terminal_choice(std::string_view name_cp437, const TerminalChoice& choice) override;
    // A users.db at `path`, copied from one snapshot of the database while
    // callers go on; `pelorand store copy` takes it back.
    void backup(const std::string& path) override;
    // What the server cannot know: every row a whole user, every number
    // below the next one.
    void check() override;
    std::optional<UserRecord> find_door_profile(std::string_view board,
                                                std::string_view key) override;
    void save_door_profile(std::string_view board, std::string_view key, const UserRecord& record,
                           std::time_t now) override;
    std::vector<DoorProfile> door_profiles() override;

    PgConnection& connection() { return *db_; }

protected:
    uint32_t insert(UserRecord record, const std::string& hash) override;
    bool write(const UserRecord& record, const std::string* hash) override;
    void replace_hash(uint32_t record_number, const std::string& hash) override;
    std::optional<StoredHash> stored_hash(std::string_view name_cp437) override;
    std::optional<std::string> system_value(std::string_view key) override;
    void set_system_value(std::string_view key, std::string_view value) override;
    uint32_t next_record_number() override;
    SystemValues system_values() override;
    void take_copy(const std::vector<StoredUser>& users, uint32_t next_number,
                   const SystemValues& values, const CopyProgress& progress) override;

private:
    void insert_codes(const std::string& record_number, const CodeEnrolment& codes);

    std::shared_ptr<PgConnection> db_;
};
