// `pelorand local`: the editor on the sysop's own terminal.
//
// The caller is a user of the system who logs in (the default, or --user
// NAME), and the system is made on the first run; or the record comes from
// a raw record file (--record FILE), and the run uses the system
// directory's files where one exists, and otherwise the built-in defaults
// and a temporary directory of its own.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "app/cmd_local.h"
#include "call/call_values.h"
#include "lines/console/console.h"
#include "host/cp437.h"
#include "system/node_registry.h"
#include "system/system.h"
#include "system/record_file.h"
#include "session/poll_pacer.h"
#include "session/session_host.h"
#include "system/system_config.h"
#include "system/system_log.h"
#include "system/user_store.h"
#include "call/call.h"
#include "call/session_values.h"
#include "session/window_notice.h"
#include "lines/console/sysop_prompt.h"
#include "system/password_hash.h"
#include "system/user_fields.h"
#include "term/terminal.h"

namespace {

// The console's address, as the failure limit counts it and the log names it.
constexpr const char* CONSOLE_PEER = "console";

struct LocalOptions {
    std::string user;     // --user NAME: log in from the system's users
    std::string record;   // --record FILE
    std::string charset;  // --charset; empty: from the locale
};

constexpr size_t LAST_PATH = 4096;
struct SuddenEnd {
    char dir[LAST_PATH];
    char files[2][LAST_PATH];
};
SuddenEnd g_sudden{};

// Where the run keeps its log and activity file: the system directory with
// its configuration, or, where there is none, the built-in defaults and a
// temporary directory that goes with the run.  A system directory is
// never created here.
class RunDirectory {
public:
    explicit RunDirectory(const std::string& system_option) {
        std::string dir = resolve_system_dir(system_option);
        if (system_exists(dir)) {
            path_ = dir;
            config_ = load_config(dir);
            return;
        }
        std::string pattern = std::filesystem::temp_directory_path().string() +
                              "/pelorand-local-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary directory: " +
                                     std::string(std::strerror(errno)));
        }
        path_ = pattern;
        temporary_ = true;
    }
    ~RunDirectory() {
        if (temporary_) {
            Console::set_last_words(nullptr);
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }

    // A run that ends at once (a crash) still takes its temporary
    // directory along: the names of what a run writes there are set down
    // now, for unlink and rmdir from a signal handler.
    void remove_on_sudden_end(int node) {
        if (!temporary_) return;
        auto keep = [](char* into, const std::string& path) {
            std::snprintf(into, LAST_PATH, "%s", path.c_str());
        };
        keep(g_sudden.dir, path_);
        keep(g_sudden.files[0], log_path(path_));
        keep(g_sudden.files[1], path_ + "/USERDOES." + std::to_string(node));
        Console::set_last_words([] {
            for (const char* f : g_sudden.files) ::unlink(f);
            ::rmdir(g_sudden.dir);
        });
    }
    RunDirectory(const RunDirectory&) = delete;
    RunDirectory& operator=(const RunDirectory&) = delete;

    const std::string& path() const { return path_; }
    bool temporary() const { return temporary_; }
    const SystemConfig& config() const { return config_; }

private:
    std::string path_;
    bool temporary_ = false;
    SystemConfig config_;  // the defaults in a temporary directory
};

// The form's background as a login shows it; `text_dir` empty: the
// built-in display files.
void show_background(const std::string& text_dir, int function, std::string_view text) {
    if (text_dir.empty()) {
        show_builtin_menu_display_file(function, text, true);
    } else {
        show_menu_display_file(text_dir, function, text, true);
    }
}

// The system as the console sees it: its log, its display files (the
// built-in ones without a system directory), where the record goes, and
// the signals that stop the run.
class ConsoleSystem final : public SessionBackend {
public:
    // `text_dir`: empty for the built-in display files.
    ConsoleSystem(const std::string& log_file, int node, std::string text_dir,
                  std::function<bool(const UserRecord&, std::string&)> save)
        : log_(log_file), node_(node), text_dir_(std::move(text_dir)), save_(std::move(save)) {
        log_.open_now();  // a warning before the screen is taken, not on it
    }

    void log(std::string_view line) override { log_.write(node_, cp437_to_utf8(line)); }
    void log_event(std::string_view line) override { log_.write(node_, line); }

    void menu_function(SessionHost& /*host*/, int function, std::string_view text) override {
        show_background(text_dir_, function, text);
    }

    SaveResult save_record(const UserRecord& user) override {
        std::string error;
        if (save_(user, error)) return {};
        return {SaveResult::Outcome::Failed, std::move(error)};
    }

    bool keep_going(SessionHost& /*host*/, std::string& /*reason*/) override {
        // The console's screen is given back at once: no line to tell.
        return Console::stop_signal() == 0;
    }

private:
    SystemLog log_;
    int node_;
    std::string text_dir_;
    std::function<bool(const UserRecord&, std::string&)> save_;
};

// Refuses anything but a terminal, before anything is drawn.  A window of
// any size will do: a small one is told so at the start.
bool check_terminal(std::string& error) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "standard input and output must be a terminal";
        return false;
    }
    return true;
}

int fail(const std::string& message) {
    std::cerr << "pelorand local: " << message << "\n";
    return 1;
}

// The sysop is the caller here: told on the terminal given back, with the
// reason as well.
int fail_to_save(const std::string& why) {
    fail(std::string(SAVE_FAILED_TEXT));
    return fail(why);
}

Charset charset_for(const LocalOptions& options) {
    if (options.charset.empty()) return charset_from_locale();
    return options.charset == "cp437" ? Charset::Cp437 : Charset::Utf8;
}

// The terminal checked, taken over for `body` and given back after it,
// whichever way it ends.  Every way of running the editor here goes
// through this; what `body` returns is the exit status.
int with_console(const LocalOptions& options,
                 const std::function<int(Console&, Terminal&)>& body) {
    std::string error;
    if (!check_terminal(error)) return fail(error);
    std::unique_ptr<Console> console;
    try {
        console = std::make_unique<Console>();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    Terminal terminal(charset_for(options), /*console=*/true);
    int status = 0;
    try {
        status = body(*console, terminal);
    } catch (const std::exception& e) {
        console->restore();
        return fail(std::string("the editor failed: ") + e.what());
    }
    int stop_signal = Console::stop_signal();
    console->restore();
    return stop_signal != 0 ? 128 + stop_signal : status;
}

// What a run of the editor for a record file has around it: the system's
// configuration, its log, a node of its own and the call's values.
struct RecordRun {
    UserRecord record;
    std::unique_ptr<RunDirectory> dir;
    std::unique_ptr<NodeRegistry> nodes;
    std::unique_ptr<NodeClaim> claim;
    int node = 1;
    CallValues values;
    std::string text_dir;  // empty: the built-in display files
};

// Throws std::runtime_error with the reason.  `before_system` runs once the
// record file is read, before the system is touched.
std::unique_ptr<RecordRun> prepare_record_run(const GlobalOptions& global,
                                              const std::string& record_file,
                                              const std::function<void()>& before_system) {
    auto run = std::make_unique<RecordRun>();
    std::string error;
    if (!load_record_file(record_file, run->record, error)) throw std::runtime_error(error);
    before_system();
    run->dir = std::make_unique<RunDirectory>(global.system_dir);
    ConfigRecord config;
    fill_config_record(run->dir->config(), run->dir->path(), config);
    std::vector<LimitsEntry> limits = limits_table(run->dir->config());
    std::unique_ptr<UserStore> store;
    if (!run->dir->temporary()) {
        run->nodes = open_node_registry(run->dir->path(), run->dir->config());
        run->claim = run->nodes->take();
        if (!run->claim) throw std::runtime_error("every node of the system is taken");
        run->node = run->claim->node();
        // Read only for the values a screen shows (how many users, who
        // called last); a system without its users has none to count.
        try {
            store = open_user_store(run->dir->path(), run->dir->config());
        } catch (const StoreError&) {
        }
        run->text_dir = system_subdir(run->dir->path(), run->dir->config().text);
    }
    run->values = call_values({.config = config,
                               .limits = limits,
                               .dir = run->dir->path(),
                               .store = store.get(),
                               .node = run->node,
                               .baud = 0},
                              run->record);
    return run;
}

// --record FILE: the record file is the caller; changes go back into it.
int run_record_file(const GlobalOptions& global, const LocalOptions& options) {
    std::unique_ptr<RecordRun> run;
    try {
        run = prepare_record_run(global, options.record, [] {
            // Refused before the system is touched.
            std::string error;
            if (!check_terminal(error)) throw std::runtime_error(error);
        });
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    const std::string record_path = options.record;
    auto save = [record_path](const UserRecord& user, std::string& why) {
        return save_record_file(record_path, user, why);
    };
    ConsoleSystem system(log_path(run->dir->path()), run->node, run->text_dir, save);
    run->dir->remove_on_sudden_end(run->node);

    std::string save_error;
    int status = with_console(options, [&](Console& console, Terminal& terminal) {
        SessionHost host(console, terminal, system);
        // Nothing but the keyboard and a signal, which ends any wait, asks
        // anything of this run: it may sleep as long as a node woken by the
        // sysop's tools.
        host.set_longest_sleep(PollPacer::LONGEST_SLEEP);
        host.set_save_retry_seconds(run->dir->config().save_retry_seconds);
        host.user = run->record;
        host.mark_record_saved();
        host.values() = run->values;
        SessionHost::End end = host.run_screen([&] { tell_of_small_window(host); });
        if (end == SessionHost::End::Plugin) end = host.run_plugin_once();
        if (end == SessionHost::End::SaveFailed) save_error = host.save_error();
        return end == SessionHost::End::Plugin || end == SessionHost::End::Stopped ? 0 : 1;
    });
    if (!save_error.empty()) return std::max(fail_to_save(save_error), status);
    return status;
}

// The line of a form drawn for a picture: a window of the form's size that
// sends nowhere.  The editor first looks at it for a key once the form
// stands; it is gone then, which ends the run.
class FormPictureLine final : public Line {
public:
    void send(std::string_view /*bytes*/) override {}
    bool read_available(std::string& /*into*/) override { return false; }
    void wait(std::chrono::nanoseconds /*timeout*/, std::span<const int> /*others*/) override {}
    WindowSize window() override { return {LocalScreen::COLS, LocalScreen::ROWS}; }
};

// The system of a form drawn for a picture: the background, and nothing
// logged or saved.
class FormPictureSystem final : public SessionBackend {
public:
    explicit FormPictureSystem(std::string text_dir) : text_dir_(std::move(text_dir)) {}
    void menu_function(SessionHost& /*host*/, int function, std::string_view text) override {
        show_background(text_dir_, function, text);
    }

private:
    std::string text_dir_;
};

// The sysop's first run: creates the system in `dir`, asking once for the
// sysop's name and password on the terminal, each again until it is
// taken.  The sysop then goes straight into the editor: what was just
// typed is the login.  False (with a message on standard error) when that
// cannot be done.
struct FirstRun {
    std::string name;      // UTF-8
    std::string password;  // code page 437
    ~FirstRun() { wipe(password); }
};

bool init_system_interactively(const std::string& dir, FirstRun& first) {
    try {
        // The first run makes a board as init does, never over one.
        check_init_target(dir);
        if (!stdin_is_terminal()) {
            std::cerr << "pelorand: no system in " << dir
                      << " and no terminal to ask for its sysop; run `pelorand init`\n";
            return false;
        }
        std::cerr << "There is no system in " << dir << " yet; making it.\n"
                  << "You are its sysop: your name and password log you in from now on.\n";
        for (;;) {
            std::optional<std::string> name = ask_line("Sysop's name: ", false);
            if (!name) throw std::runtime_error("no name given");
            try {
                UserRecord scratch;
                set_user_field(scratch, "name=" + *name);
                first.name = cp437_to_utf8(scratch.name().view());
                break;
            } catch (const FieldError& e) {
                std::cerr << "Not taken: " << e.what() << ". Once more.\n";
            }
        }
        // No configuration yet: the rule of the one init writes.
        first.password = ask_new_password_until_accepted(size_t(SystemConfig().min_password_length));
        create_system(dir, first.name, first.password);
        return true;
    } catch (const std::exception& e) {
        std::cerr << "pelorand: " << e.what() << "\n";
        return false;
    }
}

// The console's call on the opened system, the editor for the user it
// logs in.
int run_call_on(System& system, const LocalOptions& options, FirstRun& first) {
    CallResult call;
    int status = with_console(options, [&](Console& console, Terminal& terminal) {
        CallOptions call_options;
        call_options.line_name = "console";
        call_options.peer = CONSOLE_PEER;
        call_options.preset_name = first.name.empty() ? options.user : first.name;
        call_options.known_password = first.password;
        call_options.menu = false;
        call_options.keep_going = [](SessionHost&, std::string&) {
            // The console's screen is given back at once: no line to tell.
            return Console::stop_signal() == 0;
        };
        call_options.sent_before = console.data_bytes_sent();
        call = run_call(system, console, terminal, call_options);
        wipe(call_options.known_password);
        return call.outcome == CallResult::Outcome::Done ? 0 : 1;
    });
    if (status == 1 && call.outcome == CallResult::Outcome::LoginFailed) {
        return fail("login failed");
    }
    if (status == 1 && call.outcome == CallResult::Outcome::TooManyConnections) {
        return fail("too many logins on the console at once");
    }
    if (status == 1 && call.outcome == CallResult::Outcome::NoFreeNode) {
        return fail("every node of the system is taken");
    }
    if (call.outcome == CallResult::Outcome::SaveFailed) {
        return std::max(fail_to_save(call.save_error), status);
    }
    return status;
}

// The sysop's console as a node of the system: the call every line makes
// (the login, for --user NAME only the password), then the editor for that
// user.  A system that does not exist yet is made first.
int run_system_call(const GlobalOptions& global, const LocalOptions& options) {
    std::string dir = resolve_system_dir(global.system_dir);
    FirstRun first;
    if (!system_exists(dir) && !init_system_interactively(dir, first)) return 1;
    return with_system(global, StoreCheck::Quick, [&](System& system) {
        return run_call_on(system, options, first);
    }, "pelorand local");
}

}  // namespace

LocalScreen draw_record_form(const GlobalOptions& global, const std::string& record_file) {
    std::unique_ptr<RecordRun> run = prepare_record_run(global, record_file, [] {});
    FormPictureLine line;
    FormPictureSystem system(run->text_dir);
    Terminal terminal(Charset::Utf8, /*console=*/true);
    SessionHost host(line, terminal, system);
    host.user = run->record;
    host.mark_record_saved();
    host.values() = run->values;
    SessionHost::End end = host.run_plugin_once();
    if (end != SessionHost::End::LineDropped && end != SessionHost::End::Plugin) {
        throw std::runtime_error("the editor did not draw the form");
    }
    return host.screen;
}

void register_local_command(CLI::App& app, GlobalOptions& global) {
    auto options = std::make_shared<LocalOptions>();
    CLI::App* cmd = app.add_subcommand("local", "run the profile editor on this terminal");
    CLI::Option* user = cmd->add_option(
        "--user", options->user, "log in as this user of the system (asks only the password)");
    cmd->add_option("--record", options->record,
                    "raw 1024-byte user record file, read and written back in place")
        ->excludes(user);
    cmd->add_option("--charset", options->charset,
                    "character set of this terminal (default: from the locale)")
        ->check(CLI::IsMember({"cp437", "utf-8"}));
    cmd->callback([options, &global] {
        global.exit_code = options->record.empty() ? run_system_call(global, *options)
                                                   : run_record_file(global, *options);
    });
}
