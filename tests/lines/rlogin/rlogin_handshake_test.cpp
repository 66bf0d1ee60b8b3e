// The RLogin handshake read from bytes as they come, the caller's name
// rules, and the window-size messages taken out of the client's stream.
#include "lines/rlogin/rlogin_handshake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lines/rlogin/rlogin_input.h"
#include "tests/support/printable_bytes.h"

namespace {

using State = RloginHandshakeReader::State;

// A literal's bytes, the NULs in it included.
template <size_t N>
std::string bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}
std::string bytes(size_t count, char byte) { return std::string(count, byte); }

// A handshake of four fields, NULs written as \0 in the literal.
std::string handshake(std::string_view secret, std::string_view name,
                      std::string_view terminal) {
    std::string out(1, '\0');
    out.append(secret).append(1, '\0').append(name).append(1, '\0').append(terminal);
    out += '\0';
    return out;
}

}  // namespace

TEST(RloginHandshake, ReadsTheFourFieldsInAnyPiecesAndKeepsWhatFollows) {
    std::string whole = handshake("s3cret", "Anna Berg", "ansi-bbs/115200") + "typed";
    // Every way to cut it in two, and one byte at a time.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        RloginHandshakeReader reader;
        reader.take(whole.substr(0, cut));
        EXPECT_EQ(reader.take(whole.substr(cut)), State::Done) << cut;
        EXPECT_EQ(reader.handshake().client_user, "s3cret");
        EXPECT_EQ(reader.handshake().server_user, "Anna Berg");
        EXPECT_EQ(reader.handshake().terminal, "ansi-bbs");
        EXPECT_EQ(reader.handshake().speed, "115200");
        EXPECT_EQ(reader.rest(), "typed") << cut;
    }
    RloginHandshakeReader slow;
    for (char c : whole) slow.take(std::string_view(&c, 1));
    EXPECT_EQ(slow.state(), State::Done);
    EXPECT_EQ(slow.rest(), "typed");
}

TEST(RloginHandshake, FieldsAsClientsWriteThem) {
    struct Case {
        std::string sent;
        std::string client, server, terminal, speed;
    };
    const std::vector<Case> cases = {
        {handshake("k", "Bob", "xterm/38400"), "k", "Bob", "xterm", "38400"},
        {handshake("k", "Bob", "ansi"), "k", "Bob", "ansi", ""},
        {handshake("k", "Bob", ""), "k", "Bob", "", ""},
        {handshake("", "", "vt100/"), "", "", "vt100", ""},
        // Code page 437 in a name; a slash in the speed stays the speed's.
        {handshake("k", "J\x81rgen", "ansi/9600/x"), "k", "J\x81rgen", "ansi", "9600/x"},
    };
    for (const Case& c : cases) {
        RloginHandshakeReader reader;
        ASSERT_EQ(reader.take(c.sent), State::Done) << printable_bytes(c.sent);
        EXPECT_EQ(reader.handshake().client_user, c.client);
        EXPECT_EQ(reader.handshake().server_user, c.server);
        EXPECT_EQ(reader.handshake().terminal, c.terminal);
        EXPECT_EQ(reader.handshake().speed, c.speed);
    }
}

TEST(RloginHandshake, MalformedHandshakesSayWhy) {
    const std::string field_max(RloginHandshakeReader::FIELD_MAX, 'x');
    struct Case {
        std::string sent;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {bytes("secret\0name\0ansi/9600\0"), "the first field is not empty"},
        {bytes("\0k\0Bob\0an\x1bsi\0"), "a control character in the terminal type"},
        {bytes("\0k\0Bob\0ansi\x7f\0"), "a control character in the terminal type"},
        {bytes(1, '\0') + field_max + "x", "a field longer than 256 bytes"},
        {handshake("k", field_max + "y", "ansi"), "a field longer than 256 bytes"},
    };
    for (const Case& c : cases) {
        RloginHandshakeReader reader;
        EXPECT_EQ(reader.take(c.sent), State::Malformed) << printable_bytes(c.sent);
        EXPECT_EQ(reader.problem(), c.problem) << printable_bytes(c.sent);
        // Nothing more is taken, and nothing passes as the caller's.
        EXPECT_EQ(reader.take(handshake("k", "Bob", "ansi")), State::Malformed);
        EXPECT_EQ(reader.rest(), "");
    }
    // Fields of the longest length are taken.
    RloginHandshakeReader longest;
    EXPECT_EQ(longest.take(handshake(field_max, "Bob", "ansi")), State::Done);
    EXPECT_EQ(longest.handshake().client_user, field_max);
    // Short of the fourth NUL it is not done yet.
    RloginHandshakeReader short_of_it;
    EXPECT_EQ(short_of_it.take(bytes("\0k\0Bob\0ansi")), State::More);
}

TEST(RloginHandshake, NamesOfCallers) {
    const std::pair<std::string, std::string> cases[] = {
        {"Anna Berg", ""},
        {"J\x81rgen M\x94ller", ""},  // code page 437 letters
        {std::string(35, 'a'), ""},
        {std::string(36, 'a'), "a name longer than 35 characters"},
        {"", "no name"},
        {"Bob\tSmith", "a control character in the name"},
        {"Bob\x1b[2J", "a control character in the name"},
        {"Bob\x7f", "a control character in the name"},
        {bytes("Bob\r\n"), "a control character in the name"},
    };
    for (const auto& [name, problem] : cases) {
        EXPECT_EQ(rlogin_name_problem(name), problem) << printable_bytes(name);
    }
}

TEST(RloginHandshake, ARefusalIsAByteOneAndItsReason) {
    EXPECT_EQ(rlogin_refusal("Not allowed."), "\x01Not allowed.\r\n");
}

namespace {

// The window message for rows and columns (and some pixels).
std::string window_message(int rows, int cols) {
    std::string m = "\xFF\xFFss";
    for (int v : {rows, cols, 640, 400}) {
        m += char(v >> 8);
        m += char(v & 0xFF);
    }
    return m;
}

}  // namespace

TEST(RloginInput, WindowMessagesComeOutOfTheStreamWhereverTheyStand) {
    const std::string stream = "ab" + window_message(30, 100) + "cd" + window_message(25, 80) +
                               window_message(300, 2) + "e";
    // Every cut in two, and byte by byte: the same data and the same sizes.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        RloginInput input;
        std::string data;
        input.take(stream.substr(0, cut), data);
        input.take(stream.substr(cut), data);
        EXPECT_EQ(data, "abcde") << cut;
        // The last one, bounded: 2 columns, 300 rows kept as 255.
        EXPECT_EQ(input.window(), WindowSize(2, 255, 3)) << cut;
    }
    RloginInput input;
    std::string data;
    input.take("ab" + window_message(30, 100), data);
    EXPECT_EQ(input.window(), WindowSize(100, 30, 1));
    EXPECT_EQ(data, "ab");
}

TEST(RloginInput, BytesThatOnlyBeginLikeAMessageAreTheCallers) {
    const std::pair<std::string, std::string> cases[] = {
        {bytes("\xFFx"), bytes("\xFFx")},
        {bytes("\xFF\xFFx"), bytes("\xFF\xFFx")},
        {bytes("\xFF\xFFsx"), bytes("\xFF\xFFsx")},
        {bytes("\xFF\xFF\xFFss") + bytes(8, '\0'), bytes("\xFF")},  // the real one after a typed FF
        {bytes("\xFF\xFFs\xFF\xFFss") + bytes(8, '\0') + "z", bytes("\xFF\xFFsz")},
        {bytes("ss\xFF\xFF"), bytes("ss")},  // held until the next bytes tell
    };
    for (const auto& [sent, passed] : cases) {
        RloginInput input;
        std::string data;
        input.take(sent, data);
        EXPECT_EQ(data, passed) << printable_bytes(sent);
    }
    RloginInput input;
    std::string data;
    input.take(bytes("\xFF\xFFs\xFF\xFFss") + bytes(8, '\0'), data);
    EXPECT_EQ(input.window().reports, 1u);
    EXPECT_EQ(input.window(), WindowSize(0, 0, 1));
}
