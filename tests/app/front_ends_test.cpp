// Front ends of one board: two `pelorand serve` processes with system
// directories of their own over one PostgreSQL store, with callers on
// loopback; one test per scenario of tests/support/board_scenarios.py, each
// with a database server of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/python_scenario.h"

namespace {

class FrontEnds : public testing::TestWithParam<std::string> {};

TEST_P(FrontEnds, Scenario) {
    ::setenv("PELORAND_PG_TEST_SERVER", PELORAND_PG_TEST_SERVER, 1);
    int status = 0;
    std::string output = run_python_scenario("board_scenarios.py", GetParam(), status);
    if (output.rfind("skip: ", 0) == 0) GTEST_SKIP() << output;
    EXPECT_EQ(status, 0) << GetParam() << ":\n" << output;
    EXPECT_NE(output.find("ok"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Board, FrontEnds,
                         testing::ValuesIn(python_scenarios("board_scenarios.py", "Board")),
                         scenario_test_name);

}  // namespace
