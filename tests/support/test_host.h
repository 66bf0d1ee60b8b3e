// A host for tests: the shared local screen, a scripted key source, a trace
// of host calls, records filled from a fixture, and a clock of its own.
//
// Keys are scripted as bytes, each with the number of empty polls that come
// before it.  When the script is used up, host_peek_key keeps answering 0
// for `polls_after_script` more polls and then ends the run through
// leave_plugin, so a test of a loop that waits for ever still finishes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "term/local_screen.h"
#include "host/host_services.h"
#include "host/records.h"

class TestHost : public CallValues {
public:
    TestHost();
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // The records and texts behind host_data_block: the user and the call's
    // values of the base, with the fixture's values (first name Anna,
    // previous user Bert Brandt, start directory /pelorand, 12 users, node
    // 3, 38400 baud; sys_dir a fresh temporary directory, removed at the
    // end).  fixture_user() fills the user with a known profile.
    UserRecord user;
    uint16_t time_left = 55;
    uint16_t time_online = 5;

    void fixture_user();
    void fixture_config();

    // Makes this host the active one: fills host_call_table and
    // host_data_block.  The constructor calls it; call it again after
    // changing limits or the texts above.
    void install();

    // --- keys
    // Queues the bytes, the first after `empty_polls_before` empty polls.
    void keys(std::string_view bytes, int empty_polls_before = 0);
    void key(uint8_t byte, int empty_polls_before = 0) {
        keys(std::string_view(reinterpret_cast<const char*>(&byte), 1), empty_polls_before);
    }
    // A key of the local keyboard, handed to the installed kind-6 handler
    // at the given empty poll of the script (counted like the bytes).
    void local_key(uint16_t code, int empty_polls_before = 0);
    bool script_done() const { return script_.empty(); }
    bool ended_by_script() const { return ended_by_script_; }
    long polls_after_script = 200000;

    // --- the run
    // run_plugin with this host active; returns what the host got.
    int run();

    // --- counters and trace
    long peek_calls = 0;
    long empty_polls = 0;
    bool trace_enabled = true;
    std::vector<std::string> trace;
    std::vector<std::string> log_lines;
    std::vector<uint32_t> delays;
    std::vector<std::pair<int, std::string>> menu_calls;
    std::vector<std::string> text_calls;
    std::vector<int> adjust_steps;
    HostKeyHandler handler = nullptr;  // the installed kind-6 handler
    int before_exit_calls = 0;
    // Called for menu function 5 (the background); tests may draw into the
    // screen here.
    std::function<void(int, const std::string&)> on_menu;
    // Sees every host call as it is traced, before it takes effect.
    std::function<void(const std::string&)> on_trace;
    // Called at each point where a real host flushes the screen to the
    // caller: every empty poll, host_wait_key, host_delay.
    std::function<void()> on_flush_point;
    // Trace lines from index `from` on that start with `prefix`.
    std::vector<std::string> trace_matching(std::string_view prefix, size_t from = 0) const;

    // --- clock
    // The clock advances one second every `clock_calls_per_second` calls,
    // so the calibration's loop runs that many times.
    std::time_t clock_base = 1'000'000'000;
    long clock_calls_per_second = 100;
    long clock_calls = 0;

    LocalScreen screen;

    // --- golden screens
    // 25 rows of text (code page 437 shown as UTF-8, trailing blanks kept)
    // followed by 25 rows of attribute runs ("31*80" or "112*16 7*64"), and
    // the cursor.
    std::string dump() const;
    std::string text_rows() const;
    std::string row_text(int row) const;  // one row as UTF-8
    std::string attr_runs(int row) const;

    static TestHost* active();

private:
    struct ScriptEvent {
        long polls_before;
        bool local;
        uint16_t code;
    };
    int next_key_byte();  // for host_wait_key: skips empty polls
    void emit(std::string line) {
        if (on_trace) on_trace(line);
        if (trace_enabled) trace.push_back(std::move(line));
    }

    std::deque<ScriptEvent> script_;
    long polls_past_end_ = 0;
    bool ended_by_script_ = false;

    friend struct TestHostServices;
};

// A text as the trace shows it: in double quotes, bytes outside printable
// ASCII as \xNN.
std::string trace_quoted(std::string_view text);

// Compares the screen with a golden dump and prints both on failure.
#define EXPECT_SCREEN(host, expected) EXPECT_EQ((host).dump(), (expected))
