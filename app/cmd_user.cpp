// `pelorand init` and `pelorand user add|list|show|set|passwd|delete|unlock`: each
// sub-command registered by a function of its own with its options, its
// body run on the opened system through with_system.
#include "app/cmd_user.h"

#include <CLI/CLI.hpp>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>

#include "call/login.h"
#include "host/cp437.h"
#include "lines/ssh/host_key.h"
#include "system/code_key.h"
#include "system/password_hash.h"
#include "system/pg_connection.h"
#include "system/system.h"
#include "lines/console/sysop_prompt.h"
#include "system/text_words.h"
#include "system/user_store.h"
#include "system/user_fields.h"

namespace {

// Puts the name through a scratch record's name field, so it meets the same conversion and
// refusals as a name set in a real record, then trims the blanks. An empty or blank name throws.
// Some callers drop the result and use the call as a check alone.
std::string to_cp437_name(const std::string& utf8) {
    UserRecord scratch;
    set_text_field(scratch.name(), utf8, "name");
    std::string name = trim_blanks(scratch.name().view());
    if (name.empty()) throw std::runtime_error("a user needs a name");
    return name;
}


// node_of answers 0 for a name on no node. set_fields, set_password and delete_user call this
// before they read the record, so that a call in progress and the command do not work on the same
// user.
void refuse_if_on_line(System& system, const std::string& name_utf8) {
    int node = system.nodes->node_of(to_cp437_name(name_utf8));
    if (node != 0) {
        throw std::runtime_error("\"" + name_utf8 + "\" is on line at node " +
                                 std::to_string(node) + "; try again after the call");
    }
}

// A name as it can be typed into a shell.
std::string shell_word(const std::string& text) {
    if (text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.") ==
        std::string::npos) {
        return text;
    }
    std::string quoted = "'";
    // Inside single quotes a shell takes everything literally but the quote itself, so a quote in
    // the text closes the quoting, adds an escaped quote and opens it again: O'Brien becomes
    // 'O'\''Brien'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Follows the record's own field table, so a field added there is printed without a change here,
// provided its type has a case below. The password field is left out.
void print_user(UserRecord& user) {
    for (const RecordField& field : UserRecord::fields()) {
        if (std::string_view(field.name) == "password") continue;
        std::printf("%-22s ", field.name);
        const uint8_t* p = user.at(field.offset);
        switch (field.type) {
            case FieldType::Text:
                std::printf("%s\n", cp437_to_utf8(user.text_view(field.offset, field.size)).c_str());
                break;
            case FieldType::Date:
                std::printf("%s\n", iso_date(user.date(field.offset), field.name).c_str());
                break;
            case FieldType::Time: std::printf("%02d:%02d\n", p[0], p[1]); break;
            case FieldType::Flags32: std::printf("0x%08X\n", unsigned(user.u32(field.offset))); break;
            case FieldType::S32: std::printf("%d\n", int(user.s32(field.offset))); break;
            case FieldType::S16: std::printf("%d\n", int(user.s16(field.offset))); break;
            case FieldType::U16: std::printf("%u\n", unsigned(user.u16(field.offset))); break;
            case FieldType::U32: std::printf("%u\n", unsigned(user.u32(field.offset))); break;
            case FieldType::Char: std::printf("%u\n", unsigned(p[0])); break;
        }
        if (field.type == FieldType::Flags32) {
            // The switches by the names `user set` takes, as the form shows them.
            for (const UserSwitch& sw : user_switches()) {
                std::printf("  %-20s %s\n", sw.key, switch_on(user, sw) ? "yes" : "no");
            }
        }
    }
}

// The users on line, by their name's key: the node each is at.
}  // namespace

void print_user_record(UserRecord& user) { print_user(user); }

std::string name_utf8(UserRecord& user) { return cp437_to_utf8(user.name().view()); }

namespace {

// Keyed by name_key, the form print_users_table looks its users up by. A node without a user name
// yet is left out, and if a name is on two nodes the later entry wins.
std::map<std::string, int> nodes_on_line(const System& system) {
    std::map<std::string, int> on_line;
    for (const NodeRegistry::Entry& entry : system.nodes->on_line()) {
        if (!entry.user.empty()) on_line[name_key(entry.user)] = entry.node;
    }
    return on_line;
}

}  // namespace

namespace {

// The level `init` gives the sysop: the board's last such user is not
// deleted or lowered by a slip of the keyboard.
constexpr uint16_t SYSOP_LEVEL = 65535;

// `user` is the record before the change, and nothing may be saved or removed yet: the count
// includes the user itself, so 1 means there is no other and the command is refused, while 2 lets
// it pass. `doing` is worded to fit the message, as in "delete it anyway with --force".
void refuse_last_sysop(System& system, UserRecord user, const char* doing, bool force) {
    if (force || user.level() != SYSOP_LEVEL) return;
    int sysops = 0;
    for (const UserRecord& other : system.store->list()) {
        if (other.level() == SYSOP_LEVEL) ++sysops;
    }
    if (sysops > 1) return;
    throw std::runtime_error("\"" + cp437_to_utf8(user.name().view()) +
                             "\" is the only user at the sysop's level " +
                             std::to_string(SYSOP_LEVEL) + "; " + doing +
                             " anyway with --force");
}

// Names the login gives a meaning of its own: nobody could log in with one.
void refuse_special_name(std::string_view name_cp437) {
    if (is_new_user_name(name_cp437)) {
        throw std::runtime_error("the name \"" + cp437_to_utf8(name_cp437) +
                                 "\" is kept for registering at the login");
    }
}

}  // namespace

// Throws rather than returning nothing, so callers use the result unchecked. The record is a copy:
// changing it does nothing to the store until it is saved.
UserRecord must_find(System& system, const std::string& name_utf8) {
    std::optional<UserRecord> user = system.store->find(to_cp437_name(name_utf8));
    if (!user) throw std::runtime_error("no user named \"" + name_utf8 + "\"");
    return *user;
}

namespace {

// The options of `init`, filled by CLI11; an empty text means that the option was not given. Which
// of them go together is enforced in register_init_command, and the functions here rely on it.
struct InitArgs {
    std::string sysop;
    bool from_stdin = false;
    bool if_missing = false;
    bool no_password = false;
    bool config_only = false;
    std::string store_url;      // --store: the board's store in PostgreSQL
    std::string join_url;       // --join: a further front end of that board
    std::string host_key;       // --join's host key, the first front end's
    std::string codes_key;      // --join's key of the one-time codes, the first front end's
    std::string password_file;  // for either
    std::string front_end;      // [system] front_end
};

// Binary mode keeps a key's bytes as they are. An empty file is refused like a missing one, before
// any of the new system is made.
std::string read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": " + std::strerror(errno));
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().empty()) throw std::runtime_error(path + " is empty");
    return text.str();
}

void write_private_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ::chmod(path.c_str(), 0600);
    out << text;
    // Closing flushes what is still buffered, so an error such as a full disk may show only now;
    // the stream is tested after it for that reason.
    out.close();
    if (!out) throw std::runtime_error(path + ": cannot be written");
}

// The keys of pelorand.toml that the options give.
ConfigTexts config_texts(const InitArgs& args) {
    ConfigTexts texts;
    if (!args.front_end.empty()) texts["system.front_end"] = args.front_end;
    // --store and --join exclude each other, so at most one URL is set; the same test below picks
    // the option's name for the message.
    std::string url = !args.join_url.empty() ? args.join_url : args.store_url;
    if (url.empty()) return texts;
    if (std::string problem = postgres_url_problem(url); !problem.empty()) {
        throw std::runtime_error((args.join_url.empty() ? "--store " : "--join ") + problem);
    }
    if (!is_postgres_url(url)) throw std::runtime_error("the store's URL needs postgresql://");
    texts["store.url"] = url;
    // A file named on the command line is where the sysop stands.
    if (!args.password_file.empty()) {
        // The configuration is read later from other working directories, where a relative path
        // would point elsewhere: "pg.pass" given in /root is written as "/root/pg.pass".
        texts["store.password_file"] = std::filesystem::absolute(args.password_file).string();
    }
    return texts;
}

// The sysop's name as the store knows it: the first user of the highest
// level, which init made.
std::string sysop_in_store(UserStore& store) {
    std::vector<UserRecord> users = store.list();
    UserRecord* sysop = nullptr;
    for (UserRecord& u : users) {
        // Strictly greater, so the first of equals stays: with levels 100, 65535 and 65535 the
        // second user is taken. The pointer is into `users`, which must not change while it is in
        // use.
        if (sysop == nullptr || u.level() > sysop->level()) sysop = &u;
    }
    if (sysop == nullptr) throw std::runtime_error("the store holds no users");
    return cp437_to_utf8(sysop->name().view());
}

// A new pelorand.toml beside the store of a board that lost its own.
int init_config_only(const std::string& dir, const InitArgs& args) {
    check_system_dir(dir);
    if (system_exists(dir)) {
        throw std::runtime_error(config_path(dir) +
                                 " exists already; init --config-only never overwrites it");
    }
    ConfigTexts texts = config_texts(args);
    // Parsed from memory to learn which store the options mean. "Sysop" serves this parse alone:
    // the real name may have to come from the store, which cannot be opened without these
    // settings.
    SystemConfig probe = parse_config(default_config_text("Sysop", texts), config_path(dir));
    // With a store URL there is no users.db to look for, so this concerns a local store alone. It
    // is tested before the store is opened so that the message can name both ways on.
    if (probe.store_url.empty() && ::access(users_db_path(dir).c_str(), F_OK) != 0) {
        throw std::runtime_error(dir + " holds no users.db; `pelorand init` makes a new board, "
                                       "`--store URL` names a store in PostgreSQL");
    }
    // The store is read before anything is written: the file is for it.
    std::unique_ptr<UserStore> store = open_user_store(dir, probe);
    store->check();
    uint32_t users = store->count();
    // A name given with --sysop wins over the one found in the store; it is checked for its form,
    // not looked up there.
    std::string name = args.sysop.empty() ? sysop_in_store(*store) : args.sysop;
    to_cp437_name(name);
    write_config_only(dir, default_config_text(name, texts));
    std::string where = store_location(dir, probe);
    SystemLog(log_path(dir)).write(0, "Configuration written again beside " + where);
    std::cout << "Wrote a new " << config_path(dir) << " beside " << where << " (" << users
              << (users == 1 ? " user" : " users") << "), with the sysop \"" << name << "\".\n"
              << "Every other key has its default: set again what the old file said (the\n"
              << "system's name, nodes, the listeners, [paths], [[limits]], [login]).\n";
    return 0;
}

int init(const GlobalOptions& global, const InitArgs& args) {
    std::string dir = resolve_system_dir(global.system_dir);
    if (args.config_only) return init_config_only(dir, args);
    // An existing system is a success here with nothing changed, so a service can run `init` at
    // each start. Options such as --store are not compared with what is there.
    if (system_exists(dir) && args.if_missing) return 0;
    bool join = !args.join_url.empty();
    BoardOptions board{config_texts(args), join};
    // The host key is made with the rest, so that a system exists
    // whole with it or not at all.  A further front end under the same
    // name takes the first one's, so that callers' clients know it.
    std::string key_file = std::filesystem::path(host_key_path("")).filename();
    std::string host_key_shown;
    std::string given_key;
    if (!args.host_key.empty()) {
        given_key = read_whole_file(args.host_key);
    }
    // Each part names its files and has a function that makes them in the directory it is handed.
    // The functions run inside create_system and reach this function's variables by reference.
    std::vector<InitPart> parts = {
        {{key_file, key_file + ".new"}, [&](const std::string& building) {
             // A given key is put in place first, so load_or_create_host_key finds it and makes
             // none; otherwise it creates one. The description is kept outside, as the key itself
             // is gone when the function ends.
             if (!given_key.empty()) {
                 write_private_file(host_key_path(building), given_key);
             }
             HostKey host_key = load_or_create_host_key(building);
             host_key_shown = host_key_description(host_key.key.get());
         }}};
    // The callers' one-time code secrets are sealed with the board's one
    // key: a further front end takes the first one's, checked as it is read.
    std::string given_codes_key;
    if (!args.codes_key.empty()) {
        given_codes_key = read_whole_file(args.codes_key);
        std::string codes_file = std::filesystem::path(code_key_path("")).filename();
        // given_codes_key is declared outside this block because the function refers to it and
        // runs only later. The result of loading the key just written is dropped: the call is
        // there to throw on a file that is no usable key.
        parts.push_back({{codes_file, codes_file + ".new"}, [&](const std::string& building) {
                             write_private_file(code_key_path(building), given_codes_key);
                             CodeKey::load(building);
                         }});
    }
    // Comes before the questions, so nobody types a name and a password for a directory that is
    // then refused.
    check_init_target(dir, parts);
    std::string name = args.sysop;
    std::string password;
    if (join) {
        // The board's sysop is the store's: nothing to ask.
        SystemConfig probe = parse_config(default_config_text("Sysop", board.texts), config_path(dir));
        std::unique_ptr<UserStore> store = open_user_store(dir, probe);
        // Replaces a name given with --sysop, which --join does not exclude. The password stays
        // empty, as the sysop exists already.
        name = sysop_in_store(*store);
    } else {
        if (name.empty()) {
            if (!stdin_is_terminal()) throw std::runtime_error("give the sysop's name with --sysop");
            std::optional<std::string> typed = ask_line("Sysop's name: ", false);
            if (!typed) throw std::runtime_error("no name given");
            name = *typed;
        }
        // Called for its exceptions alone, before a password is asked for; `name` stays as it was
        // typed.
        to_cp437_name(name);
        // The board has no configuration yet, so the least length comes from a default-made
        // SystemConfig.
        password = args.no_password
                       ? unknown_password()
                       : obtain_new_password(args.from_stdin,
                                             size_t(SystemConfig().min_password_length));
    }
    create_system(dir, name, password, parts, board);
    wipe(password);
    // Read back from the new directory, so that what is printed is what was written, the front
    // end's name included.
    SystemConfig made = load_config(dir);
    if (join) {
        std::cout << "Made the front end \"" << front_end_name(made) << "\" in " << dir
                  << " of the board in " << store_location(dir, made) << "\n";
    } else {
        std::cout << "Created the system in " << dir << " with the sysop \"" << name << "\"";
        if (!made.store_url.empty()) std::cout << ", its store in " << store_location(dir, made);
        std::cout << "\n";
    }
    std::cout << "SSH host key " << host_key_shown << "\n";
    if (args.no_password && !join) {
        std::cout << "Nobody knows the sysop's password yet: give one with\n  pelorand --system "
                  << dir << " user passwd " << shell_word(name) << "\n";
    }
    return 0;
}

struct AddArgs {
    std::string name;
    bool from_stdin = false;
    // -1 means not given; the option's range check admits 0 to 65535, so no level can be mistaken
    // for it, and the cast in add_user loses nothing.
    int level = -1;
    std::vector<std::string> sets;
};

// Defaults go in first and the --set pairs after them, so a pair wins over a default and over
// --level. The name's refusals come before the password is asked for, and the store is written
// once, near the end.
int add_user(System& system, const AddArgs& args) {
    UserRecord record;
    // Blanks around a name are never part of it.
    record.name().assign(to_cp437_name(args.name));
    record.set_level(args.level >= 0 ? uint16_t(args.level) : system.config.new_user_level);
    record.set_user_flags(UF_ANSI | UF_CLEAR_SCREEN);
    record.set_screen_width(80);
    record.set_screen_length(25);
    for (const std::string& set : args.sets) {
        if (set.rfind("name=", 0) == 0) {
            throw std::runtime_error("the name is NAME, not --set name=");
        }
        set_user_field(record, set);
    }
    refuse_special_name(record.name().view());
    if (system.store->find(record.name().view())) {
        throw std::runtime_error("a user named \"" + args.name + "\" exists already");
    }
    std::string password =
        obtain_new_password(args.from_stdin, size_t(system.config.min_password_length));
    UserRecord stored = system.store->add(record, password, std::time(nullptr));
    wipe(password);
    system.log->write(0, "User " + args.name + " added");
    std::cout << "Added \"" << args.name << "\" as user " << stored.record_number() << "\n";
    return 0;
}

void register_user_add(CLI::App& user, GlobalOptions& global) {
    auto* cmd = user.add_subcommand("add", "add a user");
    // CLI11 fills this block while it parses, after this function has returned; the callback holds
    // a copy of the pointer, which keeps the block alive until then. The other sub-commands hold
    // their arguments the same way.
    auto args = std::make_shared<AddArgs>();
    cmd->add_option("NAME", args->name, "the user's name")->required();
    cmd->add_flag("--password-stdin", args->from_stdin, "read the password from standard input");
    cmd->add_option("--level", args->level, "security level (default: new_user_level)")
        ->check(CLI::Range(0, 65535));
    cmd->add_option("--set", args->sets, "KEY=VALUE: " + settable_keys());
    cmd->callback([&global, args] {
        global.exit_code = with_system(global, StoreCheck::Quick,
                                       [&](System& system) { return add_user(system, *args); });
    });
}

void print_users_json(std::vector<UserRecord>& users) {
    std::cout << "[";
    for (size_t i = 0; i < users.size(); ++i) {
        std::cout << (i ? ",\n " : "") << user_json(users[i]);
    }
    std::cout << "]\n";
}

// One line a user: number, name, level, last call and the node on line.
void print_users_table(System& system, std::vector<UserRecord>& users) {
    std::map<std::string, int> on_line = nodes_on_line(system);
    std::printf("%6s  %-35s %5s  %-16s  %s\n", "number", "name", "level", "last call", "on line");
    for (UserRecord& u : users) {
        std::string last = iso_date(u.last_date(), "last_date");
        // A "-" is a date never set, whose time would mean nothing. A real one takes 10 characters
        // and " 14:05" six more, which fills the 16 of the column.
        if (last != "-") {
            RecordTime t = u.last_time();
            char time[16];
            std::snprintf(time, sizeof time, " %02d:%02d", t.hour, t.minute);
            last += time;
        }
        auto node = on_line.find(name_key(u.name().view()));
        std::string at = node != on_line.end() ? "node " + std::to_string(node->second) : "";
        // Names are padded by characters, not bytes: UTF-8 takes more.
        std::string name = name_utf8(u);
        // A CP437 name has one byte a character, so its size is the count wanted: "Zoë" is 3 there
        // but 4 bytes in UTF-8, and gets 32 blanks. The `min` keeps the unsigned subtraction from
        // wrapping for a name over 35.
        name += std::string(35 - std::min<size_t>(35, u.name().view().size()), ' ');
        char line[256];
        std::snprintf(line, sizeof line, "%6u  %s %5u  %-16s  %s", unsigned(u.record_number()),
                      name.c_str(), unsigned(u.level()), last.c_str(), at.c_str());
        std::string text = line;
        // A user not on line has an empty last column; the blanks before it are cut off. The
        // number at the front means that something is always left.
        text.erase(text.find_last_not_of(' ') + 1);
        std::printf("%s\n", text.c_str());
    }
}

void register_user_list(CLI::App& user, GlobalOptions& global) {
    auto* cmd = user.add_subcommand("list", "list the users");
    auto json = std::make_shared<bool>(false);
    auto doors = std::make_shared<bool>(false);
    cmd->add_flag("--json", *json, "an array of JSON objects");
    cmd->add_flag("--doors", *doors, "the door profiles of other boards' callers instead");
    cmd->callback([&global, json, doors] {
        global.exit_code = with_system(global, StoreCheck::Quick, [&](System& system) {
            if (*doors) return list_door_profiles(system, *json);
            std::vector<UserRecord> users = system.store->list();
            if (*json) {
                print_users_json(users);
            } else {
                print_users_table(system, users);
            }
            return 0;
        });
    });
}

void register_user_show(CLI::App& user, GlobalOptions& global) {
    auto* cmd = user.add_subcommand("show", "show one user's record");
    auto name = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    auto board = std::make_shared<std::string>();
    cmd->add_option("NAME", *name,
                    "the user's name; with --board, the caller's record number there (or name)")
        ->required();
    cmd->add_flag("--json", *json, "one JSON object");
    cmd->add_option("--board", *board, "a door profile of this board's callers");
    cmd->callback([&global, name, json, board] {
        global.exit_code = with_system(global, StoreCheck::Quick, [&](System& system) {
            // With --board the NAME belongs to that board's callers and is not looked up among the
            // users.
            if (!board->empty()) return show_door_profile(system, *board, *name, *json);
            UserRecord u = must_find(system, *name);
            if (*json) {
                std::cout << user_json(u) << "\n";
            } else {
                print_user(u);
            }
            return 0;
        });
    });
}

// Works on a copy of the record: the pairs are applied in order, and an exception from one of them
// or from a check leaves the store as it was. What follows the save is done only once the store
// has accepted the record.
int set_fields(System& system, const std::string& name, const std::vector<std::string>& sets,
               bool force) {
    refuse_if_on_line(system, name);
    UserRecord u = must_find(system, name);
    UserRecord before = u;
    std::string old_name(u.name().view());
    for (const std::string& set : sets) set_user_field(u, set);
    std::string new_name(u.name().view());
    // Checked only when the name's key changes, so a user who has such a name already can still
    // have other fields set.
    if (name_key(new_name) != name_key(old_name)) refuse_special_name(new_name);
    // Going from 65535 to 100 is tested; raising a level or leaving it alone is not. The store
    // still holds the old level here, so the count is right.
    if (u.level() < before.level()) refuse_last_sysop(system, before, "lower it", force);
    system.store->save(u);  // refuses a name that is taken
    // Compares the exact spelling, so a change that leaves the key alone is also carried over and
    // logged. The store keeps the last caller by name, so that entry must follow the rename.
    if (new_name != old_name) {
        if (name_key(system.store->last_caller()) == name_key(old_name)) {
            system.store->set_last_caller(new_name);
        }
        system.log->write(0, "User " + cp437_to_utf8(old_name) + " renamed to " +
                                 cp437_to_utf8(new_name));
    }
    return 0;
}

void register_user_set(CLI::App& user, GlobalOptions& global) {
    auto* cmd = user.add_subcommand("set", "change fields of a user's record");
    auto name = std::make_shared<std::string>();
    auto sets = std::make_shared<std::vector<std::string>>();
    auto force = std::make_shared<bool>(false);
    cmd->add_option("NAME", *name, "the user's name")->required();
    cmd->add_option("KEY=VALUE", *sets, settable_keys())->required();
    cmd->add_flag("--force", *force,
                  "lower the level of the only user at the sysop's level 65535 all the same");
    cmd->callback([&global, name, sets, force] {
        global.exit_code = with_system(global, StoreCheck::Quick, [&](System& system) {
            return set_fields(system, *name, *sets, *force);
        });
    });
}

int set_password(System& system, const std::string& name, bool from_stdin) {
    refuse_if_on_line(system, name);
    UserRecord u = must_find(system, name);
    std::string password =
        obtain_new_password(from_stdin, size_t(system.config.min_password_length));
    // The name is passed on in its stored spelling, not as it was typed. The user was looked up
    // before the password was asked for, so an unknown name fails without a question.
    system.store->set_password(u.name().view(), password, std::time(nullptr));
    wipe(password);
    system.log->write(0, "Password of " + name + " changed by the sysop");
    return 0;
}

void register_user_passwd(CLI::App& user, GlobalOptions& global) {
    auto* cmd = user.add_subcommand("passwd", "give a user a new password");
    auto name = std::make_shared<std::string>();
    auto from_stdin = std::make_shared<bool>(false);
    cmd->add_option("NAME", *name, "the user's name")->required();
    cmd->add_flag("--password-stdin", *from_stdin, "read the password from standard input");
    cmd->callback([&global, name, from_stdin] {
        global.exit_code = with_system(global, StoreCheck::Quick, [&](System& system) {
            return set_password(system, *name, *from_stdin);
        });
    });
}

// Asked on a terminal unless `yes`; a no is status 1 and nothing deleted.
int delete_user(System& system, const std::string& name, bool yes, bool force) {
    refuse_if_on_line(system, name);
    UserRecord u = must_find(system, name);
    // --yes answers the question below but does not lift this refusal; --force does.
    refuse_last_sysop(system, u, "delete it", force);
    if (!yes) {
        if (!stdin_is_terminal()) throw std::runtime_error("not a terminal: confirm with --yes");
        std::optional<std::string> answer =
            ask_line("Delete user \"" + name_utf8(u) + "\"? [y/N] ", false);
        // Just these three answers delete. An empty line, the end of input and even "YES" count as
        // no.
        if (!answer || (*answer != "y" && *answer != "Y" && *answer != "yes")) {
            std::cerr << "Not deleted.\n";
            return 1;
        }
    }
    system.store->remove(u.name().view());
    system.log->write(0, "User " + name_utf8(u) + " deleted");
    return 0;
}

void register_user_delete(CLI::App& user, GlobalOptions& global) {
    auto* cmd = user.add_subcommand("delete", "delete a user");
    auto name = std::make_shared<std::string>();
    auto yes = std::make_shared<bool>(false);
    auto force = std::make_shared<bool>(false);
    cmd->add_option("NAME", *name, "the user's name")->required();
    cmd->add_flag("--yes", *yes, "do not ask");
    cmd->add_flag("--force", *force,
                  "delete the only user at the sysop's level 65535 all the same");
    cmd->callback([&global, name, yes, force] {
        global.exit_code = with_system(global, StoreCheck::Quick, [&](System& system) {
            return delete_user(system, *name, *yes, *force);
        });
    });
}

// The name's failed logins forgotten: its passwords are checked again.
int unlock_user(System& system, const std::string& name) {
    UserRecord u = must_find(system, name);
    // Failures are kept by name key, and the user's record is not written, so a user on line is no
    // obstacle here.
    system.failures->clear_name(name_key(u.name().view()), std::time(nullptr));
    system.log->write(0, "User " + name_utf8(u) + " unlocked");
    std::printf("%s may log in with a password again.\n", name_utf8(u).c_str());
    return 0;
}

void register_user_unlock(CLI::App& user, GlobalOptions& global) {
    auto* cmd = user.add_subcommand(
        "unlock", "let a user's password in again after too many failed logins for the name");
    auto name = std::make_shared<std::string>();
    cmd->add_option("NAME", *name, "the user's name")->required();
    cmd->callback([&global, name] {
        global.exit_code = with_system(global, StoreCheck::Quick,
                                       [&](System& system) { return unlock_user(system, *name); });
    });
}

}  // namespace

void register_init_command(CLI::App& app, GlobalOptions& global) {
    auto* cmd = app.add_subcommand(
        "init", "create the system directory with its sysop; never over an existing board");
    auto args = std::make_shared<InitArgs>();
    cmd->add_option("--sysop", args->sysop, "the sysop's user name (asked when not given)");
    auto* from_stdin = cmd->add_flag("--password-stdin", args->from_stdin,
                                     "read the sysop's password from standard input");
    auto* if_missing = cmd->add_flag("--if-missing", args->if_missing,
                  "leave a system that is there already alone, and succeed");
    auto* no_password = cmd->add_flag("--no-password", args->no_password,
                  "give the sysop a password nobody knows, for `user passwd` to replace "
                  "(a service's first start)");
    no_password->excludes(from_stdin);
    auto* config_only = cmd->add_flag(
        "--config-only", args->config_only,
        "write a new pelorand.toml beside the existing store (a lost configuration); "
        "refused where one exists");
    config_only->excludes(from_stdin)->excludes(if_missing)->excludes(no_password);
    auto* store = cmd->add_option(
        "--store", args->store_url,
        "make the board's store in PostgreSQL (a postgresql:// URI, no password); "
        "no users.db is made");
    auto* join = cmd->add_option(
        "--join", args->join_url,
        "make a further front end of the board whose store is at this postgresql:// URI");
    // A further front end takes its sysop and store from the board it joins, so the options that
    // would make them are refused. --sysop is accepted but has no effect there.
    join->excludes(store)->excludes(config_only)->excludes(from_stdin)->excludes(no_password);
    cmd->add_option("--host-key", args->host_key,
                    "with --join: the first front end's SSH host key file, so callers' "
                    "clients know it")
        ->needs(join);
    cmd->add_option("--codes-key", args->codes_key,
                    "with --join: the first front end's codes.key, so that callers with "
                    "one-time codes log in on this one too")
        ->needs(join);
    cmd->add_option("--front-end", args->front_end,
                    "this machine's name among the board's front ends ([system] front_end; "
                    "default: the host name)");
    cmd->add_option("--password-file", args->password_file,
                    "with --store or --join: the PostgreSQL password file, written into "
                    "[store] password_file");
    cmd->callback([&global, args] {
        // There is no system to open yet, so report_failures is used where the `user` commands
        // here go through with_system.
        global.exit_code = report_failures([&] { return init(global, *args); });
    });
}

void register_user_commands(CLI::App& app, GlobalOptions& global) {
    auto* user = app.add_subcommand("user", "manage the system's users");
    // `user` alone is an error. The key and totp sub-commands are registered on the same parent by
    // functions declared elsewhere.
    user->require_subcommand(1);
    register_user_add(*user, global);
    register_user_list(*user, global);
    register_user_show(*user, global);
    register_user_set(*user, global);
    register_user_passwd(*user, global);
    register_user_delete(*user, global);
    register_user_unlock(*user, global);
    register_user_key_commands(*user, global);
    register_user_totp_commands(*user, global);
}
