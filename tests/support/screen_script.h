// Random scripts of the host's output calls, for the tests that check the
// terminal encoders against an emulator: printed bytes (all 256, form feeds
// and line feeds among them), positions in and far outside the screen,
// every attribute, clear to end of line, runs up to column 80 and the
// bottom-right cell, and flush points.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "term/local_screen.h"

class Terminal;

struct ScreenStep {
    enum Kind { Print, Goto, Color, ClearEol, Flush } kind = Print;
    std::string bytes;  // Print
    int a = 0;          // Goto: column, Color: attribute
    int b = 0;          // Goto: row
};

std::vector<ScreenStep> random_screen_script(uint32_t seed, int steps);

// Applies an output step to the screen and tells the terminal what was
// printed; a Flush step does nothing here.
void apply_step(const ScreenStep& step, LocalScreen& screen, Terminal* terminal);

// One line for a failure message.
std::string describe(const ScreenStep& step);
