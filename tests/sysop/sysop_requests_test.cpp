// The sysop's requests against a call of the test's own: each request's
// answer and what it did; the status line there and back; the node's
// socket served by NodeControl.
#include "sysop/sysop_requests.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <fstream>
#include <string>
#include <vector>

#include "sysop/node_control.h"
#include "sysop/node_spy.h"
#include "sysop/spy_keys.h"
#include "term/key_translator.h"
#include "sysop/node_status.h"
#include "system/node_socket.h"
#include "tests/support/temp_dir.h"

namespace {

class FakeCall final : public SysopTarget {
public:
    NodeStatus current;
    bool logged_in = true;
    std::vector<std::string> messages;
    std::string ended;  // the words, "-" before the end
    FakeCall() {
        current.node = 3;
        current.line = "telnet";
        current.user = "Anna Berg";
        current.time_left = 60;
        ended = "-";
    }
    NodeStatus status() override { return current; }
    bool add_minutes(int minutes, std::string& error) override {
        if (!logged_in) {
            error = "nobody is logged in on node 3";
            return false;
        }
        current.time_left += minutes;
        return true;
    }
    void end_call(std::string words) override { ended = words; }
    void add_message(std::string text) override { messages.push_back(text); }
};

TEST(SysopRequests, EachRequestAndItsAnswer) {
    struct Case {
        std::string request;
        bool logged_in;
        std::string answer_prefix;
        int time_left;
        std::string ended;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {time_request(5), true, "ok 65", 65, "-", {}},
        {time_request(-15), true, "ok 45", 45, "-", {}},
        {"time 7", true, "ok 67", 67, "-", {}},
        {time_request(5), false, "error nobody is logged in", 60, "-", {}},
        {"time five", true, "error not a number", 60, "-", {}},
        {"time +5x", true, "error not a number", 60, "-", {}},
        {"time", true, "error not a number", 60, "-", {}},
        {"time +99999", true, "error not a number", 60, "-", {}},
        {kick_request(""), true, "ok", 60, "", {}},
        {kick_request("Back at noon.\nReally"), true, "ok", 60, "Back at noon. Really", {}},
        {send_request("Hello\tthere"), true, "ok", 60, "-", {"Hello there"}},
        {"send", true, "error no text", 60, "-", {}},
        {"reboot", true, "error unknown request: reboot", 60, "-", {}},
        {"", true, "error unknown request", 60, "-", {}},
    };
    for (const Case& c : cases) {
        FakeCall call;
        call.logged_in = c.logged_in;
        std::string answer = answer_sysop_request(c.request, call);
        EXPECT_EQ(answer.rfind(c.answer_prefix, 0), 0u) << c.request << " -> " << answer;
        EXPECT_EQ(call.current.time_left, c.time_left) << c.request;
        EXPECT_EQ(call.ended, c.ended) << c.request;
        EXPECT_EQ(call.messages, c.messages) << c.request;
    }
    FakeCall call;
    std::optional<NodeStatus> status = decode_node_status(answer_sysop_request(status_request(), call));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->user, "Anna Berg");
    EXPECT_EQ(minutes_in_answer(answer_sysop_request(time_request(2), call)), 62);
    EXPECT_EQ(minutes_in_answer("error no"), std::nullopt);
}

TEST(NodeStatusLine, ThereAndBack) {
    NodeStatus s;
    s.node = 12;
    s.line = "SSH";
    s.peer = "2001:db8::1";
    s.user = "Jörg Müller";
    s.hidden = true;
    s.since = 1'766'400'000;
    s.time_left = 0;
    s.activity = "Profile editor\tediting - City\n";
    s.pages = 2;
    s.paged = 1'766'400'321;
    std::string line = encode_node_status(s);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    std::optional<NodeStatus> back = decode_node_status(line);
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(back->node, 12);
    EXPECT_EQ(back->line, "SSH");
    EXPECT_EQ(back->peer, "2001:db8::1");
    EXPECT_EQ(back->user, "Jörg Müller");
    EXPECT_TRUE(back->hidden);
    EXPECT_EQ(back->since, s.since);
    EXPECT_EQ(back->time_left, 0);
    EXPECT_EQ(back->activity, "Profile editor editing - City ");
    EXPECT_EQ(back->pages, 2);
    EXPECT_EQ(back->paged, s.paged);

    for (const char* bad : {"", "ok", "status", "status\tnode=0", "status\tnode=1\tbroken",
                            "statusx\tnode=1"}) {
        EXPECT_FALSE(decode_node_status(bad)) << bad;
    }
    // Fields of a newer node are passed over.
    std::optional<NodeStatus> newer = decode_node_status("status\tnode=2\tcolour=3\tpages=1");
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->pages, 1);
}

TEST(NodeActivity, BothLinesOnOne) {
    TempDir dir;
    write_file(dir / "USERDOES.4", "Profile editor\nCity\n");
    EXPECT_EQ(node_activity(dir.path, 4), "Profile editor - City");
    write_file(dir / "USERDOES.5", "In the main menu\n");
    EXPECT_EQ(node_activity(dir.path, 5), "In the main menu");
    EXPECT_EQ(node_activity(dir.path, 6), "");
}

TEST(NodeControl, ServesTheNodesSocketAndRemovesItAndAStaleOne) {
    TempDir dir;
    ::mkdir((dir / "nodes").c_str(), 0755);
    std::string path = node_socket_path(dir.path, 2);
    // What a killed node left: a plain file where the socket goes.
    write_file(path, "stale");
    EXPECT_FALSE(ask_node(dir.path, 2, "status", 200));
    {
        std::string error;
        NodeControl control(dir.path, 2, error);
        ASSERT_TRUE(control.listening()) << error;
        struct stat st{};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Nothing waiting: the check returns at once.
        int asked = 0;
        control.serve([&](std::string_view, UniqueFd&) {
            ++asked;
            return std::string("never");
        });
        EXPECT_EQ(asked, 0);
        // A tool connects and writes; the node answers at its next check.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        UniqueFd tool(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(tool.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_TRUE(write_socket_all(tool.get(), "time +5\n", 1000));
        std::string seen;
        control.serve([&](std::string_view request, UniqueFd&) {
            seen = std::string(request);
            return std::string("ok 65");
        });
        EXPECT_EQ(seen, "time +5");
        EXPECT_EQ(read_socket_line(tool.get(), 1000), "ok 65");
    }
    struct stat st{};
    EXPECT_NE(::stat(path.c_str(), &st), 0) << "the socket outlived its node";
    EXPECT_FALSE(ask_node(dir.path, 2, "status", 200));
}

}  // namespace

namespace {

TEST(SpyKeys, TheLocalKeyboardsCodesAndWhatIsTyped) {
    using namespace local_key_code;
    struct Case {
        std::vector<std::string> reads;
        std::vector<std::pair<uint16_t, std::string>> keys;
    };
    const std::vector<Case> cases = {
        {{"\x1b[A\x1b[B\x1bOC\x1b[D"},
         {{UP, "\x1b[A"}, {DOWN, "\x1b[B"}, {RIGHT, "\x1bOC"}, {LEFT, "\x1b[D"}}},
        {{"\x1b[H\x1b[4~"}, {{HOME, "\x1b[H"}, {END, "\x1b[4~"}}},
        // Ctrl-PgUp and Ctrl-PgDn are never typed.
        {{"\x1b[5;5~\x1b[6;5~"}, {{CTRL_PGUP, ""}, {CTRL_PGDN, ""}}},
        {{"ab\r"}, {{0, "ab\r"}}},
        // Cut between reads: kept until whole.
        {{"x\x1b[", "6;5", "~y"}, {{0, "x"}, {CTRL_PGDN, ""}, {0, "y"}}},
        // The Esc key alone.
        {{"\x1b"}, {{0, "\x1b"}}},
        // Other sequences are the caller's, as typed.
        {{"\x1b[5~\x1b[2;2R"}, {{0, "\x1b[5~"}, {0, "\x1b[2;2R"}}},
        {{"\x1bx"}, {{0, "\x1b"}, {0, "x"}}},
        // Modified cursor keys are the keys on their caps, typed as sent.
        {{"\x1b[1;5A\x1b[1;2B\x1bO1;5C"},
         {{UP, "\x1b[1;5A"}, {DOWN, "\x1b[1;2B"}, {RIGHT, "\x1bO1;5C"}}},
        {{"\x1b[1;3D\x1b[1;5H\x1b[1;5F"},
         {{LEFT, "\x1b[1;3D"}, {HOME, "\x1b[1;5H"}, {END, "\x1b[1;5F"}}},
        // Every spelling of Home and End, ESC [ K among them.
        {{"\x1bOH\x1b[1~\x1b[7~\x1bOF\x1b[8~\x1b[K"},
         {{HOME, "\x1bOH"}, {HOME, "\x1b[1~"}, {HOME, "\x1b[7~"}, {END, "\x1bOF"},
          {END, "\x1b[8~"}, {END, "\x1b[K"}}},
        // Page Up and Down count with Ctrl (Shift too), otherwise typed.
        {{"\x1b[5;6~\x1b[6;2~"}, {{CTRL_PGUP, ""}, {0, "\x1b[6;2~"}}},
        // A modified arrow cut between reads.
        {{"\x1b[1;", "5A"}, {{UP, "\x1b[1;5A"}}},
        // A key's own number is no modifier: not a cursor key.
        {{"\x1b[2A"}, {{0, "\x1b[2A"}}},
        // A control byte breaks a sequence: both typed.
        {{"\x1b[1\r"}, {{0, "\x1b[1"}, {0, "\r"}}},
    };
    for (const Case& c : cases) {
        SpyKeys parser;
        std::vector<std::pair<uint16_t, std::string>> got;
        for (const std::string& read : c.reads) {
            for (const SpyKey& key : parser.feed(read)) got.emplace_back(key.code, key.typed);
        }
        std::string shown;
        for (const std::string& read : c.reads) shown += read + "|";
        EXPECT_EQ(got, c.keys) << shown;
    }
}

// One table reads both keyboards: a sequence the spy takes for a cursor
// key reaches the caller's screen library as that key, and one it does
// not is dropped there, never typed into a field.
TEST(SpyKeys, TheSpysKeysAreTheCallersKeys) {
    using namespace local_key_code;
    const std::vector<std::pair<uint16_t, std::string>> library = {
        {UP, "\x1b[A"},   {DOWN, "\x1b[B"}, {RIGHT, "\x1b[C"},
        {LEFT, "\x1b[D"}, {HOME, "\x1b[H"}, {END, "\x1b[K"},
    };
    const char* sequences[] = {
        "\x1b[A",    "\x1bOB",    "\x1b[1;5C", "\x1bO1;2D", "\x1b[H",   "\x1bOH",
        "\x1b[1~",   "\x1b[7~",   "\x1b[F",    "\x1bOF",    "\x1b[4~",  "\x1b[8~",
        "\x1b[K",    "\x1b[1;5F", "\x1b[5~",   "\x1b[6;5~", "\x1b[2~",  "\x1b[3~",
        "\x1bOP",    "\x1b[15~",  "\x1b[[A",   "\x1b[2A",   "\x1b[;5A", "\x1b[1K",
        "\x1b[2;2R", "\x1b[Z",
    };
    for (const char* sequence : sequences) {
        SpyKeys spy;
        std::vector<SpyKey> keys = spy.feed(sequence);
        ASSERT_EQ(keys.size(), 1u) << sequence + 1;
        std::string expected;
        for (const auto& [code, bytes] : library) {
            if (code == keys[0].code) expected = bytes;
        }
        KeyTranslator translator(Charset::Utf8);
        std::string got;
        translator.feed(sequence, 0, got);
        translator.tick(10 * KeyTranslator::SEQUENCE_WINDOW_US, got);
        EXPECT_EQ(got, expected) << sequence + 1;
    }
}

TEST(SpyRequest, SizesAndCharacterSets) {
    Charset charset = Charset::Cp437;
    int cols = 0;
    int rows = 0;
    ASSERT_TRUE(NodeSpy::parse_request("spy 132 25 utf-8", charset, cols, rows));
    EXPECT_EQ(charset, Charset::Utf8);
    EXPECT_EQ(cols, 132);
    EXPECT_EQ(rows, 25);
    ASSERT_TRUE(NodeSpy::parse_request("spy 80 24 cp437", charset, cols, rows));
    EXPECT_EQ(charset, Charset::Cp437);
    for (const char* bad : {"spy", "spy 80 25", "spy 0 25 utf-8", "spy 80 25 latin1",
                            "spy 5000 25 utf-8"}) {
        EXPECT_FALSE(NodeSpy::parse_request(bad, charset, cols, rows)) << bad;
    }
}

}  // namespace

// The screen request's answer carries every byte and colour there and back;
// any other answer has no screen in it.
TEST(ScreenRequest, EveryCellThereAndBack) {
    LocalScreen screen;
    for (int i = 0; i < LocalScreen::COLS * LocalScreen::ROWS; ++i) {
        screen.set_cell0(i % LocalScreen::COLS, i / LocalScreen::COLS,
                         ScreenCell{uint8_t(i * 7), uint8_t(i * 13 + 1)});
    }
    std::string answer = screen_answer(screen);
    EXPECT_EQ(answer.size() + 1, SCREEN_ANSWER_BYTES);
    std::optional<std::vector<ScreenCell>> cells = cells_in_screen_answer(answer);
    ASSERT_TRUE(cells);
    ASSERT_EQ(cells->size(), size_t(LocalScreen::COLS * LocalScreen::ROWS));
    for (int i = 0; i < LocalScreen::COLS * LocalScreen::ROWS; ++i) {
        ASSERT_EQ((*cells)[size_t(i)], screen.cell0(i % LocalScreen::COLS, i / LocalScreen::COLS))
            << "cell " << i;
    }
    std::string upper = answer;
    upper[10] = 'G';
    for (const std::string& other : {std::string("error no"), answer.substr(0, answer.size() - 2),
                                     answer + "00", upper, "ko" + answer.substr(2)}) {
        EXPECT_FALSE(cells_in_screen_answer(other)) << other.substr(0, 40);
    }
    EXPECT_EQ(screen_request(), "screen");
}
