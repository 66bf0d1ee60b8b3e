#include "call/call.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "host/cp437.h"
#include "call/board_screens.h"
#include "call/call_recorders.h"
#include "call/call_recording.h"
#include "call/call_texts.h"
#include "call/host_kept_password.h"
#include "call/call_values.h"
#include "call/account_menu.h"
#include "call/host_kept_password.h"
#include "call/own_keys.h"
#include "call/terminal_settings.h"
#include "call/totp_screens.h"
#include "session/poll_pacer.h"
#include "call/login.h"
#include "call/main_menu.h"
#include "session/window_notice.h"
#include "system/login_codes.h"
#include "system/login_failures.h"
#include "system/node_registry.h"
#include "system/password_hash.h"

namespace {

// The web's pings are timed by the WebSocket's own timer, which runs only
// when the line is read: a web node wakes within a quarter of [web]
// idle_seconds, so that a caller who answers no ping is closed in time.
MonotonicClock::duration longest_sleep(const System& system, const CallOptions& options) {
    MonotonicClock::duration longest = PollPacer::LONGEST_SLEEP;
    if (options.line_name == "web") {
        longest = std::min<MonotonicClock::duration>(
            longest, std::chrono::milliseconds(250) * std::max(1, system.config.web_idle_seconds));
    }
    return longest;
}

class Call {
public:
    Call(System& system, Line& line, Terminal& terminal, const CallOptions& options,
         NodeClaim& claim)
        : system_(system),
          options_(options),
          claim_(claim),
          backend_(system, claim.node(), options.keep_going),
          line_(line),
          host_(line, terminal, backend_),
          probed_charset_(terminal.charset()) {
        if (options.clock != nullptr) host_.set_clock(*options.clock);
        host_.set_save_retry_seconds(system.config.save_retry_seconds);
        recorders_.add_tests_recorder(options.recorder, options.sent_before);
        start_recording();
        recorders_.add(recording_.get());
        ScreenRecorder* recorder = recorders_.as_one();
        host_.set_recorder(recorder);
        host_.add_typeahead(options.typeahead);
        fill_data_block();
        backend_.listen_for_sysop(options.line_name, options.peer, host_, recorder);
        // A request of the sysop's tools ends the line's wait: the node may
        // sleep until its next footer frame or timer while its caller reads.
        if (backend_.listening_for_sysop()) {
            host_.set_longest_sleep(longest_sleep(system, options));
        }
        backend_.watch_claim(&claim_);
    }

    const std::string& save_error() const { return host_.save_error(); }
    bool ended_in_login() const { return ended_in_login_; }

    // The caller's place among the connections of its address in the
    // login, let go once the login is over.
    void hold_login_place(std::unique_ptr<LoginPlace> place) { login_place_ = std::move(place); }

    CallResult::Outcome run() {
        SessionHost& host = host_;
        lines_before_ = system_.log->lines_given();
        // The login goes out as ANSI to a terminal that answered, as plain
        // text to one that did not; afterwards the record's flags decide.
        host.user.set_user_flags(options_.ansi ? (UF_ANSI | UF_CLEAR_SCREEN) : 0);
        host.mark_record_saved();
        backend_.start_grace(system_.config.grace_seconds);
        SessionHost::End end = host.run_screen([&] { tell_of_small_window(host); });
        if (end != SessionHost::End::Plugin) return finish(end);
        LoginSetup setup;
        setup.system = &system_;
        setup.claim = &claim_;
        setup.peer = options_.peer;
        setup.preset_name = options_.preset_name;
        setup.known_password = options_.known_password;
        setup.caller_window = [this] { return line_.window(); };
        setup.line_login = options_.line_login;
        setup.local = options_.line_name == "console";
        LoginResult login;
        end = host.run_screen([&] { login = run_login(setup); });
        wipe(setup.known_password);
        login_place_.reset();
        if (options_.login_over) options_.login_over();
        if (end != SessionHost::End::Plugin || login.outcome == LoginResult::Outcome::Refused) {
            wipe(login.password);
            return finish(end);
        }
        // A caller who typed no password of ours cannot change it here (the
        // editor's box takes none as the old one): the menu says how.
        bool password_kept = login.password == HOST_KEPT_PASSWORD;
        begin_call(login);
        apply_stored_settings();
        if (backend_.time_left() == 0) {
            // Nothing of the call is open yet: the menu would only be
            // taken away again at its first poll.
            end = host.run_screen([this] { say_no_time_left(system_); });
            log("Call ended: " + user_name() + ": no time left today");
            return finish(end);
        }

        if (must_enrol()) {
            bool enrolled = false;
            end = host.run_screen(
                [&] { answer_required_ = codes_screen(code_setup(true), host.user, &enrolled); });
            if (end != SessionHost::End::Plugin) return finish(end);
            if (!enrolled) {
                end = host.run_screen([this] { say_not_enrolled(answer_required_); });
                log("Call ended: " + user_name() + " did not enrol for one-time codes");
                return finish(end);
            }
        }
        if (board_screen_exists(system_, BoardScreen::Logon)) {
            end = host.run_screen([this] { show_logon_screen(system_); });
            if (end != SessionHost::End::Plugin) return finish(end);
        }

        if (!options_.menu || login.outcome == LoginResult::Outcome::NewUser) {
            end = host.run_plugin_once();
            if (!options_.menu || end != SessionHost::End::Plugin) return finish(end);
        }
        std::string answer = password_kept ? call_text::KEY_LOGIN_PASSWORD : "";
        for (;;) {
            char choice = 0;
            std::vector<std::string> messages = backend_.take_messages();
            end = host.run_screen([&] { choice = show_main_menu(system_, messages, answer); });
            if (end != SessionHost::End::Plugin) return finish(end);
            answer.clear();
            if (choice == 'C') {
                answer = backend_.page_sysop() ? call_text::SYSOP_PAGED : call_text::NO_MORE_PAGES;
            } else if (choice == 'P') {
                end = host.run_plugin_once();
                if (password_kept) answer = call_text::KEY_LOGIN_PASSWORD;
            } else if (choice == 'W') {
                end = host.run_screen([&] { show_who(system_, host.user.name().view()); });
            } else if (is_account_key(choice)) {
                end = host.run_screen([&] { answer = account_screen(choice); });
            } else {
                end = host.run_screen([&] { say_goodbye(system_, host.first_name); });
                return finish(end);
            }
            if (end != SessionHost::End::Plugin) return finish(end);
        }
    }

private:
    // [login] require_totp_level: a caller of that level or above without
    // codes enrols before anything else.  (A door run is no such call: the
    // host logged the caller in.)
    bool must_enrol() {
        int level = system_.config.require_totp_level;
        if (level <= 0 || host_.user.level() < level) return false;
        try {
            return !has_codes(*system_.store, host_.user.name().view());
        } catch (const std::exception& e) {
            log(std::string("Cannot read the users: ") + e.what());
            return false;
        }
    }

    CodeScreenSetup code_setup(bool required) {
        CodeScreenSetup setup;
        setup.system = &system_;
        setup.node = claim_.node();
        setup.peer = options_.peer;
        setup.issuer = cp437_to_utf8(system_.config_record.system_name().view());
        setup.set_private = [this](bool on) { backend_.set_private(on); };
        setup.required = required;
        return setup;
    }

    // The answer of a menu entry of the caller's own account.
    std::string account_screen(char choice) {
        if (choice == MENU_CODES) return codes_screen(code_setup(false), host_.user);
        if (choice == MENU_KEYS) {
            OwnKeysSetup setup;
            setup.system = &system_;
            setup.node = claim_.node();
            setup.peer = options_.peer;
            setup.logged_in_by_key = host_.user.password().view() == HOST_KEPT_PASSWORD;
            return own_keys_screen(setup, host_.user);
        }
        if (choice == MENU_TERMINAL) {
            TerminalSettingsSetup setup;
            setup.system = &system_;
            setup.node = claim_.node();
            setup.apply = [this](const TerminalSettings& s) { apply_settings(s); };
            setup.charset_choosable = options_.charset_choosable;
            return terminal_settings_screen(setup, host_.user);
        }
        return {};
    }

    // The caller's terminal settings in force from the next screen on.
    // The character set only where the line lets it win, automatic the
    // probe's; the window fixed, or the line's, in the record either way.
    void apply_settings(const TerminalSettings& s) {
        if (options_.charset_choosable) {
            Charset charset = s.choice.charset == CharsetChoice::Cp437  ? Charset::Cp437
                              : s.choice.charset == CharsetChoice::Utf8 ? Charset::Utf8
                                                                        : probed_charset_;
            host_.set_charset(charset);
        }
        uint32_t flags = host_.user.user_flags();
        host_.user.set_user_flags(s.seven_bit ? (flags | UF_NO_IBM) : (flags & ~uint32_t(UF_NO_IBM)));
        WindowSize window = s.choice.fixed_window ? s.window : line_.window();
        host_.fix_window(s.choice.fixed_window ? s.window : WindowSize{});
        if (window.cols > 0 && window.rows > 0) {
            host_.user.set_screen_width(uint16_t(window.cols));
            host_.user.set_screen_length(uint16_t(window.rows));
        }
    }

    // At the login: the caller's choices over the probe's, named in the log
    // when they are not automatic.
    void apply_stored_settings() {
        TerminalSettings s;
        try {
            s = current_settings(system_, host_.user);
        } catch (const std::exception& e) {
            log(std::string("Cannot read the users: ") + e.what());
            return;
        }
        if (s.choice.charset != CharsetChoice::Automatic || s.choice.fixed_window) {
            log("Terminal settings of " + user_name() + ": " + describe(s) +
                (options_.charset_choosable || s.choice.charset == CharsetChoice::Automatic
                     ? ""
                     : " (the line's character set is fixed)"));
        }
        apply_settings(s);
    }

    // The call's values for the host's own screens before the login, with
    // no caller yet; the login's session fills them again for the caller.
    void fill_data_block() {
        host_.values() = call_values(system_, claim_.node(), options_.baud, host_.user);
    }

    void log(const std::string& line) { system_.log->write(claim_.node(), line); }

    // The old recordings go at each call's start, recorded or not, so that
    // a sysop who stops recording is still rid of them in time.
    void start_recording() {
        int removed = remove_old_recordings(system_.dir, system_.config.keep_recordings_days,
                                            std::time(nullptr));
        if (removed > 0) {
            log("Removed " + std::to_string(removed) + " recording" + (removed == 1 ? "" : "s") +
                " older than " + std::to_string(system_.config.keep_recordings_days) + " days");
        }
        if (int mb = system_.config.max_recordings_mb; mb > 0) {
            removed = remove_recordings_over(system_.dir, int64_t(mb) * 1024 * 1024);
            if (removed > 0) {
                log("Removed the " + std::to_string(removed) + " oldest recording" +
                    (removed == 1 ? "" : "s") + " to keep calls/ within " + std::to_string(mb) +
                    " MB");
            }
        }
        if (!system_.config.record_calls) return;
        std::string title = "Node " + std::to_string(claim_.node()) + ", " + options_.line_name;
        if (options_.peer != options_.line_name) title += " from " + options_.peer;
        recording_ = start_call_recording(system_.dir, claim_.node(), title,
                                          [this](const std::string& what) { log(what); });
    }

    std::string user_name() { return cp437_to_utf8(host_.user.name().view()); }

    // The login's end: the record counts the call and is durable at once.
    void begin_call(LoginResult& login) {
        backend_.logged_in(host_, login.user, std::move(login.password), options_.baud,
                           login.call_level);
        wipe(login.password);
        host_.mark_record_saved();
        malloc_trim(0);  // what the password check took, back to the system
        std::string terminal = options_.ansi ? "ANSI, " : "no ANSI, ";
        terminal += host_.terminal().charset() == Charset::Utf8 ? "UTF-8" : "CP437";
        std::string type = options_.terminal_type ? options_.terminal_type() : std::string();
        WindowSize window = line_.window();
        if (!type.empty()) terminal += ", " + type;
        if (window.cols > 0) {
            terminal += " " + std::to_string(window.cols) + "x" + std::to_string(window.rows);
        }
        system_.log->event(claim_.node(), "Login " + user_name() + " from " + options_.peer +
                                             " (" + terminal + ")");
    }

    CallResult::Outcome finish(SessionHost::End end) {
        CallResult::Outcome outcome = CallResult::Outcome::Done;
        if (backend_.is_logged_in()) {
            if (end == SessionHost::End::LineDropped) {
                log("Line dropped: " + user_name());
                outcome = CallResult::Outcome::LineDropped;
            } else if (end == SessionHost::End::Stopped) {
                std::string reason = host_.stop_reason();
                log("Call ended: " + user_name() + (reason.empty() ? "" : ": " + reason));
            }
            backend_.end(host_);  // the call's minutes, the record saved, the logoff logged
            if (end == SessionHost::End::SaveFailed || !host_.save_error().empty()) {
                outcome = CallResult::Outcome::SaveFailed;
            }
        } else {
            // A failed try is in the log already, and so not the call's to
            // leave out.
            ended_in_login_ = system_.log->lines_given() == lines_before_;
            if (end == SessionHost::End::LineDropped) {
                if (!(ended_in_login_ && options_.server_summarises_login_ends)) {
                    log("Line dropped during the login from " + options_.peer);
                }
                outcome = CallResult::Outcome::LineDropped;
            } else {
                outcome = CallResult::Outcome::LoginFailed;
            }
        }
        // Recorded from the connect, kept only for a caller who got in: the
        // calls that never got past the login would fill the disk in a flood.
        if (recording_ && !backend_.is_logged_in()) recording_->discard();
        std::memset(host_.user.password().data(), 0, host_.user.password().size());
        return outcome;
    }

    System& system_;
    const CallOptions& options_;
    NodeClaim& claim_;
    CallBackend backend_;
    Line& line_;
    std::unique_ptr<CallRecording> recording_;
    CallRecorders recorders_;
    std::unique_ptr<LoginPlace> login_place_;
    SessionHost host_;
    uint64_t lines_before_ = 0;  // the log's lines when the call began
    std::string answer_required_;  // the required enrolment's answer
    Charset probed_charset_;       // the line's, before the caller's choice
    bool ended_in_login_ = false;
};

}  // namespace

CallResult run_call(System& system, Line& line, Terminal& terminal,
                    const CallOptions& options, std::unique_ptr<NodeClaim> claim) {
    CallResult result;
    if (!claim) {
        try {
            claim = system.nodes->take();
        } catch (const RegistryBusy& e) {
            line.send(std::string(call_text::BOARD_BUSY) + "\r\n");
            system.log->write(0, std::string("Call from ") + options.peer +
                                     " told the board is busy: " + e.what());
            result.outcome = CallResult::Outcome::NoFreeNode;
            return result;
        }
    }
    if (!claim) {
        char text[80];
        std::snprintf(text, sizeof text, call_text::ALL_NODES_IN_USE, int(system.config.nodes));
        line.send(std::string(text) + "\r\n");
        result.outcome = CallResult::Outcome::NoFreeNode;
        return result;
    }
    result.node = claim->node();
    std::unique_ptr<LoginPlace> place;
    if (!options.login_over) place = system.logins->enter(peer_host(options.peer));
    if (!options.login_over && !place) {
        line.send(std::string(call_text::TOO_MANY_CONNECTIONS) + "\r\n");
        system.log->write(claim->node(), "Connection from " + options.peer + " refused: " +
                                             std::to_string(system.logins->per_address()) +
                                             " of its connections in the login already");
        result.outcome = CallResult::Outcome::TooManyConnections;
        return result;
    }
    Call call(system, line, terminal, options, *claim);
    call.hold_login_place(std::move(place));
    result.outcome = call.run();
    result.save_error = call.save_error();
    result.ended_in_login = call.ended_in_login();
    return result;
}
