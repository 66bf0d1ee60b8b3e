// A terminal in raw mode for as long as the guard holds it: the terminal's
// mode saved, raw mode set (bytes as they come, no echo, no signals from
// keys, a read that returns what is there at once), and the saved mode
// put back on every way out: the guard going, restore(), a crash of the
// process, and a signal handler of the guard's owner (give_back()).
// One terminal is held at a time.
#pragma once

#include <string_view>

class RawMode {
public:
    // Saves the mode of the terminal on `fd` and puts it into raw mode,
    // with handlers for the crash signals that give it back before the
    // process ends as the fault would have.  `leave` (static storage) goes
    // to `out` before the mode goes back, whichever way.  Throws
    // std::runtime_error with the reason when the mode cannot be read or
    // set; nothing is held then.
    RawMode(int fd, int out, std::string_view leave);
    ~RawMode();  // restore()
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

    // Gives the terminal back now, once, and removes the crash handlers.
    void restore();

    // Gives back the terminal held now, from a signal handler:
    // async-signal-safe (write and tcsetattr only); nothing once given
    // back.
    static void give_back();
    // Called after the terminal is given back when the process ends at
    // once (a crash, or whatever the owner's handler decides):
    // async-signal-safe work only.
    static void set_last_words(void (*last_words)());
    // Runs the last words, once.
    static void say_last_words();

private:
    bool restored_ = false;
};
