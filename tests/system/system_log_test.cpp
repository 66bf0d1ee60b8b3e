#include "system/system_log.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

TEST(SystemLog, LinesCarryDateTimeAndNode) {
    TempDir dir;
    SystemLog log(dir / "pelorand.log");
    std::time_t t = 1'766'361'600 + 3600 + 2 * 60 + 3;  // 2025-12-22 01:02:03 UTC
    log.write(3, "Starting Pelorand V1.01", t);
    log.write(0, "System created", t);
    log.write(1, "two\nlines\x1b[2J", t);
    EXPECT_EQ(read_file(dir / "pelorand.log"),
              "2025-12-22 01:02:03 node 3  Starting Pelorand V1.01\n"
              "2025-12-22 01:02:03 system  System created\n"
              "2025-12-22 01:02:03 node 1  two?lines?[2J\n");
}
