// The caller's line as the session sees it: bytes out, bytes in, one wait
// for input, and the window as last reported.  The console, telnet and
// every other way a caller arrives are one of these; nothing above it
// knows which.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "term/window_size.h"

class Line {
public:
    virtual ~Line() = default;
    virtual void send(std::string_view bytes) = 0;
    // Appends what has arrived, without waiting.  False once the line is
    // gone.
    virtual bool read_available(std::string& into) = 0;
    // Sleeps until input arrives, one of the descriptors `others` is
    // readable (the node's socket and the spies of the sysop's tools, as
    // the host's backend names them), or `timeout` has passed.  The one
    // wait of every line: whoever waits on a line waits here.
    virtual void wait(std::chrono::nanoseconds timeout, std::span<const int> others) = 0;
    // The window as last reported; cheap, asked whenever the line is read.
    virtual WindowSize window() { return {}; }
};

// What a wait on a line's descriptor and the others came to.
struct FdWait {
    int ready = 0;          // ppoll's answer: 0 when the time ran out
    short own_events = 0;   // the line's own descriptor's events
};

// Waits until `fd` or one of `others` (at most 15 are looked at) is
// readable, or `timeout` has passed; `fd` -1 waits on the others alone.
// The sleep under every line's wait.
FdWait wait_fds(int fd, std::chrono::nanoseconds timeout, std::span<const int> others = {});
