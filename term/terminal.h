// What the caller's terminal receives: the local screen, encoded for the
// caller's emulation and character set, as the difference from what the
// terminal already shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "term/charset_map.h"
#include "term/local_screen.h"

enum class Emulation : uint8_t { Tty, Ansi, Avatar, AvatarPlus };

// Avatar/plus before Avatar before ANSI; TTY when none of the bits is set.
Emulation emulation_for_flags(uint32_t user_flags);

class Terminal {
public:
    // A console always gets ANSI in its own character set, whatever the
    // flags say.
    Terminal(Charset charset, bool console);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // The bytes that host_print and host_putc printed, in order; a TTY
    // caller gets them as a plain stream.
    void printed(const char* bytes, size_t count);

    // A flush point: appends to `out` what brings the terminal in line with
    // `screen` for the flags as they are now.  Repaints fully after a
    // change of emulation or character set and after invalidate(); appends
    // nothing when nothing changed.
    void flush(const LocalScreen& screen, uint32_t user_flags, std::string& out);

    // The next flush repaints everything (a new connection).
    void invalidate();

    // Tells the caller one line (code page 437) over what the terminal
    // shows now, instead of the local screen: the form's last row inside
    // the window on a screen emulation, or a line of its own on a plain
    // terminal and on one never painted.  What was printed since the last
    // flush is kept for the next flush: a plain terminal gets it once the
    // flush is no longer held back.  True when `shown` is the screen the
    // terminal shows afterwards (a screen emulation).
    bool notice(std::string_view line, uint32_t user_flags, std::string& out, LocalScreen& shown);

    // The caller's window in columns and rows; 0 for a size not reported,
    // which is taken as 80 x 25.  The form sits at the window's top left
    // and is clipped to a smaller one.  A change repaints at the next flush.
    void set_window(int cols, int rows);
    int window_cols() const;
    int window_rows() const;

    Charset charset() const { return charset_; }
    // Another character set from the next flush on, which repaints (the
    // caller's own choice); a console keeps its own.
    void set_charset(Charset charset) {
        if (console_ || charset == charset_) return;
        charset_ = charset;
        invalidate();
    }
    bool console() const { return console_; }

private:
    struct State;
    struct Wire;
    Wire wire_for(uint32_t user_flags) const;
    void encode(const Wire& wire, uint32_t user_flags, const LocalScreen& screen, bool repaint,
                std::string& out);

    Charset charset_;
    bool console_;
    std::unique_ptr<State> state_;
};
