#include "lines/ssh/ssh_connection.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "base/monotonic_clock.h"
#include "lines/base/fd_line.h"

namespace {

// What we offer, best first.  Left out on purpose: diffie-hellman-group1
// and group14-sha1 and every other SHA-1 exchange, ssh-rsa (RSA signed
// with SHA-1), hmac-sha1 and the CBC ciphers.
constexpr const char* KEY_EXCHANGES =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
    "ecdh-sha2-nistp521,diffie-hellman-group16-sha512,diffie-hellman-group18-sha512";
constexpr const char* CIPHERS =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,"
    "aes192-ctr,aes128-ctr";
constexpr const char* MACS =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512";
constexpr const char* HOST_KEY_ALGORITHMS = "ssh-ed25519";
constexpr const char* USER_KEY_ALGORITHMS =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,"
    "sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com,rsa-sha2-512,rsa-sha2-256";

constexpr int AUTH_METHODS =
    SSH_AUTH_METHOD_PUBLICKEY | SSH_AUTH_METHOD_INTERACTIVE | SSH_AUTH_METHOD_PASSWORD;

constexpr const char* ONLY_A_SESSION =
    "This system offers an interactive session only: no commands and no file transfer "
    "(sftp, scp).\r\n";
constexpr const char* NEEDS_A_TERMINAL =
    "This system needs a terminal: call without a command, or with ssh -t.\r\n";

void set_timeout(ssh_session session, long seconds) {
    if (seconds < 1) seconds = 1;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
}

long seconds_until(SshConnection::Deadline deadline) {
    auto left = deadline - monotonic_now();
    return long(std::chrono::duration_cast<std::chrono::seconds>(left).count()) + 1;
}

}  // namespace

// libssh calls plain functions with a user pointer; these hand each call to
// the connection.  The structures must live as long as the session.
struct SshConnection::Callbacks {
    ssh_server_callbacks_struct server{};
    ssh_channel_callbacks_struct channel{};

    static SshConnection& of(void* user) { return *static_cast<SshConnection*>(user); }

    static bool may_try(SshConnection& c) {
        if (c.gate_.may_try()) return true;
        c.hung_up_ = true;
        return false;
    }

    static int auth_none(ssh_session, const char* user, void* self) {
        SshConnection& c = of(self);
        if (!may_try(c)) return SSH_AUTH_DENIED;
        if (!c.gate_.nothing(user)) {
            may_try(c);  // a refusal may have been the last
            return SSH_AUTH_DENIED;
        }
        c.user_ = user;
        return SSH_AUTH_SUCCESS;
    }

    static int auth_pubkey(ssh_session, const char* user, ssh_key_struct* key, char state,
                           void* self) {
        SshConnection& c = of(self);
        if (!may_try(c)) return SSH_AUTH_DENIED;
        // A key is first offered (state NONE), then used to sign (VALID);
        // both ask the same question.  Anything else is a bad signature.
        if (state != SSH_PUBLICKEY_STATE_NONE && state != SSH_PUBLICKEY_STATE_VALID) {
            return SSH_AUTH_DENIED;
        }
        if (!c.gate_.key(user, key, state == SSH_PUBLICKEY_STATE_VALID)) {
            may_try(c);  // a refusal may have been the last
            return SSH_AUTH_DENIED;
        }
        if (state == SSH_PUBLICKEY_STATE_VALID) {
            if (c.gate_.code_needed(user, true)) {
                // Partial success: the code follows by keyboard-interactive.
                c.code_user_ = user;
                c.code_by_key_ = true;
                ssh_set_auth_methods(c.session_, SSH_AUTH_METHOD_INTERACTIVE);
                return SSH_AUTH_PARTIAL;
            }
            c.user_ = user;
            c.by_key_ = true;
        }
        return SSH_AUTH_SUCCESS;
    }

    // Passwords come as messages rather than through libssh's password
    // callback, which answers every refusal itself: after the last try the
    // caller gets the disconnect and its reason instead of a refusal, so
    // that the client does not move on to its next method and ask again.
    // Keyboard-interactive has no callback of its own anyway; it asks one
    // question, the password, not echoed.
    static int message(ssh_session session, ssh_message msg, void* self) {
        SshConnection& c = of(self);
        if (ssh_message_type(msg) != SSH_REQUEST_AUTH) return 1;  // libssh refuses it
        int method = ssh_message_subtype(msg);
        if (method != SSH_AUTH_METHOD_PASSWORD && method != SSH_AUTH_METHOD_INTERACTIVE) return 1;
        if (!may_try(c)) return 0;
        const char* user = ssh_message_auth_user(msg);
        if (method == SSH_AUTH_METHOD_PASSWORD) {
            reply(c, msg, user != nullptr ? user : "", password_of(msg));
            return 0;
        }
        if (!ssh_message_auth_kbdint_is_response(msg)) {
            c.kbdint_user_ = user != nullptr ? user : "";
            // After a right first factor the round asks for the code, for
            // that user only; the code is no secret once used: echoed.
            c.kbdint_code_ = !c.code_user_.empty() && c.kbdint_user_ == c.code_user_;
            const char* prompts[] = {c.kbdint_code_ ? "Code: " : "Password: "};
            char echo[] = {char(c.kbdint_code_ ? 1 : 0)};
            ssh_message_auth_interactive_request(msg, "", "", 1, prompts, echo);
            return 0;
        }
        const char* answer = ssh_userauth_kbdint_getnanswers(session) == 1
                                 ? ssh_userauth_kbdint_getanswer(session, 0)
                                 : nullptr;
        if (c.kbdint_code_) {
            reply_code(c, msg, answer);
        } else {
            reply(c, msg, c.kbdint_user_, answer);
        }
        return 0;
    }

    static void reply_code(SshConnection& c, ssh_message msg, const char* typed) {
        SshGatekeeper::Verdict verdict = typed != nullptr ? c.gate_.code(c.code_user_, typed)
                                                          : SshGatekeeper::Verdict::Out;
        if (verdict == SshGatekeeper::Verdict::HangUp) {
            c.hung_up_ = true;
        } else if (verdict == SshGatekeeper::Verdict::In) {
            c.user_ = c.code_user_;
            c.by_key_ = c.code_by_key_;
            ssh_message_auth_reply_success(msg, 0);
        } else {
            ssh_message_auth_set_methods(msg, SSH_AUTH_METHOD_INTERACTIVE);
            ssh_message_reply_default(msg);
        }
    }

    static void reply(SshConnection& c, ssh_message msg, const std::string& user,
                      const char* password) {
        SshGatekeeper::Verdict verdict = password != nullptr ? c.gate_.password(user, password)
                                                             : SshGatekeeper::Verdict::Out;
        if (verdict == SshGatekeeper::Verdict::HangUp) {
            c.hung_up_ = true;  // no answer: the disconnect follows
        } else if (verdict == SshGatekeeper::Verdict::In && c.gate_.code_needed(user, false)) {
            c.code_user_ = user;
            c.code_by_key_ = false;
            ssh_message_auth_set_methods(msg, SSH_AUTH_METHOD_INTERACTIVE);
            ssh_message_auth_reply_success(msg, 1);  // partial: the code follows
        } else if (c.answer(user, verdict) == SSH_AUTH_SUCCESS) {
            ssh_message_auth_reply_success(msg, 0);
        } else {
            ssh_message_auth_set_methods(msg, AUTH_METHODS);
            ssh_message_reply_default(msg);
        }
    }

    static const char* password_of(ssh_message msg) {
        // Deprecated for the callback, which cannot do what we need here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        return ssh_message_auth_password(msg);
#pragma GCC diagnostic pop
    }

    static ssh_channel open_session(ssh_session session, void* self) {
        SshConnection& c = of(self);
        if (c.user_.empty() || c.channel_ != nullptr) return nullptr;  // one session a caller
        c.channel_ = ssh_channel_new(session);
        if (c.channel_ == nullptr) return nullptr;
        ssh_set_channel_callbacks(c.channel_, &c.callbacks_->channel);
        return c.channel_;
    }

    static int data(ssh_session, ssh_channel, void* bytes, uint32_t length, int is_stderr,
                    void* self) {
        SshConnection& c = of(self);
        if (is_stderr) return int(length);
        c.input_.append(static_cast<const char*>(bytes), length);
        c.last_data_ = monotonic_now();
        return int(length);
    }

    static void eof(ssh_session, ssh_channel, void* self) { of(self).closed_ = true; }
    static void close(ssh_session, ssh_channel, void* self) { of(self).closed_ = true; }

    static int pty(ssh_session, ssh_channel, const char* term, int width, int height, int, int,
                   void* self) {
        SshConnection& c = of(self);
        c.terminal_type_ = term != nullptr ? term : "";
        // The request's size is no report of a change: the count starts
        // with the first window change.
        c.window_ = WindowSize(width, height, c.window_.reports);
        return SSH_OK;
    }

    static int window_change(ssh_session, ssh_channel, int width, int height, int, int,
                             void* self) {
        SshConnection& c = of(self);
        c.window_ = c.window_.reported(width, height);
        return SSH_OK;
    }

    static int shell(ssh_session, ssh_channel, void* self) {
        SshConnection& c = of(self);
        if (c.terminal_type_.empty() && c.window_.cols == 0) {
            c.refusal_ = NEEDS_A_TERMINAL;
            return SSH_OK;
        }
        c.shell_ = true;
        return SSH_OK;
    }

    // A request we do not serve is granted and then answered with the
    // reason on the client's standard error and a failed exit status: a
    // plain refusal would make the client quit before it shows anything.
    static int exec(ssh_session, ssh_channel, const char*, void* self) {
        of(self).refusal_ = ONLY_A_SESSION;
        return SSH_OK;
    }

    static int subsystem(ssh_session, ssh_channel, const char*, void* self) {
        of(self).refusal_ = ONLY_A_SESSION;
        return SSH_OK;
    }

    static int env(ssh_session, ssh_channel, const char*, const char*, void*) {
        return SSH_ERROR;  // the caller's LANG and friends mean nothing here
    }
};

SshConnection::SshConnection(int fd, SshGatekeeper& gate)
    : fd_(fd), gate_(gate), callbacks_(new Callbacks), last_data_(monotonic_now()) {
    Callbacks& cb = *callbacks_;
    cb.server.userdata = this;
    cb.server.auth_none_function = Callbacks::auth_none;
    cb.server.auth_pubkey_function = Callbacks::auth_pubkey;
    cb.server.channel_open_request_session_function = Callbacks::open_session;
    ssh_callbacks_init(&cb.server);
    cb.channel.userdata = this;
    cb.channel.channel_data_function = Callbacks::data;
    cb.channel.channel_eof_function = Callbacks::eof;
    cb.channel.channel_close_function = Callbacks::close;
    cb.channel.channel_pty_request_function = Callbacks::pty;
    cb.channel.channel_pty_window_change_function = Callbacks::window_change;
    cb.channel.channel_shell_request_function = Callbacks::shell;
    cb.channel.channel_exec_request_function = Callbacks::exec;
    cb.channel.channel_subsystem_request_function = Callbacks::subsystem;
    cb.channel.channel_env_request_function = Callbacks::env;
    ssh_callbacks_init(&cb.channel);
}

SshConnection::~SshConnection() {
    if (channel_ != nullptr) ssh_channel_free(channel_);
    if (event_ != nullptr) {
        ssh_event_remove_session(event_, session_);
        ssh_event_free(event_);
    }
    if (session_ != nullptr) {
        ssh_free(session_);  // closes the socket it was given
        (void)fd_.release();
    }
    delete callbacks_;
}

int SshConnection::answer(const std::string& user, SshGatekeeper::Verdict verdict) {
    if (verdict == SshGatekeeper::Verdict::In) {
        user_ = user;
        by_key_ = false;
        return SSH_AUTH_SUCCESS;
    }
    if (verdict == SshGatekeeper::Verdict::HangUp) hung_up_ = true;
    return SSH_AUTH_DENIED;
}

bool SshConnection::key_exchange(ssh_key_struct* host_key, Deadline deadline, StopFn stop) {
    ssh_init();
    ssh_bind bind = ssh_bind_new();
    session_ = ssh_new();
    if (bind == nullptr || session_ == nullptr) {
        if (bind != nullptr) ssh_bind_free(bind);
        error_ = "out of memory";
        return false;
    }
    bool no = false;
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no);  // ours alone decide
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, ssh_key_dup(host_key));
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_KEY_EXCHANGE, KEY_EXCHANGES);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_CIPHERS_C_S, CIPHERS);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_CIPHERS_S_C, CIPHERS);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HMAC_C_S, MACS);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HMAC_S_C, MACS);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY_ALGORITHMS, HOST_KEY_ALGORITHMS);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PUBKEY_ACCEPTED_KEY_TYPES, USER_KEY_ALGORITHMS);
    // Keys and their echoes are small packets each; Nagle's wait for an
    // acknowledgement would hold every second one back.
    int one = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc = ssh_bind_accept_fd(bind, session_, fd_.get());
    if (rc != SSH_OK) {
        error_ = ssh_get_error(bind);
        if (error_.empty()) error_ = "cannot start the session";
    }
    ssh_bind_free(bind);
    if (rc != SSH_OK) return false;

    ssh_set_auth_methods(session_, AUTH_METHODS);
    ssh_set_server_callbacks(session_, &callbacks_->server);
    ssh_set_message_callback(session_, Callbacks::message, this);
    // The exchange blocks; the login's deadline bounds it, and a stop
    // signal interrupts its wait.
    set_timeout(session_, seconds_until(deadline));
    if (stop != nullptr && stop()) {
        error_ = "stopped";
        return false;
    }
    if (ssh_handle_key_exchange(session_) != SSH_OK) {
        error_ = ssh_get_error(session_);
        // libssh leaves its error empty when the client just went away or
        // said nothing: the log says which of the two it was.
        if (error_.empty()) {
            error_ = monotonic_now() >= deadline ? "no key exchange before the login's deadline"
                     : stop != nullptr && stop() ? "stopped"
                                                 : "closed before the key exchange";
        }
        return false;
    }
    event_ = ssh_event_new();
    if (event_ == nullptr || ssh_event_add_session(event_, session_) != SSH_OK) {
        error_ = "cannot wait on the connection";
        return false;
    }
    return true;
}

SshConnection::Opened SshConnection::open_shell(Deadline deadline, StopFn stop) {
    for (;;) {
        if (hung_up_) return Opened::HungUp;
        if (!refusal_.empty()) {
            ssh_channel_write_stderr(channel_, refusal_.data(), uint32_t(refusal_.size()));
            exit_status_ = 1;
            return Opened::Refused;
        }
        if (shell_ && !user_.empty()) break;
        if (gone() && (channel_ != nullptr || !ssh_is_connected(session_))) return Opened::Closed;
        if (stop != nullptr && stop()) return Opened::Stopped;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - monotonic_now());
        if (left.count() <= 0) return Opened::TimedOut;
        ssh_event_dopoll(event_, int(left.count() < 100 ? left.count() : 100));
    }
    set_timeout(session_, long(std::chrono::seconds(FdLine::SEND_STALL).count()));
    return Opened::Shell;
}

bool SshConnection::gone() const {
    if (session_ == nullptr || !ssh_is_connected(session_)) return true;
    return closed_ || channel_ == nullptr || ssh_channel_is_closed(channel_);
}

bool SshConnection::write(std::string_view bytes) {
    if (gone()) return false;
    if (bytes.empty()) return true;
    return ssh_channel_write(channel_, bytes.data(), uint32_t(bytes.size())) ==
           int(bytes.size());
}

void SshConnection::pump() {
    if (event_ != nullptr && session_ != nullptr && ssh_is_connected(session_)) {
        ssh_event_dopoll(event_, 0);
    }
}

void SshConnection::hang_up(std::string_view message) {
    if (session_ == nullptr || !ssh_is_connected(session_)) return;
    if (channel_ != nullptr && !ssh_channel_is_closed(channel_)) {
        if (!message.empty()) write(message);
        ssh_channel_request_send_exit_status(channel_, exit_status_);
        ssh_channel_send_eof(channel_);
        ssh_channel_close(channel_);
        // A moment for the client to close its end, so that it ends with
        // "Connection closed" rather than a disconnect.
        for (int i = 0; i < 20 && ssh_is_connected(session_) && !closed_; ++i) {
            ssh_event_dopoll(event_, 50);
        }
    } else if (!message.empty()) {
        std::string text(message);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        ssh_session_set_disconnect_message(session_, text.c_str());
    }
    // libssh writes the disconnect only when its last poll found the socket
    // writable, and closes the socket right after: flush what is queued and
    // poll once more, or the client never reads why it was let go.
    ssh_blocking_flush(session_, 1000);
    if (event_ != nullptr) ssh_event_dopoll(event_, 10);
    ssh_disconnect(session_);
    channel_ = nullptr;  // libssh frees a session's channels with it
}
