// The form over the shipped art as callers' terminals show it: a whole
// editor session (a field edited, the info page, the short help, the
// address box, the password box) sent at every flush point through every
// emulation and character set into windows of the usual sizes, each flush
// decoded and compared with the local screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "host/records.h"
#include "call/session_values.h"
#include "term/charset_map.h"
#include "term/terminal.h"
#include "tests/editor/editor_session.h"
#include "tests/support/pyte_recording.h"
#include "tests/support/screen_compare.h"
#include "tests/support/temp_dir.h"
#include "term/terminal_decoder.h"

namespace {

// One caller's terminal: the host's encoder for it and the terminals of
// our own that decode it, wrapping at once and deferring the wrap, each
// erasing in the current colour and in black.
struct Caller {
    std::string name;
    TerminalKind kind;
    WindowSize window;
    Terminal terminal;
    std::vector<TerminalDecoder> in_colour;
    std::vector<TerminalDecoder> in_black;
    std::unique_ptr<PyteRecording> pyte;  // ANSI: pyte decodes it too
    std::string first_failure;

    Caller(const TerminalKind& k, WindowSize w)
        : name(std::string(k.name) + " " + std::to_string(w.cols) + "x" + std::to_string(w.rows)),
          kind(k),
          window(w),
          terminal(k.charset, false) {
        terminal.set_window(w.cols, w.rows);
        bool utf8 = k.charset == Charset::Utf8;
        for (DecoderWrap wrap : {DecoderWrap::Immediate, DecoderWrap::Deferred}) {
            in_colour.emplace_back(utf8, DecoderMode{w.cols, w.rows, wrap, DecoderErase::InColour});
            in_black.emplace_back(utf8, DecoderMode{w.cols, w.rows, wrap, DecoderErase::InBlack});
        }
    }

    void flush(const LocalScreen& screen, int flush_number) {
        std::string bytes;
        terminal.flush(screen, kind.flags, bytes);
        if (bytes.empty() || !first_failure.empty()) return;
        if (pyte != nullptr) pyte->frame(bytes, screen, kind.flags, name + ", flush " + std::to_string(flush_number));
        for (size_t i = 0; i < in_colour.size(); ++i) {
            in_colour[i].scrolls = 0;
            in_colour[i].feed(bytes);
            in_black[i].feed(bytes);
            std::string diff = compare_window(in_colour[i], screen, kind.charset, kind.flags);
            if (diff.empty()) diff = compare_erase_modes(in_colour[i], in_black[i]);
            if (!diff.empty()) {
                first_failure = name + ", " + describe(in_colour[i].mode()) + ", flush " +
                                std::to_string(flush_number) + ": " + diff + "\n" + in_colour[i].dump();
                return;
            }
        }
    }
};

// The session: every screen the editor draws over the art, with empty
// polls between the keys so that each shows.
void script_session(EditorSession& session) {
    const char* const steps[] = {
        "{down}", "{enter}", "{bs}{bs}{bs}{bs}{bs}{bs}", "Oslo", "{enter}",  // City
        "I", "{esc}",                                                          // the info page
        "?", "{enter}",                                                        // the short help
        "{end}", "{enter}", "{enter}", "{bs}{bs}{bs}", "Nils", "{enter}", "{esc}",  // the address box
        "{home}{down}{down}{down}{down}{down}{down}{down}{down}", "{enter}",    // the password box
        "secret{enter}", "Fl1ght{enter}", "Fl1ght{enter}", "{enter}",
        "{esc}",
    };
    for (const char* step : steps) session.keys(step, 40);
}

std::string shipped_text_dir(const TempDir& dir) {
    std::string text = dir / "text";
    ::mkdir(text.c_str(), 0755);
    write_file(text + "/PELORAND.ANS", read_file(std::string(PELORAND_SOURCE_DIR) + "/art/PELORAND.ANS"));
    return text;
}

}  // namespace

TEST(ArtWindows, EveryTerminalShowsTheLocalScreenInEveryWindow) {
    TempDir dir;
    std::string text = shipped_text_dir(dir);
    std::vector<std::unique_ptr<Caller>> callers;
    for (const TerminalKind& kind : kTerminalKinds) {
        for (const WindowSize& w : kCallerWindows) {
            callers.push_back(std::make_unique<Caller>(kind, w));
            if (emulation_for_flags(kind.flags) == Emulation::Ansi) {
                // pyte's screens are checked in one run at the end, so each
                // ANSI caller gets a recording of its own.
                callers.back()->pyte = std::make_unique<PyteRecording>();
                callers.back()->pyte->new_screen(w.cols, w.rows, kind.charset);
            }
        }
    }
    EditorSession session;
    session.host.on_menu = [text](int function, const std::string& name) {
        show_menu_display_file(text, function, name, true);
    };
    script_session(session);
    int flushes = 0;
    bool question_marks = false;
    session.host.on_flush_point = [&] {
        ++flushes;
        for (auto& caller : callers) caller->flush(session.host.screen, flushes);
        // IBM graphics off: every glyph of the form has a look-alike.
        for (int r = 0; r < LocalScreen::ROWS && !question_marks; ++r) {
            for (int c = 0; c < LocalScreen::COLS; ++c) {
                uint8_t ch = session.host.screen.cell0(c, r).ch;
                if (ch != '?' && ascii7_for_cp437(ch) == '?') {
                    ADD_FAILURE() << "byte " << int(ch) << " at " << c + 1 << "," << r + 1
                                  << " shows as ? in 7-bit, flush " << flushes << "\n"
                                  << session.host.text_rows();
                    question_marks = true;
                    break;
                }
            }
        }
    };
    session.run();
    session.host.on_flush_point();
    EXPECT_TRUE(session.host.script_done());
    EXPECT_EQ(session.host.user.city().view(), "Oslo");
    for (auto& caller : callers) {
        EXPECT_EQ(caller->first_failure, "");
        if (caller->pyte != nullptr) {
            EXPECT_EQ(caller->pyte->check(), "") << caller->name;
        }
    }
    EXPECT_GT(flushes, 0);
}
