/*
 * Makes random lists of output steps from a seed, plays them one at a time on a local screen and
 * puts them into words for failure messages. The steps are plain data, so a test can apply the
 * same script to several screens or terminals. apply_step() does not flush: at a Flush step the
 * caller has to flush the terminal and compare.
 */
#include "tests/support/screen_script.h"

#include <random>

#include "term/terminal.h"

std::vector<ScreenStep> random_screen_script(uint32_t seed, int steps) {
    std::mt19937 rng(seed);
    // Each pick advances the one generator, so adding, removing or reordering a pick changes
    // everything after it for the same seed.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<ScreenStep> script;
    for (int i = 0; i < steps; ++i) {
        ScreenStep step;
        // Out of 100: 35 print, 20 move the cursor, 20 set a colour, 8 clear to end of line and 17
        // flush.
        int what = pick(0, 99);
        if (what < 35) {
            step.kind = ScreenStep::Print;
            int n = pick(1, 12);
            int flavour = pick(0, 9);
            for (int k = 0; k < n; ++k) {
                int byte;
                if (flavour < 4) {
                    byte = pick(0, 255);  // anything, controls included
                } else if (flavour < 7) {
                    byte = pick(32, 126);
                } else if (flavour < 9) {
                    byte = pick(0, 3) == 0 ? ' ' : pick(0xB0, 0xDF);  // boxes and blanks
                } else {
                    // Index 0 to 4 covers the five controls and stops short of the string's
                    // closing zero.
                    byte = "\r\n\b\a\f"[pick(0, 4)];
                }
                step.bytes.push_back(char(byte));
            }
            // One print in 16 also gets a run of a single byte, up to 90 long and so able to pass
            // the end of an 80-column row.
            if (pick(0, 15) == 0) step.bytes.append(size_t(pick(10, 90)), char(pick(0, 255)));
            if (pick(0, 40) == 0) step.bytes.push_back('\f');
        } else if (what < 55) {
            step.kind = ScreenStep::Goto;
            if (pick(0, 5) == 0) {
                step.a = pick(-300, 300);
                step.b = pick(-300, 300);
            } else if (pick(0, 4) == 0) {
                // The ranges go one past the screen, to column 81 and row 26.
                step.a = pick(76, 81);  // near the right edge and the corner
                step.b = pick(23, 26);
            } else {
                step.a = pick(1, 80);
                step.b = pick(1, 25);
            }
        } else if (what < 75) {
            step.kind = ScreenStep::Color;
            // One time in four the background is fixed at 1, giving 0x10 to 0x1F; otherwise any
            // attribute may come.
            step.a = pick(0, 3) == 0 ? pick(0, 15) | 0x10 : pick(0, 255);
        } else if (what < 83) {
            step.kind = ScreenStep::ClearEol;
        } else {
            step.kind = ScreenStep::Flush;
        }
        script.push_back(std::move(step));
    }
    // The closing flush makes the script steps + 1 long and lets the last output be checked too.
    script.push_back(ScreenStep{ScreenStep::Flush});
    return script;
}

void apply_step(const ScreenStep& step, LocalScreen& screen, Terminal* terminal) {
    switch (step.kind) {
        case ScreenStep::Print:
            screen.write(step.bytes.data(), step.bytes.size());
            // The terminal hears of printed bytes only, after the screen has taken them; moves,
            // colours and clears reach the screen alone. A null terminal leaves just the screen
            // updated.
            if (terminal != nullptr) terminal->printed(step.bytes.data(), step.bytes.size());
            return;
        case ScreenStep::Goto:
            screen.gotoxy(step.a, step.b);
            return;
        case ScreenStep::Color:
            screen.set_color(uint8_t(step.a));
            return;
        case ScreenStep::ClearEol:
            screen.clear_eol();
            return;
        case ScreenStep::Flush:
            return;
    }
}

std::string describe(const ScreenStep& step) {
    switch (step.kind) {
        case ScreenStep::Print: {
            std::string text = "print";
            // Without the cast a byte such as 0xB0 could print as -80 instead of 176 where char is
            // signed.
            for (char c : step.bytes) text += " " + std::to_string(uint8_t(c));
            return text;
        }
        case ScreenStep::Goto:
            return "gotoxy " + std::to_string(step.a) + "," + std::to_string(step.b);
        case ScreenStep::Color:
            return "color " + std::to_string(step.a);
        case ScreenStep::ClearEol:
            return "clear_eol";
        case ScreenStep::Flush:
            return "flush";
    }
    return "?";
}
