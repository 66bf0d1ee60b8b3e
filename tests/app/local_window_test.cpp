// The sysop's console in windows of any size: `pelorand local --user` on a
// pseudo-terminal, resized as a terminal program resizes it, every screen
// decoded by pyte and compared with the node's; see
// tests/support/console_scenarios.py.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/python_scenario.h"

namespace {

class ConsoleWindow : public testing::TestWithParam<std::string> {};

TEST_P(ConsoleWindow, Scenario) {
    int status = 0;
    std::string output = run_python_scenario("console_scenarios.py", GetParam(), status);
    EXPECT_EQ(status, 0) << GetParam() << ":\n" << output;
    EXPECT_NE(output.find("ok"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Local, ConsoleWindow,
                         testing::ValuesIn(python_scenarios("console_scenarios.py", "Local")),
                         scenario_test_name);

}  // namespace
