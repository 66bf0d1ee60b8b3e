// The sysop's tools on the nodes on line: who with a telnet caller, a
// hidden one and the console; time; kick; send; a node killed with
// SIGKILL; two spies, their screens and keys; pages reaching a spy and the
// monitors.  Each scenario starts its
// own system and server; see tests/support/sysop_scenarios.py.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/python_scenario.h"

namespace {

class SysopTools : public testing::TestWithParam<std::string> {};

TEST_P(SysopTools, Scenario) {
    int status = 0;
    std::string output = run_python_scenario("sysop_scenarios.py", GetParam(), status);
    EXPECT_EQ(status, 0) << GetParam() << ":\n" << output;
    EXPECT_NE(output.find("ok"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Sysop, SysopTools,
                         testing::ValuesIn(python_scenarios("sysop_scenarios.py", "Sysop")),
                         scenario_test_name);

}  // namespace
