/*
 * Shows the SSH keys stored under the caller's name and carries out at most one change per run.
 * run() reads the list, waits for one key press and hands over to add() or remove(); the string
 * that comes back is the menu's answer, empty when Enter left the screen. Both changes ask for the
 * password before they write to the store. When reading or changing the keys fails other than by a
 * refusal, the log gets the cause and the caller the general error text.
 */
#include "call/own_keys.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "host/cp437.h"
#include "host/host_services.h"
#include "call/account_texts.h"
#include "call/call_texts.h"
#include "call/login.h"
#include "call/password_again.h"
#include "system/password_hash.h"
#include "system/public_keys.h"
#include "system/system.h"

namespace {

// The text goes in as an argument, not as the format, so a percent sign in a key's comment prints
// as it stands.
void say(const std::string& line) { host_print("%s\r\n", line.c_str()); }

// `format` must take one string and nothing else; the result is cut at 399 bytes.
std::string formatted(const char* format, const std::string& value) {
    char line[400];
    std::snprintf(line, sizeof line, format, value.c_str());
    return line;
}

// Type, fingerprint and comment: never the whole line.
std::string shown(const std::string& type, const std::string& base64, const std::string& comment) {
    std::string text = public_key_kind(type) + "  " + public_key_fingerprint(base64);
    std::string comment_cp437;
    // Cut after the conversion: a character is one byte in code page 437, while 30 bytes of UTF-8
    // could end inside one. A comment that does not convert is left out.
    if (!comment.empty() && utf8_to_cp437(comment, comment_cp437)) {
        text += "  " + comment_cp437.substr(0, 30);
    }
    return text;
}

std::string day_of(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char text[16] = "";
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

// A pasted line, not echoed: it is long, and the screen shows what it
// holds instead.  Up to LONGEST_KEY_LINE bytes, the rest passed over.
std::string pasted_line() {
    std::string text;
    for (;;) {
        uint8_t c = next_key();
        if (c == 13 || c == 10) {
            // A line end before any text is passed over, so an LF left from an earlier CR LF does
            // not end the paste, and the result is never empty.
            if (!text.empty()) break;
            continue;
        }
        if (c == 8 || c == 127) {
            if (!text.empty()) text.pop_back();
            continue;
        }
        // At the limit the loop still reads on to the line end, so the excess is not left behind
        // as key presses.
        if (c >= 32 && text.size() < LONGEST_KEY_LINE) text += char(c);
    }
    say("");
    return text;
}

class OwnKeys {
public:
    OwnKeys(const OwnKeysSetup& setup, UserRecord& user)
        : setup_(setup), system_(*setup.system), name_(user.name().view()),
          utf8_name_(cp437_to_utf8(name_)) {
        // A configured mask of 0 becomes '*', so the password prompt never gets 0, the value
        // remove() passes for its number field.
        uint8_t mask = system_.config_record.mask_char();
        mask_ = char(mask != 0 ? mask : '*');
    }

    std::string run() {
        std::vector<AuthorizedKey> keys;
        try {
            keys = system_.store->keys(name_);
        } catch (const std::exception& e) {
            log(std::string("Cannot read the keys: ") + e.what());
            return call_text::SYSTEM_ERROR;
        }
        host_set_color(7);
        host_print("\f");
        say("");
        say(std::string("  ") + account_text::KEYS_TITLE);
        say("");
        if (keys.empty()) say(std::string("  ") + account_text::NO_KEYS);
        for (size_t i = 0; i < keys.size(); ++i) {
            say("  " + std::to_string(i + 1) + "  " +
                shown(keys[i].type, keys[i].base64, keys[i].comment) + "  (added " +
                day_of(keys[i].added) + ")");
        }
        say("");
        host_print("  %s", account_text::KEYS_QUESTION);
        for (;;) {
            int c = std::toupper(next_key());
            if (c == 13) {
                say("");
                return {};
            }
            if (c == 'A' || c == 'R') {
                say(std::string(1, char(c)));
                return c == 'A' ? add(keys.size()) : remove(keys);
            }
        }
    }

private:
    // `count` is the length of the list just shown. The limit is tested before the password is
    // asked: at a limit of 5, a caller with 5 keys is turned away at once.
    std::string add(size_t count) {
        int most = system_.config.ssh_max_keys_per_user;
        if (count >= size_t(most)) {
            char line[160];
            std::snprintf(line, sizeof line, account_text::KEYS_FULL, int(count));
            return line;
        }
        if (!password_right()) return wrong_password();
        say(std::string("  ") + account_text::PASTE_KEY);
        std::string line = pasted_line();
        std::string error;
        std::optional<PublicKeyText> key = parse_public_key(line, error);
        if (!key) return formatted(account_text::KEY_REFUSED, error);
        AuthorizedKey stored{key->type, key->base64, key->comment, std::time(nullptr)};
        // A refusal's own text goes to the caller; the text of any other failure goes only to the
        // log.
        try {
            system_.store->add_key(name_, stored);
        } catch (const StoreRefused& e) {
            return formatted(account_text::KEY_REFUSED, e.what());
        } catch (const std::exception& e) {
            log(std::string("Cannot add a key: ") + e.what());
            return call_text::SYSTEM_ERROR;
        }
        log("Key " + public_key_fingerprint(key->base64) + " added by " + utf8_name_ + " from " +
            setup_.peer);
        return formatted(account_text::KEY_ADDED, shown(key->type, key->base64, key->comment));
    }

    std::string remove(const std::vector<AuthorizedKey>& keys) {
        host_print("  %s", account_text::REMOVE_WHICH);
        std::string typed = read_login_field(4, 0);
        size_t number = 0;
        for (char c : typed) number = c >= '0' && c <= '9' ? number * 10 + size_t(c - '0') : 0;
        // An empty entry leaves 0, which no key has. This test must stay ahead of keys[number -
        // 1], which could otherwise read outside the list.
        if (number == 0 || number > keys.size()) return account_text::NO_SUCH_KEY;
        if (!password_right()) return wrong_password();
        // A typed 2 is keys[1] here, while remove_key() gets the 2 itself.
        const AuthorizedKey& key = keys[number - 1];
        try {
            if (!system_.store->remove_key(name_, number)) return account_text::NO_SUCH_KEY;
        } catch (const std::exception& e) {
            log(std::string("Cannot remove a key: ") + e.what());
            return call_text::SYSTEM_ERROR;
        }
        log("Key " + public_key_fingerprint(key.base64) + " removed by " + utf8_name_ + " from " +
            setup_.peer);
        return formatted(account_text::KEY_REMOVED, shown(key.type, key.base64, key.comment));
    }

    bool password_right() {
        return password_asked_again(system_, setup_.node, name_, mask_,
                                    "Wrong password for " + utf8_name_ + " from " + setup_.peer +
                                        " at the SSH keys");
    }

    // Also the answer when the store could not be read, as password_right() is false then too.
    std::string wrong_password() const {
        if (setup_.logged_in_by_key) {
            return std::string(account_text::WRONG_PASSWORD) + " " + account_text::NO_PASSWORD_OF_OURS;
        }
        return account_text::WRONG_PASSWORD;
    }

    void log(const std::string& line) { system_.log->write(setup_.node, line); }

    const OwnKeysSetup& setup_;
    System& system_;
    std::string name_;  // code page 437
    // Built from name_, so it must stay declared after it.
    std::string utf8_name_;
    char mask_ = '*';
};

}  // namespace

std::string own_keys_screen(const OwnKeysSetup& setup, UserRecord& user) {
    return OwnKeys(setup, user).run();
}
