// Whatever a door server's client sends over RLogin: the handshake's
// reader and the window messages' scan after it, in reads cut where the
// input's first byte says.  The reader's fields keep their bounds, the
// scan passes on exactly what is no window message, and neither depends
// on where the reads were cut.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lines/rlogin/rlogin_handshake.h"
#include "lines/rlogin/rlogin_input.h"

namespace {

struct Outcome {
    RloginHandshakeReader::State state;
    RloginHandshake handshake;
    std::string data;
    WindowSize window;
    size_t handshake_bytes = 0;  // the four fields and their NULs
};

// The stream read in pieces of `step` bytes (all at once for 0).
Outcome read_all(std::string_view stream, size_t step) {
    Outcome out;
    RloginHandshakeReader reader;
    size_t at = 0;
    while (at < stream.size() && reader.state() == RloginHandshakeReader::State::More) {
        size_t n = step == 0 ? stream.size() - at : std::min(step, stream.size() - at);
        reader.take(stream.substr(at, n));
        at += n;
    }
    out.state = reader.state();
    out.handshake = reader.handshake();
    if (out.state != RloginHandshakeReader::State::Done) return out;
    out.handshake_bytes = at - reader.rest().size();
    RloginInput input;
    input.take(reader.rest(), out.data);
    std::string_view after = stream.substr(at);
    while (!after.empty()) {
        size_t n = step == 0 ? after.size() : std::min(step, after.size());
        input.take(after.substr(0, n), out.data);
        after.remove_prefix(n);
    }
    out.window = input.window();
    return out;
}

bool fields_in_bounds(const RloginHandshake& h) {
    for (const std::string* field : {&h.client_user, &h.server_user}) {
        if (field->size() > RloginHandshakeReader::FIELD_MAX) return false;
        if (field->find('\0') != std::string::npos) return false;
    }
    for (unsigned char c : h.terminal + h.speed) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return h.terminal.find('/') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    size_t step = 1 + bytes[0] % 16;
    std::string_view stream(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    Outcome whole = read_all(stream, 0);
    Outcome cut = read_all(stream, step);
    if (whole.state != cut.state) __builtin_trap();
    if (whole.state != RloginHandshakeReader::State::Done) return 0;
    if (!fields_in_bounds(whole.handshake)) __builtin_trap();
    if (whole.handshake.client_user != cut.handshake.client_user ||
        whole.handshake.server_user != cut.handshake.server_user ||
        whole.handshake.terminal != cut.handshake.terminal) {
        __builtin_trap();
    }
    if (whole.data.size() > stream.size()) __builtin_trap();
    // Each message took exactly its twelve bytes out of what came; the
    // bytes that may still begin one are held, at most eleven of them.
    size_t taken = size_t(whole.window.reports) * RloginInput::MESSAGE_SIZE;
    if (whole.handshake_bytes != cut.handshake_bytes) __builtin_trap();
    size_t after = stream.size() - whole.handshake_bytes;
    if (whole.data.size() + taken > after ||
        after - whole.data.size() - taken >= RloginInput::MESSAGE_SIZE) {
        __builtin_trap();
    }
    if (whole.data != cut.data || !(whole.window == cut.window)) __builtin_trap();
    (void)rlogin_name_problem(whole.handshake.server_user);
    return 0;
}
