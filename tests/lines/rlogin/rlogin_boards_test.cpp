// The boards as a door server's connection meets them: grouped and capped
// by address at the accept, found by address and secret in the node.
#include "lines/rlogin/rlogin_boards.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<RloginBoardRow> boards_of(const std::string& toml) {
    return parse_config(toml, "p.toml").rlogin_boards;
}

const std::string BOARDS =
    "[[rlogin.boards]]\n"
    "name = \"Night Owl\"\n"
    "addresses = \"192.0.2.0/24 2001:db8::7\"\n"
    "secret = \"owl-secret\"\n"
    "max_callers = 5\n"
    "[[rlogin.boards]]\n"
    "name = \"Harbour\"\n"
    "addresses = \"192.0.2.9 198.51.100.1\"\n"
    "secret = \"harbour-\\u00e9\"\n";  // é is a code page 437 letter (130)

}  // namespace

TEST(RloginBoards, AddressesGroupedByTheBoardsThatListThem) {
    std::vector<RloginBoardRow> boards = boards_of(BOARDS);
    struct Case {
        std::string host;
        std::string group;
        int cap;
    };
    const Case cases[] = {
        {"192.0.2.1", "board Night Owl", 5},
        {"::ffff:192.0.2.200", "board Night Owl", 5},
        {"2001:db8::7", "board Night Owl", 5},
        {"198.51.100.1", "board Harbour", 32},
        // Two boards on one machine share its connections, their caps together.
        {"192.0.2.9", "board Night Owl, Harbour", 37},
        {"192.0.3.1", "", 0},
        {"2001:db8::8", "", 0},
        {"127.0.0.1", "", 0},
    };
    for (const Case& c : cases) {
        NodeServer::Admission a = admit_board_address(boards, c.host);
        EXPECT_EQ(a.group, c.group) << c.host;
        EXPECT_EQ(a.cap, c.cap) << c.host;
        EXPECT_EQ(a.refused, c.group.empty() ? "no RLogin board's address" : "") << c.host;
    }
    EXPECT_EQ(admit_board_address({}, "192.0.2.1").group, "");
}

TEST(RloginBoards, TheBoardOfAnAddressAndItsSecret) {
    std::vector<RloginBoardRow> boards = boards_of(BOARDS);
    struct Case {
        std::string host;
        std::string secret;  // code page 437, as the client sends it
        const char* board;   // nullptr: none
        bool listed;
    };
    const Case cases[] = {
        {"192.0.2.1", "owl-secret", "Night Owl", true},
        {"192.0.2.1", "owl-secreT", nullptr, true},
        {"192.0.2.1", "owl-secret ", nullptr, true},
        {"192.0.2.1", "owl-secre", nullptr, true},
        {"192.0.2.1", "", nullptr, true},
        {"192.0.2.1", "harbour-\x82", nullptr, true},  // the other board's, from this one's address
        {"198.51.100.1", "harbour-\x82", "Harbour", true},
        {"198.51.100.1", "harbour-\xc3\xa9", nullptr, true},  // UTF-8 is not what is compared
        {"192.0.2.9", "harbour-\x82", "Harbour", true},
        {"192.0.2.9", "owl-secret", "Night Owl", true},
        {"192.0.3.1", "owl-secret", nullptr, false},
    };
    for (const Case& c : cases) {
        bool listed = !c.listed;
        const RloginBoardRow* found = find_board(boards, c.host, c.secret, listed);
        EXPECT_EQ(listed, c.listed) << c.host << " " << c.secret;
        if (c.board == nullptr) {
            EXPECT_EQ(found, nullptr) << c.host << " " << c.secret;
        } else {
            ASSERT_NE(found, nullptr) << c.host << " " << c.secret;
            EXPECT_EQ(found->name, c.board);
        }
    }
}

TEST(RloginBoards, SecretsComparedWhole) {
    EXPECT_TRUE(same_secret("abc", "abc"));
    EXPECT_TRUE(same_secret(std::string(300, 'x'), std::string(300, 'x')));
    EXPECT_FALSE(same_secret("abc", "abd"));
    EXPECT_FALSE(same_secret("abc", "abcd"));
    EXPECT_FALSE(same_secret("", "a"));
    EXPECT_FALSE(same_secret(std::string("a\0b", 3), std::string("a\0c", 3)));
}
