// The system behind a call, the same on every line.  Until the login
// nobody's record is open, so nothing is saved and the grace time runs;
// from the login on the system's session (SystemBackend) does the work.
// Both halves stop for the line's own reasons first (a stop signal, the
// server going down), which also do the line's chores (a resized
// console), and for the node's claim; the sysop's desk (sysop/desk.h)
// is the call's and is asked at the same checks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "call/board_screens.h"
#include "session/screen_recorder.h"
#include "session/session_host.h"
#include "call/system_backend.h"
#include "sysop/desk.h"
#include "system/node_registry.h"

class CallBackend final : public SessionBackend {
public:
    // The line's own test at every poll; false ends the call with the
    // reason it sets (none: the call ends without a word).
    using LineGoing = std::function<bool(SessionHost&, std::string&)>;

    CallBackend(System& system, int node, LineGoing line_going);
    ~CallBackend() override;

    void log(std::string_view text) override;
    void log_event(std::string_view line) override;
    void menu_function(SessionHost& host, int function, std::string_view text) override;
    uint16_t time_left() override;
    uint16_t time_online() override;
    void adjust_step(int step) override;
    void text_function(std::string_view text, std::string_view second) override;
    SaveResult save_record(const UserRecord& user) override;
    void before_exit(SessionHost& host) override;
    bool keep_going(SessionHost& host, std::string& reason) override;
    // The call's timers, and the sysop's tools when a request may wait
    // for the end of their serving step.
    MonotonicClock::time_point next_due() override { return std::min(due_, desk_.next_serve()); }
    // The sysop's screen for what ended the call (TIMEUP, IDLE, KICKED,
    // CLOSED), a kick's own words below it.
    bool show_stop_words(SessionHost& host, const std::string& reason) override;

    // The login must be over within this many seconds from now (0: no
    // limit).
    void start_grace(int seconds);

    // The node's claim: a claim that is no longer held (its database
    // session went away, and another caller may be given the node) ends
    // the call, since the store is failing too.  Its descriptor ends the
    // line's wait, and it is looked at after every read of the line; a
    // claim without one (a lock file) is never lost while the process
    // lives, and is not looked at.
    void watch_claim(NodeClaim* claim) {
        claim_ = claim;
        read_since_look_ = true;
    }

    // The caller is in: the system's session takes the record, fills the
    // data block and counts the call.  The record's saves go through the
    // host (a failure ends the call); what else the store fails at here or
    // at the end (the last caller, the count of users) is logged, and the
    // call goes on.  `call_level` other than 0: the level of this call
    // (the record keeps its own).
    void logged_in(SessionHost& host, const UserRecord& user, std::string password,
                   uint32_t baud, uint16_t call_level = 0);
    // A caller let in by another board (call/door_call.h): `session` has
    // put the record into the host already, and the call is in.
    void door_in(std::unique_ptr<SystemBackend> session) {
        grace_deadline_.reset();
        session_ = std::move(session);
    }
    // Adds the call's minutes and saves the record.
    void end(SessionHost& host);
    bool is_logged_in() const { return session_ != nullptr; }

    // The caller typed something (the inactivity time starts again).
    void note_input();

    // The sysop's desk for the rest of the call (sysop/desk.h): the node's
    // socket listened on, `line` and `peer` what the tools are told, the
    // spies fed after `recorder`.
    void listen_for_sysop(std::string line, std::string peer, SessionHost& host,
                          ScreenRecorder* recorder) {
        host_ = &host;
        desk_.open(std::move(line), std::move(peer), host, recorder);
    }
    // Whether the node's socket is there to end the line's waits.
    bool listening_for_sysop() const { return desk_.listening(); }
    // The sysop's messages not yet shown, oldest first, code page 437.
    std::vector<std::string> take_messages() { return desk_.take_messages(); }
    // The caller pages the sysop; false once [system] max_sysop_pages is
    // reached.
    bool page_sysop() { return desk_.page(); }
    // A secret on the caller's screen: no recording, spy or screen
    // request sees it (Desk::set_private).
    void set_private(bool on) { desk_.set_private(on); }

    // The line's waits end for the sysop's tools and the spies too, and
    // for the claim's descriptor.
    std::span<const int> wake_fds() override;
    // The caller's input restarts the inactivity time; the spies' keys
    // join it as typed (they keep no call on).
    void line_read(SessionHost& host, bool from_line, std::string& keys) override;

private:
    // What the desk asks of the call.
    class DeskSide final : public DeskCall {
    public:
        explicit DeskSide(CallBackend& call) : call_(call) {}
        void fill_status(NodeStatus& status) override;
        bool add_minutes(int minutes, std::string& error) override;

    private:
        CallBackend& call_;
    };
    void logging_failures(const std::function<void()>& work);
    // The timers are looked at again at the next keep_going (a limit
    // changed).
    void timers_changed() {
        due_ = MonotonicClock::time_point::min();
        read_since_look_ = true;
    }

    System& system_;
    int node_;
    LineGoing line_going_;
    std::unique_ptr<SystemBackend> session_;
    SessionHost* host_ = nullptr;
    // When the login's grace time is over; none while it does not run.
    std::optional<MonotonicClock::time_point> grace_deadline_;
    // When the timers (the grace time, the session's limits) are next
    // looked at.
    MonotonicClock::time_point due_ = MonotonicClock::time_point::min();
    // What ended the call, for its last words; none for the other ends.
    std::optional<BoardScreen> stopped_by_;
    bool chatting_ = false;  // a chat with the sysop runs
    NodeClaim* claim_ = nullptr;
    // The line was read since keep_going last looked at the desk, the
    // claim and the timers (see keep_going).
    bool read_since_look_ = true;
    std::vector<int> wake_fds_;
    DeskSide desk_side_{*this};
    Desk desk_;
};
