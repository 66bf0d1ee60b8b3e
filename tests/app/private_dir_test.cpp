// The system directory as the board's own: its modes under any umask, a
// second local user kept out of every lock and file, an old board closed
// by serve, a reused pid never signalled, a held registry lock answered
// with a word to the caller.  One test per scenario of
// tests/support/private_dir_scenarios.py.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/python_scenario.h"

namespace {

class PrivateDir : public testing::TestWithParam<std::string> {};

TEST_P(PrivateDir, Scenario) {
    int status = 0;
    std::string output = run_python_scenario("private_dir_scenarios.py", GetParam(), status);
    // Printed by the scenario where runuser or the second account is missing.
    if (output.rfind("skip: ", 0) == 0) GTEST_SKIP() << output;
    EXPECT_EQ(status, 0) << GetParam() << ":\n" << output;
    EXPECT_NE(output.find("ok"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Private, PrivateDir,
                         testing::ValuesIn(python_scenarios("private_dir_scenarios.py", "PrivateDir")),
                         scenario_test_name);

}  // namespace
