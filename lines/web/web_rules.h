// What the web line decides without a socket: whose pages may open the
// terminal (Origin), which address a caller is counted under (the
// socket's, or a trusted proxy's X-Forwarded-For), what a text message
// says about the window, and how many messages a caller may send.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/monotonic_clock.h"
#include "system/web_origins.h"
#include "term/window_size.h"


// A WebSocket may be opened by the board's own page (the Origin's host and
// port are the request's Host, whatever the scheme: a proxy in front may
// have ended TLS), by a page the sysop listed, and by a client that is no
// browser and sends no Origin at all (nothing in a browser can leave it
// out, so refusing it protects nobody).
bool origin_allowed(std::string_view origin, bool origin_given, std::string_view host,
                    const std::vector<std::string>& allowed);

// A Host header that names this machine on loopback: localhost (or a name
// under .localhost), an address 127.x.x.x or [::1], with or without a
// port.  A board reached on loopback takes no other, or a page of any
// name pointed at 127.0.0.1 (DNS rebinding) would be its own page.
bool loopback_host(std::string_view host);

// The caller's address behind a proxy: the last entry of X-Forwarded-For,
// the one the proxy itself added; empty when that is no IPv4 or IPv6
// address.
std::string forwarded_address(std::string_view header);

// A text message {"cols": C, "rows": R} (other keys allowed, each value a
// number, string, true, false or null), its sizes of 1 to 1000 bounded as
// every window is (term/window_size.h); nothing for any other text, and
// for sizes outside 1 to 1000, which no page of ours sends.
std::optional<WindowSize> parse_window_size(std::string_view text);

// Counts a caller's messages: more than LIMIT within any one second is a
// flood.
class MessageRate {
public:
    static constexpr int LIMIT = 200;
    // One more message at `now`; false when it is one too many.
    bool allow(MonotonicClock::time_point now);

private:
    // The last LIMIT messages, a ring.
    std::array<MonotonicClock::time_point, LIMIT> times_{};
    size_t next_ = 0;
    size_t count_ = 0;
};
