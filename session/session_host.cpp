#include "session/session_host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/cp437.h"
#include "term/key_translator.h"
#include "term/screen_services.h"
#include "host/plugin_entry.h"

namespace {

using Duration = MonotonicClock::duration;
using TimePoint = MonotonicClock::time_point;
using std::chrono::duration_cast;
using std::chrono::microseconds;

class SystemSessionClock final : public SessionClock {
public:
    time_point now() override { return system_monotonic_clock().now(); }
    void sleep_for(duration d) override {
        if (d <= duration::zero()) return;
        // The same clock as now(), so the pause ends where its reading
        // says.
        int64_t end = (now() + d).time_since_epoch().count();
        timespec until{time_t(end / 1'000'000'000), long(end % 1'000'000'000)};
        // A signal does not shorten the pause; the run looks at it after.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    }
};

SessionHost* g_active = nullptr;
// The quick polls of the active host left (Impl::quiet_granted): kept
// here, the one thing most polls of a waiting caller touch.
unsigned g_quiet_left = 0;

// The speed calibration writes as often as it can until the calendar
// second changes.  After a few writes the clock the plug-in reads moves on
// to the next second at once, so that the calibration finds the slowest
// output of its table (its footer frames last 45,000 polls, which the long
// idle slice turns into 4.5 s), a new caller neither spins a core nor
// waits for the rest of a second, and callers who start within the same
// second do not all get their forms, and then type and save, at the same
// moment.  That clock never goes back, so it runs up to a second ahead of
// the calendar until the calendar catches up.
constexpr uint32_t CALIBRATION_ENOUGH = 200;
// A screen made by polls that ran ahead of the clock is held back until
// the time they stand for, unless that is nearer than this.
constexpr Duration HOLD_MIN = std::chrono::milliseconds(1);
// The system's stop conditions (inactivity, time used up, a signal) are
// looked at on every this many empty polls, and after every sleep.
constexpr unsigned CHECK_GOING_EVERY = 64;

// Looks at the line at least this often while the plug-in is busy and does
// not sleep; when it sleeps, the sleep itself ends on input.
constexpr Duration READ_INTERVAL = std::chrono::milliseconds(1);

// The key translator counts in microseconds of the same clock.
int64_t translator_us(TimePoint t) {
    return duration_cast<microseconds>(t.time_since_epoch()).count();
}

}  // namespace

SessionClock& system_session_clock() {
    static SystemSessionClock clock;
    return clock;
}

struct SessionHost::Impl {
    Impl(SessionClock& c, Charset charset) : clock(&c), translator(charset), pacer(c) {}

    SessionClock* clock;
    KeyTranslator translator;
    PollPacer pacer;
    WindowSize fixed_window;  // the caller's own; 0 columns: the line's
    std::string keys;  // translated, not yet taken
    std::string typeahead;  // raw, read before the line
    ScreenRecorder* recorder = nullptr;
    size_t key_pos = 0;
    TimePoint last_read{};
    HostKeyHandler handler = nullptr;
    bool calibrating = false;  // between switch A off and on
    uint32_t calibration_writes = 0;
    // The plug-in's clock reads no earlier than this (see clock()).
    std::time_t clock_floor = 0;
    unsigned polls_unchecked = 0;
    // Empty polls granted to the quick path of peek_key (quiet_granted),
    // and how many of them are left: while the line is not due, no key is
    // waiting, the screen is as sent and the pacer needs no look at the
    // clock, a poll of a waiting caller is a count and nothing else.  What
    // the plug-in prints ends the grant, so that a footer frame is seen at
    // its own poll.
    unsigned quiet_granted = 0;
    // A key was taken since the last screen went out: what follows is its
    // answer and goes out at once.
    bool answering_key = false;
    // A screen held back to its time is due: it goes out at the first
    // poll HOLD_MIN ahead of the clock, with what the polls drew until then.
    bool frame_due = false;

    UserRecord saved;
    bool saved_valid = false;
    bool save_failed = false;  // for the rest of the call
    std::string save_error;
    // A save the store refused: the screen is held back from the line
    // until a later try succeeds, or the call ends once `retry` is over.
    bool holding = false;
    TimePoint held_since{};
    TimePoint next_try{};
    Duration retry = std::chrono::seconds(DEFAULT_SAVE_RETRY_SECONDS);
    std::string hold_error;
    uint64_t flushed_generation = 0;
    uint32_t flushed_flags = 0;
    bool terminal_stale = true;
    uint32_t window_reports = 0;  // the line's report the terminal follows

    End end = End::Plugin;
    std::string reason;
    bool ending = false;
    bool in_run = false;  // inside run_screen's code, where leave_plugin is caught
    std::string out;

    // True when the terminal does not show the screen as it is.
    bool terminal_behind(const SessionHost& host) const {
        return terminal_stale || host.screen.generation() != flushed_generation ||
               host.user.user_flags() != flushed_flags;
    }

    bool has_key() const { return key_pos < keys.size(); }

    // The quick path's polls count towards the system's stop check.
    void end_quiet() {
        unsigned used = quiet_granted - g_quiet_left;
        polls_unchecked += used;
        pacer.quiet_polls(used);
        quiet_granted = 0;
        g_quiet_left = 0;
    }
    uint8_t take_key() {
        auto k = uint8_t(keys[key_pos++]);
        if (key_pos == keys.size()) {
            keys.clear();
            key_pos = 0;
        }
        pacer.key_taken(k);
        answering_key = true;
        return k;
    }
};

struct SessionHostServices : LocalScreenServices {
    static SessionHost& h() { return *g_active; }
    static SessionHost::Impl& m() { return *g_active->impl_; }

    // Ends the run from inside a service; the reason is kept for run().
    [[noreturn]] static void end_run(SessionHost::End why, std::string reason = {}) {
        SessionHost::Impl& i = m();
        i.end = why;
        i.reason = std::move(reason);
        i.ending = true;
        leave_plugin();
    }

    // The system's stop conditions, and with them the next thing due by
    // the clock, up to which the idle polls may run ahead.
    static void check_going() {
        SessionHost& host = h();
        SessionHost::Impl& i = m();
        std::string reason;
        if (!host.backend_.keep_going(host, reason)) end_run(SessionHost::End::Stopped, reason);
        TimePoint due = host.backend_.next_due();
        // A held screen's save is tried again when the next try is due.
        if (i.holding) due = std::min(due, i.next_try);
        i.pacer.set_horizon(due);
    }

    // Takes what the line has brought and turns it into keys.
    static void read_line() {
        SessionHost& host = h();
        SessionHost::Impl& i = m();
        i.end_quiet();
        TimePoint now = i.clock->now();
        i.last_read = now;
        i.pacer.note_time(now);
        std::string bytes = std::move(i.typeahead);
        i.typeahead.clear();
        size_t before = bytes.size();
        bool alive = host.line_.read_available(bytes);
        host.backend_.line_read(host, bytes.size() != before, bytes);
        if (!alive) end_run(SessionHost::End::LineDropped);
        i.translator.feed(bytes, translator_us(now), i.keys);
        host.follow_window();
    }

    // How long to wait for input at most, so that a held sequence is given
    // up in time.
    static Duration wait_bound(Duration want) {
        SessionHost::Impl& i = m();
        int64_t deadline = i.translator.deadline_us();
        if (deadline == KeyTranslator::NEVER) return want;
        Duration left = TimePoint(microseconds(deadline)) - i.clock->now();
        // A look at the line just before the sequence is given up, so that
        // its rest is taken with it even where the wait does not end at
        // once on input.
        if (left > 2 * HOLD_MIN) left -= HOLD_MIN;
        return std::clamp(left, Duration::zero(), want);
    }

    // The one wait on the line, which the backend's descriptors end too,
    // and the read after it.  A wait that something other than a key
    // ended early (a request of the sysop's tools) brings the polls' clock
    // back to real time: whatever follows is answered as from now.  A key
    // is answered at once in any case, and leaves the polls' clock alone
    // (PollPacer::key_taken).
    static void wait_and_read(Duration want) {
        SessionHost& host = h();
        SessionHost::Impl& i = m();
        Duration bound = wait_bound(want);
        TimePoint until = i.clock->now() + bound;
        host.line_.wait(bound, host.backend_.wake_fds());
        TimePoint now = i.clock->now();
        read_line();
        if (now + HOLD_MIN < until && !i.has_key()) i.pacer.woken(now);
    }

    // The bytes print and putc put on the screen go to the terminal too;
    // while the speed is measured, they are counted.
    static void printed(const char* bytes, size_t n) {
        SessionHost::Impl& i = m();
        if (i.calibrating) ++i.calibration_writes;
        if (g_quiet_left != 0) i.end_quiet();
        h().terminal_.printed(bytes, n);
    }

    // Most polls of a waiting caller end here: a count, no clock read, no
    // look at the screen and no call.
    static int peek_key() {
        if (g_quiet_left != 0) {
            --g_quiet_left;
            return 0;
        }
        return counted_peek_key();
    }

    static int counted_peek_key() {
        SessionHost::Impl& i = m();
        i.end_quiet();
        if (++i.polls_unchecked >= CHECK_GOING_EVERY) {
            i.polls_unchecked = 0;
            check_going();
        }
        if (!i.has_key() && i.pacer.now() - i.last_read >= READ_INTERVAL) read_line();
        if (i.has_key()) return i.take_key();
        // An empty poll: it stands for a slice of time, and it is a flush
        // point.
        Duration sleep = i.pacer.empty_poll();
        bool behind = i.terminal_behind(h());
        if (behind && sleep == Duration::zero() && !i.answering_key && !i.frame_due &&
            i.pacer.ahead() >= HOLD_MIN) {
            // Made by polls ahead of the clock (a footer frame): sent when
            // its time comes.  A key that comes first is answered first,
            // and the frame goes out with the answer: what the key changes
            // is saved before anything the caller sees after the key.
            sleep = i.pacer.ahead();
            if (!h().save_record()) return 0;
            wait_and_read(sleep);
            i.polls_unchecked = CHECK_GOING_EVERY;
            // Its time has come: it goes out with whatever the polls draw
            // within the next HOLD_MIN of theirs (the footer's blank and
            // the frame after it), at the first poll that is further ahead.
            i.frame_due = !i.has_key();
            return 0;
        }
        // While nothing is to be sent, the record's comparison waits for the
        // next poll that sends or sleeps: most polls are idle, and nothing
        // can have shown a change that was not sent.
        bool gathering = i.frame_due && sleep == Duration::zero() && !i.answering_key &&
                         i.pacer.ahead() < HOLD_MIN;
        if ((sleep > Duration::zero() || behind) && !gathering) h().flush();
        if (sleep > Duration::zero()) {
            wait_and_read(sleep);
            i.polls_unchecked = CHECK_GOING_EVERY;
        } else if (!behind && !i.has_key()) {
            // Up to the system's next stop check; the pacer says when the
            // clock is due.
            i.quiet_granted = g_quiet_left =
                std::min(CHECK_GOING_EVERY - 1 - i.polls_unchecked, i.pacer.quiet_left());
        }
        return 0;
    }

    static void wait_key() {
        SessionHost::Impl& i = m();
        i.end_quiet();
        h().flush();
        read_line();
        while (!i.has_key()) {
            check_going();
            // A held screen's save is tried again while the caller thinks.
            if (i.holding) h().flush();
            // Until a key, a request or the next thing due.
            wait_and_read(i.pacer.wait_for_horizon());
        }
        i.take_key();
    }

    static void delay(uint32_t ms) {
        m().end_quiet();
        h().flush();
        m().clock->sleep_for(std::chrono::milliseconds(ms));
        check_going();
    }

    static void log(int /*level*/, const char* format, va_list values) {
        char buf[1024];
        int n = std::vsnprintf(buf, sizeof buf, format, values);
        if (n < 0) return;
        h().backend_.log(std::string_view(buf, std::min(size_t(n), sizeof buf - 1)));
    }
    static uint16_t time_left() { return h().backend_.time_left(); }
    static uint16_t time_online() { return h().backend_.time_online(); }
    static void menu_function(int function, const char* text) {
        h().backend_.menu_function(h(), function, text != nullptr ? text : "");
    }
    static void install_handler(int kind, HostKeyHandler handler) {
        if (kind == 6) m().handler = handler;
    }
    static void remove_handler(int kind, HostKeyHandler handler) {
        if (kind == 6 && m().handler == handler) m().handler = nullptr;
    }
    static void adjust_step(int step) { h().backend_.adjust_step(step); }
    static void text_function(const char* text, const char* second) {
        h().backend_.text_function(text != nullptr ? text : "", second != nullptr ? second : "");
    }
    // Switch A is off while the plug-in measures its output speed.
    static void switch_a(int on) {
        m().calibrating = on == 0;
        m().calibration_writes = 0;
    }
    static void switch_b(int /*on*/) {}
    static void before_exit() {
        h().flush();
        h().backend_.before_exit(h());
    }
    static std::time_t clock() {
        SessionHost::Impl& i = m();
        std::time_t now = std::max(i.clock->seconds(), i.clock_floor);
        if (i.calibrating && i.calibration_writes >= CALIBRATION_ENOUGH) {
            h().flush();
            i.calibrating = false;
            i.clock_floor = now + 1;
            return i.clock_floor;
        }
        return now;
    }
};

SessionHost::SessionHost(Line& channel, Terminal& terminal, SessionBackend& system)
    : line_(channel),
      terminal_(terminal),
      backend_(system),
      impl_(std::make_unique<Impl>(system_session_clock(), terminal.charset())) {
    WindowSize window = line_.window();
    terminal_.set_window(window.cols, window.rows);
    impl_->window_reports = window.reports;
}

void SessionHost::set_charset(Charset charset) {
    if (charset == terminal_.charset() || terminal_.console()) return;
    terminal_.set_charset(charset);
    impl_->translator = KeyTranslator(charset);
}

void SessionHost::fix_window(WindowSize window) {
    impl_->fixed_window = window;
    WindowSize shown = window.cols > 0 ? window : line_.window();
    terminal_.set_window(shown.cols, shown.rows);
    repaint();
}

void SessionHost::follow_window() {
    WindowSize window = line_.window();
    if (window.reports == impl_->window_reports) return;
    impl_->window_reports = window.reports;
    if (impl_->fixed_window.cols > 0) return;  // the caller's own size stays
    terminal_.set_window(window.cols, window.rows);
    // A terminal may have moved or dropped what it showed when its window
    // changed, whatever the new size.
    repaint();
}

SessionHost::~SessionHost() {
    if (g_active == this) {
        g_quiet_left = 0;
        host_call_table = HostCallTable{};
        host_data_block = HostDataBlock{};
        g_active = nullptr;
    }
    forget_local_screen(screen);
}

void SessionHost::set_clock(SessionClock& clock) {
    impl_->clock = &clock;
    impl_->pacer = PollPacer(clock);
}

void SessionHost::add_typeahead(std::string_view bytes) { impl_->typeahead += bytes; }

void SessionHost::set_longest_sleep(MonotonicClock::duration longest) {
    impl_->pacer.set_longest_sleep(longest);
}

void SessionHost::set_recorder(ScreenRecorder* recorder) { impl_->recorder = recorder; }

void SessionHost::activate() {
    // The quick polls granted belong to the host that was active.
    if (g_active != nullptr && g_active != this) g_active->impl_->end_quiet();
    g_active = this;
    host_call_table = make_call_table<SessionHostServices>();
    use_local_screen(screen, &SessionHostServices::printed);
    host_data_block = make_data_block(user, *this);
}

void SessionHost::flush() {
    Impl& i = *impl_;
    // The record first: a change must be durable before the screen that
    // shows it reaches the caller.
    if (!try_save(/*only_when_due=*/true)) return;
    i.frame_due = false;
    if (!i.terminal_behind(*this)) return;
    uint32_t flags = user.user_flags();
    i.out.clear();
    terminal_.flush(screen, flags, i.out);
    i.flushed_generation = screen.generation();
    i.flushed_flags = flags;
    i.terminal_stale = false;
    i.answering_key = false;
    if (i.out.empty()) return;
    line_.send(i.out);
    if (i.recorder != nullptr) i.recorder->record(screen, i.out.size());
}

bool SessionHost::save_record() {
    Impl& i = *impl_;
    // A hold on already keeps its pace of tries.
    bool saved = try_save(/*only_when_due=*/i.holding);
    // Without a run there is nothing that could go on meanwhile.
    if (!saved && !i.in_run) {
        wait_for_save();
        saved = !i.holding && !i.save_failed;
    }
    return saved;
}

void SessionHost::set_save_retry_seconds(int seconds) {
    impl_->retry = std::chrono::seconds(std::max(seconds, 0));
}

bool SessionHost::holding_screen() const { return impl_->holding; }

// One try; while a hold is on, only once the next try is due.
bool SessionHost::try_save(bool only_when_due) {
    Impl& i = *impl_;
    if (i.save_failed) return false;
    TimePoint now = i.clock->now();
    bool unchanged = i.saved_valid && std::memcmp(user.bytes, i.saved.bytes, UserRecord::SIZE) == 0;
    if (!unchanged) {
        if (i.holding && only_when_due && now < i.next_try) return false;
        SaveResult result = backend_.save_record(user);
        if (!result.saved()) {
            if (result.reason.empty()) result.reason = "no reason given";
            save_failed(std::move(result), now);
            return false;
        }
        i.saved = user;
        i.saved_valid = true;
    }
    if (i.holding) {
        i.holding = false;
        int64_t held_s =
            (now - i.held_since + std::chrono::milliseconds(500)) / std::chrono::seconds(1);
        backend_.log_event("The record of " + cp437_to_utf8(user.name().view()) +
                          (unchanged ? " needs no save any more" : " is saved") + " after " +
                          std::to_string(held_s) + " s; the held screen is sent");
    }
    return true;
}

// Outside a run: the tries one after the other, until the store takes the
// record or the retry time is over.
void SessionHost::wait_for_save() {
    Impl& i = *impl_;
    while (i.holding && !i.save_failed) {
        i.clock->sleep_for(i.next_try - i.clock->now());
        try_save(/*only_when_due=*/true);
    }
}

// What a save that did not go through means for the call, decided here and
// nowhere else.  A store that failed may take the record again soon: the
// screen that would show the change is held back (the plug-in goes on and
// its keys are taken; only the line waits), the caller is told on what
// their terminal shows now, and the save is tried again about once a
// second.  When a try succeeds, the next flush sends the held screen.
// When the store has failed for the whole retry time, or it refuses the
// record (an answer that another try would only repeat), the call ends:
// the record in memory goes back to what was last saved (so that nothing
// later saves a change the caller was told is lost), the caller is told,
// and a run in progress ends at once; nothing is saved or sent for this
// call afterwards.  The log says each step.
void SessionHost::save_failed(SaveResult result, MonotonicClock::time_point now) {
    Impl& i = *impl_;
    std::string name = cp437_to_utf8(user.name().view());
    auto tell = [&](std::string_view text) {
        i.out.clear();
        LocalScreen shown;
        bool a_screen = terminal_.notice(text, i.flushed_flags, i.out, shown);
        if (i.out.empty()) return;
        line_.send(i.out);
        // Never the local screen: it shows the change.
        if (a_screen && i.recorder != nullptr) i.recorder->record(shown, i.out.size());
    };
    std::string& why = result.reason;
    if (result.outcome == SaveResult::Outcome::Refused) {
        backend_.log_event("Cannot save the record of " + name + ": " + why +
                          "; the store refuses it, the call ends");
    } else {
        if (!i.holding) {
            i.holding = true;
            i.held_since = now;
            backend_.log_event("Cannot save the record of " + name + ": " + why +
                              "; the screen is held and the save tried again each second");
            tell(SAVE_RETRYING_TEXT);
        } else if (why != i.hold_error) {
            backend_.log_event("Still cannot save the record of " + name + ": " + why);
        }
        i.hold_error = why;
        i.next_try = now + SAVE_RETRY_INTERVAL;
        if (now - i.held_since < i.retry) return;
        backend_.log_event("Cannot save the record of " + name + " for " +
                          std::to_string(i.retry / std::chrono::seconds(1)) + " s: " + why +
                          "; the call ends");
    }

    i.holding = false;
    i.save_failed = true;
    i.save_error = std::move(why);
    if (i.saved_valid) user = i.saved;
    tell(SAVE_FAILED_TEXT);
    i.end = End::SaveFailed;
    i.reason = SAVE_FAILED_TEXT;
    if (i.in_run) {
        i.ending = true;
        leave_plugin();
    }
}

const std::string& SessionHost::save_error() const { return impl_->save_error; }

void SessionHost::mark_record_saved() {
    impl_->saved = user;
    impl_->saved_valid = true;
}

void SessionHost::repaint() {
    terminal_.invalidate();
    impl_->terminal_stale = true;
    // Whatever called for it (a new window) needs it now, not at the time
    // of the poll that happens to send it.
    impl_->answering_key = true;
}

const std::string& SessionHost::stop_reason() const { return impl_->reason; }

bool SessionHost::local_key(uint16_t code) {
    HostKeyHandler handler = impl_->handler;
    if (handler == nullptr || handler(int16_t(code)) == 0) return false;
    impl_->answering_key = true;  // its answer is not held for the polls' clock
    return true;
}

SessionHost::End SessionHost::run_screen(const std::function<void()>& screen_code) {
    Impl& i = *impl_;
    activate();
    if (i.save_failed) return End::SaveFailed;
    i.end = End::Plugin;
    i.reason.clear();
    i.ending = false;
    // A run left by the way out may leave polls granted; they were its own.
    i.quiet_granted = g_quiet_left = 0;
    i.pacer.restart();
    // The terminal is told what the screen holds now, whoever ran before.
    i.terminal_stale = true;
    i.in_run = true;
    try {
        screen_code();
    } catch (const PluginLeave&) {
        // leave_plugin from the code or from a service that ended the run.
    } catch (...) {
        // Whatever went wrong, what was confirmed is kept.
        i.in_run = false;
        flush();
        throw;
    }
    i.in_run = false;
    if (i.save_failed) return End::SaveFailed;
    if (i.end == End::LineDropped) {
        // Nobody is there to see the screen; the record is still saved,
        // for as long as the store may take to take it.
        return save_record() ? i.end : End::SaveFailed;
    }
    if (i.end == End::Stopped && !i.reason.empty()) {
        std::string line;
        if (!utf8_to_cp437(i.reason, line)) line = i.reason;
        // On a cleared screen: over the form's art it would be lost.
        screen.set_color(7);
        std::string clear = "\f";
        SessionHostServices::output(clear.data(), clear.size());
        if (!backend_.show_stop_words(*this, i.reason)) {
            std::string text = "\r\n" + line + "\r\n";
            SessionHostServices::output(text.data(), text.size());
        }
    }
    // What the run changed is saved before its last screen goes out, the
    // store given its retry time.
    save_record();
    flush();
    return i.save_failed ? End::SaveFailed : i.end;
}

SessionHost::End SessionHost::run_plugin_once() {
    // What run_plugin does, with run_screen catching the way out: the host
    // always gets 0 and does not look at it.
    return run_screen([] {
        char name[] = "pelorand";
        char* argv[] = {name, nullptr};
        plugin_main(1, argv);
    });
}
