// Whole calls over telnet on loopback: `pelorand serve` with real callers
// (our protocol-speaking Python client with the pyte emulator, and
// Debian's telnet under expect).  Each scenario starts its own system and
// server and cleans up; see tests/support/telnet_scenarios.py.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/python_scenario.h"

namespace {

// Runs one scenario; its output on failure.
std::string run_scenario(const std::string& name, int& status) {
    return run_python_scenario("telnet_scenarios.py", name, status);
}

class TelnetCall : public testing::TestWithParam<std::string> {};

TEST_P(TelnetCall, Scenario) {
    int status = 0;
    std::string output = run_scenario(GetParam(), status);
    EXPECT_EQ(status, 0) << GetParam() << ":\n" << output;
    EXPECT_NE(output.find("ok"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Serve, TelnetCall,
                         testing::ValuesIn(python_scenarios("telnet_scenarios.py", "Serve")),
                         scenario_test_name);

// Callers' windows of other sizes than the form's, and windows resized.
INSTANTIATE_TEST_SUITE_P(Windows, TelnetCall,
                         testing::ValuesIn(python_scenarios("telnet_scenarios.py", "Windows")),
                         scenario_test_name);

}  // namespace
