// Bytes on the wire for a reference session of the profile editor: the
// terminal encoders against a baseline that sends every output call as it
// comes.  The real plug-in runs over a host of keys scripted here; every
// output call goes to the local screen and the baseline, every flush point
// (empty poll, wait, delay, the end) to the encoders.  Counting starts at
// the first key read, so the start-up's calibration and first paint do not
// count; the first paint is measured on its own, as a fresh terminal gets
// the screen at the first key.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "session/display_file.h"
#include "term/local_screen.h"
#include "bench/naive_encoder.h"
#include "term/terminal.h"
#include "host/host_services.h"
#include "editor/plugin_run.h"
#include "host/plugin_entry.h"
#include "host/records.h"

namespace {

// Empty polls between two keys: about 0.2 s of typing at 12.5 us a poll.
constexpr long POLLS_BETWEEN_KEYS = 16000;
// A lone ESC is known after 5000 empty polls.
constexpr long POLLS_AFTER_ESC = 6000;

struct Encoded {
    const char* name;
    Terminal terminal;
    uint32_t extra_flags;
    Charset charset;
    std::string out;
    size_t counted_from = 0;
    size_t first_paint = 0;  // the form over the art painted afresh
    Encoded(const char* n, Charset c, uint32_t extra)
        : name(n), terminal(c, false), extra_flags(extra), charset(c) {}
};

struct Bench {
    LocalScreen screen;
    UserRecord user;
    ConfigRecord config;
    LimitsEntry limits[1];
    std::string sys_dir;
    std::string art;
    std::deque<std::pair<long, uint8_t>> keys;  // empty polls before, byte
    bool started = false;
    long polls_past_end = 0;
    long clock_calls = 0;
    std::vector<Encoded*> encoders;
    NaiveEncoder naive_cp437{Charset::Cp437};
    NaiveEncoder naive_utf8{Charset::Utf8};
    size_t naive_cp437_from = 0, naive_utf8_from = 0;

    void printed(const char* bytes, size_t n) {
        screen.write(bytes, n);
        for (Encoded* e : encoders) e->terminal.printed(bytes, n);
        naive_cp437.print(bytes, n);
        naive_utf8.print(bytes, n);
    }
    void flush() {
        for (Encoded* e : encoders) e->terminal.flush(screen, user.user_flags() | e->extra_flags, e->out);
    }
    void start_counting() {
        started = true;
        for (Encoded* e : encoders) {
            e->counted_from = e->out.size();
            Terminal fresh(e->charset, false);
            std::string paint;
            fresh.flush(screen, user.user_flags() | e->extra_flags, paint);
            e->first_paint = paint.size();
        }
        naive_cp437_from = naive_cp437.out().size();
        naive_utf8_from = naive_utf8.out().size();
    }
};

Bench* g = nullptr;

void print(const char* format, va_list values) {
    char text[4096];
    int n = std::vsnprintf(text, sizeof text, format, values);
    if (n > 0) g->printed(text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1);
}
void putc(int c) {
    char b = char(c);
    g->printed(&b, 1);
}
void gotoxy(int column, int row) {
    g->screen.gotoxy(column, row);
    g->naive_cp437.gotoxy(column, row);
    g->naive_utf8.gotoxy(column, row);
}
void set_color(uint8_t attr) {
    g->screen.set_color(attr);
    g->naive_cp437.set_color(attr);
    g->naive_utf8.set_color(attr);
}
void clear_eol() {
    g->screen.clear_eol();
    g->naive_cp437.clear_eol();
    g->naive_utf8.clear_eol();
}
int peek_key() {
    if (!g->keys.empty()) {
        auto& next = g->keys.front();
        if (next.first > 0) {
            --next.first;
            g->flush();
            return 0;
        }
        uint8_t key = next.second;
        g->keys.pop_front();
        if (!g->started) g->start_counting();
        return key;
    }
    g->flush();
    if (++g->polls_past_end > 400000) leave_plugin();  // the script went wrong
    return 0;
}
void wait_key() {
    g->flush();
    if (!g->keys.empty()) {
        g->keys.pop_front();
        if (!g->started) g->start_counting();
    }
}
void delay(uint32_t) { g->flush(); }
void log(int, const char*, va_list) {}
uint16_t time_left() { return 55; }
void menu_function(int function, const char*) {
    if (function == 5) show_display_bytes(g->art, DisplayOptions{});
}
void install_handler(int, HostKeyHandler) {}
void adjust_step(int) {}
void text_function(const char*, const char*) {}
void on_off(int) {}
void nothing() {}
void get_cursor(int* c0, int* r0) {
    *c0 = g->screen.cursor_column() - 1;
    *r0 = g->screen.cursor_row() - 1;
}
void set_cursor(int c0, int r0) { g->screen.set_cursor0(c0, r0); }
uint8_t read_char() { return g->screen.under_cursor().ch; }
uint8_t read_attr() { return g->screen.under_cursor().attr; }
// A second of this clock is 20000 calls: the calibration counts far past
// the top of its table, as it does at memory speed.
std::time_t clock() { return 1'000'000'000 + std::time_t(g->clock_calls++ / 20000); }

void install(Bench& b) {
    HostCallTable& t = host_call_table;
    t = HostCallTable{};
    t.set(HS_PRINT, &print);
    t.set(HS_PUTC, &putc);
    t.set(HS_GOTOXY, &gotoxy);
    t.set(HS_SET_COLOR, &set_color);
    t.set(HS_CLEAR_EOL, &clear_eol);
    t.set(HS_PEEK_KEY, &peek_key);
    t.set(HS_WAIT_KEY, &wait_key);
    t.set(HS_LOG, &log);
    t.set(HS_TIME_LEFT, &time_left);
    t.set(HS_TIME_ONLINE, &time_left);
    t.set(HS_DELAY, &delay);
    t.set(HS_MENU_FUNCTION, &menu_function);
    t.set(HS_INSTALL_HANDLER, &install_handler);
    t.set(HS_REMOVE_HANDLER, &install_handler);
    t.set(HS_ADJUST_STEP, &adjust_step);
    t.set(HS_TEXT_FUNCTION, &text_function);
    t.set(HS_SWITCH_A, &on_off);
    t.set(HS_SWITCH_B, &on_off);
    t.set(HS_BEFORE_EXIT, &nothing);
    t.set(HS_SCREEN_GET_CURSOR, &get_cursor);
    t.set(HS_SCREEN_SET_CURSOR, &set_cursor);
    t.set(HS_SCREEN_READ_CHAR, &read_char);
    t.set(HS_SCREEN_READ_ATTR, &read_attr);
    t.set(HS_CLOCK, &clock);
    HostDataBlock& d = host_data_block;
    d.current_user = &b.user;
    d.limits_table = b.limits;
    d.limits_count = 1;
    d.num_users = 12;
    d.node_number = 1;
    d.current_menu = "MAIN";
    d.first_name = "Anna";
    d.previous_user = "Bert Brandt";
    d.start_dir = "/pelorand";
    d.sys_dir = b.sys_dir.c_str();
    d.config = &b.config;
    d.host_version = 0x210;
    d.baud = 38400;
}

void fill_records(Bench& b) {
    UserRecord& u = b.user;
    u.set_record_number(7);
    u.name().assign("Anna Andersen");
    u.handle().assign("Annie");
    u.password().assign("secret");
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
    u.set_user_flags(UF_ANSI | UF_CLEAR_SCREEN);
    ConfigRecord& c = b.config;
    c.sysop_name().assign("Sam Sysop");
    c.system_name().assign("Harbour BBS");
    c.location().assign("Bergen, Norway");
    c.set_mask_char('*');
    c.set_num_nodes(8);
    b.limits[0].set_level(10);
}

// Keys as a readable script: {down} {up} {home} {end} {enter} {esc} {bs}.
void script(Bench& b, const std::string& text) {
    size_t i = 0;
    long wait = POLLS_BETWEEN_KEYS;
    auto push = [&](const std::string& bytes) {
        for (size_t k = 0; k < bytes.size(); ++k) {
            b.keys.emplace_back(k == 0 ? wait : 0, uint8_t(bytes[k]));
        }
        wait = POLLS_BETWEEN_KEYS;
    };
    while (i < text.size()) {
        if (text[i] != '{') {
            push(std::string(1, text[i++]));
            continue;
        }
        size_t end = text.find('}', i);
        std::string name = text.substr(i + 1, end - i - 1);
        i = end + 1;
        if (name == "down") push("\x1b[B");
        else if (name == "up") push("\x1b[A");
        else if (name == "home") push("\x1b[H");
        else if (name == "end") push("\x1b[K");
        else if (name == "enter") push("\r");
        else if (name == "bs") push("\b");
        else if (name == "esc") {
            push("\x1b");
            wait = POLLS_AFTER_ESC > POLLS_BETWEEN_KEYS ? POLLS_AFTER_ESC : POLLS_BETWEEN_KEYS;
        }
    }
}

std::string repeat(const std::string& key, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += key;
    return out;
}

std::string read_art() {
    std::ifstream in(PELORAND_SOURCE_DIR "/art/PELORAND.ANS", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main() {
    Bench b;
    g = &b;
    char pattern[] = "/tmp/pelorand-bench-XXXXXX";
    if (char* dir = ::mkdtemp(pattern)) b.sys_dir = dir;
    b.art = read_art();
    fill_records(b);
    install(b);

    Encoded ansi_cp437{"ANSI, code page 437", Charset::Cp437, 0};
    Encoded ansi_utf8{"ANSI, UTF-8", Charset::Utf8, 0};
    Encoded avatar{"AVATAR, code page 437", Charset::Cp437, UF_AVATAR};
    Encoded avatar_plus{"AVATAR/plus, code page 437", Charset::Cp437, UF_AVATAR_PLUS};
    b.encoders = {&ansi_cp437, &ansi_utf8, &avatar, &avatar_plus};

    // The reference session: City typed anew; Pause, Clear Screen and Hot
    // Keys flipped; the info page and the short help opened and closed;
    // the first address line edited; the password changed; Esc.
    script(b, "{down}{enter}" + repeat("{bs}", 6) + "Oslo{enter}");
    script(b, "{end}{down}{down}{enter}{down}{enter}{down}{enter}");
    script(b, "I{esc}?{enter}");
    script(b, "{end}{enter}{enter}" + repeat("{bs}", 13) + "Nils{enter}{esc}");
    script(b, "{home}" + repeat("{down}", 8) + "{enter}secret{enter}Fl1ght{enter}Fl1ght{enter}{enter}");
    script(b, "{esc}");

    int result = run_plugin(0, nullptr);
    b.flush();

    bool ok = result == 0 && b.keys.empty() && b.polls_past_end < 400000 &&
              b.user.city().view() == "Oslo" && b.user.address1().view() == "Nils" &&
              b.user.password().view() == "Fl1ght" &&
              b.user.user_flags() == (UF_ANSI | UF_MORE_PROMPT | UF_HOT_KEYS);
    std::printf("Bytes on the wire, reference session, from the first key read%s\n",
                ok ? "" : " (THE SESSION DID NOT GO AS SCRIPTED)");
    size_t base_cp437 = b.naive_cp437.out().size() - b.naive_cp437_from;
    size_t base_utf8 = b.naive_utf8.out().size() - b.naive_utf8_from;
    std::printf("  %-34s %9zu\n", "baseline ANSI, code page 437", base_cp437);
    std::printf("  %-34s %9zu\n", "baseline ANSI, UTF-8", base_utf8);
    for (Encoded* e : b.encoders) {
        size_t n = e->out.size() - e->counted_from;
        size_t base = e == &ansi_utf8 ? base_utf8 : base_cp437;
        std::printf("  %-34s %9zu  %5.1f%% of the baseline\n", e->name, n, 100.0 * double(n) / double(base));
    }
    std::printf("The form over the art painted afresh (the screen at the first key)\n");
    for (Encoded* e : b.encoders) std::printf("  %-34s %9zu\n", e->name, e->first_paint);
    std::error_code ignored;
    std::filesystem::remove_all(b.sys_dir, ignored);
    return ok ? 0 : 1;
}
