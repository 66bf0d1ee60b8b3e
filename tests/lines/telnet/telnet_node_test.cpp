// Whole calls over telnet on loopback: `pelorand serve` with real callers
// (our protocol-speaking Python client with the pyte emulator, and
// Debian's telnet under expect).  Each scenario starts its own system and
// server and cleans up; see tests/support/telnet_scenarios.py.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Runs one scenario; its output on failure.
std::string run_scenario(const std::string& name, int& status) {
    std::string command = std::string("/usr/bin/python3 ") + PELORAND_SOURCE_DIR +
                          "/tests/support/telnet_scenarios.py " + PELORAND_BINARY + " " + name +
                          " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return "cannot start python3";
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    status = pclose(pipe);
    return output;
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
                    "hostile_random", "silent", "drop_mid_line", "two_callers",
                    "failures_per_minute", "three_tries", "inactivity", "time_used_up", "shutdown",
                    "all_nodes_busy", "screens_match", "screens_match_cp437", "expect_telnet"),
    [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace
