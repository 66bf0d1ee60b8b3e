// `pelorand door` as hosts run it, on a pseudo-terminal, over an inherited
// socket and connected back, each caller's terminal pyte; see
// tests/support/door_scenarios.py.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/python_scenario.h"

namespace {

class DoorRun : public testing::TestWithParam<std::string> {};

TEST_P(DoorRun, Scenario) {
    int status = 0;
    std::string output = run_python_scenario("door_scenarios.py", GetParam(), status);
    EXPECT_EQ(status, 0) << GetParam() << ":\n" << output;
    EXPECT_NE(output.find("ok"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Door, DoorRun,
                         testing::ValuesIn(python_scenarios("door_scenarios.py", "Door")),
                         scenario_test_name);

}  // namespace
