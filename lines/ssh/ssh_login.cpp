#include "lines/ssh/ssh_login.h"

#include <libssh/libssh.h>
#include <poll.h>

#include <ctime>

#include "host/cp437.h"
#include "lines/node_server.h"
#include "lines/ssh/ssh_keys.h"
#include "session/call_texts.h"
#include "system/password_hash.h"
#include "system/system_files.h"

namespace {

constexpr const char* TOO_MANY_TRIES = "Three wrong tries. Goodbye!";
constexpr const char* TOO_MANY_FAILURES =
    "Too many failed logins from your address. Please try again in a minute.";

// The pause after a wrong password, cut short by a stop request.
void pause_ms(int ms) {
    for (int waited = 0; waited < ms && !node_stop_requested(); waited += 100) {
        ::poll(nullptr, 0, 100);
    }
}

}  // namespace

SshLogin::SshLogin(SystemFiles& files, std::string peer_host, int node)
    : files_(files),
      peer_host_(std::move(peer_host)),
      node_(node) {}

SshLogin::~SshLogin() { wipe(password_); }

void SshLogin::log(const std::string& line) { files_.log->write(node_, line); }

std::optional<UserRecord> SshLogin::find(const std::string& user_utf8) {
    std::string name;
    if (user_utf8.empty() || !utf8_to_cp437(user_utf8, name) ||
        name.size() >= UserRecord::NAME_SIZE) {
        return std::nullopt;
    }
    // A blank is awkward to type in an SSH user name; where no user has
    // the name as typed, '_' stands for it.
    std::optional<UserRecord> found = files_.store->find(name);
    if (!found && name.find('_') != std::string::npos) {
        for (char& c : name) {
            if (c == '_') c = ' ';
        }
        found = files_.store->find(name);
    }
    return found;
}

bool SshLogin::may_try() {
    if (!reason_.empty()) return false;
    if (!files_.failures->blocked(peer_host_, std::time(nullptr))) return true;
    reason_ = TOO_MANY_FAILURES;
    log("Login refused for " + peer_host_ + ": too many failed logins");
    return false;
}

SshGatekeeper::Verdict SshLogin::password(const std::string& user, std::string_view typed) {
    std::optional<UserRecord> found;
    std::string password;
    bool ok = false;
    try {
        found = find(user);
        // A password with a character outside code page 437 is no
        // password of ours; it is checked anyway, so that the time taken
        // tells nothing.
        bool convertible = utf8_to_cp437(typed, password);
        std::string name = found ? std::string(found->name().view()) : std::string("?");
        ok = files_.store->check_password(name, password) && found && convertible;
    } catch (const std::exception& e) {
        log(std::string("Cannot read the users: ") + e.what());
        wipe(password);
        reason_ = call_text::SYSTEM_ERROR;
        return Verdict::HangUp;
    }
    if (ok) {
        user_ = found;
        password_ = std::move(password);
        return Verdict::In;
    }
    wipe(password);
    ++tries_;
    files_.failures->record(peer_host_, std::time(nullptr));
    // Neither the name nor the password: what was typed stays unlogged.
    log("Failed login from " + peer_host_ + " (try " + std::to_string(tries_) + " of " +
        std::to_string(MAX_TRIES) + ")");
    pause_ms(FAILURE_PAUSE_MS);
    if (tries_ >= MAX_TRIES) {
        reason_ = TOO_MANY_TRIES;
        return Verdict::HangUp;
    }
    return Verdict::Out;
}

bool SshLogin::key(const std::string& user, ssh_key_struct* offered) {
    try {
        std::optional<UserRecord> found = find(user);
        if (!found) return false;
        for (const AuthorizedKey& stored : files_.store->keys(found->name().view())) {
            SshKey key = import_public_key(stored.type, stored.base64);
            if (key && ssh_key_cmp(key.get(), offered, SSH_KEY_CMP_PUBLIC) == 0) {
                user_ = found;
                wipe(password_);
                return true;
            }
        }
    } catch (const std::exception& e) {
        log(std::string("Cannot read the users: ") + e.what());
    }
    return false;
}

bool SshLogin::nothing(const std::string& user) {
    if (!files_.config.allow_new_users || user != NEW_USER_NAME) return false;
    user_.reset();
    return true;
}
