// The system behind a session: what the host's services do with the system
// directory while a logged-in caller runs the plug-in.
//
//   host_log              a line in pelorand.log with date, time and node
//   host_menu_function    5: the display file the text names, as the
//                         background (PELORAND.ANS, or .ASC for a TTY
//                         caller); 60: the display file a screen text
//                         names, only from the text directory; 9: nothing
//   host_time_online      whole minutes since the login
//   host_time_left        the level's time_limit less the minutes used
//                         today and in this call, plus the sysop's
//                         adjustments, never below 0; 0xFFFF without a
//                         limits entry
//   host_adjust_step      one minute more (+1) or less (-1) of time left
//   host_text_function    nothing: this host has no text functions
//   host_switch_a         off for the speed calibration: once the count
//                         is past the top of the table, the session host
//                         sleeps out the rest of that second
//   host_switch_b         nothing
//   host_before_exit      flushes the output, saving the record first
//
// The call ends when the day's time is used up, and after the
// configuration's inactivity_seconds without a key.
//
// Every record change reaches users.db at the flush point that finds it,
// before the screen that shows it goes out, in one transaction: a changed
// password becomes a new hash and today's last_password_change together
// with the record, or nothing is written.  A save that does not go through
// is reported to the session host as the store's answer (StoreRefused) or
// its failure (StoreError, or anything else that went wrong), and the
// host's policy decides what becomes of the call.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "session/session_host.h"
#include "call/session_values.h"
#include "system/system.h"

class NodeClaim;

class SystemBackend : public SessionBackend {
public:
    using Clock = std::function<std::time_t()>;

    // `password` is the one typed at the login (code page 437); it is kept
    // for the run only, to see when the caller changes it.
    SystemBackend(System& system, int node, std::string password, Clock clock = {});
    ~SystemBackend() override;

    // Fills the host's records and data-block texts for the user and counts
    // the call (num_calls, last_date, last_time, minutes_used_today on a new
    // day); the host saves the record at once.  `call_level` other than 0
    // is the call's level: the host's record has it, every save writes the
    // stored one.
    void begin(SessionHost& host, const UserRecord& user, uint32_t baud, uint16_t call_level = 0);
    // Adds this call's minutes to the record and has the host save it;
    // false when that save failed.
    bool end(SessionHost& host);

    void log(std::string_view line) override;
    void log_event(std::string_view line) override;
    void menu_function(SessionHost& host, int function, std::string_view text) override;
    uint16_t time_left() override;
    uint16_t time_online() override;
    void adjust_step(int step) override;
    void text_function(std::string_view text, std::string_view second) override;
    SaveResult save_record(const UserRecord& user) override;
    void before_exit(SessionHost& host) override;
    bool keep_going(SessionHost& host, std::string& reason) override;
    // When keep_going's answer may next change by the clock: the end of
    // the inactivity time, the minute the time left runs out; a little
    // after the calendar's second begins, as its clock reads whole ones.
    MonotonicClock::time_point next_due() override;

    int node() const { return node_; }
    std::time_t login_time() const { return login_time_; }
    // The sysop's minutes more (or less) for this call.
    void add_minutes(int minutes);

    // The caller typed something: the inactivity time starts again.  A
    // caller silent for the configuration's inactivity_seconds (0: never)
    // is told so and the call ends.
    void note_input() { last_input_ = now(); }
    // The clocks of the call stand still for `seconds` (a chat with the
    // sysop): no minutes used, no inactivity.
    void pause_clock(long seconds) {
        login_time_ += seconds;
        last_input_ = now();
    }

protected:
    // For a session whose caller comes from elsewhere (call/door_session.h):
    // the clock, the call's minutes, and the state begin() sets.
    std::time_t now() const { return clock_ ? clock_() : std::time(nullptr); }
    int minutes_this_call() const;
    // begin() up to the record's first save: the host's records and
    // data-block texts filled and the call counted, the record as the
    // store had it marked saved.  Each session saves it its own way.
    void count_call(SessionHost& host, const UserRecord& user, uint32_t baud, uint16_t call_level);

    System& system_;
    int node_;

private:
    std::string password_;
    Clock clock_;

protected:
    SessionHost* host_ = nullptr;
    UserRecord* user_ = nullptr;
    std::time_t login_time_ = 0;
    std::time_t last_input_ = 0;
    int adjust_minutes_ = 0;
    // The record's own level while the call runs at another.
    std::optional<uint16_t> stored_level_;
};
