// The sysop's side of `pelorand serve`: calls shown on a terminal, --quiet,
// a terminal that nobody reads, the log reopened after a rotation, the
// store backed up with a caller on line.  Each
// scenario starts its own system and server; see
// tests/support/serve_scenarios.py.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/python_scenario.h"

namespace {

std::string run_scenario(const std::string& name, int& status) {
    return run_python_scenario("serve_scenarios.py", name, status);
}

class ServeOperation : public testing::TestWithParam<std::string> {};

TEST_P(ServeOperation, Scenario) {
    int status = 0;
    std::string output = run_scenario(GetParam(), status);
    EXPECT_EQ(status, 0) << GetParam() << ":\n" << output;
    EXPECT_NE(output.find("ok"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Serve, ServeOperation,
                         testing::ValuesIn(python_scenarios("serve_scenarios.py", "Serve")),
                         scenario_test_name);

}  // namespace
