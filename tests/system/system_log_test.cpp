/*
 * Pins down the exact text a SystemLog puts in its file and where else that text may go. The tests
 * write into a temporary directory and compare the whole content of a file or a pipe with literal
 * lines, passing fixed times where the text holds a date. The reopen request, the echo descriptor
 * and the warning descriptor are set through static calls, so they belong to the process and not
 * to one log object. A test that sets such a descriptor puts it back to -1 before closing it.
 */
#include "system/system_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/temp_dir.h"

// Node 0 is written as "system" and NO_NODE as a dash. The newline and the escape byte each become
// a question mark, so one call gives one line and a caller's text can't start a second entry or
// send a terminal sequence.
TEST(SystemLog, LinesCarryDateTimeAndNode) {
    TempDir dir;
    SystemLog log(dir / "pelorand.log");
    std::time_t t = 1'766'361'600 + 3600 + 2 * 60 + 3;  // 2025-12-22 01:02:03 UTC
    log.write(3, "Starting Pelorand V1.01", t);
    log.write(0, "System created", t);
    log.write(1, "two\nlines\x1b[2J", t);
    log.write(SystemLog::NO_NODE, "No SSH connection with 127.0.0.1:4000: timed out", t);
    EXPECT_EQ(read_file(dir / "pelorand.log"),
              "2025-12-22 01:02:03 node 3  Starting Pelorand V1.01\n"
              "2025-12-22 01:02:03 system  System created\n"
              "2025-12-22 01:02:03 node 1  two?lines?[2J\n"
              "2025-12-22 01:02:03 node -  No SSH connection with 127.0.0.1:4000: timed out\n");
}

// A rotation moves the file away; the open log keeps writing to the moved
// file until it is asked to reopen, then starts a new one at its path.
TEST(SystemLog, ReopensAtItsPathWhenAsked) {
    TempDir dir;
    std::string path = dir / "pelorand.log";
    SystemLog server(path);
    // Two logs are open on one path, as one reopen request has to reach both.
    SystemLog node(path);
    std::time_t t = 1'766'361'600;  // 2025-12-22 00:00:00 UTC
    server.write(0, "before", t);
    node.write(1, "before", t);
    ASSERT_EQ(std::rename(path.c_str(), (dir / "pelorand.log.1").c_str()), 0);
    server.write(0, "moved", t);
    // Each log acts on the request at its own next write. If the first write used the request up,
    // node would go on writing to the moved file and its "after" line would be missing below.
    SystemLog::request_reopen();
    server.write(0, "after", t);
    node.write(1, "after", t);
    EXPECT_EQ(read_file(dir / "pelorand.log.1"),
              "2025-12-22 00:00:00 system  before\n"
              "2025-12-22 00:00:00 node 1  before\n"
              "2025-12-22 00:00:00 system  moved\n");
    EXPECT_EQ(read_file(path),
              "2025-12-22 00:00:00 system  after\n"
              "2025-12-22 00:00:00 node 1  after\n");
}

// Events go to the log like any line, and also to the echo descriptor;
// other lines do not.
TEST(SystemLog, EventsAreEchoed) {
    TempDir dir;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    SystemLog log(dir / "pelorand.log");
    std::time_t t = 1'766'361'600;
    SystemLog::echo_events(pipe_fds[1]);
    log.event(0, "Connect node 1 from 127.0.0.1:4000", t);
    log.write(1, "Starting Pelorand", t);
    log.event(1, "Login Anna", t);
    // With the echo set to -1 the next event still reaches the file, but not the pipe.
    SystemLog::echo_events(-1);
    log.event(0, "Disconnect node 1", t);
    // The loop below ends when read returns 0, which needs the write end closed; left open, the
    // test would block.
    close(pipe_fds[1]);
    std::string echoed;
    char buf[256];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) echoed.append(buf, size_t(n));
    close(pipe_fds[0]);
    EXPECT_EQ(echoed,
              "2025-12-22 00:00:00 system  Connect node 1 from 127.0.0.1:4000\n"
              "2025-12-22 00:00:00 node 1  Login Anna\n");
    EXPECT_EQ(read_file(dir / "pelorand.log"),
              "2025-12-22 00:00:00 system  Connect node 1 from 127.0.0.1:4000\n"
              "2025-12-22 00:00:00 node 1  Starting Pelorand\n"
              "2025-12-22 00:00:00 node 1  Login Anna\n"
              "2025-12-22 00:00:00 system  Disconnect node 1\n");
}

TEST(SystemLog, AFailureIsReportedOnceAndOnlyByTheProcessThatAsked) {
    TempDir dir;
    std::string path = dir / "pelorand.log";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);  // a log that cannot be written, even by root
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    SystemLog::warn_failures_on(report[1]);
    SystemLog log(path);
    EXPECT_NE(log.problem(), "");
    EXPECT_NE(log.problem().find(path), std::string::npos) << log.problem();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        log.write(1, "a node's line");  // a node reports nothing there
        // _exit skips destructors and exit handlers, so the child doesn't tear down objects that
        // are still in use by the parent.
        _exit(0);
    }
    ::waitpid(child, nullptr, 0);
    // Opening the log, this call and both writes meet the same failure, yet the pipe must hold a
    // single warning.
    log.open_now();
    log.write(0, "one");
    log.write(0, "two");
    SystemLog::warn_failures_on(-1);
    ::close(report[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
    ::close(report[0]);
    EXPECT_EQ(said, "pelorand: warning: cannot write the log " + path +
                        ": Is a directory; its lines are lost\n");

    TempDir good;
    EXPECT_EQ(SystemLog(good / "pelorand.log").problem(), "");
}
