// Door servers' callers over RLogin on loopback: `pelorand serve` with the
// scripted client of tests/support/rlogin_client.py and PuTTY's plink.
// Each scenario starts its own system and server and cleans up; see
// tests/support/rlogin_scenarios.py.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/python_scenario.h"

namespace {

class RloginCall : public testing::TestWithParam<std::string> {};

TEST_P(RloginCall, Scenario) {
    int status = 0;
    std::string output = run_python_scenario("rlogin_scenarios.py", GetParam(), status);
    EXPECT_EQ(status, 0) << GetParam() << ":\n" << output;
    EXPECT_NE(output.find("ok"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Serve, RloginCall,
                         testing::ValuesIn(python_scenarios("rlogin_scenarios.py", "Serve")),
                         scenario_test_name);

}  // namespace
