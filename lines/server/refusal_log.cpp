#include "lines/server/refusal_log.h"

#include "system/login_failures.h"

namespace {

std::string count_text(int held, const std::string& host) {
    return std::to_string(held) + (held == 1 ? " more connection" : " more connections") +
           " from " + host;
}

}  // namespace

void RefusalLog::refused(const std::string& peer, const std::string& reason, int64_t now_ms) {
    std::string host = peer_host(peer);
    auto [it, fresh] = addresses_.try_emplace(host);
    Address& address = it->second;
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
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        Address& address = it->second;
        if (now_ms - address.since_ms < WINDOW_MS) {
            ++it;
        } else if (address.held > 0) {
            log_("Refused " + count_text(address.held, it->first) + ": " + address.reason);
            address = {now_ms, 0, {}};
            ++it;
        } else {
            it = addresses_.erase(it);
        }
    }
}
