// Whole calls over the web on loopback: `pelorand serve` with real callers
// (Debian's python3-websockets for the WebSocket, with pyte for the screen;
// Debian's chromium driven by playwright-core for the page).  Each scenario
// starts its own system and server and cleans up; see
// tests/support/web_scenarios.py.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/python_scenario.h"

namespace {

class WebCall : public testing::TestWithParam<const char*> {};

TEST_P(WebCall, Scenario) {
    int status = 0;
    std::string output = run_python_scenario("web_scenarios.py", GetParam(), status);
    EXPECT_EQ(status, 0) << GetParam() << ":\n" << output;
    EXPECT_NE(output.find("ok"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Serve, WebCall,
    testing::Values("login_edit_goodbye", "new_user_window", "origins", "message_limit",
                    "message_rate", "text_not_a_size", "drop_mid_line", "login_rules",
                    "three_tries", "idle", "http", "tls", "all_nodes_busy", "screens_match",
                    "screens_match_100x30", "resize", "browser"),
    [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace
