/*
 * Checks the exact bytes write_activity_file leaves in USERDOES plus the node number, in the
 * system directory; both come from the global host_data_block, which the test fills before the
 * calls and resets afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/records.h"

namespace {
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

TEST(ActivityFile, OneOrTwoLinesWithoutFinalLineFeed) {
    char pattern[] = "/tmp/pelorand-activity-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::path dir = pattern;
    host_data_block = HostDataBlock{};
    host_data_block.sys_dir = pattern;
    host_data_block.node_number = 12;

    write_activity_file("Using it", "");
    EXPECT_EQ(slurp(dir / "USERDOES.12"), "Using it");
    // The second call replaces the earlier text instead of adding to it, and the line feed appears
    // only when there is a second line.
    write_activity_file("First", "Second");
    EXPECT_EQ(slurp(dir / "USERDOES.12"), "First\nSecond");

    // A directory that does not exist: nothing written, nothing reported.
    host_data_block.sys_dir = "/nonexistent/pelorand";
    write_activity_file("x", "");
    host_data_block = HostDataBlock{};
    std::filesystem::remove_all(dir);
}
