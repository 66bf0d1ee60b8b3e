#include "lines/server/refusal_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A refused connect at `ms`, or (with an empty peer) the server's flush.
struct Event {
    int64_t ms;
    const char* peer;
    const char* reason;
};

struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> lines;
};

}  // namespace

TEST(RefusalLog, AtMostOneLineASecondPerAddressWithACount) {
    const Case cases[] = {
        {"one refusal",
         {{0, "10.0.0.1:5000", "all nodes busy"}, {5000, "", ""}},
         {"Refused 10.0.0.1:5000: all nodes busy"}},
        {"a storm from one address, said once and counted when its second is over",
         {{0, "10.0.0.1:5000", "all nodes busy"},
          {10, "10.0.0.1:5001", "all nodes busy"},
          {20, "10.0.0.1:5002", "all nodes busy"},
          {999, "10.0.0.1:5003", "all nodes busy"},
          {500, "", ""},
          {1000, "", ""},
          {1500, "", ""},
          {2000, "", ""}},
         {"Refused 10.0.0.1:5000: all nodes busy",
          "Refused 3 more connections from 10.0.0.1: all nodes busy"}},
        {"the count rides on the next second's first line",
         {{0, "10.0.0.1:5000", "all nodes busy"},
          {300, "10.0.0.1:5001", "the node cannot open the system"},
          {1200, "10.0.0.1:5002", "all nodes busy"}},
         {"Refused 10.0.0.1:5000: all nodes busy",
          "Refused 10.0.0.1:5002: all nodes busy (and 1 more connection from 10.0.0.1 "
          "before: the node cannot open the system)"}},
        {"a line after a count waits for its own second",
         {{0, "10.0.0.1:5000", "all nodes busy"},
          {100, "10.0.0.1:5001", "all nodes busy"},
          {1000, "", ""},
          {1100, "10.0.0.1:5002", "all nodes busy"},
          {2100, "10.0.0.1:5003", "all nodes busy"}},
         {"Refused 10.0.0.1:5000: all nodes busy",
          "Refused 1 more connection from 10.0.0.1: all nodes busy",
          "Refused 10.0.0.1:5003: all nodes busy (and 1 more connection from 10.0.0.1 before: "
          "all nodes busy)"}},
        {"addresses apart, ports alike",
         {{0, "10.0.0.1:5000", "all nodes busy"},
          {1, "10.0.0.2:5000", "all nodes busy"},
          {2, "[::1]:6000", "all nodes busy"},
          {3, "[::1]:6001", "all nodes busy"},
          {3000, "", ""}},
         {"Refused 10.0.0.1:5000: all nodes busy", "Refused 10.0.0.2:5000: all nodes busy",
          "Refused [::1]:6000: all nodes busy",
          "Refused 1 more connection from ::1: all nodes busy"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        RefusalLog log([&lines](std::string_view line) { lines.emplace_back(line); });
        for (const Event& e : c.events) {
            if (*e.peer == '\0') {
                log.flush(e.ms);
            } else {
                log.refused(e.peer, e.reason, e.ms);
            }
        }
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}
