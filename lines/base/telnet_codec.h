// The telnet protocol without a socket (through libtelnet): raw bytes in,
// data and replies out.  Every line that speaks telnet to a caller uses it.
//
// The server offers to echo and to suppress go-ahead, asks for binary both
// ways, the window size and the terminal type, and then never waits for an
// answer: a client that ignores or botches the negotiation simply gets
// the defaults.  IAC is doubled on the way out and undoubled on the way in;
// the NVT's CR NUL and CR LF arrive as a single CR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "term/window_size.h"

struct telnet_t;
union telnet_event_t;

// The protocol without the socket: raw bytes in, data and replies out.
class TelnetCodec {
public:
    // `send_raw` gets every byte that has to go to the peer, already
    // encoded for the wire.
    explicit TelnetCodec(std::function<void(std::string_view)> send_raw);
    ~TelnetCodec();
    TelnetCodec(const TelnetCodec&) = delete;
    TelnetCodec& operator=(const TelnetCodec&) = delete;

    // Our offers and requests, sent once at connect.
    void start();

    // Bytes from the wire.  Data goes to input(), negotiation is answered.
    void receive(const char* bytes, size_t count);

    // Data for the peer; IAC is doubled.
    void send(std::string_view data);

    // What the caller typed and has not been taken yet.  Not capped here:
    // whoever feeds the codec takes it after each receive() and keeps the
    // line's cap (lines/base/fd_line.h).
    std::string& input() { return input_; }

    // What the client told about itself; 0 x 0 and empty until it does.
    // The window counts every size the client has sent (NAWS, at the start
    // and at every change).
    WindowSize window() const { return window_; }
    const std::string& terminal_type() const { return terminal_type_; }
    // The client agreed to send binary data.
    bool binary_in() const { return binary_in_; }

private:
    static void on_event(telnet_t* telnet, telnet_event_t* event, void* self);
    void handle(telnet_event_t& event);
    void take_data(const char* bytes, size_t count);

    std::function<void(std::string_view)> send_raw_;
    telnet_t* telnet_ = nullptr;
    std::string input_;
    bool after_cr_ = false;  // a CR ended the last data; a NUL or LF after it is eaten
    WindowSize window_;
    std::string terminal_type_;
    int ttype_requests_ = 0;
    bool binary_in_ = false;
};
