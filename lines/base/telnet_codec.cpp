#include "lines/base/telnet_codec.h"

#include <cstring>

#include <libtelnet.h>


namespace {

// Which side may turn each option on: we echo and suppress go-ahead, both
// sides go binary, the client tells its window size and terminal type.
// Everything else is refused by libtelnet's own state machine, which also
// keeps a confused peer from dragging us into a negotiation loop.
const telnet_telopt_t TELOPTS[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

// A client that answers WILL TERMINAL-TYPE over and over gets asked a few
// times, no more.
constexpr int MAX_TTYPE_REQUESTS = 3;

}  // namespace

TelnetCodec::TelnetCodec(std::function<void(std::string_view)> send_raw)
    : send_raw_(std::move(send_raw)) {
    telnet_ = telnet_init(TELOPTS, &TelnetCodec::on_event, 0, this);
}

TelnetCodec::~TelnetCodec() {
    if (telnet_) telnet_free(telnet_);
}

void TelnetCodec::start() {
    if (!telnet_) return;
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
}

void TelnetCodec::receive(const char* bytes, size_t count) {
    if (!telnet_ || count == 0) return;
    telnet_recv(telnet_, bytes, count);
}

void TelnetCodec::send(std::string_view data) {
    if (!telnet_ || data.empty()) return;
    telnet_send(telnet_, data.data(), data.size());
}

void TelnetCodec::on_event(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<TelnetCodec*>(self)->handle(*event);
}

void TelnetCodec::handle(telnet_event_t& event) {
    switch (event.type) {
    case TELNET_EV_DATA:
        take_data(event.data.buffer, event.data.size);
        break;
    case TELNET_EV_SEND:
        if (send_raw_) send_raw_(std::string_view(event.data.buffer, event.data.size));
        break;
    case TELNET_EV_WILL:
        if (event.neg.telopt == TELNET_TELOPT_TTYPE && ttype_requests_ < MAX_TTYPE_REQUESTS) {
            ++ttype_requests_;
            telnet_ttype_send(telnet_);
        } else if (event.neg.telopt == TELNET_TELOPT_BINARY) {
            binary_in_ = true;
        }
        break;
    case TELNET_EV_WONT:
        if (event.neg.telopt == TELNET_TELOPT_BINARY) binary_in_ = false;
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (event.sub.telopt == TELNET_TELOPT_NAWS && event.sub.size == 4) {
            const auto* b = reinterpret_cast<const unsigned char*>(event.sub.buffer);
            window_ = window_.reported(b[0] << 8 | b[1], b[2] << 8 | b[3]);
        }
        break;
    case TELNET_EV_TTYPE:
        if (event.ttype.cmd == TELNET_TTYPE_IS && event.ttype.name) {
            // Printable ASCII only, and short: it ends up in the log.
            terminal_type_.clear();
            for (const char* p = event.ttype.name; *p && terminal_type_.size() < 40; ++p) {
                if (*p > 32 && *p < 127) terminal_type_ += *p;
            }
        }
        break;
    default:
        // Warnings and errors of a malformed sequence: libtelnet has already
        // dropped it and goes on with the next byte, and so do we.
        break;
    }
}

void TelnetCodec::take_data(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        char c = bytes[i];
        if (after_cr_) {
            after_cr_ = false;
            if (c == '\0' || c == '\n') continue;
        }
        if (c == '\r') after_cr_ = true;
        input_ += c;
    }
}
