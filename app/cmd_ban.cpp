/*
 * Adds, lists and lifts address bans in the system's store. Each subcommand's callback opens the
 * system through with_system, runs one worker on it and keeps the result as the exit code. Adding
 * and lifting both parse the typed address and go on with the parsed range's own text, so the two
 * agree on how a ban is named. They change the store first and only then write the log and the
 * confirmation; a failure is thrown before either claims success.
 */
#include "app/cmd_ban.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cmd_sysop.h"
#include "base/json_line.h"
#include "system/address_range.h"
#include "system/bans.h"
#include "system/system.h"
#include "system/system_log.h"
#include "system/user_store.h"

namespace {

AddressRange must_parse_range(const std::string& text) {
    std::string problem;
    std::optional<AddressRange> range = parse_address_range(text, problem);
    if (!range) throw std::runtime_error("\"" + text + "\": " + problem);
    return *range;
}

// Where the sysop runs the command from, when it is over SSH: a ban on it
// would shut the door behind him.
std::string own_address() {
    for (const char* name : {"SSH_CONNECTION", "SSH_CLIENT"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        std::string text = value;
        return text.substr(0, text.find(' '));
    }
    return {};
}

struct BanArgs {
    std::string range;
    std::string duration;
    std::string reason;
};

int add_ban(System& system, const BanArgs& args) {
    AddressRange range = must_parse_range(args.range);
    Ban ban;
    ban.range = range.text();
    ban.added = std::time(nullptr);
    ban.reason = args.reason;
    if (!args.duration.empty()) {
        std::string problem;
        std::optional<std::time_t> seconds = parse_ban_duration(args.duration, problem);
        if (!seconds) throw std::runtime_error(problem);
        // Counted from the same clock reading as `added`: 30m on a ban added at 1000000 ends at
        // 1001800. Without a duration `until` is left as Ban sets it.
        ban.until = ban.added + *seconds;
    }
    std::string mine = own_address();
    if (!mine.empty() && range.contains(mine)) {
        // A warning only, on standard error; the ban is still added.
        std::cerr << "warning: you are calling from " << mine
                  << ", which this ban covers; `pelorand ban remove " << ban.range
                  << "` on this machine's console lifts it\n";
    }
    system.store->add_ban(ban);
    system.log->write(0, "Banned " + describe_ban(ban));
    std::cout << "Banned " << describe_ban(ban) << "\n";
    return 0;
}

// ISO 8601 with the offset as +HH:MM, as `who --json` writes times.
std::string ban_time(std::time_t t) {
    std::string text = local_time(t, "%Y-%m-%dT%H:%M:%S%z");
    // strftime's %z gives +0200, so the colon goes in before the last two characters: +02:00. The
    // length test keeps size() - 2 from wrapping around on a text too short to hold an offset.
    if (text.size() >= 5) text.insert(text.size() - 2, ":");
    return text;
}

// A ban without an end or a reason still has both keys, set to null (a default-made json value),
// so readers find the same keys in every object. The ordered type writes them in the order they
// are set here.
nlohmann::ordered_json ban_json(const Ban& ban) {
    nlohmann::ordered_json out;
    out["range"] = ban.range;
    out["until"] =
        ban.until == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(ban_time(ban.until));
    out["reason"] =
        ban.reason.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(ban.reason);
    out["added"] = ban_time(ban.added);
    return out;
}

int list_bans(System& system, bool json) {
    std::vector<Ban> bans = system.store->bans(std::time(nullptr));
    if (json) {
        std::string out = "[";
        for (size_t i = 0; i < bans.size(); ++i) {
            // The separator goes before each object, so none trails the last one. An empty list
            // comes out as [] on one line.
            out += (i == 0 ? "\n  " : ",\n  ") + json_line(ban_json(bans[i]));
        }
        std::cout << out << (bans.empty() ? "]\n" : "\n]\n");
        return 0;
    }
    if (bans.empty()) {
        std::cout << "No address is banned.\n";
        return 0;
    }
    for (const Ban& ban : bans) std::cout << describe_ban(ban) << "\n";
    return 0;
}

int remove_ban(System& system, const std::string& text) {
    AddressRange range = must_parse_range(text);
    // False means that nothing was lifted; throwing here keeps the log from recording a lift that
    // did not happen.
    if (!system.store->remove_ban(range.text())) {
        throw std::runtime_error("no ban on " + range.text());
    }
    system.log->write(0, "Ban on " + range.text() + " lifted");
    std::cout << "Lifted the ban on " << range.text() << "\n";
    return 0;
}

}  // namespace

void register_ban_command(CLI::App& app, GlobalOptions& global) {
    auto* ban = app.add_subcommand(
        "ban", "turn addresses away before any prompt, on every line and front end");
    // `ban` alone is refused at parsing; one of the three subcommands must follow.
    ban->require_subcommand(1);

    auto* add = ban->add_subcommand("add", "ban an IPv4 or IPv6 address or a CIDR range");
    // Shared because the parser fills the values and runs the callback after this function has
    // returned; the callback's copy of the pointer keeps them alive. The flag and the range below
    // are held the same way.
    auto args = std::make_shared<BanArgs>();
    add->add_option("ADDRESS", args->range, "an address (192.0.2.7) or a range (192.0.2.0/24)")
        ->required();
    add->add_option("--for", args->duration,
                    "how long: 30m, 12h, 7d (minutes, hours, days); none: for ever");
    add->add_option("--reason", args->reason, "why, for the log and `ban list`");
    add->callback([&global, args] {
        global.exit_code = with_system(global, StoreCheck::Skip,
                                       [&](System& system) { return add_ban(system, *args); });
    });

    auto* list = ban->add_subcommand("list", "the bans in force, with their ends and reasons");
    auto json = std::make_shared<bool>(false);
    list->add_flag("--json", *json, "an array of JSON objects");
    list->callback([&global, json] {
        global.exit_code = with_system(global, StoreCheck::Skip,
                                       [&](System& system) { return list_bans(system, *json); });
    });

    auto* remove = ban->add_subcommand("remove", "lift the ban on an address or range");
    auto range = std::make_shared<std::string>();
    remove->add_option("ADDRESS", *range, "the address or range as it was banned")->required();
    remove->callback([&global, range] {
        global.exit_code = with_system(global, StoreCheck::Skip,
                                       [&](System& system) { return remove_ban(system, *range); });
    });
}
