// The caller's line as the session sees it: bytes out, bytes in, and a
// wait for input.  The console, telnet and every other way a caller
// arrives are one of these; nothing above it knows which.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The caller's window as its terminal reports it.
struct LineWindow {
    int cols = 0;  // 0: not reported
    int rows = 0;
    // How often a new size was reported since the line began; a report
    // may have disturbed what the terminal shows, even with the same size.
    uint32_t changes = 0;
};

class Line {
public:
    virtual ~Line() = default;
    virtual void send(std::string_view bytes) = 0;
    // Appends what has arrived, without waiting.  False once the line is
    // gone.
    virtual bool read_available(std::string& into) = 0;
    // Sleeps until input arrives or `timeout_us` has passed.
    virtual void wait_input(int64_t timeout_us) = 0;
    // The same wait, ended too when one of the descriptors `others` is
    // readable (the node's socket for the sysop's tools), where the line's
    // own wait is a poll of descriptors; others_wake() says whether it is.
    // A line that cannot wake for them just waits.
    virtual bool others_wake() const { return false; }
    virtual void wait_input_with(int64_t timeout_us, const std::vector<int>& others) {
        (void)others;
        wait_input(timeout_us);
    }
    // The window as last reported; cheap, asked whenever the line is read.
    virtual LineWindow window() { return {}; }
};

// What a wait on a line's descriptor and the others came to.
struct FdWait {
    int ready = 0;          // ppoll's answer: 0 when the time ran out
    short own_events = 0;   // the line's own descriptor's events
};

// Waits until `fd` or one of `others` (at most 15 are looked at) is
// readable, or `timeout_us` has passed; the wait of every line whose input
// is a descriptor.
FdWait wait_fds(int fd, int64_t timeout_us, const std::vector<int>& others = {});
