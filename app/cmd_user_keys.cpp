// `pelorand user key add|list|remove`: the public keys a caller may log in
// with over SSH instead of the password.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/cmd_user.h"
#include "host/cp437.h"
#include "lines/ssh/ssh_keys.h"
#include "system/system.h"

namespace {


// Kind, fingerprint and, if there is one, the comment. The first two are worked out from the
// stored type and base64 on each call, so `add`, `list` and `remove` describe a key in the same
// way.
std::string shown(const AuthorizedKey& key) {
    SshKey parsed = import_public_key(key.type, key.base64);
    std::string text = key_kind(parsed.get()) + "  " + key_fingerprint(parsed.get());
    if (!key.comment.empty()) text += "  " + key.comment;
    return text;
}

// Every key of an authorized_keys text; a line that is neither a key nor
// blank nor a comment refuses the whole text, so that nothing is half
// added.
std::vector<PublicKeyText> keys_of(const std::string& text, const std::string& source) {
    std::vector<PublicKeyText> keys;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // The carriage return is among the skipped characters so that an empty line of a CRLF file
        // counts as blank instead of failing as a bad key.
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') continue;
        std::string error;
        auto key = parse_public_key(line.substr(start), error);
        if (!key) throw std::runtime_error(source + ":" + std::to_string(number) + ": " + error);
        keys.push_back(std::move(*key));
    }
    // A text of nothing but comments and blank lines is refused as well; callers can rely on at
    // least one key.
    if (keys.empty()) throw std::runtime_error(source + ": no public key in it");
    return keys;
}

// Reads the whole input before anything is parsed. "-" stands for standard input, so a file of
// that name has to be given as ./-.
std::string read_source(const std::string& file) {
    if (file == "-") {
        std::stringstream text;
        text << std::cin.rdbuf();
        return text.str();
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(file + ": cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Adds the three subcommands under `key`. The callbacks hold `global` by reference, so it has to
// outlive the parse, while the option values are shared pointers that the callbacks keep alive
// themselves.
void register_user_key_commands(CLI::App& user, GlobalOptions& global) {
    auto* key = user.add_subcommand("key", "a user's public keys for SSH logins");
    key->require_subcommand(1);
    {
        auto* cmd = key->add_subcommand("add", "add public keys (an authorized_keys text)");
        auto name = std::make_shared<std::string>();
        auto file = std::make_shared<std::string>();
        cmd->add_option("NAME", *name, "the user's name")->required();
        cmd->add_option("FILE", *file, "the public key file, or - for standard input")
            ->required();
        cmd->callback([&global, name, file] {
            global.exit_code = with_system(global, StoreCheck::Quick, [&](System& system) {
                UserRecord u = must_find(system, *name);
                // The text is read and parsed in full before the store is changed, so a bad line
                // further down adds no key at all.
                std::vector<PublicKeyText> keys =
                    keys_of(read_source(*file), *file == "-" ? "standard input" : *file);
                size_t count = system.store->keys(u.name().view()).size();
                size_t most = size_t(system.config.ssh_max_keys_per_user);
                // The limit is checked for the whole batch, again so that nothing is half added.
                // With a limit of 5 and 3 keys stored, 3 new ones make 6 and are refused with "at
                // most 2 more". The difference is taken only while count is below the limit, since
                // these sizes are unsigned and would wrap when the limit was lowered under what
                // the user already has.
                if (count + keys.size() > most) {
                    throw std::runtime_error(
                        "\"" + name_utf8(u) + "\" has " + std::to_string(count) + " keys; [ssh]"
                        " max_keys_per_user allows " + std::to_string(most) + ", so " +
                        (count >= most ? std::string("no more")
                                       : "at most " + std::to_string(most - count) + " more"));
                }
                for (const PublicKeyText& k : keys) {
                    AuthorizedKey stored{k.type, k.base64, k.comment, std::time(nullptr)};
                    system.store->add_key(u.name().view(), stored);
                    // Counts on from the keys already there: with 2 stored, the first new one is
                    // announced as key 3.
                    ++count;
                    std::cout << "Added key " << count << " for \"" << name_utf8(u)
                              << "\": " << shown(stored) << "\n";
                    // The log gets the fingerprint, which identifies the key without its full
                    // text.
                    SshKey parsed = import_public_key(k.type, k.base64);
                    system.log->write(0, "Key " + key_fingerprint(parsed.get()) + " added for " +
                                             name_utf8(u));
                }
                return 0;
            });
        });
    }
    {
        auto* cmd = key->add_subcommand("list", "list a user's public keys, numbered");
        auto name = std::make_shared<std::string>();
        cmd->add_option("NAME", *name, "the user's name")->required();
        cmd->callback([&global, name] {
            global.exit_code = with_system(global, StoreCheck::Quick, [&](System& system) {
                UserRecord u = must_find(system, *name);
                std::vector<AuthorizedKey> keys = system.store->keys(u.name().view());
                // The loop below does nothing for an empty list, so this line is the whole answer,
                // and the exit code is still 0.
                if (keys.empty()) std::cout << "\"" << name_utf8(u) << "\" has no keys.\n";
                for (size_t i = 0; i < keys.size(); ++i) {
                    char added[32] = "";
                    std::tm tm{};
                    std::time_t when = keys[i].added;
                    localtime_r(&when, &tm);
                    std::strftime(added, sizeof added, "%Y-%m-%d", &tm);
                    // The number is the position in the store's list plus one, the same number
                    // that `remove` takes.
                    std::cout << (i + 1) << "  " << shown(keys[i]) << "  (added " << added
                              << ")\n";
                }
                return 0;
            });
        });
    }
    {
        auto* cmd = key->add_subcommand("remove", "remove a user's public key by its number");
        auto name = std::make_shared<std::string>();
        // The check below lets only numbers from 1 up through, which `*number - 1` further down
        // depends on: 0 would wrap round to a huge index.
        auto number = std::make_shared<size_t>(0);
        cmd->add_option("NAME", *name, "the user's name")->required();
        cmd->add_option("N", *number, "the key's number in `user key list`")
            ->required()
            ->check(CLI::PositiveNumber);
        cmd->callback([&global, name, number] {
            global.exit_code = with_system(global, StoreCheck::Quick, [&](System& system) {
                UserRecord u = must_find(system, *name);
                // Fetched before the removal, because the key's text is still needed afterwards
                // for the message and the log.
                std::vector<AuthorizedKey> keys = system.store->keys(u.name().view());
                // The range is tested first, so remove_key is not called with a number past the
                // end; a removal the store turns down gives the same error. Numbers are positions,
                // not lasting names, so list the keys again before removing another.
                if (*number > keys.size() || !system.store->remove_key(u.name().view(), *number)) {
                    throw std::runtime_error("\"" + name_utf8(u) + "\" has no key " +
                                             std::to_string(*number));
                }
                std::cout << "Removed key " << *number << " of \"" << name_utf8(u)
                          << "\": " << shown(keys[*number - 1]) << "\n";
                SshKey parsed = import_public_key(keys[*number - 1].type, keys[*number - 1].base64);
                system.log->write(0, "Key " + key_fingerprint(parsed.get()) + " removed for " +
                                         name_utf8(u));
                return 0;
            });
        });
    }
}
