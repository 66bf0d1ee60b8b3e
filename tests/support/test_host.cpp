/*
 * Stands in for the host around one plugin run, so a test can script the keys and then check the
 * calls, the screen and the counters. The static callbacks in the call table reach their test
 * through one global pointer, so a host has to be installed before any of them runs. Most
 * callbacks write a trace line first and then draw on the local screen or record their arguments.
 * Polling is only counted, and it takes its keys from the script, whose end also ends the run.
 */
#include "tests/support/test_host.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "host/cp437.h"
#include "editor/plugin_run.h"
#include "host/plugin_entry.h"
#include "term/screen_services.h"

namespace {
TestHost* g_active = nullptr;
}  // namespace

// Quotes and backslashes get a backslash so that the closing quote stays unambiguous. The cast to
// uint8_t keeps high bytes from turning negative: byte 0xB0 prints as \xB0, not as a sign-extended
// number.
std::string trace_quoted(std::string_view text) {
    const char* bytes = text.data();
    size_t n = text.size();
    std::string out = "\"";
    for (size_t i = 0; i < n; ++i) {
        auto c = uint8_t(bytes[i]);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(char(c));
        } else if (c >= 32 && c < 127) {
            out.push_back(char(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "\"";
}

// The local screen's services as every host has them, each traced first;
// scripted keys, a trace of the other calls, and a clock of the test's own.
struct TestHostServices : LocalScreenServices {
    // Dereferences without a check, so it holds only between install() and the end of the active
    // host.
    static TestHost& h() { return *g_active; }

    // Formats once and passes the finished bytes on, so the trace and the screen show the same
    // text.
    static void print(const char* format, va_list values) {
        std::string text = format_printed(format, values);
        h().emit("print " + trace_quoted(text));
        output(text.data(), text.size());
    }
    static void putc(int c) {
        h().emit("putc " + std::to_string(uint8_t(c)));
        LocalScreenServices::putc(c);
    }
    static void gotoxy(int col, int row) {
        h().emit("gotoxy " + std::to_string(col) + "," + std::to_string(row));
        LocalScreenServices::gotoxy(col, row);
    }
    static void set_color(uint8_t attr) {
        h().emit("color " + std::to_string(attr));
        LocalScreenServices::set_color(attr);
    }
    static void clear_eol() {
        h().emit("clear_eol");
        LocalScreenServices::clear_eol();
    }
    // Each call does one step of the script and leaves no trace line. A key with polls_before 2
    // answers 0 twice and is returned by the third call.
    static int peek_key() {
        TestHost& t = h();
        ++t.peek_calls;
        while (!t.script_.empty()) {
            auto& ev = t.script_.front();
            if (ev.polls_before > 0) {
                // Counts down in the queued event itself, so the wait carries over from one poll
                // to the next.
                --ev.polls_before;
                ++t.empty_polls;
                if (t.on_flush_point) t.on_flush_point();
                return 0;
            }
            if (ev.local) {
                // Copied before pop_front, which destroys the event that ev refers to. Popping
                // before the handler runs also means a handler that polls again meets the next
                // event, not this one. The plugin sees just an empty poll; with no handler
                // installed the key is dropped.
                uint16_t code = ev.code;
                t.script_.pop_front();
                if (t.handler != nullptr) t.handler(int16_t(code));
                ++t.empty_polls;
                if (t.on_flush_point) t.on_flush_point();
                return 0;
            }
            uint16_t code = ev.code;
            t.script_.pop_front();
            return code;
        }
        ++t.empty_polls;
        if (t.on_flush_point) t.on_flush_point();
        // With polls_after_script at 2, two polls past the end answer 0 and the third ends the
        // run. The count is never reset, so keys queued later don't restore the allowance.
        if (++t.polls_past_end_ > t.polls_after_script) {
            t.ended_by_script_ = true;
            leave_plugin();
        }
        return 0;
    }
    static void wait_key() {
        h().emit("wait_key");
        if (h().on_flush_point) h().on_flush_point();
        // The byte is taken from the script and thrown away: waiting uses up a key without
        // reporting which.
        h().next_key_byte();
    }
    static void log(int level, const char* format, va_list values) {
        std::string text = format_printed(format, values);
        h().emit("log " + std::to_string(level) + " " + text);
        h().log_lines.push_back(text);
    }
    static uint16_t time_left() { return h().time_left; }
    static uint16_t time_online() { return h().time_online; }
    // Only records the wait. No time passes, and the test clock doesn't move either.
    static void delay(uint32_t ms) {
        h().emit("delay " + std::to_string(ms));
        if (h().on_flush_point) h().on_flush_point();
        h().delays.push_back(ms);
    }
    static void menu_function(int function, const char* text) {
        // A std::string must not be built from a null pointer, so null is recorded as empty text.
        std::string t = text != nullptr ? text : "";
        h().emit("menu " + std::to_string(function) + " " + t);
        h().menu_calls.emplace_back(function, t);
        if (h().on_menu) h().on_menu(function, t);
    }
    static void install_handler(int kind, HostKeyHandler handler) {
        h().emit("install " + std::to_string(kind));
        // Other kinds appear in the trace but are not kept, so local keys never reach them.
        if (kind == 6) h().handler = handler;
    }
    static void remove_handler(int kind, HostKeyHandler handler) {
        h().emit("remove " + std::to_string(kind));
        // Removing a handler that is not the installed one leaves the installed one in place.
        if (kind == 6 && h().handler == handler) h().handler = nullptr;
    }
    static void adjust_step(int step) {
        h().emit("adjust " + std::to_string(step));
        h().adjust_steps.push_back(step);
    }
    static void text_function(const char* text, const char* second) {
        std::string a = text != nullptr ? text : "";
        std::string b = second != nullptr ? second : "";
        h().emit("text " + trace_quoted(a) + " " + trace_quoted(b));
        // Only the first text is kept here; the second is found in the trace alone.
        h().text_calls.push_back(a);
    }
    static void switch_a(int on) { h().emit("switch_a " + std::to_string(on)); }
    static void switch_b(int on) { h().emit("switch_b " + std::to_string(on)); }
    static void before_exit() {
        h().emit("before_exit");
        ++h().before_exit_calls;
    }
    static std::time_t clock() {
        TestHost& t = h();
        // Integer division makes the steps: at 100 calls per second, calls 1 to 100 give
        // clock_base and call 101 gives one second more. The divisor must not be zero.
        return t.clock_base + std::time_t(t.clock_calls++ / t.clock_calls_per_second);
    }
};

TestHost::TestHost() {
    first_name = "Anna";
    previous_user = "Bert Brandt";
    start_dir = "/pelorand";
    num_users = 12;
    node_number = 3;
    baud = 38400;
    char pattern[] = "/tmp/pelorand-test-XXXXXX";
    // mkdtemp writes the name into the pattern, hence the local array. On failure sys_dir stays
    // empty and the destructor removes nothing.
    if (char* dir = mkdtemp(pattern)) sys_dir = dir;
    install();
}

TestHost::~TestHost() {
    // A host installed later owns the globals by now, so they are cleared only if they still
    // belong to this one.
    if (g_active == this) {
        host_call_table = HostCallTable{};
        host_data_block = HostDataBlock{};
        g_active = nullptr;
    }
    forget_local_screen(screen);
    if (!sys_dir.empty()) {
        // With an error_code, remove_all reports a file system failure there instead of throwing
        // out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(sys_dir, ec);
    }
}

TestHost* TestHost::active() { return g_active; }

void TestHost::install() {
    g_active = this;
    host_call_table = make_call_table<TestHostServices>();
    use_local_screen(screen);
    host_data_block = make_data_block(user, *this);
}

void TestHost::fixture_user() {
    // Starts from a blank record, so a second call also drops whatever a test changed in between.
    user = UserRecord{};
    user.set_record_number(7);
    user.name().assign("Anna Andersen");
    user.handle().assign("Annie");
    user.password().assign("secret");
    user.set_level(50);
    user.country().assign("Norway");
    user.state().assign("Vestland");
    user.city().assign("Bergen");
    user.address1().assign("Anna Andersen");
    user.address2().assign("Strandgaten 12");
    user.address3().assign("5013 Bergen");
    user.set_birth_date({5, 3, 71});
    user.voice_phone().assign("55-123456");
    user.data_phone().assign("55-654321");
    user.fax_phone().assign("55-000000");
    user.language().assign("English");
    user.set_screen_width(80);
    user.set_screen_length(25);
    user.set_num_calls(42);
    user.set_last_date({20, 12, 26});
    user.set_last_time({21, 15, 0});
    user.set_last_password_change({1, 6, 26});
    user.set_first_login({2, 1, 99});
    user.set_user_flags(0x000A);
}

void TestHost::fixture_config() {
    config = ConfigRecord{};
    config.sysop_name().assign("Sam Sysop");
    config.system_name().assign("Harbour BBS");
    config.location().assign("Bergen, Norway");
    config.phone().assign("+47-55-555555");
    config.text_dir().assign("/pelorand/text");
    config.set_new_user_level(10);
    config.set_inactivity_time(300);
    config.set_max_sysop_pages(3);
    config.set_date_order(0);
    config.set_num_nodes(8);
    config.set_mask_char('*');
}

// Only the first byte carries the wait: keys("ab", 2) plays as 0, 0, 'a', 'b'. An empty text
// queues nothing, and its wait is lost with it.
void TestHost::keys(std::string_view bytes, int empty_polls_before) {
    bool first = true;
    for (char c : bytes) {
        script_.push_back({first ? empty_polls_before : 0, false, uint8_t(c)});
        first = false;
    }
}

void TestHost::local_key(uint16_t code, int empty_polls_before) {
    script_.push_back({empty_polls_before, true, code});
}

// Local keys met on the way are discarded without calling the handler. An empty script ends the
// run at once, without the extra polls peek_key allows. No return follows leave_plugin, so this
// relies on it not coming back.
int TestHost::next_key_byte() {
    while (!script_.empty()) {
        ScriptEvent ev = script_.front();
        script_.pop_front();
        if (!ev.local) return ev.code;
    }
    ended_by_script_ = true;
    leave_plugin();
}

int TestHost::run() {
    // Installs again so that this host is the active one even if another was created since, and so
    // that fields changed after construction are taken up.
    install();
    char name[] = "pelorand";
    char* argv[] = {name, nullptr};
    return run_plugin(1, argv);
}

std::vector<std::string> TestHost::trace_matching(std::string_view prefix, size_t from) const {
    std::vector<std::string> out;
    for (size_t i = from; i < trace.size(); ++i) {
        // A line shorter than the prefix compares unequal, so it is skipped without a length
        // check.
        if (trace[i].compare(0, prefix.size(), prefix) == 0) out.push_back(trace[i]);
    }
    return out;
}

std::string TestHost::row_text(int row) const { return cp437_to_utf8(screen.row_bytes(row)); }

std::string TestHost::attr_runs(int row) const {
    std::string out;
    int col = 1;
    while (col <= LocalScreen::COLS) {
        uint8_t a = screen.cell(col, row).attr;
        int run = 0;
        // The column is tested before the cell is read, so column 81 is never asked for. The run
        // lengths of a row add up to 80.
        while (col <= LocalScreen::COLS && screen.cell(col, row).attr == a) {
            ++run;
            ++col;
        }
        if (!out.empty()) out.push_back(' ');
        out += std::to_string(a) + "*" + std::to_string(run);
    }
    return out;
}

std::string TestHost::text_rows() const {
    std::string out;
    for (int r = 1; r <= LocalScreen::ROWS; ++r) out += row_text(r) + "\n";
    return out;
}

std::string TestHost::dump() const {
    std::string out = text_rows();
    for (int r = 1; r <= LocalScreen::ROWS; ++r) {
        // The row number in front, counted from 1, shows which row differs when two dumps are
        // compared.
        out += std::to_string(r) + ": " + attr_runs(r) + "\n";
    }
    out += "cursor " + std::to_string(screen.cursor_column()) + "," +
           std::to_string(screen.cursor_row()) + " color " + std::to_string(screen.color()) + "\n";
    return out;
}
