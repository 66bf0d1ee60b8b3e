#include "lines/telnet/telnet_node.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "host/cp437.h"
#include "system/login_failures.h"
#include "system/password_hash.h"
#include "session/monotonic_clock.h"
#include "session/session_host.h"
#include "system/system_files.h"
#include "system/text_words.h"
#include "session/system_backend.h"
#include "lines/telnet/telnet_channel.h"
#include "term/terminal.h"
#include "lines/telnet/terminal_probe.h"
#include "host/host_services.h"
#include "host/records.h"

namespace {

constexpr int MAX_TRIES = 3;
constexpr uint32_t FAILURE_PAUSE_MS = 2000;
constexpr int PROBE_TIMEOUT_MS = 2000;
constexpr uint32_t NEW_USER_FLAGS = UF_ANSI | UF_CLEAR_SCREEN;

std::string format_int(const char* format, int value) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// Code page 437 text as it may go to the log.
std::string log_text(std::string_view cp437) { return cp437_to_utf8(cp437); }

// ------------------------------------------------------------ the system

// What the host asks of the system on a telnet node.  Until the login
// nobody's record is open, so nothing is saved; from the login on the
// system's session does the work, and the node adds the limits of a call
// over a line: the server going down and the grace time of the login.
class NodeSystem final : public SessionBackend {
public:
    NodeSystem(SystemFiles& files, TelnetChannel& line, int node)
        : files_(files), line_(line), node_(node) {}

    void log(std::string_view text) override {
        if (session_) {
            session_->log(text);
        } else {
            files_.log->write(node_, cp437_to_utf8(text));
        }
    }
    void menu_function(SessionHost& host, int function, std::string_view text) override {
        if (session_) session_->menu_function(host, function, text);
    }
    uint16_t time_left() override { return session_ ? session_->time_left() : 0xFFFF; }
    uint16_t time_online() override { return session_ ? session_->time_online() : 0; }
    void adjust_step(int step) override {
        if (session_) session_->adjust_step(step);
    }
    void text_function(std::string_view text, std::string_view second) override {
        if (session_) session_->text_function(text, second);
    }
    void save_record(const UserRecord& user) override {
        if (!session_) return;  // the login's own blank record is nobody's
        try {
            session_->save_record(user);
        } catch (const std::exception& e) {
            files_.log->write(node_, std::string("Cannot save the record: ") + e.what());
        }
    }
    void before_exit(SessionHost& host) override {
        if (session_) session_->before_exit(host);
    }

    bool keep_going(SessionHost& host, std::string& reason) override {
        if (node_stop_requested()) {
            reason = node_text::SHUTTING_DOWN;
            return false;
        }
        // Asked at every poll, tens of thousands of times a second while
        // the caller waits: the clocks are read on every 256th only, a
        // few milliseconds apart, which is close enough for limits counted
        // in seconds and minutes.
        if ((++polls_ & 255) != 0) return true;
        int64_t now = monotonic_now_ns();
        if (!session_) {
            if (grace_deadline_ns_ != 0 && now > grace_deadline_ns_) {
                reason = node_text::GRACE_OVER;
                return false;
            }
            return true;
        }
        // The session ends a call after inactivity_seconds without a key;
        // it learns of keys from the line.
        if (line_.last_data_ns() != seen_data_ns_) {
            seen_data_ns_ = line_.last_data_ns();
            session_->note_input();
        }
        if (!session_->keep_going(host, reason)) {
            if (reason.empty()) reason = node_text::TIME_USED_UP;
            return false;
        }
        return true;
    }

    void start_login(int grace_seconds) {
        grace_deadline_ns_ =
            grace_seconds > 0 ? monotonic_now_ns() + int64_t(grace_seconds) * 1'000'000'000 : 0;
    }

    // The caller is in: the system's session takes the record, fills the
    // data block and counts the call.
    void logged_in(SessionHost& host, const UserRecord& user, std::string password) {
        session_ = std::make_unique<SystemBackend>(files_, node_, std::move(password));
        session_->begin(host, user, files_.config.baud);
    }
    // Adds the call's minutes and saves the record.
    void end(SessionHost& host) {
        if (!session_) return;
        try {
            session_->end(host);
        } catch (const std::exception& e) {
            files_.log->write(node_, std::string("Cannot save the record: ") + e.what());
        }
    }
    bool is_logged_in() const { return session_ != nullptr; }

private:
    SystemFiles& files_;
    TelnetChannel& line_;
    int node_;
    std::unique_ptr<SystemBackend> session_;
    int64_t grace_deadline_ns_ = 0;
    int64_t seen_data_ns_ = 0;
    uint32_t polls_ = 0;
};

// ------------------------------------------------- the screen dump hook

// With PELORAND_SCREEN_DUMP set, a node appends the local screen after each
// flush to that file, with the position in its data stream, so that a test
// can compare what a caller's emulator shows with what the host holds.
class DumpChannel final : public Line {
public:
    DumpChannel(TelnetChannel& line, const char* path, const SessionHost* const* host)
        : line_(line), path_(path), host_(host) {}

    void send(std::string_view bytes) override {
        line_.send(bytes);
        if (*host_ != nullptr) dump((*host_)->screen);
    }
    bool read_available(std::string& into) override { return line_.read_available(into); }
    void wait_input(int64_t timeout_us) override { line_.wait_input(timeout_us); }

private:
    void dump(const LocalScreen& screen) {
        std::string out = "{\"offset\": " + std::to_string(line_.data_bytes_sent()) + ", \"rows\": [";
        for (int r = 1; r <= LocalScreen::ROWS; ++r) {
            out += r > 1 ? ", \"" : "\"";
            for (int c = 1; c <= LocalScreen::COLS; ++c) {
                char32_t g = cp437_to_unicode(screen.cell(c, r).ch);
                if (g == 0) g = ' ';
                char buf[16];
                if (g >= 32 && g < 127 && g != '"' && g != '\\') {
                    out += char(g);
                } else {
                    std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(g));
                    out += buf;
                }
            }
            out += "\"";
        }
        out += "], \"attrs\": [";
        for (int r = 1; r <= LocalScreen::ROWS; ++r) {
            out += r > 1 ? ", [" : "[";
            for (int c = 1; c <= LocalScreen::COLS; ++c) {
                if (c > 1) out += ",";
                out += std::to_string(screen.cell(c, r).attr);
            }
            out += "]";
        }
        out += "], \"cursor\": [" + std::to_string(screen.cursor_column()) + ", " +
               std::to_string(screen.cursor_row()) + "]}\n";
        std::ofstream(path_, std::ios::app) << out;
    }

    TelnetChannel& line_;
    std::string path_;
    const SessionHost* const* host_;
};

// ------------------------------------------------------ the host's screens

// Waits for one key through the host; the host's pacing does the sleeping.
uint8_t next_key() {
    for (;;) {
        int key = host_peek_key();
        if (key != 0) return uint8_t(key);
    }
}

// A line of input: printable characters, Backspace, Enter; `mask` shows
// instead of each character when set.  Cursor keys and other sequences are
// passed over.
std::string read_field(size_t max, char mask) {
    std::string text;
    int in_sequence = 0;
    for (;;) {
        uint8_t c = next_key();
        if (in_sequence == 1) {
            in_sequence = (c == '[' || c == 'O') ? 2 : 0;
            if (in_sequence) continue;
        } else if (in_sequence == 2) {
            if ((c >= '0' && c <= '9') || c == ';') continue;
            in_sequence = 0;
            continue;
        }
        if (c == 27) {
            in_sequence = 1;
            continue;
        }
        if (c == 13) break;
        if (c == 8) {
            if (!text.empty()) {
                text.pop_back();
                host_print("\b \b");
            }
            continue;
        }
        if (c < 32 || c == 127 || text.size() >= max) continue;
        text += char(c);
        host_putc(mask != 0 ? mask : char(c));
    }
    host_print("\r\n");
    return text;
}

void say(const std::string& line) { host_print("%s\r\n", line.c_str()); }


// ----------------------------------------------------------------- a call

class NodeCall {
public:
    NodeCall(NodeServer::Caller& caller, SystemFiles& files, std::unique_ptr<NodeClaim> claim,
             TelnetChannel& line, const TerminalProbe& probe)
        : caller_(caller),
          files_(files),
          claim_(std::move(claim)),
          line_(line),
          probe_(probe),
          peer_host_(peer_host(caller.peer)),
          failures_(*files.failures),
          terminal_(probe.charset, false),
          system_(files, line, claim_->node()) {
        const char* dump_path = std::getenv("PELORAND_SCREEN_DUMP");
        if (dump_path != nullptr && *dump_path != '\0') {
            dump_ = std::make_unique<DumpChannel>(line, dump_path, &host_view_);
        }
        Line& channel = dump_ ? static_cast<Line&>(*dump_) : line;
        host_ = std::make_unique<SessionHost>(channel, terminal_, system_);
        host_view_ = host_.get();
        fill_data_block();
    }

    int run() {
        SessionHost& host = *host_;
        // The login goes out as ANSI to a terminal that answered, as plain
        // text to one that did not; afterwards the record's flags decide.
        host.user.set_user_flags(probe_.ansi ? (UF_ANSI | UF_CLEAR_SCREEN) : 0);
        host.mark_record_saved();
        system_.start_login(files_.config.grace_seconds);
        bool new_user = false;
        bool in = false;
        SessionHost::End end = host.run_screen([&] { in = login(new_user); });
        if (end != SessionHost::End::Plugin || !in) return finish(end);
        system_.start_login(0);

        if (new_user) {
            end = host.run_plugin_once();
            if (end != SessionHost::End::Plugin) return finish(end);
        }
        for (;;) {
            char choice = 0;
            end = host.run_screen([&] { choice = menu(); });
            if (end != SessionHost::End::Plugin) return finish(end);
            if (choice == 'P') {
                end = host.run_plugin_once();
            } else if (choice == 'W') {
                end = host.run_screen([&] { who(); });
            } else {
                end = host.run_screen([&] { goodbye(); });
                return finish(end);
            }
            if (end != SessionHost::End::Plugin) return finish(end);
        }
    }

private:
    // What the host's own screens before the login need; the login's
    // session fills the rest.
    void fill_data_block() {
        SessionHost& host = *host_;
        host.config = files_.config_record;
        host.limits = files_.limits;
        host.start_dir = files_.dir;
        host.sys_dir = files_.dir;
        host.node_number = uint16_t(claim_->node());
        host.baud = files_.config.baud;
    }

    void log(const std::string& line) { files_.log->write(claim_->node(), line); }

    // Runs inside the host: true when the caller is in.
    bool login(bool& new_user) {
        write_activity_file(ACTIVITY_LOGIN, "");
        std::string banner(files_.config_record.system_name().view());
        if (banner.empty()) banner = "Pelorand";
        host_print("\f");
        say("");
        say("Welcome to " + banner + ", node " + std::to_string(claim_->node()) + ".");
        say("");
        char mask = char(files_.config_record.mask_char() ? files_.config_record.mask_char() : '*');
        for (int tries = 0; tries < MAX_TRIES;) {
            if (failures_.blocked(peer_host_, std::time(nullptr))) {
                say(node_text::TOO_MANY_FAILURES);
                log("Login refused for " + peer_host_ + ": too many failed logins");
                host_delay(0);
                return false;
            }
            host_print("%s", node_text::NAME_PROMPT);
            std::string name = trim_blanks(read_field(UserRecord::NAME_SIZE - 1, 0));
            if (name.empty()) continue;
            std::optional<UserRecord> found;
            try {
                found = files_.store->find(name);
            } catch (const std::exception& e) {
                log(std::string("Cannot read the users: ") + e.what());
                say(node_text::SYSTEM_ERROR);
                return false;
            }
            if (!found && files_.config.allow_new_users) {
                host_print("%s", node_text::NEW_USER_QUESTION);
                uint8_t answer = 0;
                while (answer != 'Y' && answer != 'N') answer = uint8_t(std::toupper(next_key()));
                say(answer == 'Y' ? "Y" : "N");
                if (answer == 'Y') {
                    if (register_user(name, mask)) {
                        new_user = true;
                        return true;
                    }
                    return false;
                }
                continue;
            }
            host_print("%s", node_text::PASSWORD_PROMPT);
            std::string password = read_field(MAX_PASSWORD_LENGTH, mask);
            bool ok = files_.store->check_password(name, password);
            if (!ok || !found) {
                wipe(password);
                ++tries;
                failures_.record(peer_host_, std::time(nullptr));
                // Neither the name nor the password: what was typed stays unlogged.
                log("Failed login from " + peer_host_ + " (try " + std::to_string(tries) + " of " +
                    std::to_string(MAX_TRIES) + ")");
                say(node_text::WRONG_LOGIN);
                host_delay(FAILURE_PAUSE_MS);
                continue;
            }
            int other = 0;
            std::string real_name(found->name().view());
            if (!claim_->set_user(real_name, &other)) {
                wipe(password);
                say(format_int(node_text::ON_LINE_ELSEWHERE, other));
                log("Login of " + log_text(real_name) + " from " + peer_host_ +
                    " refused: on line on node " + std::to_string(other));
                host_delay(0);
                return false;
            }
            begin_call(*found, std::move(password));
            return true;
        }
        say(node_text::TOO_MANY_TRIES);
        host_delay(0);
        return false;
    }

    bool register_user(const std::string& name, char mask) {
        std::string password;
        for (int tries = 0; tries < MAX_TRIES; ++tries) {
            host_print("%s", node_text::NEW_PASSWORD_PROMPT);
            password = read_field(MAX_PASSWORD_LENGTH, mask);
            std::string problem = password_problem(password);
            if (!problem.empty()) {
                say(problem);
                wipe(password);
                continue;
            }
            host_print("%s", node_text::AGAIN_PROMPT);
            std::string again = read_field(MAX_PASSWORD_LENGTH, mask);
            bool same = again == password;
            wipe(again);
            if (same) break;
            say(node_text::PASSWORDS_DIFFER);
            wipe(password);
        }
        if (password.empty()) {
            say(node_text::TOO_MANY_TRIES);
            host_delay(0);
            return false;
        }
        if (std::string warning = password_warning(password); !warning.empty()) say(warning);
        UserRecord record;
        record.name().assign(name);
        record.set_level(files_.config.new_user_level);
        record.set_user_flags(NEW_USER_FLAGS);
        TelnetCodec& codec = line_.codec();
        record.set_screen_width(uint16_t(codec.width() > 0 ? codec.width() : 80));
        record.set_screen_length(uint16_t(codec.height() > 0 ? codec.height() : 25));
        UserRecord stored;
        try {
            stored = files_.store->add(record, password, std::time(nullptr));
        } catch (const std::exception& e) {
            wipe(password);
            say(node_text::SYSTEM_ERROR);
            log(std::string("Cannot add a new user: ") + e.what());
            return false;
        }
        int other = 0;
        if (!claim_->set_user(name, &other)) {
            wipe(password);
            say(format_int(node_text::ON_LINE_ELSEWHERE, other));
            return false;
        }
        log("New user " + log_text(name) + " from " + peer_host_);
        begin_call(stored, std::move(password));
        return true;
    }

    // The login's end: the record counts the call and is durable at once.
    void begin_call(UserRecord record, std::string password) {
        SessionHost& host = *host_;
        try {
            system_.logged_in(host, record, std::move(password));
        } catch (const std::exception& e) {
            log(std::string("Cannot save the record: ") + e.what());
        }
        host.mark_record_saved();
        malloc_trim(0);  // what the login took, back to the system
        TelnetCodec& codec = line_.codec();
        std::string terminal = probe_.ansi ? "ANSI, " : "no ANSI, ";
        terminal += probe_.charset == Charset::Utf8 ? "UTF-8" : "CP437";
        if (!codec.terminal_type().empty()) terminal += ", " + codec.terminal_type();
        if (codec.width() > 0) {
            terminal += " " + std::to_string(codec.width()) + "x" + std::to_string(codec.height());
        }
        files_.log->event(claim_->node(), "Login " + log_text(record.name().view()) + " from " +
                                              peer_host_ + " (" + terminal + ")");
    }

    // Runs inside the host; the chosen key, upper case.
    char menu() {
        write_activity_file(ACTIVITY_MENU, "");
        host_set_color(7);
        host_print("\f");
        say("");
        say(std::string("  ") + std::string(files_.config_record.system_name().view()) +
            " - main menu");
        say("");
        say("  [P] Profile editor");
        say("  [W] Who is on line");
        say("  [G] Goodbye");
        say("");
        host_print("  %s", node_text::MENU_CHOICE);
        for (;;) {
            char c = char(std::toupper(next_key()));
            if (c == 'P' || c == 'W' || c == 'G') {
                say(std::string(1, c));
                return c;
            }
        }
    }

    void who() {
        host_set_color(7);
        host_print("\f");
        say("");
        say("  Who is on line");
        say("");
        say("  Node  Name                                 Doing");
        for (const NodeRegistry::Entry& e : files_.nodes->on_line()) {
            std::string doing = activity_of(e.node);
            std::string name = e.user.empty() ? std::string("(logging in)") : e.user;
            host_print("  %4d  %-35.35s  %.30s\r\n", e.node, name.c_str(), doing.c_str());
        }
        say("");
        host_print("  Press any key to go on.");
        host_wait_key();
    }

    std::string activity_of(int node) const {
        std::ifstream in(files_.dir + "/USERDOES." + std::to_string(node), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t lf = text.find('\n');
        if (lf != std::string::npos) text = text.substr(0, lf) + " - " + text.substr(lf + 1);
        for (char& c : text) {
            if (uint8_t(c) < 32) c = ' ';
        }
        return text;
    }

    void goodbye() {
        say("");
        host_print(node_text::GOODBYE, host_->first_name.c_str());
        host_print("\r\n");
        host_delay(0);
    }

    int finish(SessionHost::End end) {
        SessionHost& host = *host_;
        if (system_.is_logged_in()) {
            if (end == SessionHost::End::LineDropped) {
                log("Line dropped: " + log_text(host.user.name().view()));
            } else if (end == SessionHost::End::Stopped) {
                log("Call ended: " + log_text(host.user.name().view()) + ": " +
                    host.stop_reason());
            }
            system_.end(host);  // the call's minutes, the record saved, the logoff logged
        } else if (end == SessionHost::End::LineDropped) {
            log("Line dropped during the login from " + peer_host_);
        }
        wipe_password();
        // The caller's terminal gets what is still in flight, then the line closes.
        ::shutdown(caller_.fd, SHUT_WR);
        return 0;
    }

    void wipe_password() {
        std::memset(host_->user.password().data(), 0, host_->user.password().size());
    }

    NodeServer::Caller& caller_;
    SystemFiles& files_;
    std::unique_ptr<NodeClaim> claim_;
    TelnetChannel& line_;
    TerminalProbe probe_;
    std::string peer_host_;
    LoginFailures& failures_;
    Terminal terminal_;
    NodeSystem system_;
    std::unique_ptr<DumpChannel> dump_;
    const SessionHost* host_view_ = nullptr;
    std::unique_ptr<SessionHost> host_;
};

}  // namespace

int run_telnet_node(NodeServer::Caller& caller, const std::string& system_dir) {
    install_node_stop_handler();
    // The password hash takes tens of MiB for a moment; kept out of the heap
    // it goes back to the system at once, instead of staying with each of
    // many waiting nodes.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    TelnetChannel line(caller.fd);
    line.start();
    SystemFiles files;
    try {
        files = open_system(system_dir);
    } catch (const std::exception& e) {
        caller.report_node(-1);
        line.send(std::string(node_text::SYSTEM_ERROR) + "\r\n");
        std::fprintf(stderr, "pelorand serve: node: %s\n", e.what());
        return 1;
    }
    std::unique_ptr<NodeClaim> claim = files.nodes->take();
    if (!claim) {
        caller.report_node(0);
        line.send(NodeServer::ALL_NODES_BUSY);
        ::shutdown(caller.fd, SHUT_WR);
        return 0;
    }
    caller.report_node(claim->node());

    CharsetSetting setting =
        parse_charset_setting(files.config.charset).value_or(CharsetSetting{});
    TerminalProbe probe = detect_terminal(line, setting, PROBE_TIMEOUT_MS, node_stop_requested);
    NodeCall call(caller, files, std::move(claim), line, probe);
    return call.run();
}
