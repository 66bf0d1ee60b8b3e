// A system of the test's own and whole calls over a scripted line, with
// the options the console and the telnet line give the call.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "call/call.h"
#include "tests/session/scripted_line.h"
#include "tests/support/system_dir.h"

// The options of the two lines (as lines/console with app/cmd_local.cpp
// and lines/telnet give them), both over a plain terminal so that the
// dialogue is the text itself.  The window is the line's: a scripted line
// made with TELNET_WINDOW reports what the telnet caller's NAWS would.
inline constexpr WindowSize CONSOLE_WINDOW{80, 25};
inline constexpr WindowSize TELNET_WINDOW{100, 30};

inline CallOptions console_options(std::string user = "") {
    CallOptions options;
    options.peer = "console";
    options.preset_name = std::move(user);
    options.menu = false;
    options.ansi = false;
    return options;
}

inline CallOptions telnet_options() {
    CallOptions options;
    options.peer = "127.0.0.1";
    options.ansi = false;
    options.terminal_type = [] { return std::string("XTERM-TEST"); };
    options.baud = 38400;
    return options;
}

// A system directory with the user Anna Berg (password "Tulpe7", city
// Bonn), made for one test and gone with it; `set` opens it again.
struct TestSystem : SystemDir {
    StepClock clock;
    Terminal terminal{Charset::Utf8, false};

    TestSystem() {
        create();
        // Cheap hashes: the tests check many passwords.
        set("argon2_memory_kib", "8");
        set("argon2_ops", "1");
        UserRecord anna;
        anna.name().assign("Anna Berg");
        anna.city().assign("Bonn");
        system->store->add(anna, "Tulpe7", 0);
        log_lines();  // the system's making is no call's
    }

    // A call over the line; the line's clock is the host's.
    CallResult call(ScriptedLine& line, CallOptions options, bool real_clock = false) {
        if (!real_clock) options.clock = &clock;
        return run_call(*system, line, terminal, options);
    }

    // The log's lines since the last look, without the date and time.
    std::vector<std::string> log_lines() {
        std::istringstream in(read_file(sys + "/pelorand.log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (line.size() > 20) lines.push_back(line.substr(20));
        }
        std::vector<std::string> fresh(lines.begin() + long(std::min(log_seen_, lines.size())),
                                       lines.end());
        log_seen_ = lines.size();
        return fresh;
    }

private:
    size_t log_seen_ = 0;
};

// The lines, one a line, for a failure message.
inline std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += "  " + l + "\n";
    return out;
}

// The lines as one text, to look for a part anywhere in them.
inline std::string all_of(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// How often the part is in the text.
inline size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
}
