// `pelorand user totp status|reset NAME`: a caller's one-time codes as the
// sysop sees them, and switched off for a caller who lost the phone (or
// after codes.key was lost), who enrols again from the menu.
#include <CLI/CLI.hpp>

#include <ctime>
#include <iostream>
#include <string>

#include "app/cmd_user.h"
#include "host/cp437.h"
#include "system/code_key.h"
#include "system/login_codes.h"
#include "system/one_time_codes.h"
#include "system/system.h"

namespace {


// A step counts periods of TOTP_STEP_SECONDS since the Unix epoch, so the product is the second at
// which that period began, not the moment the caller typed the code. With periods of 30 seconds,
// step 4 gives 120, shown as 00:02 where local time is UTC.
std::string when_taken(int64_t step) {
    std::time_t when = std::time_t(step * TOTP_STEP_SECONDS);
    std::tm tm{};
    localtime_r(&when, &tm);
    char text[32] = "";
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

}  // namespace

void register_user_totp_commands(CLI::App& user, GlobalOptions& global) {
    auto* totp = user.add_subcommand("totp", "a user's one-time codes for the login");
    totp->require_subcommand(1);
    {
        auto* cmd = totp->add_subcommand(
            "status", "whether the user has one-time codes, the recovery codes left, the last "
                      "code taken and whether codes.key opens the secret");
        // Shared, because the callback runs while the command line is parsed, after this function
        // has returned; a plain local would be gone by then.
        auto name = std::make_shared<std::string>();
        cmd->add_option("NAME", *name, "the user's name")->required();
        cmd->callback([&global, name] {
            global.exit_code = with_system(global, StoreCheck::Quick, [&](System& system) {
                UserRecord u = must_find(system, *name);
                std::optional<CodeEnrolment> codes = system.store->codes(u.name().view());
                if (!codes) {
                    std::cout << "\"" << name_utf8(u) << "\" has no one-time codes.\n";
                    return 0;
                }
                std::cout << "\"" << name_utf8(u) << "\" has one-time codes; "
                          << codes->recovery_hashes.size() << " of " << RECOVERY_CODES
                          << " recovery codes left.\n";
                // Without a step above 0 there is no time to show: step 0 would print as the epoch
                // itself.
                if (codes->last_step > 0) {
                    std::cout << "Last code taken: " << when_taken(codes->last_step) << "\n";
                }
                std::optional<CodeKey> key = CodeKey::load(system.dir);
                // A key that does not load and a key that does not open this secret end alike,
                // with exit code 1, so a script can tell a locked-out user from one whose codes
                // work or who has none.
                if (!key || !key->open(codes->sealed_secret)) {
                    std::cout << "The secret cannot be opened with " << code_key_path(system.dir)
                              << ": the user cannot log in; `pelorand user totp reset "
                              << name_utf8(u) << "` lets the user enrol again.\n";
                    return 1;
                }
                return 0;
            });
        });
    }
    {
        auto* cmd = totp->add_subcommand(
            "reset", "switch the user's one-time codes off: the next login asks the password "
                     "alone, and the user may enrol again (menu entry A)");
        auto name = std::make_shared<std::string>();
        cmd->add_option("NAME", *name, "the user's name")->required();
        cmd->callback([&global, name] {
            global.exit_code = with_system(global, StoreCheck::Quick, [&](System& system) {
                UserRecord u = must_find(system, *name);
                // False means that nothing was switched off. That is reported with exit code 0 and
                // leaves no line in the log, so repeating the command does no harm.
                if (!switch_codes_off(*system.store, u.name().view())) {
                    std::cout << "\"" << name_utf8(u) << "\" has no one-time codes.\n";
                    return 0;
                }
                std::cout << "One-time codes of \"" << name_utf8(u) << "\" switched off.\n";
                // Logged only once the switch has succeeded, so the log names real resets.
                system.log->write(0, "One-time codes of " + name_utf8(u) + " reset by the sysop");
                return 0;
            });
        });
    }
}
