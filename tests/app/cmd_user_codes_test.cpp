// `user totp status|reset`, run as the program on a user enrolled in the
// test's process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "system/code_key.h"
#include "system/login_codes.h"
#include "system/one_time_codes.h"
#include "tests/support/system_dir.h"

namespace {

struct CodeCommands : ::testing::Test, SystemDir {
    void SetUp() override {
        ASSERT_EQ(init().status, 0);
        ASSERT_EQ(pel({"user", "add", "Anna Berg", "--password-stdin"}, "pw-anna\n").status, 0);
    }
    std::vector<std::string> enrol() {
        System& s = open();
        return keep_enrolment(*s.store, sys, "Anna Berg", new_totp_secret(),
                              totp_step(std::time(nullptr)));
    }
};

}  // namespace

TEST_F(CodeCommands, StatusTellsTheCodesLeftAndResetSwitchesThemOff) {
    CommandResult none = pel({"user", "totp", "status", "anna berg"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_NE(none.out.find("\"Anna Berg\" has no one-time codes."), std::string::npos) << none.out;

    std::vector<std::string> recovery = enrol();
    CodeAnswer used = check_login_code(*open().store, sys, "Anna Berg", recovery[0],
                                       std::time(nullptr));
    ASSERT_EQ(used.check, CodeCheck::RecoveryUsed);
    CommandResult status = pel({"user", "totp", "status", "Anna Berg"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("\"Anna Berg\" has one-time codes; 9 of 10 recovery codes left."),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("Last code taken: "), std::string::npos) << status.out;

    CommandResult reset = pel({"user", "totp", "reset", "Anna Berg"});
    EXPECT_EQ(reset.status, 0) << reset.err;
    EXPECT_NE(reset.out.find("One-time codes of \"Anna Berg\" switched off."), std::string::npos)
        << reset.out;
    EXPECT_FALSE(has_codes(*open().store, "Anna Berg"));
    EXPECT_NE(read_file(sys + "/pelorand.log").find("One-time codes of Anna Berg reset by the sysop"),
              std::string::npos);
    CommandResult again = pel({"user", "totp", "reset", "Anna Berg"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("has no one-time codes"), std::string::npos) << again.out;

    CommandResult nobody = pel({"user", "totp", "status", "Nobody"});
    EXPECT_NE(nobody.status, 0);
}

TEST_F(CodeCommands, StatusFailsWhereTheCodeKeyIsLost) {
    enrol();
    ASSERT_EQ(::unlink(code_key_path(sys).c_str()), 0);
    CommandResult status = pel({"user", "totp", "status", "Anna Berg"});
    EXPECT_EQ(status.status, 1);
    EXPECT_NE(status.out.find("cannot be opened"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("pelorand user totp reset Anna Berg"), std::string::npos)
        << status.out;
}
