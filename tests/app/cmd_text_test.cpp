// `pelorand text install` and `render --file`: the built-in screens as
// files for the sysop, an edited one never touched, and a preview of one.
#include "app/cmd_text.h"

#include <gtest/gtest.h>

#include "tests/support/system_dir.h"

TEST(TextInstall, AddsTheMissingScreensAndKeepsEditedOnes) {
    SystemDir s;
    ASSERT_EQ(s.init().status, 0);
    s.set("name", "\"Harbour BBS\"");
    write_file(s.sys + "/text/GOODBYE.ASC", "my own goodbye\r\n");
    CommandResult r = s.pel({"text", "install"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Installed " + s.sys + "/text/WELCOME.ASC\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Kept " + s.sys + "/text/GOODBYE.ASC\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(s.sys + "/text/GOODBYE.ASC"), "my own goodbye\r\n");
    EXPECT_EQ(read_file(s.sys + "/text/WELCOME.ASC"), "\r\nWelcome to Harbour BBS.\r\n");
    std::string menu = read_file(s.sys + "/text/MENU.ASC");
    for (const char* line : {"  Harbour BBS - main menu\r\n", "  [P] Profile editor\r\n",
                             "  [G] Goodbye\r\n"}) {
        EXPECT_NE(menu.find(line), std::string::npos) << line << menu;
    }
    write_file(s.sys + "/text/MENU.ASC", "edited\r\n");
    CommandResult again = s.pel({"text", "install"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out.find("Installed"), std::string::npos) << again.out;
    EXPECT_EQ(read_file(s.sys + "/text/MENU.ASC"), "edited\r\n");

    // The preview: the file as a caller gets it, and its text alone.
    write_file(s.sys + "/text/MENU.ANS", "\x1b[1;31mRed\x1b[0m menu\r\n");
    CommandResult text = s.pel({"render", "--file", s.sys + "/text/MENU.ANS", "--plain"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.substr(0, text.out.find('\n')), "Red menu");
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
    CommandResult json = s.pel({"render", "--file", s.sys + "/text/MENU.ANS", "--format", "json"});
    EXPECT_NE(json.out.find("\"attrs\": [\n  [12,12,12,7,"), std::string::npos) << json.out;
    CommandResult missing = s.pel({"render", "--file", s.sys + "/text/NONE.ANS"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot be read"), std::string::npos) << missing.err;
    EXPECT_EQ(s.pel({"render"}).status, 1) << "neither texts nor a file";
}
