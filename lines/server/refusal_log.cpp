/*
 * Holds back log lines per host, the peer without its port, in two maps: one for refused
 * connections, one for calls that ended in the login. ended_in_login opens the window that
 * say_call tests, and flush writes the counts no later event has said and drops idle hosts, so the
 * maps do not keep growing. The caller supplies the time, which must come from one clock
 * throughout.
 */
#include "lines/server/refusal_log.h"

#include "system/login_failures.h"

namespace {

std::string count_text(int held, const std::string& host) {
    return std::to_string(held) + (held == 1 ? " more connection" : " more connections") +
           " from " + host;
}

std::string calls_text(int held, const std::string& host) {
    return std::to_string(held) + (held == 1 ? " more call" : " more calls") + " from " + host +
           " ended in the login";
}

}  // namespace

bool RefusalLog::say_call(const std::string& peer, int64_t now_ms, std::string& note) {
    note.clear();
    std::string host = peer_host(peer);
    auto it = calls_.find(host);
    if (it == calls_.end()) return true;
    Calls& calls = it->second;
    // Measured from the latest end, so each further end prolongs the holding: after one at 5000, a
    // call at 5999 is held and one at 6000 is said.
    if (now_ms - calls.ended_ms < WINDOW_MS) return false;
    if (calls.held > 0) {
        note = " (and " + calls_text(calls.held, host) + " before)";
        // Cleared because the note now carries the count; flush would otherwise say it again.
        calls.held = 0;
        calls.said_ms = now_ms;
    }
    return true;
}

void RefusalLog::ended_in_login(const std::string& peer, bool said, int64_t now_ms) {
    auto [it, fresh] = calls_.try_emplace(peer_host(peer));
    Calls& calls = it->second;
    // The first count of an address waits a second for the rest.
    if (fresh) calls.said_ms = now_ms;
    calls.ended_ms = now_ms;
    if (!said) ++calls.held;
}

void RefusalLog::refused(const std::string& peer, const std::string& reason, int64_t now_ms) {
    std::string host = peer_host(peer);
    auto [it, fresh] = addresses_.try_emplace(host);
    Address& address = it->second;
    // A held refusal leaves since_ms alone: refusals at 0, 400 and 900 give one line and a count
    // of 2, due from 1000.
    if (!fresh && now_ms - address.since_ms < WINDOW_MS) {
        ++address.held;
        address.reason = reason;
        return;
    }
    std::string line = "Refused " + peer + ": " + reason;
    if (address.held > 0) {
        line += " (and " + count_text(address.held, host) + " before: " + address.reason + ")";
    }
    log_(line);
    address = {now_ms, 0, {}};
}

void RefusalLog::flush(int64_t now_ms) {
    for (auto it = calls_.begin(); it != calls_.end();) {
        Calls& calls = it->second;
        bool counting = now_ms - calls.said_ms < WINDOW_MS;
        if (calls.held > 0 && !counting) {
            log_(calls_text(calls.held, it->first));
            calls.held = 0;
            calls.said_ms = now_ms;
            ++it;
        } else if (calls.held == 0 && !counting && now_ms - calls.ended_ms >= WINDOW_MS) {
            it = calls_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        Address& address = it->second;
        if (now_ms - address.since_ms < WINDOW_MS) {
            ++it;
        } else if (address.held > 0) {
            log_("Refused " + count_text(address.held, it->first) + ": " + address.reason);
            // Kept with a new window, so refusals that go on are still counted rather than logged
            // at once.
            address = {now_ms, 0, {}};
            ++it;
        } else {
            it = addresses_.erase(it);
        }
    }
}
