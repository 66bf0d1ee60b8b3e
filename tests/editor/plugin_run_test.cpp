// The run's start-up: the ANSI requirement, the calibration, the start
// line, the activity file and the wipe.
#include "editor/plugin_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>

#include "host/plugin_entry.h"
#include "tests/support/test_host.h"

namespace {

// The first match's position lets tests compare order; an absent line gives npos, which they use
// to show that something never happened.
size_t index_of(const std::vector<std::string>& trace, const std::string& line) {
    auto it = std::find(trace.begin(), trace.end(), line);
    return it == trace.end() ? std::string::npos : size_t(it - trace.begin());
}

// A file that cannot be opened reads as "<missing>", which tells it apart from an empty one.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(PluginRun, AnsiRequirementSwitchesTheCallerToAnsi) {
    TestHost host;
    host.fixture_user();
    // The ANSI flag is 0x0002, clear in 0x4FFD. The other bits are there so that the check for
    // 0x4FFF below shows the switch adds that bit and keeps the rest, the upper half included.
    host.user.set_user_flags(0xABCD0000u | 0x4FFDu);  // everything but ANSI
    host.key('x');
    EXPECT_EQ(host.run(), 0);
    ASSERT_GE(host.trace.size(), 3u);
    EXPECT_EQ(host.trace[0], "print \"\\x0CSorry Pelorand V1.01 cannot run in ASCII Mode !\\x0A\"");
    EXPECT_EQ(host.trace[1], "print \"\\x0APress any key to switch into ANSI mode...\"");
    EXPECT_EQ(host.trace[2], "wait_key");
    EXPECT_EQ(host.user.user_flags(), 0xABCD0000u | 0x4FFFu);
    EXPECT_TRUE(host.script_done());
}

TEST(PluginRun, AnsiCallerIsNeitherToldNorKeptWaiting) {
    TestHost host;
    host.fixture_user();
    host.user.set_user_flags(0x0002);
    EXPECT_EQ(host.run(), 0);
    EXPECT_EQ(host.trace.at(0), "switch_a 0");
    EXPECT_EQ(index_of(host.trace, "wait_key"), std::string::npos);
}

TEST(PluginRun, LeavingFromANestedCallHandsZeroToTheHost) {
    TestHost host;
    host.fixture_user();
    host.user.set_user_flags(0);  // waits for a key that never comes
    EXPECT_EQ(host.run(), 0);
    EXPECT_TRUE(host.ended_by_script());
    // The start line is logged only after the ANSI question is settled, so a run that ends at the
    // wait logs nothing.
    EXPECT_TRUE(host.log_lines.empty());
}

// The rows pair the lowest and highest count of each band: 499 still gives 30000, 500 gives 40000.
// From 9000 up there is no further step. A negative count lies in no band and gives back the
// second argument, 4242.
TEST(PluginRun, CalibrationTableAtItsEdges) {
    struct Case {
        int32_t count;
        uint32_t speed;
    } cases[] = {{0, 30000},       {499, 30000},    {500, 40000},    {999, 40000},
                 {1000, 50000},    {1999, 50000},   {2000, 60000},   {2999, 60000},
                 {3000, 70000},    {3999, 70000},   {4000, 80000},   {4999, 80000},
                 {5000, 120000},   {5999, 120000},  {6000, 140000},  {6999, 140000},
                 {7000, 160000},   {7999, 160000},  {8000, 180000},  {8999, 180000},
                 {9000, 220000},   {INT32_MAX, 220000}, {-1, 4242},  {INT32_MIN, 4242}};
    for (const Case& c : cases) {
        EXPECT_EQ(speed_base_for_count(c.count, 4242), c.speed) << "count " << c.count;
    }
}

TEST(PluginRun, MeasurementWritesTheCharacterUntilTheSecondChanges) {
    TestHost host;
    host.clock_calls_per_second = 250;
    uint32_t count = measure_output_speed(1, 1, 0xFF);
    // With 250 clock calls to the second, 249 writes fit in. Each goes to 1,1 first, so the same
    // cell is overwritten and the cursor does not run on.
    EXPECT_EQ(count, 249u);
    EXPECT_EQ(host.trace.front(), "switch_a 0");
    EXPECT_EQ(host.trace[1], "switch_b 0");
    EXPECT_EQ(host.trace[host.trace.size() - 2], "switch_a 1");
    EXPECT_EQ(host.trace.back(), "switch_b 1");
    EXPECT_EQ(host.trace_matching("gotoxy 1,1").size(), 249u);
    EXPECT_EQ(host.trace_matching("print \"\\xFF\"").size(), 249u);
    EXPECT_EQ(host.screen.cell(1, 1).ch, 0xFF);
}

TEST(PluginRun, StartLineAndActivityFileComeOnceBeforeTheWipe) {
    TestHost host;
    host.fixture_user();
    std::string activity = host.sys_dir + "/USERDOES.3";
    std::string at_first_delay;
    // Reads the file at the wipe's first delay, since its content after the run would not show the
    // order. A missing file fills at_first_delay too, with "<missing>", so a later write cannot
    // hide that it came late.
    host.on_trace = [&](const std::string& line) {
        if (line.rfind("delay", 0) == 0 && at_first_delay.empty()) at_first_delay = slurp(activity);
    };
    host.clock_calls_per_second = 600;
    EXPECT_EQ(host.run(), 0);
    ASSERT_EQ(host.log_lines.size(), 1u);
    EXPECT_EQ(host.log_lines[0], "Starting Pelorand V1.01 by the Pelorand Team");
    EXPECT_EQ(at_first_delay, "Using Pelorand V1.01 by the Pelorand Team");
    EXPECT_EQ(speed_base, 40000u);  // 599 writes
    // The measurement's last traced line is switch_b 1 and delay 39 belongs to the wipe, so the
    // log line must lie between them.
    size_t log = index_of(host.trace, "log 0 Starting Pelorand V1.01 by the Pelorand Team");
    EXPECT_LT(log, index_of(host.trace, "delay 39"));
    EXPECT_GT(log, index_of(host.trace, "switch_b 1"));
}

TEST(PluginRun, WipeClearsEveryRowFromBothEdges) {
    TestHost host;
    for (int r = 1; r <= 25; ++r) {
        host.screen.gotoxy(1, r);
        host.screen.set_color(0x1F);
        host.screen.write("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 80);
    }
    wipe_screen();
    for (int r = 1; r <= 25; ++r) {
        EXPECT_EQ(host.row_text(r), std::string(80, ' ')) << "row " << r;
        EXPECT_EQ(host.attr_runs(r), "0*80") << "row " << r;
    }
    EXPECT_EQ(host.screen.cursor_column(), 79);
    EXPECT_EQ(host.screen.cursor_row(), 25);
    EXPECT_EQ(host.screen.color(), 0);
    std::vector<std::string> expected;
    // Thirteen steps close in from both edges: step 0 clears rows 0 and 25, step 1 rows 1 and 24,
    // step 12 rows 12 and 13, which together cover rows 1 to 25. Each step ends by parking the
    // cursor at 79,25, where it was found above.
    for (int i = 0; i <= 12; ++i) {
        expected.insert(expected.end(),
                        {"color 0", "gotoxy 1," + std::to_string(i), "clear_eol",
                         "gotoxy 1," + std::to_string(25 - i), "clear_eol", "delay 39",
                         "gotoxy 79,25"});
    }
    expected.push_back("delay 500");
    EXPECT_EQ(host.trace, expected);
}
