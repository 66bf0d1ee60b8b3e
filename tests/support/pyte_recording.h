// Terminal output checked by pyte, an emulator that is not ours: frames of
// bytes recorded with what the screen should show after each, decoded at
// the end in one run of tests/support/pyte_screen.py.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "term/local_screen.h"
#include "term/terminal.h"

class PyteRecording {
public:
    // A fresh screen of the window's size; in code page 437 the bytes are
    // shown as a BBS terminal shows them, a glyph for every byte but the
    // controls.
    void new_screen(int cols, int rows, Charset charset);
    // One flush's bytes and the screen they should bring the window in line
    // with (for the caller's flags); `where` names the frame in a failure.
    void frame(const std::string& bytes, const LocalScreen& screen, uint32_t user_flags, std::string where);
    // Runs pyte over everything recorded: empty, or where the first frame
    // that differs is and how.
    std::string check() const;
    size_t frames() const { return expected_.size(); }

private:
    std::string recording_;
    int cols_ = LocalScreen::COLS;
    int rows_ = LocalScreen::ROWS;
    Charset charset_ = Charset::Utf8;
    std::vector<std::string> expected_;
    std::vector<std::string> where_;
};
