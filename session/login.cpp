/*
 * Asks a caller for name and password over a line and checks them against the user store.
 * run_login() calls read_login_line() for each field and passes the same LoginInput every time, so
 * bytes typed ahead of a prompt are kept for the next field. A right password claims the node for
 * the user before the record is handed out. A dropped line, a passed deadline, a user on line
 * elsewhere and used-up tries each end the login with their own outcome.
 */
#include "session/login.h"

#include "host/cp437.h"
#include "system/node_registry.h"
#include "system/password_hash.h"
#include "system/system_log.h"
#include "system/user_store.h"

namespace {

// What the caller's terminal shows for a code page 437 byte.
std::string shown(uint8_t byte, Charset charset) {
    if (charset == Charset::Cp437) return std::string(1, char(byte));
    std::string out;
    append_utf8(out, cp437_to_unicode(byte));
    return out;
}

}  // namespace

// Edits one line byte by byte, echoing as it goes, and returns it in code page 437 without the
// line end. Nothing is returned when the line is gone, keep_going() says no or the deadline
// passes; only the last sets timed_out. An Enter that has already arrived wins over all three,
// because the pending bytes are worked through first.
std::optional<std::string> read_login_line(
    Line& channel, LoginInput& input, Charset charset, size_t max_length, bool masked,
    uint8_t mask,
    std::optional<std::chrono::steady_clock::time_point> deadline, bool* timed_out,
    const std::function<bool()>& keep_going) {
    std::string line;  // code page 437
    std::string& pending = input.pending;
    bool& skip_lf = input.skip_lf;
    int escape = 0;  // 1 after ESC, 2 inside ESC [ or ESC O
    for (;;) {
        // What arrived before the line dropped still counts.
        bool alive = channel.read_available(pending);
        // Counts the bytes dealt with in this pass; they are erased together afterwards, and what
        // lies behind them stays for the next read.
        size_t used = 0;
        while (used < pending.size()) {
            auto b = uint8_t(pending[used]);
            std::string_view rest(pending.data() + used, pending.size() - used);
            // Swallows key sequences, even when split over several reads, since the state outlives
            // the pass. Cursor up, ESC [ A, ends at A (0x41); in ESC [ 3 ~ the 3 is below 0x40, so
            // only the ~ ends it. After ESC, any byte but [ or O is dropped with it.
            if (escape == 1) {
                ++used;
                escape = (b == '[' || b == 'O') ? 2 : 0;
                continue;
            }
            if (escape == 2) {
                ++used;
                if (b >= 0x40 && b <= 0x7E) escape = 0;
                continue;
            }
            // The LF or NUL that follows a CR may arrive late, even in the next field's call;
            // without this an LF would enter an empty line there.
            if (skip_lf && (b == '\n' || b == 0)) {
                ++used;
                skip_lf = false;
                continue;
            }
            skip_lf = false;
            if (b == '\r' || b == '\n') {
                channel.send("\r\n");
                pending.erase(0, used + 1);
                skip_lf = b == '\r';
                // If the CR's partner is here already it goes now: "Anna\r\nabc" returns Anna and
                // leaves abc pending with the flag clear.
                if (skip_lf && !pending.empty() && (pending[0] == '\n' || pending[0] == 0)) {
                    pending.erase(0, 1);
                    skip_lf = false;
                }
                return line;
            }
            if (b == 27) {
                ++used;
                escape = 1;
                continue;
            }
            if (b == 8 || b == 127) {
                ++used;
                // The line holds one byte per character, so one pop removes a whole character,
                // whatever its length in UTF-8. On an empty line nothing is sent, which keeps the
                // prompt from being rubbed out.
                if (!line.empty()) {
                    line.pop_back();
                    channel.send("\b \b");
                }
                continue;
            }
            uint8_t byte = b;
            size_t take = 1;
            // For é the bytes are C3 A9: C3 alone stops the pass and stays pending, and once A9
            // arrives the pair becomes the single byte 0x82. A malformed byte is skipped singly,
            // and a character without a code page 437 equivalent is skipped whole.
            if (charset == Charset::Utf8 && b >= 0x80) {
                char32_t cp = 0;
                int n = decode_utf8(rest, &cp);
                if (n == 0) break;  // the rest of the character is still coming
                if (n < 0) {
                    ++used;
                    continue;
                }
                take = size_t(n);
                std::optional<uint8_t> mapped = unicode_to_cp437(cp);
                if (!mapped) {
                    used += take;
                    continue;
                }
                byte = *mapped;
            }
            used += take;
            // Tested after the mapping, so a character that maps below 32 is dropped too.
            if (byte < 32) continue;
            // A full line answers with the bell and drops the character; Backspace and Enter still
            // work.
            if (line.size() >= max_length) {
                channel.send("\a");
                continue;
            }
            line += char(byte);
            channel.send(shown(masked ? mask : byte, charset));
        }
        pending.erase(0, used);
        if (!alive) return std::nullopt;
        if (keep_going && !keep_going()) return std::nullopt;
        // Sleeps at most 50 ms, so keep_going() is asked about twenty times a second on a quiet
        // line. With 20 ms left to the deadline the wait shrinks to 20,000 microseconds.
        int64_t wait_us = 50'000;
        if (deadline) {
            auto now = std::chrono::steady_clock::now();
            if (now >= *deadline) {
                if (timed_out != nullptr) *timed_out = true;
                return std::nullopt;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(*deadline - now).count();
            if (left < wait_us) wait_us = left;
        }
        channel.wait_input(wait_us);
    }
}

LoginResult run_login(Line& channel, UserStore& store, SystemLog& log,
                      const LoginOptions& options, NodeClaim* claim) {
    LoginResult result;
    bool timed_out = false;
    // Reads timed_out when called, so it tells a passed deadline from the other reasons a field
    // came back empty-handed.
    auto dropped = [&] {
        result.outcome =
            timed_out ? LoginResult::Outcome::TimedOut : LoginResult::Outcome::LineDropped;
        return result;
    };

    LoginInput input;
    std::string name;  // code page 437
    if (!options.preset_name.empty()) {
        // A preset name that does not convert is treated as none, and the caller is asked.
        if (!utf8_to_cp437(options.preset_name, name)) name.clear();
    }
    // Repeats until the name gives a non-empty key; these rounds do not use up password tries.
    while (name_key(name).empty()) {
        channel.send("Name: ");
        std::optional<std::string> typed =
            read_login_line(channel, input, options.charset, UserRecord::NAME_SIZE - 1, false,
                            options.mask_char, options.deadline, &timed_out, options.keep_going);
        if (!typed) return dropped();
        name = *typed;
    }
    std::optional<UserRecord> known = store.find(name);

    for (int attempt = 1; attempt <= options.tries; ++attempt) {
        channel.send("Password: ");
        std::optional<std::string> password =
            read_login_line(channel, input, options.charset, MAX_PASSWORD_LENGTH, true,
                            options.mask_char, options.deadline, &timed_out, options.keep_going);
        if (!password) return dropped();
        // The hash is checked also for a name that does not exist, so the
        // time taken does not tell whether it does.
        bool right = store.check_password(name, *password) && known;
        if (right) {
            // The record is fetched again because it may have changed or gone while the password
            // was being typed. If it is gone, the login ends as failed without another try.
            std::optional<UserRecord> user = store.find(name);
            if (!user) {
                wipe(*password);
                break;
            }
            std::string user_name = cp437_to_utf8(user->name().view());
            // Without a claim this step is skipped. A refused claim fills in other_node, which
            // both the message and the log line need.
            if (claim != nullptr && !claim->set_user(user->name().view(), &result.other_node)) {
                wipe(*password);
                channel.send("You are on line at node " + std::to_string(result.other_node) +
                             " already.\r\n");
                log.write(options.node, "Login of " + user_name + " refused: on line at node " +
                                            std::to_string(result.other_node));
                result.outcome = LoginResult::Outcome::OnLineElsewhere;
                return result;
            }
            result.user = *user;
            // The typed password must be copied into the result before the wipe of the local
            // string.
            result.user.password().assign(*password);
            result.password = *password;
            wipe(*password);
            result.outcome = LoginResult::Outcome::Ok;
            log.write(options.node, "Login of " + user_name);
            return result;
        }
        wipe(*password);
        channel.send("Incorrect name or password.\r\n");
        // Only a name that exists goes into the log: what was typed for a
        // name that does not could be a password typed into the wrong field.
        if (known) {
            log.write(options.node, "Wrong password for " + cp437_to_utf8(known->name().view()) +
                                        " (try " + std::to_string(attempt) + " of " +
                                        std::to_string(options.tries) + ")");
        } else {
            log.write(options.node, "Failed login with an unknown name (try " +
                                        std::to_string(attempt) + " of " +
                                        std::to_string(options.tries) + ")");
        }
        // Runs after every wrong try, the last included; false ends the login early, with the same
        // outcome as running out of tries.
        if (options.after_failure && !options.after_failure()) break;
    }
    log.write(options.node, "Login failed");
    result.outcome = LoginResult::Outcome::Failed;
    return result;
}
