/*
 * Plays one scripted call of the profile editor on a simulated clock and compares the bytes of two
 * encoders. SessionHost takes keys from TypingLine and sends its output there, while Baseline,
 * placed in the host call table, copies the output calls it replaces to NaiveEncoder before
 * passing them on. Both counts are totals less a snapshot taken when the first key is read, so
 * they cover the same stretch. Baseline holds its encoder and the saved table in static members,
 * so runs must not overlap. At the end the stored user is checked against what the script should
 * have changed.
 */
#include "bench/reference_session.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "bench/naive_encoder.h"
#include "host/host_services.h"
#include "host/plugin_entry.h"
#include "host/records.h"
#include "session/session_host.h"
#include "call/system_backend.h"
#include "system/system.h"
#include "term/screen_services.h"
#include "term/terminal.h"

namespace {

constexpr int64_t NS = 1'000'000'000;
// A key every 0.2 s, counted from the one before.
constexpr int64_t KEY_GAP_NS = 200'000'000;

// Time passes only when the host sleeps or waits for input.
class BenchClock final : public SessionClock {
public:
    int64_t now_ns() override { return t; }
    void sleep_ns(int64_t ns) override {
        // A zero or negative sleep leaves the clock alone, so time never runs backwards.
        if (ns > 0) t += ns;
    }
    // Whole seconds only: at t = 1,500,000,000 ns this is START + 1.
    std::time_t seconds() override { return START + std::time_t(t / NS); }

    static constexpr std::time_t START = 1'766'400'000;  // 2025-12-22 10:40 UTC
    int64_t t = 0;
};

// The caller: types the script's keys, each escape sequence at once as a
// terminal sends it, the first once the host first waits for input; counts
// what it is sent from the first key on.
class TypingLine final : public Line {
public:
    TypingLine(BenchClock& clock, std::deque<std::string> keys)
        : clock_(clock), keys_(std::move(keys)) {}

    void send(std::string_view bytes) override { sent_ += bytes.size(); }
    bool read_available(std::string& into) override {
        // True with nothing added means that the line is still up but no key is due. It stays so
        // after the last key, so the line never reports a hang-up.
        if (keys_.empty() || clock_.t < due_) return true;
        if (!typing_) {
            typing_ = true;
            // The snapshot and the callback come before the key is handed over, so nothing sent in
            // answer to that key is missing from the count.
            sent_before_keys_ = sent_;
            if (on_first_key) on_first_key();
        }
        into += keys_.front();
        keys_.pop_front();
        // Counted from the moment of reading, not from the old due time: a key due at 1.0 s but
        // read at 1.3 s puts the next one at 1.5 s.
        due_ = clock_.t + KEY_GAP_NS;
        if (on_key) on_key();
        return true;
    }
    void wait(std::chrono::nanoseconds timeout, std::span<const int> /*others*/) override {
        // The first wait sets the first key's time. Until then due_ is the largest int64_t, so
        // reads before it, such as those during start-up, get no key.
        if (due_ == NOT_YET) due_ = clock_.t + KEY_GAP_NS;
        int64_t until = clock_.t + int64_t(timeout.count());
        // The wait ends at the next key if that comes before the time-out: at 1.0 s with a
        // time-out of 0.5 s and a key due at 1.2 s, the clock goes to 1.2 s. For a key already
        // overdue, max keeps the clock where it is instead of turning it back.
        if (!keys_.empty() && due_ < until) until = std::max(clock_.t, due_);
        clock_.t = until;
    }

    bool all_typed() const { return keys_.empty(); }
    size_t counted() const { return sent_ - sent_before_keys_; }

    std::function<void()> on_first_key;
    std::function<void()> on_key;

private:
    static constexpr int64_t NOT_YET = INT64_MAX;
    BenchClock& clock_;
    std::deque<std::string> keys_;
    int64_t due_ = NOT_YET;
    bool typing_ = false;
    size_t sent_ = 0;
    size_t sent_before_keys_ = 0;
};

// The baseline in front of the host's output services: every call goes to
// the naive encoder, then on to the host as it came.
struct Baseline {
    static inline NaiveEncoder* encoder = nullptr;
    static inline HostCallTable host_own;

    static void tap(NaiveEncoder& e) {
        encoder = &e;
        // The table has to be copied before the entries are replaced; otherwise the functions
        // below would find themselves in host_own and call themselves without end.
        host_own = host_call_table;
        host_call_table.set(HS_PRINT, &print);
        host_call_table.set(HS_PUTC, &putc);
        host_call_table.set(HS_GOTOXY, &gotoxy);
        host_call_table.set(HS_SET_COLOR, &set_color);
        host_call_table.set(HS_CLEAR_EOL, &clear_eol);
    }
    static void print(const char* format, va_list values) {
        va_list copy;
        // Formatting uses up a va_list, so the encoder's text is made from a copy and the host
        // still gets the values from their start.
        va_copy(copy, values);
        std::string text = format_printed(format, copy);
        va_end(copy);
        encoder->print(text.data(), text.size());
        host_own.get<HostPrintFn>(HS_PRINT)(format, values);
    }
    static void putc(int c) {
        char byte = char(uint8_t(c));
        encoder->print(&byte, 1);
        host_own.get<HostPutcFn>(HS_PUTC)(c);
    }
    static void gotoxy(int column, int row) {
        encoder->gotoxy(column, row);
        host_own.get<HostGotoxyFn>(HS_GOTOXY)(column, row);
    }
    static void set_color(uint8_t attribute) {
        encoder->set_color(attribute);
        host_own.get<HostSetColorFn>(HS_SET_COLOR)(attribute);
    }
    static void clear_eol() {
        encoder->clear_eol();
        host_own.get<HostVoidFn>(HS_CLEAR_EOL)();
    }
};

// Keys as a readable script, as xterm sends them: {down} {up} {home} {end}
// {enter} {esc} {bs}.
void script(std::deque<std::string>& keys, const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '{') {
            keys.emplace_back(1, text[i++]);
            // Each plain character is an entry of its own and so a keystroke of its own. An escape
            // sequence below is one entry too, so its bytes arrive in a single read.
            continue;
        }
        size_t end = text.find('}', i);
        std::string name = text.substr(i + 1, end - i - 1);
        i = end + 1;
        if (name == "down") keys.emplace_back("\x1b[B");
        else if (name == "up") keys.emplace_back("\x1b[A");
        else if (name == "home") keys.emplace_back("\x1b[H");
        else if (name == "end") keys.emplace_back("\x1b[F");
        else if (name == "enter") keys.emplace_back("\r");
        else if (name == "bs") keys.emplace_back("\x7f");
        else if (name == "esc") keys.emplace_back("\x1b");
    }
}

std::string repeat(const std::string& key, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += key;
    return out;
}

// The reference session: City typed anew; Pause, Clear Screen and Hot Keys
// flipped; the info page and the short help opened and closed; the first
// address line edited; the password changed; Esc.
std::deque<std::string> reference_session() {
    std::deque<std::string> keys;
    // The backspaces match the old values in caller_profile: 6 erase "Bergen" here, and 13 erase
    // "Anna Andersen" in the address line further down. Changing the profile means changing these
    // counts.
    script(keys, "{down}{enter}" + repeat("{bs}", 6) + "Oslo{enter}");
    script(keys, "{end}{down}{down}{enter}{down}{enter}{down}{enter}");
    script(keys, "I{esc}?{enter}");
    script(keys, "{end}{enter}{enter}" + repeat("{bs}", 13) + "Nils{enter}{esc}");
    // The old password must be the one given to the store when the user is added; the new one is
    // typed twice and checked at the end of the run.
    script(keys, "{home}" + repeat("{down}", 8) + "{enter}secret{enter}Fl1ght{enter}Fl1ght{enter}{enter}");
    script(keys, "{esc}");
    return keys;
}

UserRecord caller_profile(uint32_t flags) {
    UserRecord u;
    u.name().assign("Anna Andersen");
    u.handle().assign("Annie");
    u.set_level(50);
    u.country().assign("Norway");
    u.state().assign("Vestland");
    u.city().assign("Bergen");
    u.address1().assign("Anna Andersen");
    u.address2().assign("Strandgaten 12");
    u.address3().assign("5013 Bergen");
    u.set_birth_date({5, 3, 71});
    u.voice_phone().assign("55-123456");
    u.data_phone().assign("55-654321");
    u.fax_phone().assign("55-000000");
    u.language().assign("English");
    u.set_screen_width(80);
    u.set_screen_length(25);
    u.set_num_calls(42);
    u.set_user_flags(flags);
    return u;
}

}  // namespace

ReferenceRun run_reference_session(const CallerTerminal& kind, const std::string& dir,
                                   ScreenRecorder* recorder,
                                   const std::function<void()>& at_first_key) {
    ReferenceRun m;
    BenchClock clock;
    create_system(dir, "Sam Sysop", "sysop-pw");
    System system = open_system(dir);
    UserRecord anna = system.store->add(caller_profile(kind.flags), "secret", clock.seconds());

    NaiveEncoder naive(kind.charset);
    size_t naive_before_keys = 0;
    TypingLine line(clock, reference_session());
    SystemBackend session(system, 1, "secret", [&clock] { return clock.seconds(); });
    line.on_key = [&] { session.note_input(); };
    Terminal terminal(kind.charset, /*console=*/false);
    SessionHost host(line, terminal, session);
    // Set only now because it uses host, which itself needs the line to be built first.
    line.on_first_key = [&] {
        if (at_first_key) at_first_key();
        naive_before_keys = naive.out().size();
        // A terminal with no earlier output has to paint the whole screen, so the size of this one
        // flush is the cost of a first paint. It goes into a string of its own and adds nothing to
        // the line's count.
        Terminal fresh(kind.charset, /*console=*/false);
        std::string paint;
        fresh.flush(host.screen, host.user.user_flags(), paint);
        m.first_paint = paint.size();
    };
    host.set_clock(clock);
    host.set_recorder(recorder);
    session.begin(host, anna, system.config.baud);

    SessionHost::End end = host.run_screen([&] {
        // Tapped right before the plug-in starts, so the encoder sees the plug-in's calls from the
        // first one on.
        Baseline::tap(naive);
        char name[] = "pelorand";
        char* argv[] = {name, nullptr};
        plugin_main(1, argv);
    });
    session.end(host);

    m.host_seconds = double(clock.t) / double(NS);
    m.bytes = line.counted();
    m.baseline = naive.out().size() - naive_before_keys;
    std::optional<UserRecord> stored = system.store->find("Anna Andersen");
    uint32_t flipped = UF_MORE_PROMPT | UF_CLEAR_SCREEN | UF_HOT_KEYS;
    // The exclusive or demands that each of the three flags has changed, whichever way it stood:
    // one that was set must now be clear, and the other flags must be as before. Together with the
    // city, address and password this shows that the keys reached the right fields; otherwise the
    // byte counts would belong to some other session.
    m.as_scripted = end == SessionHost::End::Plugin && line.all_typed() && stored &&
                    stored->city().view() == "Oslo" && stored->address1().view() == "Nils" &&
                    stored->user_flags() == (kind.flags ^ flipped) &&
                    system.store->check_password("Anna Andersen", "Fl1ght");
    return m;
}

