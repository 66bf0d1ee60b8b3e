// Whatever a caller types at the login's fields, in both character sets:
// the bytes go through the session host's key translation into the
// login's field, as they do on every line.
#include <string>

#include "call/login.h"
#include "session/session_host.h"

namespace {

struct BytesLine : Line {
    std::string input;
    bool given = false;
    void send(std::string_view) override {}
    bool read_available(std::string& into) override {
        if (given) return false;
        into += input;
        given = true;
        return true;
    }
    void wait(std::chrono::nanoseconds, std::span<const int>) override {}
};

// Time that passes only when the host sleeps.
struct StillClock : SessionClock {
    int64_t t = 0;
    int64_t now_ns() override { return t; }
    void sleep_ns(int64_t ns) override { t += ns > 0 ? ns : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BytesLine line;
    line.input.assign(reinterpret_cast<const char*>(data), size);
    Charset charset = size > 0 && (data[0] & 1) ? Charset::Utf8 : Charset::Cp437;
    char mask = size > 1 && (data[1] & 1) ? '*' : 0;
    size_t length = size > 2 && (data[2] & 1) ? 16 : UserRecord::NAME_SIZE - 1;
    Terminal terminal(charset, /*console=*/false);
    SessionBackend system;
    SessionHost host(line, terminal, system);
    StillClock clock;
    host.set_clock(clock);
    // Field after field until the line is used up and the run ends.
    host.run_screen([&] {
        for (;;) {
            std::string field = read_login_field(length, mask);
            if (field.size() > length) __builtin_trap();
        }
    });
    return 0;
}
