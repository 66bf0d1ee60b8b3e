#include "lines/ssh/ssh_login.h"

#include <libssh/libssh.h>
#include <poll.h>

#include "host/cp437.h"
#include "lines/server/node_server.h"
#include "lines/ssh/ssh_keys.h"
#include "call/account_texts.h"
#include "call/call_texts.h"
#include "call/host_kept_password.h"
#include "system/login_codes.h"
#include "system/password_hash.h"
#include "system/system.h"

namespace {

// The pause after a wrong password, cut short by a stop request.
void pause_ms(int ms) {
    for (int waited = 0; waited < ms && !node_stop_requested(); waited += 100) {
        ::poll(nullptr, 0, 100);
    }
}

constexpr const char* TOO_MANY_KEYS =
    "Too many keys offered. Offer the one for this system (IdentitiesOnly).";

}  // namespace

SshLogin::SshLogin(System& system, std::string peer_host, int node)
    : system_(system), node_(node), tries_(system, peer_host, node), peer_(std::move(peer_host)) {}

bool SshLogin::name_refused(const std::string& user) {
    if (!reason_.empty()) return true;
    for (char c : user) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            system_.log->write(node_, "Login refused for " + peer_ +
                                          ": a control character in the SSH user name");
            reason_ = call_text::WRONG_LOGIN;
            return true;
        }
    }
    return false;
}

SshLogin::~SshLogin() { wipe(login_.password); }

std::optional<UserRecord> SshLogin::find(const std::string& user_utf8) {
    std::string name;
    if (user_utf8.empty() || !utf8_to_cp437(user_utf8, name) ||
        name.size() >= UserRecord::NAME_SIZE) {
        return std::nullopt;
    }
    // A blank is awkward to type in an SSH user name; where no user has
    // the name as typed, '_' stands for it.
    std::optional<UserRecord> found = system_.store->find(name);
    if (!found && name.find('_') != std::string::npos) {
        for (char& c : name) {
            if (c == '_') c = ' ';
        }
        found = system_.store->find(name);
    }
    return found;
}

bool SshLogin::may_try() {
    if (!reason_.empty()) return false;
    if (tries_.address_may_try()) return true;
    reason_ = call_text::TOO_MANY_FAILURES;
    return false;
}

SshGatekeeper::Verdict SshLogin::password(const std::string& user, std::string_view typed) {
    if (name_refused(user)) return Verdict::HangUp;
    std::string password;
    std::optional<UserRecord> in;
    try {
        std::optional<UserRecord> found = find(user);
        // Unknown names are checked too, so that the time taken tells
        // nothing; a password with a character outside code page 437 is
        // no password of ours, and is checked for no name.
        std::string name = found ? std::string(found->name().view()) : std::string("?");
        if (!utf8_to_cp437(typed, password)) name.clear();
        in = tries_.check(name, password);
    } catch (const std::exception& e) {
        system_.log->write(node_, std::string("Cannot read the users: ") + e.what());
        wipe(password);
        reason_ = call_text::SYSTEM_ERROR;
        return Verdict::HangUp;
    }
    if (in) {
        wipe(login_.password);
        login_ = {LineLogin::Kind::User, *in, std::move(password)};
        return Verdict::In;
    }
    wipe(password);
    if (tries_.address_refused()) {
        reason_ = call_text::TOO_MANY_FAILURES;
        return Verdict::HangUp;
    }
    pause_ms(FAILURE_PAUSE_MS);
    if (tries_.used_up()) {
        reason_ = call_text::TOO_MANY_TRIES;
        return Verdict::HangUp;
    }
    return Verdict::Out;
}

bool SshLogin::code_needed(const std::string& /*user*/, bool by_key) {
    if (login_.kind != LineLogin::Kind::User) return false;
    bool needed = false;
    try {
        needed = (!by_key || system_.config.totp_with_keys) &&
                 has_codes(*system_.store, login_.user.name().view());
    } catch (const std::exception& e) {
        // Inside libssh's callback: no code can be checked either.
        system_.log->write(node_, std::string("Cannot read the users: ") + e.what());
        needed = true;
    }
    login_.code_checked = !needed;
    return needed;
}

SshGatekeeper::Verdict SshLogin::code(const std::string& /*user*/, std::string_view typed) {
    if (login_.kind != LineLogin::Kind::User) return Verdict::HangUp;
    std::string name(login_.user.name().view());
    std::string shown = cp437_to_utf8(name);
    std::time_t now = std::time(nullptr);
    CodeAnswer answer;
    try {
        if (!system_.failures->begin_try(peer_, now)) {
            system_.log->write(node_, "Login refused for " + peer_ + ": too many failed logins");
            reason_ = call_text::TOO_MANY_FAILURES;
            return Verdict::HangUp;
        }
        answer = check_login_code(*system_.store, system_.dir, name, typed, now);
    } catch (const std::exception& e) {
        system_.failures->forgive(peer_, now);
        system_.log->write(node_, std::string("Cannot check a one-time code: ") + e.what());
        reason_ = call_text::SYSTEM_ERROR;
        return Verdict::HangUp;
    }
    switch (answer.check) {
    case CodeCheck::RecoveryUsed:
        system_.log->write(node_, "Recovery code used by " + shown + " from " + peer_ + ", " +
                                      std::to_string(answer.recovery_left) + " left");
        [[fallthrough]];
    case CodeCheck::Taken:
        system_.failures->forgive(peer_, now);
        login_.code_checked = true;
        return Verdict::In;
    case CodeCheck::Unreadable:
        system_.failures->forgive(peer_, now);
        system_.log->write(node_, "The one-time codes of " + shown +
                                      " cannot be opened: codes.key is missing or not the key"
                                      " they were sealed with; `pelorand user totp reset " +
                                      shown + "` lets the user enrol again");
        reason_ = account_text::CODES_UNREADABLE;
        return Verdict::HangUp;
    case CodeCheck::Wrong:
    case CodeCheck::Replayed:
        break;
    }
    tries_.code_failed(name, answer.check == CodeCheck::Replayed);
    pause_ms(FAILURE_PAUSE_MS);
    if (tries_.used_up()) {
        reason_ = call_text::TOO_MANY_TRIES;
        return Verdict::HangUp;
    }
    return Verdict::Out;
}

bool SshLogin::key(const std::string& user, ssh_key_struct* offered, bool signed_) {
    if (name_refused(user)) return false;
    std::optional<UserRecord> right;
    try {
        std::optional<UserRecord> found = find(user);
        if (found) {
            for (const AuthorizedKey& stored : system_.store->keys(found->name().view())) {
                SshKey key = import_public_key(stored.type, stored.base64);
                if (key && ssh_key_cmp(key.get(), offered, SSH_KEY_CMP_PUBLIC) == 0) {
                    right = found;
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        system_.log->write(node_, std::string("Cannot read the users: ") + e.what());
    }
    // The signature of a right key is the login: the offer that asked for
    // it is taken back, as a right password's try is.
    if (signed_ && right) {
        if (last_offer_ != 0) count_offer(false);
        wipe(login_.password);
        // No password of ours was typed: the record holds one that no
        // typed old password matches, so the editor cannot change it.
        login_ = {LineLogin::Kind::User, *right, std::string(HOST_KEPT_PASSWORD)};
        return true;
    }
    // Every other offer tells whether a key is a name's, without any
    // proof: it counts as a failure of the address.
    if (++key_offers_ > system_.config.ssh_max_key_offers) {
        system_.log->write(node_, "Login refused for " + peer_ + ": more than " +
                                      std::to_string(system_.config.ssh_max_key_offers) +
                                      " keys offered");
        reason_ = TOO_MANY_KEYS;
        return false;
    }
    last_offer_ = std::time(nullptr);
    count_offer(true);
    return right.has_value();
}

void SshLogin::count_offer(bool count) {
    // Inside libssh's callback: a store that fails is logged, never thrown.
    try {
        if (count) {
            system_.failures->record(peer_, last_offer_);
        } else {
            system_.failures->forgive(peer_, last_offer_);
        }
    } catch (const std::exception& e) {
        system_.log->write(node_, std::string("Cannot count the key offered: ") + e.what());
    }
}

bool SshLogin::nothing(const std::string& user) {
    if (name_refused(user)) return false;
    if (!system_.config.allow_new_users || user != NEW_USER_NAME) return false;
    wipe(login_.password);
    login_ = {LineLogin::Kind::NewUser, {}, ""};
    return true;
}
