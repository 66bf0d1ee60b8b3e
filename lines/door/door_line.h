// The door caller's line: standard input and output as the host gives
// them (a pty, pipes, a socket), the socket a drop file names, or one the
// door connected back with.  Bytes go as they are, or, where the host
// hands over the caller's telnet connection unprocessed, through the
// telnet codec (lines/base/telnet_codec.h), which also tells the window.
// The line is gone on carrier loss: end of input, a closed socket, a
// terminal hung up.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lines/base/fd_line.h"
#include "lines/base/telnet_codec.h"

class DoorLine final : public FdLine {
public:
    // Reads `in` and writes `out` (the same descriptor for a socket);
    // `telnet` speaks the protocol.  The descriptors stay the caller's to
    // close.
    DoorLine(int in, int out, bool telnet);
    ~DoorLine() override;

    // The telnet offers, when the line speaks telnet.
    void start();

    // The window: the pty's size (read again after each SIGWINCH), the
    // telnet client's, or what the door found out itself (set_window).
    WindowSize window() override;
    // Whether the line knows a window without asking the terminal.
    bool knows_window();
    // A size the door found out (a cursor report at 999;999).
    void set_window(int cols, int rows);

    // Follows SIGWINCH for a pty on standard input; once per process.
    static void follow_resizes();

protected:
    void pump() override;
    bool write(std::string_view bytes) override;
    bool buffered() override { return false; }

private:
    bool write_out(std::string_view bytes);

    int in_;
    int out_;
    bool tty_;
    std::unique_ptr<TelnetCodec> codec_;
    WindowSize window_;
    WindowSize found_;  // set_window's
};

// The descriptor a drop file names as the caller's socket, checked: open,
// a stream socket, not standard input, output or error.  False with the
// reason.
bool check_inherited_socket(int fd, std::string& why);

// A TCP connection to HOST:PORT ("[v6]:port" too); throws
// std::runtime_error with the reason.
int connect_back(const std::string& host_port);
