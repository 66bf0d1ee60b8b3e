/*
 * Feeds scripted events to a RefusalLog and compares the lines it writes with the expected ones.
 * Time comes in as the millisecond value of each event, so the tests need no clock and no
 * sleeping. Both tests are tables: a loop turns each event into one call on a log made new for its
 * case, and a callback gathers the output in a vector. The first table covers refused connections,
 * the second calls that end in the login. The whole vector is compared, so an extra, missing or
 * reordered line fails the case.
 */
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
    // Traced for the storm: the refusal at 0 is written at once, those at 10, 20 and 999 are held,
    // and the flush at 1000 writes them as "3 more". The later flushes find nothing held and write
    // nothing. In the fourth case the count written at 1000 starts a second of its own, so the
    // refusal at 1100 is held and the one at 2100 carries it.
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
        // The callback keeps a reference to `lines`, so the vector is declared first and outlives
        // the log. It copies the text out of the view into a string.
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

namespace {

// A call's connect (`said` is what say_call must answer), its end in the
// login, or (with an empty peer) the server's flush.
struct CallEvent {
    // The loop chooses the call by this kind, so a Flush entry can leave out the peer and take the
    // defaults below.
    enum Kind { Connect, EndedInLogin, Flush } kind;
    int64_t ms;
    const char* peer = "";
    bool said = true;  // Connect: the answer; EndedInLogin: its lines were said
};

struct CallCase {
    const char* name;
    std::vector<CallEvent> events;
    std::vector<std::string> lines;  // besides the Connect lines the test writes
};

}  // namespace

TEST(RefusalLog, CallsThatEndInTheLoginAreCountedOnceOneHasEnded) {
    using E = CallEvent;
    // Traced for the second case: the end at 100 makes the connects at 200 and 900 go unsaid, and
    // their ends at 400 and 950 are counted. The flush at 1000 is only 900 ms after that first end
    // and writes nothing; the one at 1100 writes "2 more calls". The connect at 2000 is said
    // again, with no count left to carry.
    const CallCase cases[] = {
        {"callers sharing an address who log in are each said",
         {{E::Connect, 0, "10.0.0.1:5000", true}, {E::Connect, 10, "10.0.0.1:5001", true},
          {E::Flush, 3000}},
         {"Connect 10.0.0.1:5000", "Connect 10.0.0.1:5001"}},
        {"after a call ended in the login the address's next second is held and counted",
         {{E::Connect, 0, "10.0.0.1:5000", true},
          {E::EndedInLogin, 100, "10.0.0.1:5000", true},
          {E::Connect, 200, "10.0.0.1:5001", false},
          {E::Connect, 300, "10.0.0.2:5001", true},  // another address is apart
          {E::EndedInLogin, 400, "10.0.0.1:5001", false},
          {E::Connect, 900, "10.0.0.1:5002", false},
          {E::EndedInLogin, 950, "10.0.0.1:5002", false},
          {E::Flush, 1000},  // the count's second is not over
          {E::Flush, 1100},
          {E::Flush, 1500},
          {E::Connect, 2000, "10.0.0.1:5003", true},
          {E::Flush, 5000}},
         {"Connect 10.0.0.1:5000", "Connect 10.0.0.2:5001",
          "2 more calls from 10.0.0.1 ended in the login", "Connect 10.0.0.1:5003"}},
        {"the count rides on the next call said",
         {{E::EndedInLogin, 0, "10.0.0.1:5000", true},
          {E::Connect, 100, "10.0.0.1:5001", false},
          {E::EndedInLogin, 200, "10.0.0.1:5001", false},
          {E::Connect, 1300, "10.0.0.1:5002", true},
          {E::Flush, 5000}},
         {"Connect 10.0.0.1:5002 (and 1 more call from 10.0.0.1 ended in the login before)"}},
        {"a sustained flood: a count a second",
         {{E::EndedInLogin, 0, "10.0.0.1:1", true},
          {E::EndedInLogin, 300, "10.0.0.1:2", false},
          {E::EndedInLogin, 600, "10.0.0.1:3", false},
          {E::Flush, 1000},
          {E::EndedInLogin, 1200, "10.0.0.1:4", false},
          {E::Flush, 1500},
          {E::Flush, 2100},
          {E::Flush, 2600}},
         {"2 more calls from 10.0.0.1 ended in the login",
          "1 more call from 10.0.0.1 ended in the login"}},
    };
    for (const CallCase& c : cases) {
        std::vector<std::string> lines;
        RefusalLog log([&lines](std::string_view line) { lines.emplace_back(line); });
        for (const CallEvent& e : c.events) {
            if (e.kind == E::Flush) {
                log.flush(e.ms);
            } else if (e.kind == E::EndedInLogin) {
                // Passes the table's value, not what say_call answered, so an entry for an unsaid
                // connect needs false here too. Only ends passed with false add to the count; one
                // with true has its own lines already.
                log.ended_in_login(e.peer, e.said, e.ms);
            } else {
                // Empty for each connect, so a count from an earlier call cannot be repeated. When
                // say_call fills it, the text brings its own leading space and is appended as it
                // is.
                std::string note;
                bool said = log.say_call(e.peer, e.ms, note);
                EXPECT_EQ(said, e.said) << c.name << ": " << e.peer;
                // The Connect line is written here, into the vector the log's callback also fills,
                // so the comparison checks how the two kinds of line interleave.
                if (said) lines.push_back("Connect " + std::string(e.peer) + note);
            }
        }
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}
