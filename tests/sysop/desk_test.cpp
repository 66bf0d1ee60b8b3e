// The sysop's desk of a call of the test's own: the node's socket among
// the descriptors that end the line's waits, the tools served at the
// call's checks (status with what only the call knows, time, send, kick),
// the messages kept, the pages up to the limit.
#include "sysop/desk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sysop/sysop_requests.h"
#include "system/node_socket.h"
#include "tests/support/system_dir.h"

namespace {

using namespace std::chrono_literals;

struct QuietLine final : Line {
    void send(std::string_view) override {}
    bool read_available(std::string&) override { return true; }
    void wait(std::chrono::nanoseconds, std::span<const int>) override {}
};

struct FakeCall final : DeskCall {
    int minutes = 0;
    bool limited = true;
    void fill_status(NodeStatus& s) override {
        s.user = "Anna Berg";
        s.time_left = 42;
    }
    bool add_minutes(int more, std::string& error) override {
        if (!limited) {
            error = "the caller's time has no limit";
            return false;
        }
        minutes += more;
        return true;
    }
};

struct DeskRig : SystemDir {
    FakeCall call;
    QuietLine line;
    Terminal terminal{Charset::Utf8, false};
    SessionBackend backend;
    std::optional<SessionHost> host;
    std::optional<Desk> desk;
    static constexpr int NODE = 2;

    DeskRig() {
        create();
        host.emplace(line, terminal, backend);
        desk.emplace(*system, NODE, call);
    }

    struct Asked {
        std::string answer;
        bool going = true;
        std::string reason;
    };
    // A tool's request, answered at the call's checks while the tool waits.
    Asked ask(const std::string& request) {
        auto answer = std::async(std::launch::async,
                                 [&] { return ask_node(sys, NODE, request, 5000); });
        Asked asked;
        while (answer.wait_for(2ms) != std::future_status::ready) {
            std::string reason;
            if (!desk->keep_going(*host, reason)) {
                asked.going = false;
                asked.reason = reason;
            }
        }
        asked.answer = answer.get().value_or("(no answer)");
        return asked;
    }
};

}  // namespace

TEST(Desk, TheToolsAreServedAtTheCallsChecks) {
    DeskRig r;
    EXPECT_TRUE(r.desk->wake_fds().empty()) << "no socket before the call opens the desk";
    r.desk->open("telnet", "10.0.0.7", *r.host, nullptr);
    ASSERT_TRUE(r.desk->listening());
    ASSERT_EQ(r.desk->wake_fds().size(), 1u);

    std::optional<NodeStatus> status = decode_node_status(r.ask(status_request()).answer);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->node, DeskRig::NODE);
    EXPECT_EQ(status->line, "telnet");
    EXPECT_EQ(status->peer, "10.0.0.7");
    EXPECT_EQ(status->user, "Anna Berg");
    EXPECT_EQ(status->time_left, 42);
    EXPECT_EQ(status->pages, 0);

    DeskRig::Asked more = r.ask(time_request(5));
    EXPECT_EQ(more.answer.rfind("ok", 0), 0u) << more.answer;
    EXPECT_EQ(r.call.minutes, 5);
    r.call.limited = false;
    EXPECT_EQ(r.ask(time_request(5)).answer, "error the caller's time has no limit");
    EXPECT_EQ(r.call.minutes, 5);

    // A caller away from the menu keeps the last eight.
    for (int i = 1; i <= 10; ++i) r.ask(send_request("word " + std::to_string(i)));
    std::vector<std::string> messages = r.desk->take_messages();
    ASSERT_EQ(messages.size(), 8u);
    EXPECT_EQ(messages.front(), "word 3");
    EXPECT_EQ(messages.back(), "word 10");
    EXPECT_TRUE(r.desk->take_messages().empty());

    DeskRig::Asked kicked = r.ask(kick_request("Bye now."));
    EXPECT_EQ(kicked.answer.rfind("ok", 0), 0u) << kicked.answer;
    EXPECT_FALSE(kicked.going);
    EXPECT_EQ(kicked.reason, "Bye now.");
    std::string log = read_file(r.sys + "/pelorand.log");
    EXPECT_NE(log.find("The sysop gave 5 min"), std::string::npos) << log;
    EXPECT_NE(log.find("Call ended by the sysop"), std::string::npos) << log;
}

TEST(Desk, AKickWithoutWordsLeavesThemToTheCall) {
    DeskRig r;
    r.desk->open("ssh", "10.0.0.8", *r.host, nullptr);
    DeskRig::Asked kicked = r.ask(kick_request(""));
    EXPECT_FALSE(kicked.going);
    EXPECT_EQ(kicked.reason, "");
}

TEST(Desk, PagesUpToTheLimit) {
    DeskRig r;
    r.system->config.max_sysop_pages = 2;
    r.desk->open("web", "10.0.0.9", *r.host, nullptr);
    EXPECT_TRUE(r.desk->page());
    EXPECT_TRUE(r.desk->page());
    EXPECT_FALSE(r.desk->page());
    std::optional<NodeStatus> status = decode_node_status(r.ask(status_request()).answer);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->pages, 2);
    EXPECT_NE(status->paged, 0);
    std::string log = read_file(r.sys + "/pelorand.log");
    EXPECT_NE(log.find("pages the sysop (2 of 2)"), std::string::npos) << log;
    EXPECT_EQ(log.find("(3 of 2)"), std::string::npos) << log;
}

namespace {

struct CountingRecorder final : ScreenRecorder {
    int flushes = 0;
    void record(const LocalScreen&, size_t) override { ++flushes; }
};

}  // namespace

// While a secret is on the caller's screen nothing that watches the call
// sees it: the recorder gets no flush, screen and spy requests are refused.
TEST(Desk, APrivateScreenReachesNoRecorderAndNoTool) {
    DeskRig r;
    CountingRecorder recorder;
    r.host->set_recorder(&recorder);
    r.desk->open("telnet", "10.0.0.7", *r.host, &recorder);
    auto flush_something = [&] { r.host->run_screen([] { host_print("x"); }); };

    flush_something();
    int before = recorder.flushes;
    EXPECT_GT(before, 0);
    EXPECT_TRUE(cells_in_screen_answer(r.ask(screen_request()).answer));

    r.desk->set_private(true);
    flush_something();
    EXPECT_EQ(recorder.flushes, before) << "no flush recorded while private";
    EXPECT_EQ(r.ask(screen_request()).answer, "error the caller's screen is private for a moment");
    EXPECT_EQ(r.ask("spy 80 25 utf-8").answer.rfind("error", 0), 0u);

    r.desk->set_private(false);
    flush_something();
    EXPECT_GT(recorder.flushes, before);
    EXPECT_TRUE(cells_in_screen_answer(r.ask(screen_request()).answer));
    EXPECT_NE(read_file(r.sys + "/pelorand.log").find("The caller's screen is private for a moment"),
              std::string::npos);
}

TEST(Desk, ACheckWithinTheServingStepMakesItsEndTheNextThingDue) {
    DeskRig r;
    r.desk->open("telnet", "10.0.0.7", *r.host, nullptr);
    std::string reason;
    ASSERT_TRUE(r.desk->keep_going(*r.host, reason));
    EXPECT_EQ(r.desk->next_serve(), MonotonicClock::time_point::max())
        << "served: nothing waits for the step";
    auto before = monotonic_now();
    ASSERT_TRUE(r.desk->keep_going(*r.host, reason));
    auto due = r.desk->next_serve();
    ASSERT_NE(due, MonotonicClock::time_point::max()) << "a check within the step is owed one";
    EXPECT_GT(due, before);
    EXPECT_LE(due, before + 50ms);
    // At the step's end the tools are served, and nothing is owed.
    std::this_thread::sleep_for(due - monotonic_now() + 1ms);
    ASSERT_TRUE(r.desk->keep_going(*r.host, reason));
    EXPECT_EQ(r.desk->next_serve(), MonotonicClock::time_point::max());
}
