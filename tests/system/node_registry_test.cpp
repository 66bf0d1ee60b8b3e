#include "system/node_registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "base/unique_fd.h"
#include "system/process_start.h"

#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"
#include "tests/system/store_kinds.h"

namespace {


// A registry of the row's kind over a directory of its own.
struct NodeRegistryCases : ::testing::TestWithParam<StoreKind> {
    TempDir dir;
    void SetUp() override { PREPARE_STORE_KIND_OR_SKIP(GetParam(), dir.path); }
    std::unique_ptr<NodeRegistry> open(int max_nodes, const std::string& front_end = "here") {
        return GetParam().open_registry(dir.path, max_nodes, front_end);
    }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Registries, NodeRegistryCases, ::testing::ValuesIn(store_kinds()),
                         store_kind_name);

TEST_P(NodeRegistryCases, LowestFreeNodeAndRelease) {
    auto made = open(3);
    NodeRegistry& nodes = *made;
    auto a = nodes.take();
    auto b = nodes.take();
    auto c = nodes.take();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->node(), 1);
    EXPECT_EQ(b->node(), 2);
    EXPECT_EQ(c->node(), 3);
    EXPECT_EQ(nodes.take(), nullptr) << "all nodes taken";
    b.reset();
    auto again = nodes.take();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->node(), 2);
}

TEST_P(NodeRegistryCases, OneNodePerUserWithoutRegardToCase) {
    auto made = open(4);
    NodeRegistry& nodes = *made;
    auto first = nodes.take();
    auto second = nodes.take();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->set_user("Anna Berg"));
    int other = 0;
    EXPECT_FALSE(second->set_user("ANNA BERG", &other));
    EXPECT_EQ(other, 1);
    EXPECT_EQ(nodes.node_of("anna berg"), 1);
    EXPECT_EQ(nodes.node_of("Bert"), 0);
    EXPECT_TRUE(second->set_user("Bert"));
    first.reset();
    EXPECT_EQ(nodes.node_of("anna berg"), 0);
    EXPECT_TRUE(second->set_user("Anna Berg")) << "free again once node 1 is gone";
}

TEST_P(NodeRegistryCases, NodeOfAKilledProcessIsFreeAgain) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto nodes = open(2);
        auto claim = nodes->take();
        claim->set_user("Anna");
        char byte = claim->node() == 1 ? '1' : 'x';
        if (::write(ready[1], &byte, 1) != 1) _exit(1);
        ::pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, '1');
    auto made = open(2);
    NodeRegistry& nodes = *made;
    auto entries = nodes.on_line();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].node, 1);
    EXPECT_EQ(entries[0].pid, child);
    EXPECT_EQ(entries[0].user, "Anna");
    auto mine = nodes.take();
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->node(), 2);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // At once for a lock file; for a database once the server has seen
    // the session close.
    EXPECT_TRUE(eventually([&] { return nodes.node_of("Anna") == 0; }));
    EXPECT_TRUE(mine->set_user("Anna"));
    auto next = nodes.take();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->node(), 1);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_P(NodeRegistryCases, NodesAboveALoweredLimitStayOnLine) {
    auto before = open(4);
    auto one = before->take();
    auto two = before->take();
    auto three = before->take();
    ASSERT_TRUE(three && three->node() == 3);
    ASSERT_TRUE(three->set_user("Anna"));
    // The sysop lowers `nodes` to 2 while node 3 is on line.
    auto after = open(2);
    std::vector<int> held;
    for (const NodeRegistry::Entry& e : after->on_line()) held.push_back(e.node);
    EXPECT_EQ(held, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(after->node_of("anna"), 3);
    EXPECT_EQ(after->take(), nullptr) << "new callers are bound by the lower limit";
    one.reset();
    if (GetParam().limit_counts_nodes) {
        // Numbers shared with other front ends: the limit counts this one's
        // nodes, and two are on line still.
        EXPECT_EQ(after->take(), nullptr) << "nodes 2 and 3 are on line";
        two.reset();
    }
    auto again = after->take();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->node(), 1);
    int other = 0;
    EXPECT_FALSE(again->set_user("ANNA", &other)) << "one node per user, whatever the limit";
    EXPECT_EQ(other, 3);
    three.reset();
    EXPECT_TRUE(again->set_user("Anna"));
}

// A server's hold is one process's: another process cannot take it while
// that one lives, and a node the server forked does not keep it after the
// server is gone.
TEST_P(NodeRegistryCases, OneServerHoldsTheRegistryNotItsNodes) {
    auto ask_elsewhere = [this] {
        int answer[2];
        if (::pipe(answer) != 0) return '?';
        pid_t child = ::fork();
        if (child == 0) {
            char c = open(2)->hold_as_server() ? 'y' : 'n';
            _exit(::write(answer[1], &c, 1) == 1 ? 0 : 1);
        }
        char c = '?';
        if (::read(answer[0], &c, 1) != 1) c = '?';
        ::waitpid(child, nullptr, 0);
        ::close(answer[0]);
        ::close(answer[1]);
        return c;
    };
    {
        auto registry = open(2);
        auto hold = registry->hold_as_server();
        ASSERT_TRUE(hold);
        EXPECT_EQ(ask_elsewhere(), 'n') << "taken while its server lives";
    }
    EXPECT_EQ(ask_elsewhere(), 'y') << "free once the hold is gone";

    // A server that forks a node and dies: the node lives on, the hold does not.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        auto registry = open(2);
        auto hold = registry->hold_as_server();
        pid_t node = ::fork();
        if (node == 0) {
            auto claim = registry->take();
            char c = claim ? 'n' : '?';
            if (::write(ready[1], &c, 1) != 1) _exit(1);
            ::pause();
            _exit(0);
        }
        char c = hold ? 's' : '?';
        _exit(::write(ready[1], &c, 1) == 1 ? 0 : 1);
    }
    char seen[2] = {0, 0};
    ASSERT_EQ(::read(ready[0], &seen[0], 1), 1);
    ASSERT_EQ(::read(ready[0], &seen[1], 1), 1);
    ::waitpid(server, nullptr, 0);
    std::string both(seen, 2);
    EXPECT_TRUE(both == "sn" || both == "ns") << both;
    auto registry = open(2);
    std::vector<NodeRegistry::Entry> left = registry->on_line();
    ASSERT_EQ(left.size(), 1u) << "the node outlives its server";
    // At once for a record lock; for a session lock once the database has
    // seen the server's session close.
    std::unique_ptr<ServerHold> hold;
    EXPECT_TRUE(eventually([&] { return (hold = registry->hold_as_server()) != nullptr; }))
        << "the dead server's hold went with it";
    ::kill(left[0].pid, SIGKILL);
    ::waitpid(left[0].pid, nullptr, 0);  // not our child: waits for nothing
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_P(NodeRegistryCases, EntriesNameTheirFrontEnd) {
    auto made = open(2, "north");
    auto claim = made->take();
    ASSERT_TRUE(claim);
    ASSERT_TRUE(claim->set_user("Anna"));
    EXPECT_TRUE(claim->still_held());
    // A lock file's claim goes only with its process: nothing to watch; a
    // database session's is watched on its socket.
    if (GetParam().limit_counts_nodes) {
        EXPECT_GE(claim->watch_fd(), 0);
    } else {
        EXPECT_EQ(claim->watch_fd(), -1);
    }
    std::vector<NodeRegistry::Entry> entries = made->on_line();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].front_end, "north");
    EXPECT_EQ(entries[0].pid, ::getpid());
    EXPECT_EQ(entries[0].user, "Anna");
}

// The lock files' own rules: a pid is the node's only with the start time it
// was written with, and a registry lock held up by another process is
// answered within a bound instead of waited on.
namespace {

struct FileRegistryFixture : ::testing::Test {
    TempDir dir;
    FileNodeRegistry registry{dir.path, 3};
};

}  // namespace

TEST_F(FileRegistryFixture, APidIsTheNodesOnlyWhileItsStartTimeMatches) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileNodeRegistry nodes(dir.path, 3);
        auto claim = nodes.take();
        char byte = claim ? '1' : 'x';
        if (::write(ready[1], &byte, 1) != 1) _exit(1);
        ::pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, '1');
    std::vector<NodeRegistry::Entry> entries = registry.on_line();
    ASSERT_EQ(entries.size(), 1u);
    NodeRegistry::Entry entry = entries[0];
    EXPECT_EQ(entry.pid, child);
    ASSERT_TRUE(process_start_time(child).has_value());
    EXPECT_EQ(entry.start_time, *process_start_time(child));
    EXPECT_FALSE(entry.pid_vouched);

    struct Case {
        const char* what;
        std::uint64_t start_time;
        bool its_process;
    };
    const Case cases[] = {
        {"the start time written", entry.start_time, true},
        {"another start time", entry.start_time + 1, false},
        {"none (a bare number)", 0, false},
    };
    for (const Case& c : cases) {
        NodeRegistry::Entry e = entry;
        e.start_time = c.start_time;
        EXPECT_EQ(NodeRegistry::still_its_process(e), c.its_process) << c.what;
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(process_start_time(child).has_value());
    EXPECT_FALSE(NodeRegistry::still_its_process(entry)) << "the process is gone";
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(FileRegistryFixture, AHeldRegistryLockIsAnsweredWithinASecondOrSo) {
    auto first = registry.take();
    ASSERT_TRUE(first);
    std::string lock = dir.path + "/nodes/registry.lock";
    // Another open file: flock tells it from the registry's own.
    UniqueFd held(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    auto started = std::chrono::steady_clock::now();
    try {
        registry.take();
        ADD_FAILURE() << "take() waited it out";
    } catch (const RegistryBusy& e) {
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(took, std::chrono::milliseconds(900));
        EXPECT_LT(took, std::chrono::seconds(3));
        EXPECT_NE(std::string(e.what()).find(lock), std::string::npos) << e.what();
    }
    EXPECT_THROW(first->set_user("Anna"), RegistryBusy);
    ASSERT_EQ(::flock(held.get(), LOCK_UN), 0);
    EXPECT_TRUE(first->set_user("Anna"));
    auto second = registry.take();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->node(), 2);
}

TEST_F(FileRegistryFixture, ItsFilesOpenToNobodyElseWhateverTheUmask) {
    mode_t old = ::umask(0);
    auto claim = registry.take();
    auto hold = registry.hold_as_server();
    ::umask(old);
    ASSERT_TRUE(claim && hold);
    for (const char* name : {"registry.lock", "node1.lock", "server.lock"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir.path + "/nodes/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir.path + "/nodes").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

// Door runs never take one of the `nodes`, nor keep a caller of ours from
// one: their numbers start above every node, and they are on line as any.
TEST_P(NodeRegistryCases, DoorNodesCountAgainstNoNodeAndAreOnLine) {
    auto made = open(1);
    NodeRegistry& nodes = *made;
    auto door = nodes.take_door_node();
    auto second_door = nodes.take_door_node();
    ASSERT_TRUE(door && second_door);
    EXPECT_EQ(door->node(), NodeRegistry::DOOR_NODE_FIRST);
    EXPECT_EQ(second_door->node(), NodeRegistry::DOOR_NODE_FIRST + 1);
    auto node = nodes.take();
    ASSERT_TRUE(node) << "the one node is free whatever the door runs hold";
    EXPECT_EQ(node->node(), 1);
    std::vector<int> on_line;
    for (const NodeRegistry::Entry& e : nodes.on_line()) on_line.push_back(e.node);
    EXPECT_EQ(on_line, (std::vector<int>{1, NodeRegistry::DOOR_NODE_FIRST,
                                         NodeRegistry::DOOR_NODE_FIRST + 1}));
    door.reset();
    auto again = nodes.take_door_node();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->node(), NodeRegistry::DOOR_NODE_FIRST);
}
