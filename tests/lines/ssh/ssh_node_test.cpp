// Whole calls over SSH on loopback: `pelorand serve` with Debian's OpenSSH
// client on a pseudo-terminal (sshpass or expect for the passwords).  Each
// scenario starts its own system and server and cleans up; see
// tests/support/ssh_scenarios.py.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/python_scenario.h"

namespace {

class SshCall : public testing::TestWithParam<const char*> {};

TEST_P(SshCall, Scenario) {
    int status = 0;
    std::string output = run_python_scenario("ssh_scenarios.py", GetParam(), status);
    EXPECT_EQ(status, 0) << GetParam() << ":\n" << output;
    EXPECT_NE(output.find("ok"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Serve, SshCall,
    testing::Values("password_login_edit", "key_login", "three_wrong_passwords", "host_key_kept",
                    "second_login_refused", "sftp_refused", "old_algorithms_refused", "new_user",
                    "shutdown", "dropped", "window_change", "who_names_the_line"),
    [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace
