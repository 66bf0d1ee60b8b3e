// The door's line over a socket pair: raw bytes as they are (255 a code
// page 437 character), telnet's IAC undone and doubled, the end of the
// socket as carrier loss; and the check of the socket a drop file names.
#include "lines/door/door_line.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// Drives a DoorLine on one end of a Unix stream socket pair while the test plays the caller on the
// other. Bytes typed at the caller's end are waited for and drained through read_all, and what the
// line sends is picked up with seen(). The last test needs no line: it hands several kinds of
// descriptor to check_inherited_socket. A Pair closes both its ends when it goes, so a test that
// closes one early must set it to -1.
struct Pair {
    int door = -1;
    int caller = -1;
    Pair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            door = fds[0];
            caller = fds[1];
        }
    }
    ~Pair() {
        if (door >= 0) ::close(door);
        if (caller >= 0) ::close(caller);
    }
    void type(std::string_view bytes) const {
        ASSERT_EQ(::write(caller, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Takes what is waiting and never blocks: nothing there, the end and an error all give an
    // empty string. It also uses the bytes up, so a second call shows only what was sent since.
    std::string seen() const {
        char buf[4096];
        ssize_t n = ::recv(caller, buf, sizeof buf, MSG_DONTWAIT);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }
};

// One wait and one read are enough here because the tests type everything in a single write
// beforehand.
std::string read_all(DoorLine& line) {
    std::string got;
    line.wait(std::chrono::milliseconds(500), {});
    line.read_available(got);
    return got;
}

TEST(DoorLine, RawBytesGoAsTheyAre) {
    Pair p;
    DoorLine line(p.door, p.door, /*telnet=*/false);
    line.start();
    EXPECT_EQ(p.seen(), "") << "no telnet offers on a raw socket";
    p.type("A\xff\xfb\x01");
    EXPECT_EQ(read_all(line), "A\xff\xfb\x01");
    line.send("\xff\xdb");
    EXPECT_EQ(p.seen(), "\xff\xdb");
}

TEST(DoorLine, TelnetIsUndoneAndDoubled) {
    Pair p;
    DoorLine line(p.door, p.door, /*telnet=*/true);
    line.start();
    EXPECT_NE(p.seen().find("\xff\xfd\x1f"), std::string::npos) << "DO NAWS offered";
    // NAWS 90 x 30, then the data with a doubled 255.
    p.type(std::string("\xff\xfb\x1f\xff\xfa\x1f\x00\x5a\x00\x1e\xff\xf0", 12) + "A\xff\xff");
    // Of the 15 bytes typed, 3 offer NAWS and 9 carry the size (0x5a is 90, 0x1e is 30). The A and
    // the doubled 255, folded into one, are left.
    EXPECT_EQ(read_all(line), "A\xff");
    EXPECT_EQ(line.window().cols, 90);
    EXPECT_EQ(line.window().rows, 30);
    line.send("\xff");
    EXPECT_EQ(p.seen(), "\xff\xff");
}

TEST(DoorLine, TheSocketsEndIsCarrierLoss) {
    Pair p;
    DoorLine line(p.door, p.door, false);
    p.type("x");
    ::close(p.caller);
    // Keeps the destructor from closing a number that may have been given out again.
    p.caller = -1;
    std::string got;
    line.wait(std::chrono::milliseconds(500), {});
    line.read_available(got);
    EXPECT_EQ(got, "x") << "what came before the end is the caller's";
    // The loss is told only by a read after the data has been drained.
    line.wait(std::chrono::milliseconds(500), {});
    EXPECT_FALSE(line.read_available(got));
}

TEST(DoorLine, TheWindowFoundOutWhereTheLineTellsNone) {
    Pair p;
    DoorLine line(p.door, p.door, false);
    EXPECT_FALSE(line.knows_window());
    EXPECT_EQ(line.window().cols, 0);
    line.set_window(100, 40);
    EXPECT_EQ(line.window().cols, 100);
    EXPECT_EQ(line.window().rows, 40);
}

TEST(InheritedSocket, OnlyAnOpenStreamSocketOfTheHosts) {
    Pair stream;
    int datagram[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, datagram), 0);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // A number that was open a moment ago; nothing may open a descriptor before the loop, or it
    // could be taken again.
    int closed = ::dup(pipe_fds[0]);
    ::close(closed);
    struct Case {
        int fd;
        bool usable;
        const char* why;
    };
    for (const Case& c : {Case{stream.door, true, ""},
                          Case{0, false, "is standard input, output or error"},
                          Case{2, false, "is standard input, output or error"},
                          Case{closed, false, "is not open in this process"},
                          Case{pipe_fds[0], false, "is not a socket"},
                          Case{datagram[0], false, "is not a stream socket"}}) {
        SCOPED_TRACE(c.fd);
        std::string why;
        EXPECT_EQ(check_inherited_socket(c.fd, why), c.usable);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    for (int fd : {datagram[0], datagram[1], pipe_fds[0], pipe_fds[1]}) ::close(fd);
}

}  // namespace
