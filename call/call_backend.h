// The system behind a call, the same on every line.  Until the login
// nobody's record is open, so nothing is saved and the grace time runs;
// from the login on the system's session (SystemBackend) does the work.
// Both halves stop for the line's own reasons first (a stop signal, the
// server going down), which also do the line's chores (a resized
// console).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sysop/node_control.h"
#include "sysop/node_spy.h"
#include "session/screen_recorder.h"
#include "session/session_host.h"
#include "call/system_backend.h"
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

    // The login must be over within this many seconds from now (0: no
    // limit).
    void start_grace(int seconds);

    // The node's claim, looked at once a second: a claim that is no longer
    // held (its database session went away, and another caller may be
    // given the node) ends the call, since the store is failing too.
    void watch_claim(NodeClaim* claim) { claim_ = claim; }

    // The caller is in: the system's session takes the record, fills the
    // data block and counts the call.  The record's saves go through the
    // host (a failure ends the call); what else the store fails at here or
    // at the end (the last caller, the count of users) is logged, and the
    // call goes on.
    void logged_in(SessionHost& host, const UserRecord& user, std::string password,
                   uint32_t baud);
    // Adds the call's minutes and saves the record.
    void end(SessionHost& host);
    bool is_logged_in() const { return session_ != nullptr; }

    // The caller typed something (the inactivity time starts again).
    void note_input();

    // Listens for the sysop's tools on the node's socket for the rest of
    // the call, answering them at the checks between polls; `line` and
    // `peer` are what they are told of the call.  While a spy watches,
    // the host's flushes go to it too, after `recorder` (the call's own,
    // or none).
    void listen_for_sysop(std::string line, std::string peer, SessionHost& host,
                          ScreenRecorder* recorder);
    // The sysop's messages not yet shown, oldest first, code page 437.
    std::vector<std::string> take_messages();

    // The caller pages the sysop: logged, shown by who and the monitor,
    // and every spy's bell rung.  False, with nothing done, once the call
    // has paged as often as [system] max_sysop_pages allows.
    bool page_sysop();

    // The line's wait, which a spy's key ends too, and a request of the
    // sysop's tools where the line can wake for it.
    void wait_input(Line& line, int64_t timeout_us);
    // Whether the node's socket is there to end the line's waits.
    bool listening_for_sysop() const { return control_ && control_->listening(); }
    // The spies' keys: the kind-6 handler's taken by it, the others
    // appended to `into` as typed.
    void take_spy_keys(std::string& into);

private:
    class Sysop;
    // The host's flushes, to the call's recorder and then to every spy.
    class SpyFeed final : public ScreenRecorder {
    public:
        explicit SpyFeed(CallBackend& call) : call_(call) {}
        void record(const LocalScreen& screen, size_t bytes_sent) override;

    private:
        CallBackend& call_;
    };
    void logging_failures(const std::function<void()>& work);
    void serve_sysop(SessionHost& host);
    // Lets the spies go that the check `keep` fails; the flushes go back
    // to the call's recorder alone once none is left.
    template <typename Keep>
    void keep_spies(Keep keep);

    System& system_;
    int node_;
    LineGoing line_going_;
    std::unique_ptr<SystemBackend> session_;
    // When the login's grace time is over; none while it does not run.
    std::optional<MonotonicClock::time_point> grace_deadline_;
    uint32_t polls_ = 0;
    NodeClaim* claim_ = nullptr;
    MonotonicClock::time_point claim_checked_{};
    std::unique_ptr<NodeControl> control_;
    MonotonicClock::time_point last_served_{};
    std::string line_kind_;
    std::string peer_;
    std::vector<std::string> messages_;
    std::vector<std::unique_ptr<NodeSpy>> spies_;
    std::vector<int> wake_fds_;
    SessionHost* host_ = nullptr;
    ScreenRecorder* recorder_ = nullptr;
    SpyFeed spy_feed_{*this};
    int pages_ = 0;
    std::time_t paged_ = 0;
    bool kicked_ = false;
    std::string kick_words_;
};

// The caller's line, telling the call's backend whenever something
// arrives.
class NoticingLine final : public Line {
public:
    NoticingLine(Line& line, CallBackend& backend) : line_(line), backend_(backend) {}
    void send(std::string_view bytes) override { line_.send(bytes); }
    bool read_available(std::string& into) override;
    void wait_input(int64_t timeout_us) override { backend_.wait_input(line_, timeout_us); }
    LineWindow window() override { return line_.window(); }

private:
    Line& line_;
    CallBackend& backend_;
};
