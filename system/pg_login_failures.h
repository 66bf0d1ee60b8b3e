// Failed logins per peer address and per user name in PostgreSQL: one count for every front
// end of the board, so an address turned away by one is turned away by all.
#pragma once

#include <memory>

#include "system/login_failures.h"

class PgConnection;

class PgLoginFailures final : public LoginFailures {
public:
    PgLoginFailures(std::shared_ptr<PgConnection> db, int per_minute);

    int recent(std::string_view address, std::time_t now) override;
    void record(std::string_view address, std::time_t now) override;
    void forgive(std::string_view address, std::time_t when) override;

    int name_recent(std::string_view key, std::time_t now) override;
    void record_name(std::string_view key, std::time_t now) override;
    int take_name_failures(std::string_view key, std::time_t now) override;
    void clear_name(std::string_view key, std::time_t now) override;

protected:
    bool count_unless_at(std::string_view address, std::time_t now, int limit) override;

private:
    void add_name_row(std::string_view key, std::time_t now, bool unlock, const char* doing);

    std::shared_ptr<PgConnection> db_;
};
