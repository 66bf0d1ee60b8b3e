// Bytes on the wire for the reference session (see
// bench/reference_session.h): what the session host sends to an ANSI
// terminal with code page 437, beside what ncurses sends for the same
// screens.  Every screen the host flushes is kept as it went out (its 80 x
// 25 cells, their colours and the cursor); ncurses, on a terminal of its
// own with TERM=ansi, is given each screen whole and one doupdate, and its
// bytes are counted in the file it writes to.
//
// What ncurses is given, cell by cell: the character as the same byte of
// code page 437 the host sends (the host's printable stand-ins for the
// bytes a terminal would obey as controls, so both draw the same glyphs),
// the colours as one of 64 colour pairs (pair 0, the terminal's default,
// is white on black), a bright foreground as A_BOLD and blink as A_BLINK,
// exactly as the host renders them.  The box-drawing characters go as raw
// bytes: on a terminal with code page 437 that is what they are, and it is
// the cheaper way for ncurses.  The ansi terminfo also maps some of them
// to its alternate character set (acsc, switched with \E[11m and \E[10m);
// the second row gives ncurses those ACS characters wherever acsc has the
// glyph, as a program written for any terminal would draw its boxes.
//
// Both are counted from the first key, as bench_wire_bytes counts, with
// the screens before it given to ncurses first so that it starts from what
// the caller's terminal shows; the whole call is counted too.
//
// With --kinds it also says where the bytes of both go from the first key
// (glyphs, colour codes, moves, erases, repeats, the rest); with --frames
// screen by screen too, both streams shown as text.  The host's bytes
// themselves come from a second terminal of the same kind brought in line
// with the same screens, which must send as many bytes as the host did.

// Before curses.h, whose term.h has a macro set_window.
#include "term/terminal.h"

#include <curses.h>
#include <sys/stat.h>
#include <term.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/reference_session.h"
#include "host/records.h"
#include "session/screen_recorder.h"
#include "term/charset_map.h"
#include "term/local_screen.h"

namespace {

constexpr int WIDTH = LocalScreen::COLS;
constexpr int HEIGHT = LocalScreen::ROWS;

struct Frame {
    std::array<ScreenCell, WIDTH * HEIGHT> cells;
    int column0 = 0;
    int row0 = 0;
    size_t host_bytes = 0;  // what the session host sent for it
    std::string host_stream;    // the same bytes
    std::string curses_stream;  // what ncurses sent for it
    bool after_first_key = false;
};

// Every screen the session host sent, as it sent it.
class FrameRecorder final : public ScreenRecorder {
public:
    void record(const LocalScreen& screen, size_t bytes_sent) override {
        Frame& f = frames.emplace_back();
        for (int r = 0; r < HEIGHT; ++r) {
            for (int c = 0; c < WIDTH; ++c) f.cells[size_t(r * WIDTH + c)] = screen.cell0(c, r);
        }
        f.column0 = screen.cursor_column() - 1;
        f.row0 = screen.cursor_row() - 1;
        f.host_bytes = bytes_sent;
        shadow.flush(screen, UF_ANSI, f.host_stream);
        f.after_first_key = typing;
    }
    std::vector<Frame> frames;
    bool typing = false;
    // The host's bytes themselves, for where they go: a terminal of the
    // same kind brought in line with the same screens sends them again.
    Terminal shadow{Charset::Cp437, false};
};

// The PC's colour numbers (blue 1, red 4) as the terminal's (red 1, blue 4).
short ansi_colour(int pc) { return short(((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2)); }

// The pair of a foreground and background: white on black is pair 0.
short pair_of(short fg, short bg) { return short((bg * 8 + fg) ^ 7); }

struct Replayed {
    size_t from_first_key = 0;
    size_t whole = 0;
};

// The screens through ncurses on TERM=ansi, one doupdate each.
class NcursesReplay {
public:
    explicit NcursesReplay(bool use_acs) : use_acs_(use_acs) {
        // The host's screen is 80 x 25; the ansi entry says 24 lines.
        setenv("LINES", "25", 1);
        setenv("COLUMNS", "80", 1);
        out_ = std::tmpfile();
        in_ = std::fopen("/dev/null", "r");
        char term[] = "ansi";
        screen_ = newterm(term, out_, in_);
        if (screen_ == nullptr) return;
        set_term(screen_);
        // Bytes 128 to 255 are characters of the terminal's code page.
        use_legacy_coding(2);
        start_color();
        assume_default_colors(COLOR_WHITE, COLOR_BLACK);
        for (short bg = 0; bg < 8; ++bg) {
            for (short fg = 0; fg < 8; ++fg) {
                if (pair_of(fg, bg) != 0) init_pair(pair_of(fg, bg), fg, bg);
            }
        }
        if (use_acs_) map_acs();
        leaveok(stdscr, FALSE);
        scrollok(stdscr, FALSE);
    }
    ~NcursesReplay() {
        if (screen_ != nullptr) {
            endwin();
            delscreen(screen_);
        }
        if (out_ != nullptr) std::fclose(out_);
        if (in_ != nullptr) std::fclose(in_);
    }
    bool ready() const { return screen_ != nullptr && LINES == HEIGHT && COLS == WIDTH; }

    Replayed replay(std::vector<Frame>& frames) {
        Replayed r;
        size_t before = written();
        for (Frame& f : frames) {
            show(f);
            size_t now = written();
            f.curses_stream = read_back(before, now);
            r.whole += now - before;
            if (f.after_first_key) r.from_first_key += now - before;
            before = now;
        }
        return r;
    }

private:
    void show(const Frame& f) {
        std::array<chtype, WIDTH> row{};
        for (int y = 0; y < HEIGHT; ++y) {
            for (int x = 0; x < WIDTH; ++x) row[size_t(x)] = cell(f.cells[size_t(y * WIDTH + x)]);
            mvwaddchnstr(stdscr, y, 0, row.data(), WIDTH);
        }
        wmove(stdscr, f.row0, f.column0);
        wnoutrefresh(stdscr);
        doupdate();
    }

    chtype cell(ScreenCell c) const {
        uint8_t ch = c.ch;
        if (cp437_is_terminal_control(ch)) ch = cp437_printable_substitute(ch);
        if (ch == 0) ch = ' ';
        chtype glyph = acs_[ch] != 0 ? acs_[ch] : chtype(ch);
        chtype look = COLOR_PAIR(pair_of(ansi_colour(c.attr & 7), ansi_colour((c.attr >> 4) & 7)));
        if ((c.attr & 0x08) != 0) look |= A_BOLD;
        if ((c.attr & 0x80) != 0) look |= A_BLINK;
        return glyph | look;
    }

    // The glyphs the terminal's acsc draws, each as its ACS character.
    void map_acs() {
        char name[] = "acsc";
        const char* acsc = tigetstr(name);
        if (acsc == nullptr || acsc == reinterpret_cast<const char*>(-1)) return;
        for (size_t i = 0; acsc[i] != 0 && acsc[i + 1] != 0; i += 2) {
            auto shown = uint8_t(acsc[i + 1]);
            if (acs_[shown] == 0) acs_[shown] = chtype(uint8_t(acsc[i])) | A_ALTCHARSET;
        }
    }

    std::string read_back(size_t from, size_t to) {
        std::string bytes(to - from, '\0');
        std::fseek(out_, long(from), SEEK_SET);
        if (std::fread(bytes.data(), 1, bytes.size(), out_) != bytes.size()) bytes.clear();
        std::fseek(out_, 0, SEEK_END);
        return bytes;
    }

    size_t written() {
        std::fflush(out_);
        struct stat st {};
        if (fstat(fileno(out_), &st) != 0) return 0;
        return size_t(st.st_size);
    }

    bool use_acs_;
    std::array<chtype, 256> acs_{};
    FILE* out_ = nullptr;
    FILE* in_ = nullptr;
    SCREEN* screen_ = nullptr;
};

// A stream's bytes by the kind of code they belong to.
struct Kinds {
    size_t glyphs = 0;
    size_t colours = 0;  // SGR
    size_t moves = 0;    // CUP, CUU/CUD/CUF/CUB, CR, LF, BS
    size_t erases = 0;   // EL, ED, ECH
    size_t repeats = 0;  // REP
    size_t other = 0;    // autowrap, the ACS switch's sequences counted as SGR

    size_t total() const { return glyphs + colours + moves + erases + repeats + other; }
    void add(const Kinds& k) {
        glyphs += k.glyphs;
        colours += k.colours;
        moves += k.moves;
        erases += k.erases;
        repeats += k.repeats;
        other += k.other;
    }
};

Kinds classify(const std::string& s) {
    Kinds k;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            size_t j = s.find_first_not_of("0123456789;?", i + 2);
            if (j == std::string::npos) j = s.size() - 1;
            size_t n = j + 1 - i;
            switch (s[j]) {
                case 'm': k.colours += n; break;
                case 'H': case 'A': case 'B': case 'C': case 'D': case 'G': case 'd': k.moves += n; break;
                case 'K': case 'J': case 'X': k.erases += n; break;
                case 'b': k.repeats += n; break;
                default: k.other += n; break;
            }
            i = j + 1;
        } else {
            if (c == '\r' || c == '\n' || c == '\b') {
                ++k.moves;
            } else if (uint8_t(c) < 0x20) {
                ++k.other;
            } else {
                ++k.glyphs;
            }
            ++i;
        }
    }
    return k;
}

void print_kinds(const char* name, const Kinds& k) {
    std::printf("  %-28s %7zu %7zu %7zu %7zu %7zu %7zu %7zu\n", name, k.glyphs, k.colours, k.moves, k.erases,
                k.repeats, k.other, k.total());
}

// The bytes as text, escapes and controls shown.
std::string visible(const std::string& s) {
    std::string out;
    for (char c : s) {
        auto b = uint8_t(c);
        if (b == 0x1b) out += "\\e";
        else if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\b') out += "\\b";
        else if (b < 0x20 || b >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Where the bytes of both go, from the first key; with `frames`, screen by
// screen with both streams.
void print_where_bytes_go(const std::vector<Frame>& frames, bool each_frame) {
    std::printf("\n  %-28s %7s %7s %7s %7s %7s %7s %7s\n", "from the first key, by kind", "glyphs", "SGR",
                "moves", "erases", "REP", "other", "all");
    Kinds host, curses;
    size_t n = 0;
    for (const Frame& f : frames) {
        ++n;
        if (!f.after_first_key) continue;
        Kinds h = classify(f.host_stream), c = classify(f.curses_stream);
        host.add(h);
        curses.add(c);
        if (!each_frame) continue;
        std::printf("  screen %zu\n", n);
        print_kinds("Pelorand", h);
        print_kinds("ncurses", c);
        std::printf("    %s\n    %s\n", visible(f.host_stream).c_str(), visible(f.curses_stream).c_str());
    }
    print_kinds("Pelorand", host);
    print_kinds("ncurses, boxes as raw bytes", curses);
}

}  // namespace

int main(int argc, char** argv) {
    // --kinds: where the bytes go; --frames: that, screen by screen.
    std::string option = argc > 1 ? argv[1] : "";
    bool each_frame = option == "--frames";
    bool kinds = each_frame || option == "--kinds";
    char pattern[] = "/tmp/pelorand-bench-XXXXXX";
    char* root = ::mkdtemp(pattern);
    if (root == nullptr) return 1;
    const CallerTerminal ansi{"ANSI, code page 437", Charset::Cp437, UF_ANSI | UF_CLEAR_SCREEN};
    FrameRecorder recorder;
    ReferenceRun run = run_reference_session(ansi, std::string(root) + "/system", &recorder,
                                             [&] { recorder.typing = true; });
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);

    size_t host_from_key = 0;
    size_t host_whole = 0;
    for (const Frame& f : recorder.frames) {
        host_whole += f.host_bytes;
        if (f.after_first_key) host_from_key += f.host_bytes;
    }
    size_t frames_from_key = 0;
    for (const Frame& f : recorder.frames) frames_from_key += f.after_first_key ? 1 : 0;

    std::printf("Bytes on the wire, reference session, %s: the session host beside ncurses "
                "(TERM=ansi, one doupdate per screen)\n",
                ansi.name);
    std::printf("  %zu screens sent from the first key, %zu in the whole call\n", frames_from_key,
                recorder.frames.size());
    std::printf("  %-34s %15s %15s\n", "", "from first key", "whole call");
    std::printf("  %-34s %15zu %15zu\n", "Pelorand", host_from_key, host_whole);
    bool ok = run.as_scripted && host_from_key == run.bytes;
    bool sent_again = true;
    for (const Frame& f : recorder.frames) sent_again = sent_again && f.host_stream.size() == f.host_bytes;
    for (bool acs : {false, true}) {
        NcursesReplay curses(acs);
        if (!curses.ready()) {
            std::printf("  ncurses could not start on TERM=ansi at 80 x 25\n");
            return 1;
        }
        Replayed r = curses.replay(recorder.frames);
        std::printf("  %-34s %15zu %15zu   Pelorand sends %.2f (%.2f) of it\n",
                    acs ? "ncurses, boxes as ACS characters" : "ncurses, boxes as raw bytes",
                    r.from_first_key, r.whole,
                    double(host_from_key) / double(r.from_first_key),
                    double(host_whole) / double(r.whole));
    }
    if (!ok) std::printf("  (THE SESSION DID NOT GO AS SCRIPTED)\n");
    if (kinds && !sent_again) {
        std::printf("  (the host's bytes could not be sent again)\n");
        return 1;
    }
    if (kinds) {
        NcursesReplay curses(false);
        curses.replay(recorder.frames);
        print_where_bytes_go(recorder.frames, each_frame);
    }
    return ok ? 0 : 1;
}
