// What a web caller controls before and during a call: any Origin, Host,
// X-Forwarded-For and text message, through the web line's rules.  A size
// that is taken is within its bounds and, written back, reads the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lines/web/web_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    // Four fields separated by NULs: allowed origins, Origin, Host, the rest.
    std::string_view parts[4];
    for (int i = 0; i < 3; ++i) {
        size_t nul = all.find('\0');
        parts[i] = all.substr(0, nul);
        all = nul == std::string_view::npos ? std::string_view() : all.substr(nul + 1);
    }
    parts[3] = all;
    std::vector<std::string> allowed = parse_allowed_origins(parts[0]);
    for (const std::string& a : allowed) {
        // A listed origin is let in from any host.
        if (!origin_allowed(a, true, "", allowed)) std::abort();
    }
    volatile bool in = origin_allowed(parts[1], true, parts[2], allowed);
    (void)in;
    std::string address = forwarded_address(parts[3]);
    if (!address.empty() && address.find(',') != std::string::npos) std::abort();
    if (std::optional<WindowSize> s = parse_window_size(parts[3])) {
        if (s->cols < 1 || s->cols > MAX_WINDOW_SIZE || s->rows < 1 || s->rows > MAX_WINDOW_SIZE) {
            std::abort();
        }
        std::string again = "{\"cols\":" + std::to_string(s->cols) +
                            ",\"rows\":" + std::to_string(s->rows) + "}";
        if (parse_window_size(again) != s) std::abort();
    }
    return 0;
}
