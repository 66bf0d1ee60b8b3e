// Whole calls over SSH on loopback: `pelorand serve` with Debian's OpenSSH
// client on a pseudo-terminal (sshpass or expect for the passwords).  Each
// scenario starts its own system and server and cleans up; see
// tests/support/ssh_scenarios.py.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/python_scenario.h"

namespace {

class SshCall : public testing::TestWithParam<std::string> {};

TEST_P(SshCall, Scenario) {
    int status = 0;
    std::string output = run_python_scenario("ssh_scenarios.py", GetParam(), status);
    EXPECT_EQ(status, 0) << GetParam() << ":\n" << output;
    EXPECT_NE(output.find("ok"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Serve, SshCall,
                         testing::ValuesIn(python_scenarios("ssh_scenarios.py", "Serve")),
                         scenario_test_name);

}  // namespace
