// Refused connections, said at most once a second per address: a storm of
// connects from one address (a scanner, a caller's script) gives a line a
// second with a count, not a line a connect.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

class RefusalLog {
public:
    using LogFn = std::function<void(std::string_view line)>;
    explicit RefusalLog(LogFn log) : log_(std::move(log)) {}

    // A refused connection from `peer` ("host:port"): logged at once when
    // its address had no line within the last second, else counted.
    void refused(const std::string& peer, const std::string& reason, int64_t now_ms);
    // Says the counts whose second is over; the server calls it at least
    // once a second.
    void flush(int64_t now_ms);

    static constexpr int64_t WINDOW_MS = 1000;

private:
    struct Address {
        int64_t since_ms = 0;  // when its last line was written
        int held = 0;          // refused since, not yet said
        std::string reason;    // the last of those
    };
    LogFn log_;
    std::map<std::string, Address> addresses_;
};
