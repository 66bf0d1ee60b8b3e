/*
 * Holds the table of every configuration section and key, and writes values and their limits as
 * text. Each key carries its type, default, bounds and a ConfigStore, the function that puts a
 * value into SystemConfig, so one entry describes a setting completely. The small makers (text,
 * path, number and so on) fill in a ConfigKey, and required and checked add to it. In a section of
 * rows, new_row has to append a row before the stores of its keys run, because they write to the
 * last one. A key's check has to pass before its store is called. config_sections builds the table
 * at its first call and hands out the same one afterwards.
 */
#include "system/config_keys.h"

#include <cstdio>
#include <type_traits>

#include "host/records.h"
#include "system/address_range.h"
#include "system/pg_connection.h"
#include "system/system_config.h"
#include "system/web_origins.h"

namespace {

// A text that no field bounds: a path, an address.
constexpr int64_t LONGEST_TEXT = 4096;

// The field's own type decides which alternative is taken out of the value, and std::get throws
// when the value holds another. Flags need their branch before the last one, which would ask a
// bool's value for an int64_t. The cast in the last branch narrows without a word, so a number
// key's bounds must fit the type of its field.
template <typename M>
void assign(M& field, const ConfigValue& value) {
    if constexpr (std::is_same_v<M, std::string>) {
        field = std::get<std::string>(value);
    } else if constexpr (std::is_same_v<M, bool>) {
        field = std::get<bool>(value);
    } else {
        field = M(std::get<int64_t>(value));
    }
}

// Three overloads share this name, and the class in the member pointer picks one, so a table entry
// reads the same for a plain setting and for a row's field. The returned function keeps the
// pointer alone and is given the configuration at each call.
template <typename M>
ConfigStore into(M SystemConfig::*field) {
    return [field](SystemConfig& config, const ConfigValue& value) {
        assign(config.*field, value);
    };
}

// Writes to the row added last. On an empty `limits`, back() is undefined, so the section's
// new_row must have run first.
template <typename M>
ConfigStore into(M LimitsRow::*field) {
    return [field](SystemConfig& config, const ConfigValue& value) {
        assign(config.limits.back().*field, value);
    };
}

// The same rule as for a limits row: the board's row must have been appended before any of its
// keys is stored.
template <typename M>
ConfigStore into(M RloginBoardRow::*field) {
    return [field](SystemConfig& config, const ConfigValue& value) {
        assign(config.rlogin_boards.back().*field, value);
    };
}

// Ranges separated by blanks, as a board's addresses are written.
std::vector<std::string> address_words(const std::string& list) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < list.size()) {
        size_t start = list.find_first_not_of(" \t", at);
        // Only blanks were left, as after a trailing space; without this, substr would be given
        // npos as its start and throw.
        if (start == std::string::npos) break;
        size_t end = list.find_first_of(" \t", start);
        if (end == std::string::npos) end = list.size();
        words.push_back(list.substr(start, end - start));
        at = end;
    }
    return words;
}

// An empty result means the list is good. The first bad word ends the check and is quoted before
// its reason, so that the sysop can find it in a long list. A list of blanks alone has no words
// and is refused too.
std::string addresses_problem(const std::string& list) {
    std::vector<std::string> words = address_words(list);
    if (words.empty()) return "names no address";
    for (const std::string& word : words) {
        std::string problem;
        if (!parse_address_range(word, problem)) return "\"" + word + "\": " + problem;
    }
    return {};
}

// For a text, the upper bound is its greatest length. The name and the meaning are kept as views,
// here and in the other makers, so they must be literals or live as long as the table. The default
// is a std::string, not a literal, so that the value surely holds text.
ConfigKey text(std::string_view name, ConfigStore store, int64_t longest, std::string fallback,
               std::string_view meaning) {
    return {name, ConfigType::Text, meaning, std::move(fallback), 0, longest, {}, false,
            std::move(store)};
}

// Bounded like a free text, but with a type of its own, for which config_key_range gives no limit
// to show.
ConfigKey path(std::string_view name, ConfigStore store, std::string fallback,
               std::string_view meaning) {
    return {name, ConfigType::Path, meaning, std::move(fallback), 0, LONGEST_TEXT, {}, false,
            std::move(store)};
}

// The bound is the general one for text; that the value is a single printable character comes from
// the type, as config_key_range words it.
ConfigKey character(std::string_view name, ConfigStore store, std::string fallback,
                    std::string_view meaning) {
    return {name, ConfigType::Char, meaning, std::move(fallback), 0, LONGEST_TEXT, {}, false,
            std::move(store)};
}

// Both bounds belong to the range: `low` and `high` are themselves allowed values.
ConfigKey number(std::string_view name, ConfigStore store, int64_t low, int64_t high,
                 int64_t fallback, std::string_view meaning) {
    return {name, ConfigType::Number, meaning, fallback, low, high, {}, false, std::move(store)};
}

// The bounds are zero because they mean nothing for a flag; its default is stored as a bool, which
// config_value_text writes as true or false.
ConfigKey flag(std::string_view name, ConfigStore store, bool fallback,
               std::string_view meaning) {
    return {name, ConfigType::Flag, meaning, fallback, 0, 0, {}, false, std::move(store)};
}

// The choices are views as well. The default has to be one of them, spelled the same; nothing here
// compares the two.
ConfigKey choice(std::string_view name, ConfigStore store, std::vector<std::string_view> choices,
                 std::string fallback, std::string_view meaning) {
    return {name, ConfigType::Choice, meaning, std::move(fallback), 0, 0, std::move(choices),
            false, std::move(store)};
}

// Takes a finished key and hands it back changed, so it can wrap any maker, or `checked`, in
// either order.
ConfigKey required(ConfigKey key) {
    key.required = true;
    return key;
}

// Adds a test that type and bounds cannot express. The function gets the text and returns what is
// wrong with it, or an empty string when it is good.
ConfigKey checked(ConfigKey key, std::function<std::string(const std::string&)> problem) {
    key.problem = std::move(problem);
    return key;
}

std::vector<ConfigSection> make_sections() {
    using C = ConfigRecord;
    std::vector<ConfigSection> sections;

    // The limits of name, location, phone and sysop are computed from ConfigRecord's offsets: the
    // distance from one field to the next, less one. A change of that layout moves these limits
    // with it. A longer text would not fit the record's field, so they should not be replaced by
    // numbers of one's own.
    sections.push_back({"system", "The board as callers and plug-ins see it", {
        text("name", into(&SystemConfig::name), C::MASK_CHAR - C::SYSTEM_NAME - 1,
             "Pelorand BBS", "The board's name"),
        text("location", into(&SystemConfig::location), C::PHONE - C::LOCATION - 1,
             "Somewhere", "Where the board is"),
        text("phone", into(&SystemConfig::phone), C::SIZE - C::PHONE - 1, "",
             "The board's telephone number"),
        text("sysop", into(&SystemConfig::sysop), C::TEXT_DIR - C::SYSOP_NAME - 1, "Sysop",
             "The sysop's name"),
        choice("date_order",
               [](SystemConfig& config, const ConfigValue& value) {
                   // The file has a word where the configuration has a bool, so this key needs a
                   // store of its own instead of `into`. Anything but "day-first" gives false, and
                   // the table's choices leave only "month-first" for that. Renaming the choice
                   // means changing it here too.
                   config.day_first = std::get<std::string>(value) == "day-first";
               },
               {"month-first", "day-first"}, "month-first",
               "The order of day and month in dates: 5 March 1971 as 03.05.71 or 05.03.71"),
        character("mask_char", into(&SystemConfig::mask_char), "*",
                  "What a caller sees for each character of a password he types"),
        number("new_user_level", into(&SystemConfig::new_user_level), 0, 65535, 10,
               "The security level of a new user"),
        number("inactivity_seconds", into(&SystemConfig::inactivity_seconds), 0, 32767, 300,
               "A call ends after this many seconds without a key; 0 never ends one"),
        number("max_sysop_pages", into(&SystemConfig::max_sysop_pages), 0, 32767, 3,
               "How often a caller may page the sysop in one call"),
        number("nodes", into(&SystemConfig::nodes), 1, 999, 8,
               "How many callers may be on line at once (on this front end), each on a node of his own"),
        text("front_end", into(&SystemConfig::front_end), 64, "",
             "This machine's name among the front ends that share one store in PostgreSQL;"
             " empty: the host name"),
        flag("record_calls", into(&SystemConfig::record_calls), false,
             "Each call recorded as the caller saw it, in calls/NODE-YYYYMMDD-HHMMSS.cast"
             " (asciicast v2, played by `asciinema play`)"),
        number("keep_recordings_days", into(&SystemConfig::keep_recordings_days), 1, 36500, 30,
               "Recordings of calls older than this many days are removed"),
        number("max_recordings_mb", into(&SystemConfig::max_recordings_mb), 0, 1048576, 1024,
               "The recordings of calls take at most this many MB together, the oldest removed"
               " first; 0: no cap"),
    }});

    // Each default is a relative name, which by the section's heading is taken from the system
    // directory. The private uploads have a key and a directory of their own, "private", beside
    // the open ones.
    sections.push_back({"paths", "Directories, relative to this directory unless absolute", {
        path("text", into(&SystemConfig::text), "text",
             "Display files: the form's background and the menus' screens"),
        path("menus", into(&SystemConfig::menus), "menus", "Menu files"),
        path("messages", into(&SystemConfig::messages), "messages", "Message bases"),
        path("uploads", into(&SystemConfig::uploads), "uploads", "Files that callers upload"),
        path("private_uploads", into(&SystemConfig::private_uploads), "private",
             "Files that callers upload for the sysop alone"),
        path("nodelist", into(&SystemConfig::nodelist), "nodelist", "The nodelist"),
        path("plugins", into(&SystemConfig::plugins), "plugins", "Plug-ins and their files"),
    }});

    // Order matters in these rows. With levels 65535 and 10, a caller of level 50 passes over the
    // first and gets the second; with 10 written first, a caller of level 65535 would stop there
    // as well. That is why the level is required, while the other keys may fall back to their
    // defaults.
    ConfigSection limits{"limits",
                         "One row per security level, highest first: a caller gets the first "
                         "row whose level is not above his own",
                         {
        required(number("level", into(&LimitsRow::level), 0, 65535, 0,
                        "The lowest security level the row is for")),
        number("time_limit", into(&LimitsRow::time_limit), 0, 32767, 0, "Minutes per day"),
        number("download_limit", into(&LimitsRow::download_limit), 0, 32767, 0,
               "Kilobytes of downloads per day"),
        text("id", into(&LimitsRow::id), LimitsEntry::SIZE - LimitsEntry::ID - 1, "",
             "The level's name"),
    }};
    limits.rows = true;
    // Appends the row that the stores made by `into(&LimitsRow::...)` then fill through back().
    limits.new_row = [](SystemConfig& config) { config.limits.emplace_back(); };
    // The values stand in the order of the keys above: level, minutes, kilobytes, name. A key
    // added or moved there needs the same change in both rows. The types are spelled out so that
    // each value takes the intended alternative of ConfigValue.
    limits.init_rows = {
        {int64_t(65535), int64_t(1440), int64_t(32767), std::string("Sysop")},
        {int64_t(10), int64_t(60), int64_t(1024), std::string("New user")},
    };
    sections.push_back(std::move(limits));

    // The limits here count different things: failures_per_minute and connections_per_address go
    // by the peer's address, failures_per_name_per_hour by the user's name from any address, and
    // logins_at_once by all telnet and SSH connections together. never_throttle lifts the two that
    // go by address and leaves the others.
    sections.push_back({"login", "Who may log in, and how long it may take", {
        flag("allow_new_users", into(&SystemConfig::allow_new_users), false,
             "A caller with a name the store lacks may register as a new user"),
        number("grace_seconds", into(&SystemConfig::grace_seconds), 1, 3600, 120,
               "Seconds a caller has to log in"),
        number("failures_per_minute", into(&SystemConfig::failures_per_minute), 1, 10000, 10,
               "Failed logins per peer address within a minute before it is refused"),
        number("connections_per_address", into(&SystemConfig::connections_per_address), 1,
               10000, 3,
               "Connections one peer address may hold in the login at once, until the login"
               " is over: telnet and SSH from the connect, more closed at the connect (read"
               " at the start of pelorand serve); the web from the WebSocket's upgrade"),
        number("logins_at_once", into(&SystemConfig::logins_at_once), 1, 100000, 64,
               "Telnet and SSH connections that may be in the login at once from every"
               " address together; more are closed at the connect (read at the start of"
               " pelorand serve)"),
        number("failures_per_name_per_hour", into(&SystemConfig::failures_per_name_per_hour), 1,
               100000, 20,
               "Wrong passwords for one user's name within an hour, from any address, before"
               " password logins for that name are refused (keys and the console still work;"
               " `pelorand user unlock NAME` lets it in again)"),
        number("min_password_length", into(&SystemConfig::min_password_length), 1, 16, 6,
               "Characters a new password needs at least, wherever the host sets one"
               " (registration, user add, user passwd, init, local's first run); passwords"
               " stored already keep working"),
        checked(text("never_throttle", into(&SystemConfig::never_throttle), LONGEST_TEXT, "",
                     "Addresses and CIDR ranges, separated by blanks, that the per-address"
                     " failure limit and connections_per_address never turn away (bans and"
                     " the per-name limit still apply)"),
                [](const std::string& list) {
                    std::string problem;
                    // Only the reason is wanted here, so the parsed ranges are dropped; the key
                    // itself stores the list as the text that was written.
                    parse_address_list(list, problem);
                    return problem;
                }),
        number("expired_level", into(&SystemConfig::expired_level), 0, 65535, 0,
               "The security level a caller whose expiration date has passed gets for the"
               " call (the record keeps its own); 0: such a caller is told so and the call"
               " ends"),
        number("require_totp_level", into(&SystemConfig::require_totp_level), 0, 65535, 0,
               "Callers at or above this level must enrol for one-time codes (menu entry A)"
               " at their next login before they go on; 0: nobody must"),
        flag("totp_with_keys", into(&SystemConfig::totp_with_keys), true,
             "A caller with one-time codes is asked for a code after an SSH public key"
             " too; false: the key is enough"),
    }});

    // The address of the store and its password are kept apart: the url is described as having no
    // password, which comes from a password file instead. postgres_url_problem judges the url, and
    // its answer is passed on as it stands.
    sections.push_back({"store", "Where the users, the nodes and the failed logins are kept", {
        checked(text("url", into(&SystemConfig::store_url), LONGEST_TEXT, "",
                     "Empty: users.db and nodes/ in this directory; a postgresql:// URI"
                     " (without a password): one store in PostgreSQL for every front end"),
                [](const std::string& url) { return postgres_url_problem(url); }),
        text("password_file", into(&SystemConfig::store_password_file), LONGEST_TEXT, "",
             "The PostgreSQL password file (host:port:database:user:password, mode 600);"
             " empty: PGPASSFILE or ~/.pgpass"),
        number("save_retry_seconds", into(&SystemConfig::save_retry_seconds), 1, 3600, 30,
               "Seconds a call waits for a store that cannot save before it ends"),
    }});

    // libsodium's floor is 8 KiB and 1 pass; the ceilings keep a login
    // from taking the machine down.
    sections.push_back({"security", "The cost of each password's hash (Argon2id)", {
        number("argon2_memory_kib", into(&SystemConfig::argon2_memory_kib), 8, 1048576, 32768,
               "Memory in KiB; the default keeps a login under half a second"),
        number("argon2_ops", into(&SystemConfig::argon2_ops), 1, 20, 3,
               "Passes over that memory"),
    }});

    // The upper bound of baud is 4294967295, the largest unsigned 32-bit number, so its field must
    // be able to hold that much. The listen address defaults to loopback: callers from other
    // machines need a changed value.
    sections.push_back({"telnet", "Callers over telnet (pelorand serve)", {
        text("listen", into(&SystemConfig::listen), LONGEST_TEXT, "127.0.0.1:2323",
             "The address and port to listen on; empty: no telnet"),
        choice("charset", into(&SystemConfig::charset), {"auto", "cp437", "utf-8"}, "auto",
               "The callers' character set: found out at connect (auto), or fixed"),
        number("baud", into(&SystemConfig::baud), 0, 0xFFFFFFFFll, 38400,
               "The line speed that plug-ins are told, in bits per second"),
    }});
    // Key names repeat from section to section: `listen` and `charset` stand under telnet as well
    // but go to fields of their own here, so a key is known only by its section and name together.
    // login_seconds covers the time before the call has a node, grace_seconds the time after.
    sections.push_back({"ssh", "Callers over SSH (pelorand serve; host key ssh_host_ed25519_key)", {
        text("listen", into(&SystemConfig::ssh_listen), LONGEST_TEXT, "127.0.0.1:2222",
             "The address and port to listen on; empty: no SSH"),
        choice("charset", into(&SystemConfig::ssh_charset), {"auto", "cp437", "utf-8"}, "auto",
               "The callers' character set: found out at connect (auto), or fixed"),
        number("login_seconds", into(&SystemConfig::ssh_login_seconds), 1, 3600, 30,
               "Seconds a caller has for the key exchange, the authentication and the shell"
               " request together, before it has a node; grace_seconds applies after"),
        number("max_key_offers", into(&SystemConfig::ssh_max_key_offers), 1, 1000, 6,
               "Public keys one connection may offer; one more ends it (each offer counts"
               " among the address's failed logins too)"),
        number("max_keys_per_user", into(&SystemConfig::ssh_max_keys_per_user), 1, 1000, 8,
               "Public keys one user may have, added from the menu (K) or by `pelorand user key"
               " add`; a user with more keeps them and adds none"),
    }});
    // With idle_seconds at its default of 30, a silent connection is pinged after 30 seconds and
    // closed after another 30 without an answer. trust_proxy changes which address a caller is
    // counted under, and so what the limits per address in [login] apply to; it is off unless the
    // sysop turns it on.
    sections.push_back({"web", "Callers from a web browser (pelorand serve): a page with a terminal", {
        text("listen", into(&SystemConfig::web_listen), LONGEST_TEXT, "127.0.0.1:8023",
             "The address and port to listen on; empty: no web page"),
        text("cert", into(&SystemConfig::web_cert), LONGEST_TEXT, "",
             "A PEM certificate file, its chain after it, for HTTPS (relative to this "
             "directory unless absolute); empty: plain HTTP, also behind a proxy that speaks "
             "HTTPS"),
        text("key", into(&SystemConfig::web_key), LONGEST_TEXT, "",
             "The certificate's PEM private key file, which nobody but the server may read"),
        checked(text("allowed_origins", into(&SystemConfig::web_allowed_origins), LONGEST_TEXT,
                     "",
                     "Pages elsewhere that may open the terminal besides the board's own, as "
                     "scheme://host[:port], separated by blanks"),
                [](const std::string& list) { return allowed_origins_problem(list); }),
        flag("trust_proxy", into(&SystemConfig::web_trust_proxy), false,
             "Callers come through a proxy: count each under the last address of its "
             "X-Forwarded-For"),
        number("idle_seconds", into(&SystemConfig::web_idle_seconds), 1, 3600, 30,
               "A connection silent this long is pinged, and closed when as long again brings "
               "no answer; its request must come within this time, and within 10 seconds"),
        flag("health", into(&SystemConfig::web_health), true,
             "Answer GET /healthz (for a load balancer or an uptime monitor) with the nodes in "
             "use and free and whether the store answers"),
        flag("health_version", into(&SystemConfig::web_health_version), false,
             "Name the program's version in the /healthz answer"),
        choice("font", into(&SystemConfig::web_font), {"board", "system"}, "board",
               "The page's terminal font: the board font (GNU Unifont's code page 437 "
               "glyphs, served with the page) or the browser's own monospace font"),
    }});
    // The limit of 80 is the same as that of a board's name under [[rlogin.boards]]; both name the
    // board whose door profiles are meant.
    sections.push_back({"door", "The editor as a door of another board (pelorand door)", {
        text("board", into(&SystemConfig::door_board), 80, "",
             "The board whose callers the door runs serve, naming their profiles; empty: "
             "each run names it with --board"),
    }});
    // Unlike telnet, SSH and the web, this listener has an empty default and stays off until the
    // sysop gives it an address.
    sections.push_back({"rlogin", "The door server (pelorand serve): boards that run another host send"
                                  " their callers in over RLogin, those of [[rlogin.boards]] alone", {
        text("listen", into(&SystemConfig::rlogin_listen), LONGEST_TEXT, "",
             "The address and port to listen on; empty: no RLogin"),
    }});
    // The name, the addresses and the secret are required, since a caller's board is told by where
    // he calls from and what his host sends, and his profile is kept under the board's name. Only
    // max_callers has a default that can serve. No init_rows are set, as there is no board to
    // suggest.
    ConfigSection boards{"rlogin.boards",
                         "One row per board whose host may call in over RLogin: a connection "
                         "from its addresses that gives its secret as the client-user-name "
                         "goes into the editor with the door profile that the "
                         "server-user-name has on that board",
                         {
        required(checked(text("name", into(&RloginBoardRow::name), 80, "",
                              "The board's name, which its callers' door profiles are kept under"),
                         [](const std::string& name) {
                             // A name of blanks alone counts as empty: "   " has no character
                             // other than a blank, so the search finds nothing.
                             return name.find_first_not_of(' ') == std::string::npos
                                        ? std::string("must not be empty")
                                        : std::string();
                         })),
        required(checked(text("addresses",
                              [](SystemConfig& config, const ConfigValue& value) {
                                  // This store fills two fields, the text as written and the
                                  // ranges parsed from it, so that they agree. Code that sets
                                  // `addresses` by another way leaves `ranges` behind.
                                  RloginBoardRow& row = config.rlogin_boards.back();
                                  row.addresses = std::get<std::string>(value);
                                  // Storing the key again replaces the earlier ranges instead of
                                  // adding to them.
                                  row.ranges.clear();
                                  std::string problem;
                                  for (const std::string& word : address_words(row.addresses)) {
                                      // The result is dereferenced untested, so addresses_problem
                                      // must have accepted the list before. It splits with the
                                      // same address_words and parses with the same function, so a
                                      // word that passed there parses here; a change to one has to
                                      // be made in both.
                                      row.ranges.push_back(*parse_address_range(word, problem));
                                  }
                              },
                              LONGEST_TEXT, "",
                              "The addresses its host calls from, single or as CIDR "
                              "ranges (192.0.2.0/24, 2001:db8::/32), separated by blanks"),
                         addresses_problem)),
        required(checked(text("secret", into(&RloginBoardRow::secret), 128, "",
                              "What its host sends as the client-user-name; compared in"
                              " constant time and never logged"),
                         [](const std::string& secret) {
                             // `required` only sets a mark on the key; a secret that is given but
                             // empty is refused here.
                             return secret.empty() ? std::string("must not be empty")
                                                   : std::string();
                         })),
        number("max_callers", into(&RloginBoardRow::max_callers), 1, 1000, 32,
               "Its callers at once, in place of [login] connections_per_address"),
    }};
    boards.rows = true;
    // Every store of this section, the one for the addresses included, writes to the row appended
    // here.
    boards.new_row = [](SystemConfig& config) { config.rlogin_boards.emplace_back(); };
    sections.push_back(std::move(boards));
    return sections;
}

}  // namespace

const std::vector<ConfigSection>& config_sections() {
    // Built once, at the first call, even when several threads come at the same time. The table is
    // const and lasts until the program ends, so references to its sections and keys may be kept.
    static const std::vector<ConfigSection> sections = make_sections();
    return sections;
}

std::string quoted_choices(const std::vector<std::string_view>& choices) {
    std::string out;
    for (size_t i = 0; i < choices.size(); ++i) {
        // The last choice is joined by "or", those before it by commas: "auto", "cp437" or
        // "utf-8". Two choices get the "or" alone, a single one no separator, and an empty list
        // gives an empty string.
        if (i > 0) out += i + 1 == choices.size() ? " or " : ", ";
        out += "\"" + std::string(choices[i]) + "\"";
    }
    return out;
}

std::string config_key_range(const ConfigKey& key) {
    // Gives words that fit into a message or a comment about the key. An empty result means that
    // there is no limit worth telling, so whoever builds a sentence around it has to allow for
    // that. For nodes it is "from 1 to 999".
    switch (key.type) {
        case ConfigType::Text:
            return "at most " + std::to_string(key.high) + " characters";
        case ConfigType::Path:
            return {};
        case ConfigType::Char:
            return "one printable character";
        case ConfigType::Number:
            return "from " + std::to_string(key.low) + " to " + std::to_string(key.high);
        case ConfigType::Flag:
            return {};
        case ConfigType::Choice:
            return quoted_choices(key.choices);
    }
    return {};
}

// Writes a value as it stands in the configuration file: flags and numbers bare, text in double
// quotes. The two get_if tests return early, so that only text reaches the loop below.
std::string config_value_text(const ConfigValue& value) {
    if (const bool* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
    if (const int64_t* n = std::get_if<int64_t>(&value)) return std::to_string(*n);
    // A basic string, so that the file reads the same for every text.
    std::string out = "\"";
    for (char ch : std::get<std::string>(value)) {
        // Where char is signed, a byte from 0x80 up would be negative and pass for a control
        // character; as uint8_t it keeps its value, and the bytes of UTF-8 letters go out
        // unchanged.
        auto b = uint8_t(ch);
        if (ch == '"' || ch == '\\') {
            // A quote would end the string early and a backslash would start an escape, so each
            // gets a backslash before it.
            out += '\\';
            out += ch;
        } else if (b < 0x20 || b == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(b));
            out += escape;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}
