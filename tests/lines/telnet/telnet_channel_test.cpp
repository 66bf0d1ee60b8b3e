// The telnet line: negotiation, IAC in both directions, the NVT's line
// ends, and the socket's end.  The input's cap, the quiet reads and the
// stall are every descriptor line's (tests/lines/base/fd_line_test.cpp).
#include "lines/telnet/telnet_channel.h"
#include "tests/support/printable_bytes.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr char IAC = '\xff', DONT = '\xfe', DO = '\xfd', WONT = '\xfc', WILL = '\xfb', SB = '\xfa',
               SE = '\xf0';
constexpr char ECHO = 1, SGA = 3, BINARY = 0, TTYPE = 24, NAWS = 31;

std::string seq(std::initializer_list<char> bytes) { return std::string(bytes); }

struct Wire {
    std::string sent;
    TelnetCodec codec{[this](std::string_view raw) { sent += raw; }};
    void recv(std::string_view raw) { codec.receive(raw.data(), raw.size()); }
    std::string take_sent() { return std::exchange(sent, {}); }
};


}  // namespace

TEST(TelnetCodec, OffersAndRequestsAtStart) {
    Wire w;
    w.codec.start();
    std::string expected = seq({IAC, WILL, ECHO}) + seq({IAC, WILL, SGA}) +
                           seq({IAC, WILL, BINARY}) + seq({IAC, DO, BINARY}) +
                           seq({IAC, DO, NAWS}) + seq({IAC, DO, TTYPE});
    EXPECT_EQ(printable_bytes(w.take_sent()), printable_bytes(expected));
}

TEST(TelnetCodec, IacIsDoubledOutAndUndoubledIn) {
    Wire w;
    w.codec.send(std::string("a\xff" "b\xff\xff", 5));
    EXPECT_EQ(printable_bytes(w.take_sent()), printable_bytes(std::string("a\xff\xff" "b\xff\xff\xff\xff", 8)));
    w.recv(std::string("x\xff\xffy", 4));
    EXPECT_EQ(printable_bytes(w.codec.input()), printable_bytes(std::string("x\xffy", 3)));
}

TEST(TelnetCodec, LineEndsBecomeOneCarriageReturn) {
    struct Case {
        std::vector<std::string> chunks;
        std::string typed;
    } cases[] = {
        {{std::string("a\r\0b", 4)}, "a\rb"},
        {{"a\r\nb"}, "a\rb"},
        {{"a\r", std::string("\0b", 2)}, "a\rb"},  // split across reads
        {{"a\r", "\nb"}, "a\rb"},
        {{"\r\r\n"}, "\r\r"},
        {{"\n"}, "\n"},  // a bare LF is the host's to translate
        {{"a\r"}, "a\r"},
        {{std::string("\r\0\0", 3)}, std::string("\r\0", 2)},
    };
    for (const auto& c : cases) {
        Wire w;
        for (const auto& chunk : c.chunks) w.recv(chunk);
        EXPECT_EQ(printable_bytes(w.codec.input()), printable_bytes(c.typed)) << printable_bytes(c.chunks[0]);
    }
}

TEST(TelnetCodec, WindowSizeAndTerminalType) {
    Wire w;
    w.codec.start();
    w.take_sent();
    w.recv(seq({IAC, WILL, NAWS}) + seq({IAC, SB, NAWS, 0, 100, 0, 30, IAC, SE}));
    EXPECT_EQ(w.codec.window().cols, 100);
    EXPECT_EQ(w.codec.window().rows, 30);
    EXPECT_EQ(w.codec.window().reports, 1u);
    w.recv(seq({IAC, WILL, TTYPE}));
    EXPECT_EQ(printable_bytes(w.take_sent()), printable_bytes(seq({IAC, SB, TTYPE, 1, IAC, SE})));
    w.recv(seq({IAC, SB, TTYPE, 0}) + "XTERM-256color" + seq({IAC, SE}));
    EXPECT_EQ(w.codec.terminal_type(), "XTERM-256color");
    // A width of 255 arrives with its IAC doubled.
    w.recv(seq({IAC, SB, NAWS, 0, IAC, IAC, 0, 24, IAC, SE}));
    EXPECT_EQ(w.codec.window().cols, 255);
    EXPECT_EQ(w.codec.window().rows, 24);
    // Each report counts, even of the same size: the window changed and
    // back, and the terminal may show its screen differently.
    w.recv(seq({IAC, SB, NAWS, 0, IAC, IAC, 0, 24, IAC, SE}));
    EXPECT_EQ(w.codec.window().reports, 3u);
    // A report of the wrong length is no report.
    w.recv(seq({IAC, SB, NAWS, 0, 80, 0, IAC, SE}));
    EXPECT_EQ(w.codec.window().reports, 3u);
    EXPECT_EQ(w.codec.window().cols, 255);
    EXPECT_EQ(w.codec.input(), "");
}

TEST(TelnetCodec, WindowSizesBoundedBeforeAnythingKeepsThem) {
    struct Case {
        int width, height;           // as the peer sends them
        int kept_width, kept_height;  // as the codec reports them
    };
    const Case cases[] = {
        {65535, 65535, 255, 255}, {256, 1, 255, 1}, {80, 25, 80, 25},
        {0x1234, 300, 255, 255},  {0, 0, 0, 0},     {1, 1000, 1, 255},
    };
    for (const Case& c : cases) {
        Wire w;
        w.codec.start();
        std::string sb = seq({IAC, SB, NAWS});
        for (int v : {c.width >> 8, c.width & 255, c.height >> 8, c.height & 255}) {
            sb += char(v);
            if (v == 255) sb += char(v);  // IAC doubled
        }
        w.recv(seq({IAC, WILL, NAWS}) + sb + seq({IAC, SE}));
        EXPECT_EQ(w.codec.window().cols, c.kept_width) << c.width << " x " << c.height;
        EXPECT_EQ(w.codec.window().rows, c.kept_height) << c.width << " x " << c.height;
    }
}

TEST(TelnetCodec, WrongOrRepeatedAnswersNeverLoop) {
    Wire w;
    w.codec.start();
    w.take_sent();
    // Refusals of everything we asked for are taken without a reply.
    w.recv(seq({IAC, DONT, ECHO, IAC, DONT, SGA, IAC, WONT, BINARY, IAC, WONT, NAWS, IAC, WONT,
                TTYPE}));
    std::string after_refusal = w.take_sent();
    // A peer repeating itself gets at most one answer per change, and a
    // flood of WILL TERMINAL-TYPE a bounded number of requests.
    std::string flood;
    for (int i = 0; i < 1000; ++i) flood += seq({IAC, WILL, TTYPE, IAC, DO, ECHO, IAC, DO, SGA});
    w.recv(flood);
    EXPECT_LT(w.take_sent().size() + after_refusal.size(), 200u);
    // An option we do not have is refused once per request, never more.
    flood.clear();
    for (int i = 0; i < 1000; ++i) flood += seq({IAC, DO, '\x55'});
    w.recv(flood);
    EXPECT_EQ(w.take_sent().size(), 3000u);
    EXPECT_EQ(w.codec.input(), "");
}

TEST(TelnetCodec, ForeignOptionsAreRefused) {
    Wire w;
    w.recv(seq({IAC, DO, '\x55'}));  // compression, which we do not offer
    EXPECT_EQ(printable_bytes(w.take_sent()), printable_bytes(seq({IAC, WONT, '\x55'})));
    w.recv(seq({IAC, WILL, '\x27'}));
    EXPECT_EQ(printable_bytes(w.take_sent()), printable_bytes(seq({IAC, DONT, '\x27'})));
}

TEST(TelnetChannel, DeliversWhatArrivedThenReportsTheDrop) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    TelnetChannel line(sv[0]);
    line.send(std::string("hi\xff", 3));
    char buf[16];
    ASSERT_EQ(read(sv[1], buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), std::string("hi\xff\xff", 4));

    ASSERT_EQ(write(sv[1], "ab\r\n", 4), 4);
    line.wait(std::chrono::seconds(1), {});
    std::string got;
    EXPECT_TRUE(line.read_available(got));
    EXPECT_EQ(got, "ab\r");

    ASSERT_EQ(write(sv[1], "z", 1), 1);
    close(sv[1]);
    got.clear();
    line.wait(std::chrono::seconds(1), {});
    EXPECT_TRUE(line.read_available(got));  // the last key still counts
    EXPECT_EQ(got, "z");
    got.clear();
    EXPECT_FALSE(line.read_available(got));
    EXPECT_TRUE(line.gone());
    line.send("after");  // ignored, never raises SIGPIPE
}
