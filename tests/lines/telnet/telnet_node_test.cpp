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

class TelnetCall : public testing::TestWithParam<const char*> {};

TEST_P(TelnetCall, Scenario) {
    int status = 0;
    std::string output = run_scenario(GetParam(), status);
    EXPECT_EQ(status, 0) << GetParam() << ":\n" << output;
    EXPECT_NE(output.find("ok"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Serve, TelnetCall,
    testing::Values("login_menu_goodbye", "negotiation", "no_negotiation", "iac_in_data",
                    "hostile_random", "silent", "drop_mid_line", "killed_after_echo", "two_callers",
                    "failures_per_minute", "parallel_guesses", "connections_per_address",
                    "three_tries", "inactivity", "time_used_up", "save_refused", "store_fails",
                    "hidden_in_who",
                    "save_refused_then_taken",
                    "shutdown",
                    "all_nodes_busy", "refusal_storm", "nodes_of_a_dead_server", "screens_match", "screens_match_cp437", "expect_telnet"),
    [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

// Callers' windows of other sizes than the form's, and windows resized.
INSTANTIATE_TEST_SUITE_P(
    Windows, TelnetCall,
    testing::Values("screens_match_100x30", "screens_match_132x43", "screens_match_80x24",
                    "screens_match_60x25", "resize", "small_window_made_larger"),
    [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace
