// `pelorand render`: how screen texts come out, for their authors.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/cmd_user.h"
#include "lines/console/console.h"
#include "host/cp437.h"
#include "app/render.h"
#include "system/system.h"
#include "term/ansi_codes.h"
#include "term/terminal.h"
#include "system/user_fields.h"

namespace {

// Turns command-line texts or one display file into a screen and prints it as ANSI, plain text or
// JSON. The parser fills a shared RenderOptions; run_render checks it and copies it into a
// RenderInput, adds a user record and the values made from it, and hands the whole to
// render_screen. A system directory is optional, and built-in defaults stand in for it. Bad input
// is thrown as std::runtime_error, and what report_failures returns becomes the exit code.
struct RenderOptions {
    std::string user;
    std::string record;
    bool highlighted = false;
    std::string coded;
    std::string format = "ansi";
    std::vector<std::string> texts;
    std::string file;
    bool plain = false;
};

int run_render(const GlobalOptions& global, const RenderOptions& options) {
    RenderInput input;
    input.highlighted = options.highlighted;
    if (!options.coded.empty()) {
        int col = 0, row = 0;
        char tail = 0;
        // The trailing %c is there to catch leftovers: "10,5" converts two items and passes,
        // "10,5x" converts three and "10" only one, so both of those are refused.
        if (std::sscanf(options.coded.c_str(), "%d,%d%c", &col, &row, &tail) != 2) {
            throw std::runtime_error("--coded takes COL,ROW");
        }
        input.coded = true;
        input.coded_col = col;
        input.coded_row = row;
    }
    for (const std::string& text : options.texts) {
        std::string cp;
        char32_t bad = 0;
        // One character without a place in code page 437 refuses the whole command before anything
        // is drawn; the euro sign, for instance, is reported as U+20AC.
        if (!utf8_to_cp437(text, cp, &bad)) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", unsigned(bad));
            throw std::runtime_error(std::string("the character ") + code +
                                     " is not in code page 437");
        }
        input.texts.push_back(cp);
    }

    // The parser keeps --file and TEXT apart, so only the case of neither is left to refuse here.
    // An empty display file is accepted, since the test is on the option and not on the content.
    if (!options.file.empty()) {
        std::ifstream in(options.file, std::ios::binary);
        if (!in) throw std::runtime_error(options.file + ": cannot be read");
        std::stringstream bytes;
        bytes << in.rdbuf();
        input.display_file = bytes.str();
    } else if (options.texts.empty()) {
        throw std::runtime_error("give screen texts, or a display file with --file");
    }

    // The system's values where there is a system, else the defaults.
    std::string dir = resolve_system_dir(global.system_dir);
    std::unique_ptr<System> system;
    // These two are declared outside the branch that fills them because call_values takes them
    // further down when there is no system.
    ConfigRecord default_config;
    std::vector<LimitsEntry> default_limits;
    if (system_exists(dir)) {
        system = std::make_unique<System>(open_system(dir));
        input.text_dir = system->text_dir();
    } else {
        // Parsing an empty text yields a configuration made of defaults alone, from which the
        // record and the limits table are then filled.
        SystemConfig defaults = parse_config("", "(defaults)");
        fill_config_record(defaults, dir, default_config);
        default_limits = limits_table(defaults);
    }
    // A user name can be looked up only in a system's store, while a record file works without any
    // system. With neither option, the record stays as RenderInput made it.
    if (!options.user.empty()) {
        if (!system) throw std::runtime_error("no system in " + dir + " to find users in");
        UserRecord scratch;
        // The name passes through a record's name field first, so the store is searched for the
        // form that field holds rather than for the raw argument.
        set_text_field(scratch.name(), options.user, "name");
        std::optional<UserRecord> user = system->store->find(scratch.name().view());
        if (!user) throw std::runtime_error("no user named \"" + options.user + "\"");
        input.user = *user;
    } else if (!options.record.empty()) {
        std::ifstream in(options.record, std::ios::binary);
        if (!in) throw std::runtime_error(options.record + ": cannot be read");
        std::stringstream bytes;
        bytes << in.rdbuf();
        std::string raw = bytes.str();
        // This must come before the memcpy, which copies exactly UserRecord::SIZE bytes and would
        // read past the end of a shorter file.
        if (raw.size() != UserRecord::SIZE) {
            throw std::runtime_error(options.record + ": a record file holds " +
                                     std::to_string(UserRecord::SIZE) + " bytes");
        }
        std::memcpy(input.user.bytes, raw.data(), UserRecord::SIZE);
    }
    // As the console shows them on node 1.
    input.values =
        system ? call_values(*system, 1, 0, input.user)
               : call_values({.config = default_config, .limits = default_limits, .dir = dir},
                             input.user);

    LocalScreen screen = render_screen(input);
    // The plain flag wins over --format, so `--plain --format json` prints text.
    if (options.format == "text" || options.plain) {
        std::cout << screen_text(screen);
    } else if (options.format == "json") {
        std::cout << screen_json(screen);
    } else {
        Terminal terminal(charset_from_locale(), /*console=*/true);
        std::string out;
        terminal.flush(screen, UF_ANSI, out);
        // The shell goes on below the picture.
        std::cout << out << ansi_sgr({SGR_RESET}) << ansi_position(0, LocalScreen::ROWS - 1)
                  << "\n";
    }
    return 0;
}

}  // namespace

void register_render_command(CLI::App& app, GlobalOptions& global) {
    // The callback runs during parsing, after this function has returned; its copy of the shared
    // pointer keeps alive the fields the options are bound to.
    auto options = std::make_shared<RenderOptions>();
    auto* cmd = app.add_subcommand("render", "show how screen texts come out");
    auto* user = cmd->add_option("--user", options->user, "take the macros' values from this user");
    cmd->add_option("--record", options->record, "take them from a raw 1024-byte record file")
        ->excludes(user);
    cmd->add_flag("--highlighted", options->highlighted, "the second colours of two-colour escapes");
    cmd->add_option("--coded", options->coded,
                    "COL,ROW: print with the coded line printer, the first text there, each "
                    "next one a row lower");
    // With other words refused here, the last branch of run_render can take what is left to be
    // "ansi".
    cmd->add_option("--format", options->format, "ansi (default), text or json")
        ->check(CLI::IsMember({"ansi", "text", "json"}));
    cmd->add_option("TEXT", options->texts, "screen texts (UTF-8)");
    // TEXT is excluded by name, which CLI11 looks up among the options already added, so this has
    // to follow the TEXT option.
    cmd->add_option("--file", options->file,
                    "a display file (.ANS or .ASC) shown as the board's screens show it")
        ->excludes("TEXT");
    cmd->add_flag("--plain", options->plain,
                  "the screen's text alone, as a caller without ANSI reads it (no escape code)");
    cmd->callback([&global, options] {
        global.exit_code = report_failures([&] { return run_render(global, *options); });
    });
}
