// Refused connections, said at most once a second per address: a storm of
// connects from one address (a scanner, a caller's script) gives a line a
// second with a count, not a line a connect.  Calls that end inside the
// login (nobody named, no password given wrong) are summarised alike: once
// such a call from an address ended, the calls that address makes within
// the next second have their lines held, and those that end in the login
// too are counted, said at most once a second.  Callers that share an
// address and log in are said as ever.  A failed login is never
// summarised: whoever counts those in the log needs each.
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
    // A call from `peer` that got a node: true unless a call of its address
    // ended in the login within the last second; then its lines are
    // written, the first with `note` appended (" (and N more calls ...)",
    // or empty).  False: the call's lines wait for its end.
    bool say_call(const std::string& peer, int64_t now_ms, std::string& note);
    // A call ended inside the login: one whose lines waited (`said` false)
    // is counted, said with the address's next call said or when the
    // second of the last count is over.
    void ended_in_login(const std::string& peer, bool said, int64_t now_ms);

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
    struct Calls {
        int64_t ended_ms = 0;  // a call ended in the login
        int64_t said_ms = 0;   // the last count said
        int held = 0;          // ended in the login, not yet said
    };
    std::map<std::string, Calls> calls_;
};
