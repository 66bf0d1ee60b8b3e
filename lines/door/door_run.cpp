#include "lines/door/door_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "call/door_call.h"
#include "call/door_changes.h"
#include "lines/base/raw_mode.h"
#include "lines/door/atomic_write.h"
#include "lines/door/door_line.h"
#include "lines/door/door_sys_rewrite.h"
#include "lines/door/door_window.h"
#include "session/terminal_probe.h"
#include "system/system_log.h"
#include "term/probe_answers.h"
#include "term/terminal.h"

namespace {

volatile sig_atomic_t g_stop_signal = 0;

void on_stop(int sig) {
    if (g_stop_signal == 0) g_stop_signal = sig;
}

// A hang-up is carrier loss; the host's TERM ends the door as it ends any.
// Either way the run ends at its next poll with the record saved.
void install_stop_handlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_stop;
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaction(sig, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
}

// Colours off, autowrap and the cursor back on: what a terminal needs
// after the form, however the run ends.
constexpr char LEAVE_TERMINAL[] = "\x1b[0m\x1b[?7h\x1b[?25h";

DoorCaller caller_of(const DropFile& drop, const std::string& board) {
    DoorCaller c;
    c.board = board;
    c.record_number = drop.record_number;
    c.name = drop.real_name;
    c.alias = drop.alias;
    c.level = drop.level;
    c.minutes_left = drop.minutes_left;
    c.expiration = drop.expiration;
    c.host_node = drop.node;
    c.host_software = drop.host_software;
    c.city = drop.city;
    c.state = drop.state;
    c.voice_phone = drop.voice_phone;
    c.data_phone = drop.data_phone;
    c.birth_date = drop.birth_date;
    c.screen_length = drop.screen_length;
    return c;
}

}  // namespace

std::string inherited_socket_problem(const DropFile& drop) {
    if (drop.kind != DropKind::Door32 || drop.line_type != DropLineType::Socket ||
        drop.socket < 0) {
        return {};
    }
    std::string why;
    if (check_inherited_socket(drop.socket, why)) return {};
    return drop.path + " line 2: " + why;
}

int run_door(System& system, const DoorRunSetup& setup) {
    g_stop_signal = 0;
    install_stop_handlers();
    int in = STDIN_FILENO, out = STDOUT_FILENO;
    bool socket_line = false;
    if (setup.connected >= 0) {
        in = out = setup.connected;
        socket_line = true;
    } else if (!setup.stdio && setup.socket >= 0) {
        in = out = setup.socket;
        socket_line = true;
    }
    // A terminal is put into raw mode for the run and given back however
    // it ends; pipes and sockets have no modes.
    std::optional<RawMode> raw;
    if (!socket_line && isatty(in)) {
        try {
            raw.emplace(in, out, std::string_view(LEAVE_TERMINAL, sizeof LEAVE_TERMINAL - 1));
        } catch (const std::exception& e) {
            std::cerr << "pelorand door: " << e.what() << "\n";
            return 1;
        }
        DoorLine::follow_resizes();
    }
    // --telnet is for a socket, handed over or on standard input: a pty
    // or a pipe carries no protocol of the caller's.
    struct stat st {};
    bool socket_in = socket_line || (::fstat(in, &st) == 0 && S_ISSOCK(st.st_mode));
    DoorLine line(in, out, socket_in && setup.telnet);
    line.start();
    auto stop = [] { return g_stop_signal != 0; };

    CharsetSetting setting =
        parse_charset_setting(system.config.charset).value_or(CharsetSetting{});
    ProbeResult probe = probe_terminal(line, setting, setup.probe_timeout_ms, stop);
    // Hosts report ANSI whatever the caller has: their word counts only
    // where the terminal did not answer.
    bool ansi = probe.terminal.ansi || setup.drop.emulation != DropEmulation::Ascii;
    if (probe.terminal.ansi && !line.knows_window()) {
        if (std::optional<CursorReport> corner =
                ask_window_size(line, probe.typeahead, setup.probe_timeout_ms, stop)) {
            line.set_window(corner->column, corner->row);
        }
    }

    DoorCaller caller = caller_of(setup.drop, setup.board);
    DoorCallOptions options;
    options.ansi = ansi;
    options.typeahead = std::move(probe.typeahead);
    options.sent_before = line.data_bytes_sent();
    options.baud = setup.drop.baud;
    options.keep_going = [](SessionHost&, std::string&) { return g_stop_signal == 0; };
    Terminal terminal(probe.terminal.charset, /*console=*/false);
    DoorCallResult result = run_door_call(system, line, terminal, caller, options);
    if (raw) raw->restore();

    int status = 0;
    switch (result.outcome) {
        case DoorCallResult::Outcome::Refused:
            std::cerr << "pelorand door: " << result.error << "\n";
            system.log->write(0, "Door run refused: " + result.error);
            return 1;
        case DoorCallResult::Outcome::SaveFailed:
            std::cerr << "pelorand door: a change could not be saved: " << result.error << "\n";
            status = 1;
            break;
        case DoorCallResult::Outcome::Done:
        case DoorCallResult::Outcome::LineDropped:
        case DoorCallResult::Outcome::NoTimeLeft:  // nothing changed: {} for --changes
            break;
    }
    FieldChanges changes = changed_fields(result.before, result.after);
    try {
        if (setup.drop.kind == DropKind::DoorSys) {
            std::vector<int> lines =
                rewrite_door_sys(setup.drop.path, changes, result.after, setup.charset);
            if (!lines.empty()) {
                std::string numbers;
                for (int n : lines) numbers += (numbers.empty() ? "" : ", ") + std::to_string(n);
                system.log->write(result.node, "DOOR.SYS written back: line" +
                                                   std::string(lines.size() == 1 ? " " : "s ") +
                                                   numbers);
            }
        }
        if (!setup.changes_file.empty()) {
            write_atomically(setup.changes_file, changes_json(changes), 0600);
        }
    } catch (const std::exception& e) {
        std::cerr << "pelorand door: " << e.what() << "\n";
        system.log->write(result.node, std::string("Door run: ") + e.what());
        status = 1;
    }
    return status;
}
