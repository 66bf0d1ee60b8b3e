// The SSH connection and the login's rules over it, against Debian's
// OpenSSH client: a test node accepts one caller per run, authenticates it
// against a real system directory and then reports what it learnt and
// echoes keys.  Passwords reach the client through sshpass's environment
// or are typed at its prompt, never on a command line.
#include "lines/ssh/ssh_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "lines/server/node_server.h"
#include "lines/ssh/host_key.h"
#include "lines/ssh/ssh_channel.h"
#include "lines/ssh/ssh_keys.h"
#include "lines/ssh/ssh_login.h"
#include "call/call.h"
#include "system/login_codes.h"
#include "system/one_time_codes.h"
#include "tests/session/scripted_line.h"
#include "tests/support/pty_session.h"
#include "tests/support/system_dir.h"

namespace {

// Runs whole SSH logins on loopback: the fixture builds a system directory with one user, listens
// on a free port and writes the known_hosts file that the client checks. Each serve_one forks a
// child that takes one caller through key exchange, login and shell, while the parent plays the
// client in a PtySession. After the fork the two sides share the listening socket and the files of
// the system directory, but no memory. Settings therefore have to change before serve_one, and a
// test judges the node by the client's output, the log and how the child ended.
constexpr const char* SSH = "/usr/bin/ssh";
constexpr const char* SSHPASS = "/usr/bin/sshpass";

// A system with Anna Berg (password "pw-anna") and a host key.
struct SshFixture : ::testing::Test, SystemDir {
    // SetUp writes known_hosts from this key, and each forked node uses its inherited copy in
    // key_exchange, so both sides agree without reading the file again.
    HostKey host_key;
    // Stays -1 until socket() has run, which tells TearDown whether there is anything to close.
    int listen_fd = -1;
    uint16_t port = 0;
    // Children not yet collected. serve_one adds to it, node_ends takes out the one it has reaped,
    // and TearDown waits for the rest.
    std::vector<pid_t> nodes;

    // A bare TCP connection to the line, no SSH spoken; -1 when it fails.
    int connect_raw() const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void SetUp() override {
        create();
        set("argon2_memory_kib", "64");
        UserRecord anna;
        anna.name().assign("Anna Berg");
        system->store->add(anna, "pw-anna", std::time(nullptr));
        system.reset();  // each node opens the system of its own
        host_key = load_or_create_host_key(sys);

        listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listen_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        ASSERT_EQ(::listen(listen_fd, 8), 0);
        socklen_t len = sizeof sa;
        ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);

        // The client trusts exactly this host key.
        char* base64 = nullptr;
        SshKey pub;
        ssh_key public_key = nullptr;
        ASSERT_EQ(ssh_pki_export_privkey_to_pubkey(host_key.key.get(), &public_key), SSH_OK);
        pub = SshKey(public_key);
        ASSERT_EQ(ssh_pki_export_pubkey_base64(pub.get(), &base64), SSH_OK);
        write_file(dir / "known_hosts",
                   "[127.0.0.1]:" + std::to_string(port) + " ssh-ed25519 " + base64 + "\n");
        ssh_string_free_char(base64);
    }

    void TearDown() override {
        // A node that ended did so by returning, whatever its caller did.
        for (pid_t pid : nodes) {
            int status = 0;
            pid_t done = 0;
            // waitpid with WNOHANG gives 0 while the child still runs. Fifty rounds of 100 ms
            // allow each node about five seconds before it is killed.
            for (int i = 0; i < 50 && (done = ::waitpid(pid, &status, WNOHANG)) == 0; ++i) {
                ::usleep(100000);
            }
            if (done == pid) {
                // Only death by a signal fails the test here; the exit code itself is not looked
                // at.
                EXPECT_TRUE(WIFEXITED(status)) << "a node died of signal " << WTERMSIG(status);
            } else {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        if (listen_fd >= 0) ::close(listen_fd);
    }


    // Accepts one caller in a child process and runs the test node on it.
    void serve_one() {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            // _exit ends the child without running destructors or the rest of the test program, so
            // the fixture's TempDir stays for the parent to use. Status 3 means accept4 failed;
            // test_node itself returns 0 on each path.
            _exit(fd < 0 ? 3 : test_node(fd));
        }
        nodes.push_back(pid);
    }

    // The test node: what the connection learnt, then each key echoed in
    // brackets and each new window size told; 'q' hangs up.
    int test_node(int fd) {
        install_node_stop_handler();
        System node_system = open_system(sys);
        SshLogin login(node_system, "127.0.0.1", 1);
        SshConnection connection(fd, login);
        auto deadline = monotonic_now() +
                        std::chrono::seconds(node_system.config.grace_seconds);
        if (!connection.key_exchange(host_key.key.get(), deadline, node_stop_requested)) {
            node_system.log->write(1, "key exchange failed: " + connection.error());
            return 0;
        }
        switch (connection.open_shell(deadline, node_stop_requested)) {
            case SshConnection::Opened::Shell: break;
            case SshConnection::Opened::HungUp: connection.hang_up(login.hang_up_reason()); return 0;
            case SshConnection::Opened::TimedOut: connection.hang_up("Time is up."); return 0;
            default: connection.hang_up(""); return 0;
        }
        SshChannel line(connection);
        LineLogin& in = login.line_login();
        std::string who = in.kind == LineLogin::Kind::User ? std::string(in.user.name().view())
                                                           : "(new)";
        line.send("in as " + who + (connection.by_key() ? " by key" : " by password") + ", " +
                  connection.terminal_type() + " " + std::to_string(line.window().cols) + "x" +
                  std::to_string(line.window().rows) + "\r\n");
        uint32_t changes = 0;
        for (int i = 0; i < 3000 && !line.gone(); ++i) {
            std::string keys;
            line.read_available(keys);
            for (char c : keys) {
                if (c == 'q') {
                    connection.hang_up("bye\r\n");
                    return 0;
                }
                line.send(std::string("[") + c + "]");
            }
            WindowSize window = line.window();
            if (window.reports != changes) {
                changes = window.reports;
                line.send("size " + std::to_string(window.cols) + "x" +
                          std::to_string(window.rows) + "\r\n");
            }
            line.wait(std::chrono::milliseconds(10), {});
        }
        return 0;
    }

    std::vector<std::string> ssh_args(const std::string& user,
                                      const std::vector<std::string>& extra = {}) {
        // "-F /dev/null" keeps the machine's user and system configuration out, and the identity
        // options keep out keys from a running agent. Strict checking makes an unknown host key an
        // error instead of a question that would stall the test.
        std::vector<std::string> args = {SSH, "-F", "/dev/null", "-p", std::to_string(port),
                                         "-o", "UserKnownHostsFile=" + dir / "known_hosts",
                                         "-o", "StrictHostKeyChecking=yes",
                                         "-o", "IdentityAgent=none", "-o", "IdentitiesOnly=yes",
                                         "-o", "ConnectTimeout=10"};
        // Extra options go before the destination, because ssh takes words after it as the remote
        // command. ssh keeps the first value given for an option, so extras can add to the ones
        // above but not override them.
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(user + "@127.0.0.1");
        return args;
    }

    // Anna Berg logs in with the key in `key_file` alone and leaves at
    // once; what the client showed by then, for further checks.
    std::string log_in_by_key(const std::string& key_file) {
        PtySession by_key(ssh_args("Anna Berg", {"-i", key_file, "-o", "PasswordAuthentication=no",
                                                 "-o", "KbdInteractiveAuthentication=no"}),
                          {"TERM=xterm"});
        EXPECT_TRUE(by_key.wait_for("in as Anna Berg by key", 15000)) << by_key.output();
        std::string shown = by_key.output();
        by_key.send("q");
        EXPECT_EQ(by_key.wait_exit(), 0);
        return shown;
    }

    // ssh under sshpass, the password in its environment.
    std::vector<std::string> with_password(std::vector<std::string> args) {
        // sshpass has to come first, as it is the program that starts ssh. With -e it takes the
        // password from SSHPASS, which password_env sets.
        args.insert(args.begin(), {SSHPASS, "-e"});
        return args;
    }

    std::string log() { return read_file(sys + "/pelorand.log"); }

    // Waits (bounded) for a node process to end and collects it.
    bool node_ends(pid_t pid) {
        // 150 rounds of 100 ms, so about 15 seconds. On a timeout the pid stays in nodes and
        // TearDown deals with it.
        for (int i = 0; i < 150; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                // The pid is reaped and no longer belongs to this test. Left in the list, TearDown
                // would wait for it in vain and then send SIGKILL to a number the kernel may have
                // given away again.
                nodes.erase(std::find(nodes.begin(), nodes.end(), pid));
                EXPECT_TRUE(WIFEXITED(status)) << "a node died of signal " << WTERMSIG(status);
                return true;
            }
            ::usleep(100000);
        }
        return false;
    }
};

std::vector<std::string> password_env(const std::string& password) {
    return {"SSHPASS=" + password, "TERM=xterm"};
}

}  // namespace

// Both spellings, with the space and as "anna_berg", have to end up at the same stored user, so
// the greeting shows "Anna Berg" each time.
TEST_F(SshFixture, APasswordLoginGetsTheShellWithTheTerminalsTypeAndSize) {
    struct Case {
        const char* user;
        const char* shown;
    } cases[] = {
        {"Anna Berg", "in as Anna Berg by password, xterm 80x25"},
        {"anna_berg", "in as Anna Berg by password, xterm 80x25"},
    };
    for (const Case& c : cases) {
        serve_one();
        PtySession client(with_password(ssh_args(c.user)), password_env("pw-anna"));
        EXPECT_TRUE(client.wait_for(c.shown, 15000)) << c.user << "\n" << client.output();
        client.send("hi");
        // The brackets come from the node, so this cannot be met by the local terminal echoing
        // "hi".
        EXPECT_TRUE(client.wait_for("[h][i]")) << c.user << "\n" << client.output();
        client.send("q");
        EXPECT_TRUE(client.wait_for("bye")) << c.user;
        EXPECT_EQ(client.wait_exit(), 0) << c.user << "\n" << client.output();
    }
    EXPECT_EQ(log().find("Failed login"), std::string::npos) << log();
}

TEST_F(SshFixture, AWindowChangeReachesTheNode) {
    serve_one();
    PtySession client(with_password(ssh_args("Anna Berg")), password_env("pw-anna"));
    // The resize has to wait for the greeting. Sent earlier, the new size could already be part of
    // the greeting, and no "size" line would follow.
    ASSERT_TRUE(client.wait_for("80x25", 15000)) << client.output();
    client.resize(100, 30);
    EXPECT_TRUE(client.wait_for("size 100x30")) << client.output();
    client.send("q");
    EXPECT_EQ(client.wait_exit(), 0);
}

TEST_F(SshFixture, ThreeWrongPasswordsHangUpAndAreLoggedWithoutTheText) {
    // Both methods that carry a password count alike.
    for (const char* method : {"keyboard-interactive", "password"}) {
        serve_one();
        PtySession client(ssh_args("Anna Berg", {"-o", std::string("PreferredAuthentications=") +
                                                           method}),
                          {"TERM=xterm"});
        for (const char* wrong : {"guess-one", "guess-two", "guess-three"}) {
            ASSERT_TRUE(client.wait_for("assword:", 15000)) << method << "\n" << client.output();
            client.send(std::string(wrong) + "\r");
        }
        EXPECT_TRUE(client.wait_for("Three wrong tries. Goodbye!", 15000))
            << method << "\n" << client.output();
        EXPECT_NE(client.wait_exit(), 0) << method;
        std::string text = log();
        // The account is named; what was typed is not.
        for (const char* line : {"Failed login from 127.0.0.1 for \"Anna Berg\" (try 1 of 3)",
                                 "Failed login from 127.0.0.1 for \"Anna Berg\" (try 2 of 3)",
                                 "Failed login from 127.0.0.1 for \"Anna Berg\" (try 3 of 3)"}) {
            EXPECT_NE(text.find(line), std::string::npos) << method << ": " << line << "\n" << text;
        }
        for (const char* typed : {"guess-"}) {
            EXPECT_EQ(text.find(typed), std::string::npos) << typed << "\n" << text;
        }
        std::remove((sys + "/pelorand.log").c_str());
        std::remove((sys + "/nodes/login-failures").c_str());
    }
}

TEST_F(SshFixture, TheLoginEndsAtTheGraceTime) {
    set("grace_seconds", "2");
    // A node lets go of a caller who never answers the password prompt,
    // and of a peer that connects and says nothing.
    serve_one();
    PtySession client(ssh_args("Anna Berg"), {"TERM=xterm"});
    ASSERT_TRUE(client.wait_for("assword:", 15000)) << client.output();
    EXPECT_TRUE(node_ends(nodes.back())) << "the node still waits for the password";
    // The client learns of it when it next reads the line.
    client.send("late\r");
    EXPECT_TRUE(client.wait_for("Time is up.")) << client.output();
    EXPECT_NE(client.wait_exit(), -1) << client.output();

    serve_one();
    int fd = connect_raw();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(node_ends(nodes.back())) << "the node still waits for a silent peer";
    ::close(fd);
    // The log says why there was no connection, also when libssh does not.
    EXPECT_TRUE(std::regex_search(log(), std::regex("key exchange failed: \\S")))
        << log();
    EXPECT_EQ(log().find("key exchange failed: \n"), std::string::npos) << log();
}

TEST_F(SshFixture, APeerThatLeavesBeforeTheKeyExchangeIsLoggedWithTheReason) {
    for (bool with_banner : {false, true}) {
        std::remove((sys + "/pelorand.log").c_str());
        serve_one();
        int fd = connect_raw();
        ASSERT_GE(fd, 0);
        if (with_banner) {
            const char banner[] = "SSH-2.0-probe\r\n";
            ASSERT_EQ(::write(fd, banner, sizeof banner - 1), ssize_t(sizeof banner - 1));
        }
        ::close(fd);
        EXPECT_TRUE(node_ends(nodes.back())) << with_banner;
        std::smatch reason;
        std::string text = log();
        ASSERT_TRUE(std::regex_search(text, reason, std::regex("key exchange failed: (.*)\n")))
            << with_banner << "\n" << text;
        EXPECT_FALSE(reason[1].str().empty()) << with_banner << "\n" << text;
    }
}

TEST_F(SshFixture, AnAddressWithTooManyFailuresIsTurnedAway) {
    set("failures_per_minute", "1");
    serve_one();
    PtySession first(ssh_args("Anna Berg"), {"TERM=xterm"});
    ASSERT_TRUE(first.wait_for("assword:", 15000)) << first.output();
    first.send("wrong\r");
    EXPECT_TRUE(first.wait_for("Too many failed logins from your address", 15000))
        << first.output();
    EXPECT_NE(first.wait_exit(), 0);
    // The next call from the address does not get to try.
    serve_one();
    PtySession second(with_password(ssh_args("Anna Berg")), password_env("pw-anna"));
    EXPECT_TRUE(second.wait_for("Too many failed logins from your address", 15000))
        << second.output();
    EXPECT_NE(second.wait_exit(), 0);
    EXPECT_EQ(second.output().find("in as"), std::string::npos);
    EXPECT_NE(log().find("Login refused for 127.0.0.1: too many failed logins"), std::string::npos)
        << log();
}

TEST_F(SshFixture, AStoredKeyLogsInWithoutAPasswordAndAnOfferedStrangerIsNoFailure) {
    for (const char* name : {"anna", "stranger"}) {
        std::string cmd = std::string("ssh-keygen -q -t ed25519 -N '' -C test -f ") + dir.path +
                          "/" + name;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string error;
    auto key = parse_public_key(read_file(dir / "anna.pub"), error);
    ASSERT_TRUE(key) << error;
    open_system(sys).store->add_key("Anna Berg", {key->type, key->base64, key->comment, 0});

    serve_one();
    log_in_by_key(dir / "anna");

    // The client offers the stranger's key first; the password after it
    // is the first try, and nothing failed.
    serve_one();
    PtySession stranger(with_password(ssh_args("Anna Berg", {"-i", dir / "stranger"})),
                        password_env("pw-anna"));
    EXPECT_TRUE(stranger.wait_for("in as Anna Berg by password", 15000)) << stranger.output();
    stranger.send("q");
    EXPECT_EQ(stranger.wait_exit(), 0);
    EXPECT_EQ(log().find("Failed login"), std::string::npos) << log();
}

// An offered key tells whether it is a name's without proof: each counts
// among the address's failures, and the seventh ends the connection.
TEST_F(SshFixture, KeyOffersAreCountedAndTheSeventhEndsTheConnection) {
    std::vector<std::string> keys;
    for (int i = 1; i <= 7; ++i) {
        std::string file = dir / ("key" + std::to_string(i));
        std::string cmd = "ssh-keygen -q -t ed25519 -N '' -C test -f " + file;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        keys.push_back(file);
    }
    std::string error;
    auto sixth = parse_public_key(read_file(keys[5] + ".pub"), error);
    ASSERT_TRUE(sixth) << error;
    open_system(sys).store->add_key("Anna Berg", {sixth->type, sixth->base64, "", 0});
    auto offering = [&](size_t count, bool passwords = false) {
        std::vector<std::string> extra;
        if (!passwords) {
            extra = {"-o", "PasswordAuthentication=no", "-o", "KbdInteractiveAuthentication=no"};
        }
        for (size_t i = 0; i < count; ++i) extra.insert(extra.end(), {"-i", keys[i]});
        return ssh_args("Anna Berg", extra);
    };
    // Six offers, the right one last: in, and its own offer taken back.
    serve_one();
    PtySession six(offering(6), {"TERM=xterm"});
    EXPECT_TRUE(six.wait_for("in as Anna Berg by key", 15000)) << six.output();
    six.send("q");
    EXPECT_EQ(six.wait_exit(), 0);
    EXPECT_EQ(open_system(sys).failures->recent("127.0.0.1", std::time(nullptr)), 5);
    std::remove((sys + "/nodes/login-failures").c_str());

    // Seven, the right one among them but after the sixth: let go at the
    // seventh, logged.  libssh answers the refused offer itself, so a
    // client with nothing but keys stops at that answer; one that moves on
    // to a password reads the reason with the disconnect.
    std::swap(keys[5], keys[6]);
    serve_one();
    PtySession seven(offering(7, true), {"TERM=xterm"});
    EXPECT_TRUE(seven.wait_for("Too many keys offered", 15000)) << seven.output() << log();
    EXPECT_NE(seven.wait_exit(), 0);
    EXPECT_EQ(seven.output().find("assword:"), std::string::npos) << seven.output();
    EXPECT_EQ(seven.output().find("in as"), std::string::npos) << seven.output();
    EXPECT_NE(log().find("Login refused for 127.0.0.1: more than 6 keys offered"),
              std::string::npos)
        << log();
    EXPECT_EQ(open_system(sys).failures->recent("127.0.0.1", std::time(nullptr)), 6);

    // Offers use up the address's failures as wrong passwords do.
    std::remove((sys + "/nodes/login-failures").c_str());
    set("failures_per_minute", "3");
    serve_one();
    PtySession limited(offering(5), {"TERM=xterm"});
    // The reason goes with the disconnect, which a client that sees the
    // socket close first may not show; the log has it either way.
    bool told = limited.wait_for("Too many failed logins from your address", 15000);
    EXPECT_NE(limited.wait_exit(), 0);
    EXPECT_EQ(limited.output().find("in as"), std::string::npos) << limited.output();
    EXPECT_TRUE(told || log().find("Login refused for 127.0.0.1: too many failed logins") !=
                            std::string::npos)
        << limited.output() << log();
}

// Past failures_per_name_per_hour the name's password is refused like a
// wrong one, while its key still lets the owner in.
TEST_F(SshFixture, ALockedNameTakesNoPasswordButItsKey) {
    set("failures_per_name_per_hour", "1");
    std::string cmd = std::string("ssh-keygen -q -t ed25519 -N '' -C test -f ") + dir.path +
                      "/anna";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string error;
    auto key = parse_public_key(read_file(dir / "anna.pub"), error);
    ASSERT_TRUE(key) << error;
    open_system(sys).store->add_key("Anna Berg", {key->type, key->base64, "", 0});
    serve_one();
    PtySession wrong(ssh_args("Anna Berg", {"-o", "PreferredAuthentications=password"}),
                     {"TERM=xterm"});
    ASSERT_TRUE(wrong.wait_for("assword:", 15000)) << wrong.output();
    wrong.send("guess-one\r");
    ASSERT_TRUE(wrong.wait_for("assword:", 15000)) << wrong.output();
    // The right one now reads as a wrong one: the client asks again.
    wrong.send("pw-anna\r");
    EXPECT_TRUE(wrong.wait_for("assword:", 15000)) << wrong.output();
    EXPECT_EQ(wrong.output().find("in as"), std::string::npos) << wrong.output();
    wrong.send("q");
    wrong.wait_exit();
    EXPECT_NE(log().find("Password login for Anna Berg from 127.0.0.1 refused: too many failed "
                         "logins for the name"),
              std::string::npos)
        << log();
    serve_one();
    log_in_by_key(dir / "anna");
}

// A user name with a NUL or another control character is nobody's: the
// gatekeeper ends the connection at the first method, with a log line.
TEST_F(SshFixture, AControlCharacterInTheUserNameEndsTheConnection) {
    const std::string names[] = {std::string("Anna\0Berg", 9), "Anna\x01" "Berg", "Anna Berg\n",
                                 "\x1b[2J", std::string("\x7f")};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::remove((sys + "/pelorand.log").c_str());
        System node_system = open_system(sys);
        {
            SshLogin login(node_system, "127.0.0.1", 1);
            EXPECT_EQ(login.password(name, "pw-anna"), SshGatekeeper::Verdict::HangUp);
            EXPECT_FALSE(login.may_try());
            EXPECT_FALSE(login.hang_up_reason().empty());
        }
        for (int method = 0; method < 2; ++method) {
            SshLogin login(node_system, "127.0.0.1", 1);
            EXPECT_FALSE(method == 0 ? login.nothing(name) : login.key(name, nullptr, false));
            EXPECT_FALSE(login.may_try()) << "the connection went on";
        }
        std::string text = log();
        EXPECT_NE(text.find("Login refused for 127.0.0.1: a control character in the SSH user name"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("Failed login"), std::string::npos) << "a password was checked";
    }
    // A plain name is no refusal.
    System node_system = open_system(sys);
    SshLogin login(node_system, "127.0.0.1", 1);
    EXPECT_EQ(login.password("Anna Berg", "pw-anna"), SshGatekeeper::Verdict::In);
}

TEST_F(SshFixture, NewIsLetInWithNothingAskedOnlyWhenNewUsersAreAllowed) {
    serve_one();
    PtySession refused(ssh_args("new", {"-o", "BatchMode=yes"}), {"TERM=xterm"});
    EXPECT_NE(refused.wait_exit(15000), 0) << refused.output();
    EXPECT_EQ(refused.output().find("in as"), std::string::npos) << refused.output();

    set("allow_new_users", "true");
    serve_one();
    PtySession allowed(ssh_args("new", {"-o", "BatchMode=yes"}), {"TERM=xterm"});
    EXPECT_TRUE(allowed.wait_for("in as (new) by password", 15000)) << allowed.output();
    allowed.send("q");
    EXPECT_EQ(allowed.wait_exit(), 0);
}

TEST_F(SshFixture, CommandsSubsystemsAndShellsWithoutATerminalAreRefusedWithAMessage) {
    // -T makes ssh ask for no terminal, and "ls" after the destination becomes the remote command.
    // The "no pty" case below is the same call without the command, so it gets as far as asking
    // for a shell.
    std::vector<std::string> command = with_password(ssh_args("Anna Berg", {"-T"}));
    command.push_back("ls");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"a command", command, "offers an interactive session only"},
        {"sftp",
         {SSHPASS, "-e", "/usr/bin/sftp", "-F", "/dev/null", "-P", std::to_string(port), "-o",
          "UserKnownHostsFile=" + dir / "known_hosts", "-o", "StrictHostKeyChecking=yes", "-o",
          "IdentityAgent=none", "-o", "IdentitiesOnly=yes", "Anna Berg@127.0.0.1"},
         "offers an interactive session only"},
        {"no pty", with_password(ssh_args("Anna Berg", {"-T"})), "needs a terminal"},
    };
    for (Case& c : cases) {
        serve_one();
        PtySession client(c.args, password_env("pw-anna"));
        // Waiting for the exit first means the message is looked for in the finished output.
        EXPECT_NE(client.wait_exit(15000), 0) << c.what << "\n" << client.output();
        EXPECT_NE(client.output().find(c.message), std::string::npos)
            << c.what << "\n" << client.output();
        EXPECT_EQ(client.output().find("in as"), std::string::npos) << c.what;
    }
}

TEST_F(SshFixture, OldAlgorithmsAreRefused) {
    struct Case {
        std::vector<std::string> options;
        const char* complaint;
    } cases[] = {
        {{"KexAlgorithms=diffie-hellman-group14-sha1"}, "no matching key exchange method"},
        {{"KexAlgorithms=diffie-hellman-group1-sha1"}, "no matching key exchange method"},
        {{"Ciphers=aes128-cbc"}, "no matching cipher"},
        {{"Ciphers=3des-cbc"}, "no matching cipher"},
        {{"HostKeyAlgorithms=ssh-rsa"}, "no matching host key type"},
        // The MAC is chosen only for a cipher without its own.
        {{"Ciphers=aes128-ctr", "MACs=hmac-sha1"}, "no matching MAC"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> extra;
        // Each entry becomes two arguments, so "Ciphers=aes128-ctr" and "MACs=hmac-sha1" turn into
        // "-o", the first, "-o", the second.
        for (const std::string& option : c.options) extra.insert(extra.end(), {"-o", option});
        serve_one();
        PtySession client(with_password(ssh_args("Anna Berg", extra)), password_env("pw-anna"));
        // 255 is ssh's own status for a connection error, as opposed to a status passed on from a
        // remote session.
        EXPECT_EQ(client.wait_exit(15000), 255) << c.options.back() << "\n" << client.output();
        EXPECT_NE(client.output().find(c.complaint), std::string::npos)
            << c.options.back() << "\n" << client.output();
        EXPECT_EQ(client.output().find("in as"), std::string::npos) << c.options.back();
    }
    // The same client with its defaults gets in: the refusals were the
    // algorithms'.
    serve_one();
    PtySession client(with_password(ssh_args("Anna Berg")), password_env("pw-anna"));
    EXPECT_TRUE(client.wait_for("in as Anna Berg", 15000)) << client.output();
}

TEST_F(SshFixture, ForwardingIsRefused) {
    struct Case {
        std::vector<std::string> options;
        const char* complaint;
    } cases[] = {
        // A connection through the server (what -L asks for each time).
        {{"-W", "127.0.0.1:9"}, "administratively prohibited"},
        // A port on the server for the client.
        {{"-N", "-o", "ExitOnForwardFailure=yes", "-R", "0:127.0.0.1:9"},
         "remote port forwarding failed"},
    };
    // In the -R case the port 0 leaves the choice to the server, so a busy port cannot be the
    // cause of the failure. -N opens no shell, and without ExitOnForwardFailure the client would
    // stay connected after the refusal and never exit.
    for (const Case& c : cases) {
        serve_one();
        PtySession client(with_password(ssh_args("Anna Berg", c.options)), password_env("pw-anna"));
        EXPECT_NE(client.wait_exit(15000), 0) << c.options[0] << "\n" << client.output();
        EXPECT_NE(client.output().find(c.complaint), std::string::npos)
            << c.options[0] << "\n" << client.output();
    }
}

namespace {

// Anna Berg with one-time codes; the code of now's step (`offset` away).
struct CodeFixture : SshFixture {
    std::string secret = new_totp_secret();
    void SetUp() override {
        SshFixture::SetUp();
        keep_enrolment(*open_system(sys).store, sys, "Anna Berg", secret, 0);
    }
    std::string code(int offset = 0) {
        return totp_code(secret, totp_step(std::time(nullptr)) + offset);
    }
    void add_key() {
        std::string cmd = std::string("ssh-keygen -q -t ed25519 -N '' -C test -f ") + dir.path +
                          "/anna";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::string error;
        auto key = parse_public_key(read_file(dir / "anna.pub"), error);
        ASSERT_TRUE(key) << error;
        open_system(sys).store->add_key("Anna Berg", {key->type, key->base64, key->comment, 0});
    }
};

}  // namespace

// The password (or the key) is a partial success; keyboard-interactive asks
// for the code, which OpenSSH shows as typed.
TEST_F(CodeFixture, ThePasswordOrTheKeyThenTheCodeByKeyboardInteractive) {
    add_key();
    struct Case {
        const char* how;
        std::vector<std::string> options;
        bool password;
        const char* shown;
    };
    for (const Case& c :
         {Case{"password", {"-o", "PubkeyAuthentication=no", "-o",
                            "PreferredAuthentications=password,keyboard-interactive"},
               true, "in as Anna Berg by password"},
          Case{"keyboard-interactive", {"-o", "PubkeyAuthentication=no", "-o",
                                        "PreferredAuthentications=keyboard-interactive"},
               true, "in as Anna Berg by password"},
          Case{"key", {"-i", dir / "anna", "-o", "PasswordAuthentication=no"}, false,
               "in as Anna Berg by key"}}) {
        SCOPED_TRACE(c.how);
        serve_one();
        PtySession client(ssh_args("Anna Berg", c.options), {"TERM=xterm"});
        if (c.password) {
            ASSERT_TRUE(client.wait_for("assword:", 15000)) << client.output();
            client.send("pw-anna\r");
        }
        ASSERT_TRUE(client.wait_for("Code:", 15000)) << client.output();
        // Each login takes a code of its own step.
        int offset = c.password ? (std::string(c.how) == "password" ? -1 : 0) : 1;
        std::string typed = code(offset);
        client.send(typed + "\r");
        EXPECT_TRUE(client.wait_for(c.shown, 15000)) << client.output();
        client.send("q");
        EXPECT_EQ(client.wait_exit(), 0);
    }
    EXPECT_EQ(log().find("Wrong code"), std::string::npos) << log();
    EXPECT_EQ(log().find(secret), std::string::npos);
}

TEST_F(CodeFixture, WrongAndReusedCodesAreFailedLoginsAndThreeHangUp) {
    std::string used = code();
    serve_one();
    PtySession first(ssh_args("Anna Berg", {"-o", "PubkeyAuthentication=no"}), {"TERM=xterm"});
    ASSERT_TRUE(first.wait_for("assword:", 15000)) << first.output();
    first.send("pw-anna\r");
    ASSERT_TRUE(first.wait_for("Code:", 15000)) << first.output();
    first.send(used + "\r");
    ASSERT_TRUE(first.wait_for("in as Anna Berg by password", 15000)) << first.output();
    first.send("q");
    EXPECT_EQ(first.wait_exit(), 0);

    serve_one();
    // The password by its own method: OpenSSH's three keyboard-interactive
    // rounds are the code's.
    PtySession client(ssh_args("Anna Berg", {"-o", "PubkeyAuthentication=no", "-o",
                                             "PreferredAuthentications=password,"
                                             "keyboard-interactive"}),
                      {"TERM=xterm"});
    ASSERT_TRUE(client.wait_for("assword:", 15000)) << client.output();
    client.send("pw-anna\r");
    for (const std::string& wrong : {used, std::string("000000"), std::string("12")}) {
        ASSERT_TRUE(client.wait_for("Code:", 15000)) << client.output();
        client.send(wrong + "\r");
    }
    EXPECT_TRUE(client.wait_for("Three wrong tries. Goodbye!", 15000)) << client.output();
    EXPECT_NE(client.wait_exit(), 0);
    std::string text = log();
    for (const char* line : {"A code taken before for Anna Berg from 127.0.0.1 (try 1 of 3)",
                             "Wrong code for Anna Berg from 127.0.0.1 (try 2 of 3)",
                             "Wrong code for Anna Berg from 127.0.0.1 (try 3 of 3)"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

TEST_F(CodeFixture, AKeyIsEnoughWhereCodesAreNotAskedWithKeys) {
    add_key();
    set("totp_with_keys", "false");
    system.reset();
    serve_one();
    EXPECT_EQ(log_in_by_key(dir / "anna").find("Code:"), std::string::npos);
}

// A key the caller pasted at the menu's K is one OpenSSH's client logs in
// with.
TEST_F(SshFixture, AKeyAddedFromTheMenuLogsIn) {
    std::string cmd = std::string("ssh-keygen -q -t ed25519 -N '' -C menu -f ") + dir.path + "/own";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string line = read_file(dir / "own.pub");
    {
        System s = open_system(sys);
        Terminal terminal(Charset::Utf8, false);
        ScriptedLine caller({see("Name: "), type("Anna Berg\r"), see("Password: "),
                             type("pw-anna\r"), see("Your choice: "), type("K"),
                             see("Enter back: "), type("A"), see("Your password first: "),
                             type("pw-anna\r"), see("Paste"), type(line + "\r"),
                             see("Key added: ED25519"), see("Your choice: "), type("G"),
                             see("Goodbye!")});
        CallOptions options;
        options.line_name = "telnet";
        options.peer = "127.0.0.1";
        options.ansi = false;
        run_call(s, caller, terminal, options);
        ASSERT_TRUE(caller.done()) << caller.report();
    }
    serve_one();
    log_in_by_key(dir / "own");
}
