// The sysop's own terminal as a caller's line: raw mode on the alternate
// screen, restored on every way out (a normal end, SIGTERM, SIGHUP, a crash
// of the plug-in's code), its size, and the character set of its locale.
#pragma once

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>

#include "lines/base/raw_mode.h"
#include "session/session_host.h"
#include "term/terminal.h"

// UTF-8 when the locale's codeset is UTF-8, code page 437 otherwise.
Charset charset_from_locale();

// The size of the terminal on `fd`, or nothing when it is none.
std::optional<WindowSize> terminal_size(int fd);

class Console final : public Line {
public:
    // Takes over the terminal on fds 0 and 1: raw mode, the alternate
    // screen, the signal handlers that give it back.  Throws
    // std::runtime_error when it cannot.
    Console();
    ~Console() override;  // gives the terminal back
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void send(std::string_view bytes) override;
    bool read_available(std::string& into) override;
    void wait(std::chrono::nanoseconds timeout, std::span<const int> others) override;
    // The terminal's size, read at the start and again after each SIGWINCH.
    WindowSize window() override;

    // Bytes sent so far (taking the screen over included): where the
    // caller's stream stands at a flush.
    uint64_t data_bytes_sent() const { return data_bytes_sent_; }

    // Gives the terminal back now (also done by the destructor).
    void restore();

    // The signal that asked the run to stop (SIGTERM, SIGHUP, SIGINT,
    // SIGQUIT), 0 while none did.  A second one gives the terminal back and
    // ends the process at once, for a plug-in that no longer polls.
    static int stop_signal();
    // Called when the process ends at once (a crash, a second stop signal),
    // after the terminal is given back: async-signal-safe work only.
    static void set_last_words(void (*last_words)());

private:
    bool gone_ = false;
    bool restored_ = false;
    bool known_empty_ = false;  // the last wait timed out with nothing to read
    std::optional<RawMode> raw_;  // the terminal's mode, given back on every way out
    WindowSize window_;
    uint64_t data_bytes_sent_ = 0;
};
