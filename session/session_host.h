// The real host: the service table over a local screen, a terminal and a
// line to the caller, with the pacing of the plug-in's polls and the
// durability of its record.  The console and every telnet node run the
// plug-in through one of these.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "term/local_screen.h"
#include "session/poll_pacer.h"
#include "session/line.h"
#include "session/screen_recorder.h"
#include "term/terminal.h"
#include "host/host_services.h"
#include "host/records.h"

class SessionHost;

// What the caller is told while the store refuses a change and the host
// keeps trying, and when it has given up.
inline constexpr std::string_view SAVE_RETRYING_TEXT =
    "Your changes cannot be saved right now; the board keeps trying.";
inline constexpr std::string_view SAVE_FAILED_TEXT =
    "Your changes could not be saved. The call ends now.";

// How long the host keeps trying a save the store refuses, unless told
// otherwise ([store] save_retry_seconds), and how often it tries.
inline constexpr int DEFAULT_SAVE_RETRY_SECONDS = 30;
inline constexpr std::chrono::seconds SAVE_RETRY_INTERVAL{1};

// What became of a save: the store took the record; it refused it (an
// answer: the same record would be refused again, as a name another user
// has); or it failed (it cannot take calls now: locked, full, gone).  The
// reason is the store's, for the log.
struct SaveResult {
    enum class Outcome { Saved, Refused, Failed };
    Outcome outcome = Outcome::Saved;
    std::string reason;

    bool saved() const { return outcome == Outcome::Saved; }
};

// What the system behind the host provides.  The defaults are those of a
// host without a system directory.
class SessionBackend {
public:
    virtual ~SessionBackend() = default;
    // One line of host_log.
    virtual void log(std::string_view /*line*/) {}
    // One line of the host's own about the call (UTF-8), in the same log.
    virtual void log_event(std::string_view /*line*/) {}
    // Menu functions (5: a display file as background, 60: the display file
    // a screen text names, 9: nothing visible); may draw on host.screen.
    virtual void menu_function(SessionHost& /*host*/, int /*function*/, std::string_view /*text*/) {}
    virtual uint16_t time_left() { return 0xFFFF; }
    virtual uint16_t time_online() { return 0; }
    virtual void adjust_step(int /*step*/) {}
    virtual void text_function(std::string_view /*text*/, std::string_view /*second*/) {}
    // A flush point found the record's bytes changed: make them durable
    // now, before the screen that shows the change is sent.  Saved once
    // they are; otherwise refused or failed with the reason, and then
    // whatever held the record before holds it unchanged.  What that means
    // for the call is the host's to say, not the backend's.
    virtual SaveResult save_record(const UserRecord& /*user*/) { return {}; }
    virtual void before_exit(SessionHost& /*host*/) {}
    // Asked at every poll; false ends the session (inactivity, time used
    // up, a signal).  The reason is the one line the caller is told.
    virtual bool keep_going(SessionHost& /*host*/, std::string& /*reason*/) { return true; }
    // When keep_going next has something to look at by the clock (the
    // call's time limit, its inactivity, the login's grace time), as
    // known after its last answer; the host sleeps no longer than that
    // unless something ends the sleep first.  Nothing, by default.
    virtual MonotonicClock::time_point next_due() { return MonotonicClock::time_point::max(); }
    // The last words of a session keep_going ended, on the cleared screen
    // in the active host's services, in place of the reason; false (by
    // default) leaves the reason to the host.
    virtual bool show_stop_words(SessionHost& /*host*/, const std::string& /*reason*/) {
        return false;
    }
    // The descriptors besides the line's own that end the host's waits on
    // the line (the node's socket, the spies' connections); none by
    // default.  Valid until the next call.
    virtual std::span<const int> wake_fds() { return {}; }
    // One read of the line is done: `from_line` says whether the caller
    // sent anything.  The backend may append keys of its own to `keys`
    // (a spy's), which the host takes as typed.
    virtual void line_read(SessionHost& /*host*/, bool /*from_line*/, std::string& /*keys*/) {}
};

// Real time as the host sees it; tests give a clock of their own.
class SessionClock : public MonotonicClock {
public:
    // Sleeps for that long, waking for nothing (host_delay is a pause).
    virtual void sleep_for(duration d) = 0;
    // Whole seconds of the calendar clock, as the plug-in reads it.
    virtual std::time_t seconds() { return std::time(nullptr); }
};

// CLOCK_MONOTONIC, nanosleep and time().
SessionClock& system_session_clock();

// The records and texts behind host_data_block are the host's own: the
// caller's record, and the call's values (config, limits, first_name, ...)
// as members of the base.  Fill them before run_plugin_once().
class SessionHost : public CallValues {
public:
    SessionHost(Line& channel, Terminal& terminal, SessionBackend& system);
    ~SessionHost();
    SessionHost(const SessionHost&) = delete;
    SessionHost& operator=(const SessionHost&) = delete;

    UserRecord user;
    // The call's values as a whole, to be set from call_values().
    CallValues& values() { return *this; }

    LocalScreen screen;

    // Why a run ended.  SaveFailed ends the call (the store refused the
    // record for the whole retry time): every later run ends the same way
    // at once.
    enum class End { Plugin, LineDropped, Stopped, SaveFailed };

    // Makes this host the active one and runs the plug-in once; flushes at
    // the end.  The line dropping or the system saying stop ends the run
    // from inside a service.
    End run_plugin_once();

    // A flush point: saves a changed record, then sends the screen's
    // difference; while the store refuses the record, sends nothing and
    // tries the save again when the next try is due.
    void flush();

    // Saves the record now if it changed since it was last saved; true when
    // what is saved is what the host holds.  The one way the record is
    // saved: a failure goes as the host's policy says (see
    // session_host.cpp).  Inside a run one try is made and the run goes on
    // with the line held; outside one (the login's count, the call's end)
    // it keeps trying until the store takes the record or the retry time
    // is over.
    bool save_record();

    // How long a save the store refuses is tried again before the call
    // ends; DEFAULT_SAVE_RETRY_SECONDS unless set.
    void set_save_retry_seconds(int seconds);

    // True while a save the store refused holds back the screen.
    bool holding_screen() const;

    // Why the save failed that ended the call; empty while none did.
    const std::string& save_error() const;

    // Installs this host's table and data block without running anything,
    // for the host's own screens (login, menus) that use the same services.
    // There, too, a dropped line or a stop leaves through leave_plugin:
    // run_screen() catches that.
    void activate();

    // Runs one of the host's own screens with this host active, as a run of
    // the plug-in would be run (ended the same ways, flushed at the end).
    End run_screen(const std::function<void()>& screen_code);

    // Takes the record as it is now for the one on disk: the next flush
    // saves only once it changes.  Without this the first flush saves.
    void mark_record_saved();

    // The next flush repaints the caller's terminal fully (a new connection,
    // a terminal that lost what it showed).
    void repaint();

    // Takes the window the line reports for the terminal's, repainting at
    // the next flush after every new report.  Done whenever the line is
    // read, and when the host is made.
    void follow_window();

    // The caller's own choices for the rest of the call: a character set
    // (what is sent and how what comes in is read), and a fixed window
    // that the line's reports no longer change (none: the line's again).
    void set_charset(Charset charset);
    void fix_window(WindowSize window);

    // The line said to the caller when the system stopped the run; empty
    // otherwise.
    const std::string& stop_reason() const;

    // Hands a key of the sysop's keyboard to the kind-6 handler, if one is
    // installed; true when it took the key.
    bool local_key(uint16_t code);

    // The clock behind pacing, host_delay and the plug-in's time(); call
    // before run_plugin_once.
    void set_clock(SessionClock& clock);
    // How far the idle polls may run ahead of the clock before the host
    // sleeps on its line, at most (PollPacer::MIN_SLEEP unless set):
    // PollPacer::LONGEST_SLEEP where a request of the sysop's tools ends
    // the sleep.
    void set_longest_sleep(MonotonicClock::duration longest);

    // What the caller sent before this host read the line (keys typed
    // during the terminal probe): the keys read first, before anything the
    // line brings.
    void add_typeahead(std::string_view bytes);

    // Told of every flush that sent bytes; none by default.  The recorder
    // must outlive the host's runs.
    void set_recorder(ScreenRecorder* recorder);

    Line& line() { return line_; }
    Terminal& terminal() { return terminal_; }
    SessionBackend& backend() { return backend_; }

private:
    bool try_save(bool only_when_due);
    void save_failed(SaveResult result, MonotonicClock::time_point now);
    void wait_for_save();

    struct Impl;
    Line& line_;
    Terminal& terminal_;
    SessionBackend& backend_;
    std::unique_ptr<Impl> impl_;
    friend struct SessionHostServices;
};
