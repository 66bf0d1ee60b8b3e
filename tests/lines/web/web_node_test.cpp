// Whole calls over the web on loopback: `pelorand serve` with real callers
// (Debian's python3-websockets for the WebSocket, with pyte for the screen;
// Debian's chromium driven by playwright-core for the page).  Each scenario
// starts its own system and server and cleans up; see
// tests/support/web_scenarios.py.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/python_scenario.h"

namespace {

class WebCall : public testing::TestWithParam<std::string> {};

TEST_P(WebCall, Scenario) {
    int status = 0;
    std::string output = run_python_scenario("web_scenarios.py", GetParam(), status);
    EXPECT_EQ(status, 0) << GetParam() << ":\n" << output;
    EXPECT_NE(output.find("ok"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Serve, WebCall,
                         testing::ValuesIn(python_scenarios("web_scenarios.py", "Serve")),
                         scenario_test_name);

}  // namespace
