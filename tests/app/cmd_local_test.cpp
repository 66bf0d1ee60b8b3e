// `pelorand local --record FILE` on a real terminal: tmux with a server of
// the test's own, 80 x 25 unless a test needs another size, keys typed
// into it and the pane read back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "system/record_file.h"
#include "host/records.h"

namespace {

// What a shell command writes to its standard output (its status is not asked).
std::string shell_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

// One tmux server for one test, gone with it.
class Tmux {
public:
    Tmux(const std::string& dir, int columns, int rows, const std::string& shell_command) {
        static int count = 0;
        socket_ = "pelorand-test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        tmux("-f /dev/null new-session -d -s t -x " + std::to_string(columns) + " -y " +
             std::to_string(rows) + " " + quote("cd " + quote(dir) + " && " + shell_command));
    }
    ~Tmux() { tmux("kill-server 2>/dev/null"); }

    std::string tmux(const std::string& args) const {
        return shell_output("tmux -L " + socket_ + " " + args);
    }
    std::string pane() const { return tmux("capture-pane -p -t t"); }
    std::string format(const std::string& f) const {
        std::string s = tmux("display -p -t t " + quote(f));
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    void keys(const std::string& tmux_keys) const { tmux("send-keys -t t " + tmux_keys); }
    // The pane's row (1-based) as text.
    std::string row(int r) const {
        std::istringstream in(pane());
        std::string line;
        for (int i = 1; std::getline(in, line); ++i) {
            if (i == r) return line;
        }
        return {};
    }
    bool wait_for(const std::function<bool()>& done, int seconds = 15) const {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }
    bool wait_for_text(const std::string& text, int seconds = 15) const {
        return wait_for([&] { return pane().find(text) != std::string::npos; }, seconds);
    }

private:
    std::string socket_;
};

class LocalCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (shell_output("command -v tmux").empty()) GTEST_FAIL() << "tmux is needed";
        char pattern[] = "/tmp/pelorand-local-test-XXXXXX";
        dir = mkdtemp(pattern);
        record_path = dir + "/anna.rec";
        UserRecord user;
        user.set_record_number(7);
        user.name().assign("Anna Andersen");
        user.handle().assign("Annie");
        user.password().assign("secret");
        user.set_level(50);
        user.city().assign("Bergen");
        user.country().assign("Norway");
        user.set_user_flags(0x000A);
        user.bytes[0x3F0] = 0x5A;  // a byte of the host's own, to be kept
        std::string error;
        ASSERT_TRUE(save_record_file(record_path, user, error)) << error;
        // No system directory: the run must use its own temporary one.
        system_dir = dir + "/no-system";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The shell line that runs the command in the pane and records what the
    // terminal was like before and after.
    std::string wrapped(const std::string& args) const {
        return "ulimit -c 0; mkdir -p tmp; echo BEFORE-THE-RUN; stty -g > before; "
               "env LC_ALL=C.UTF-8 TMPDIR=" + quote(dir + "/tmp") + " PELORAND_HOME=" +
               quote(system_dir) + " " + quote(PELORAND_BINARY) + " local " + args +
               " 2> stderr; code=$?; stty -g > after; echo $code > rc.new; mv rc.new rc; sleep 60";
    }
    bool wait_for_exit(const Tmux& t, int seconds = 15) const {
        return t.wait_for([&] { return std::filesystem::exists(dir + "/rc"); }, seconds);
    }
    int exit_code() const { return std::atoi(read_file(dir + "/rc").c_str()); }
    void expect_terminal_restored(const Tmux& t) const {
        EXPECT_EQ(read_file(dir + "/before"), read_file(dir + "/after")) << "terminal modes";
        EXPECT_EQ(t.format("#{alternate_on}"), "0");
        EXPECT_EQ(t.format("#{cursor_flag}"), "1");
        EXPECT_NE(t.pane().find("BEFORE-THE-RUN"), std::string::npos) << t.pane();
        // The run's temporary directory went with it, whichever way it ended.
        std::error_code ec;
        EXPECT_TRUE(std::filesystem::is_empty(dir + "/tmp", ec)) << "left in " << dir << "/tmp";
    }
    UserRecord record() const {
        UserRecord user;
        std::string error;
        EXPECT_TRUE(load_record_file(record_path, user, error)) << error;
        return user;
    }

    std::string dir;
    std::string record_path;
    std::string system_dir;
};

TEST_F(LocalCommandTest, EditsTheRecordAndGivesTheTerminalBack) {
    Tmux t(dir, 80, 25, wrapped("--record " + quote(record_path)));
    ASSERT_TRUE(t.wait_for_text("Avatar/plus")) << t.pane();
    ASSERT_TRUE(t.wait_for([&] { return t.row(6).find("Bergen") != std::string::npos; }))
        << t.pane();

    // City: Down from Alias, Enter, rub out the old text, type the new one.
    t.keys("Down");
    t.keys("Enter");
    for (int i = 0; i < 8; ++i) t.keys("BSpace");
    t.keys("-l Troms\xc3\xb6");  // UTF-8 from the terminal, code page 437 in the record
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for([&] { return record().city().view() == "Troms\x94"; }))
        << t.pane();
    EXPECT_NE(t.row(6).find("Troms\xc3\xb6"), std::string::npos) << t.pane();

    // The form's background, as a login draws it: with no system
    // directory the built-in art, whose credit stands in the last row.
    EXPECT_NE(t.row(25).find("art: the Pelorand Team"), std::string::npos) << t.pane();

    // Pause Mode: Right to Ansi Mode, Down, Enter flips it to Yes.
    EXPECT_NE(t.row(7).find("Pause Mode       No "), std::string::npos) << t.pane();
    t.keys("Right");
    t.keys("Down");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for([&] { return t.row(7).find("Pause Mode       Yes") != std::string::npos; }))
        << t.pane();
    EXPECT_TRUE(t.wait_for([&] { return (record().user_flags() & UF_MORE_PROMPT) != 0; }));

    // The info page opens and closes and leaves the form as it was.
    t.keys("I");
    ASSERT_TRUE(t.wait_for_text("Press ENTER to continue")) << t.pane();
    EXPECT_NE(t.pane().find("using"), std::string::npos);
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for([&] {
        return t.pane().find("Press ENTER") == std::string::npos &&
               t.row(6).find("Troms\xc3\xb6") != std::string::npos;
    })) << t.pane();

    t.keys("Escape");
    ASSERT_TRUE(wait_for_exit(t)) << t.pane();
    EXPECT_EQ(exit_code(), 0) << read_file(dir + "/stderr");
    expect_terminal_restored(t);

    UserRecord user = record();
    EXPECT_EQ(user.city().view(), "Troms\x94");
    EXPECT_EQ(user.user_flags(), 0x000Au | UF_MORE_PROMPT);
    EXPECT_EQ(user.password().view(), "secret");
    EXPECT_EQ(user.handle().view(), "Annie");
    EXPECT_EQ(user.bytes[0x3F0], 0x5A);
    struct stat st {};
    ASSERT_EQ(stat(record_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(system_dir)) << "no system directory is made";
}

// A tmpfs of the test's own, unmounted with the test; not there when this
// machine does not let the test mount one.
class SmallTmpfs {
public:
    SmallTmpfs(const std::string& at, const std::string& size) : at_(at) {
        std::filesystem::create_directory(at);
        std::string out = shell_output("mount -t tmpfs -o size=" + size + " tmpfs " + quote(at) +
                                      " 2>&1 && echo MOUNTED");
        mounted_ = out.find("MOUNTED") != std::string::npos;
        if (!mounted_) error_ = out;
    }
    ~SmallTmpfs() {
        if (mounted_) shell_output("umount " + quote(at_) + " 2>&1");
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::string at_;
    bool mounted_ = false;
    std::string error_;
};

// A record file that can no longer be written ends the run once the save
// has been refused for the system's retry time (two seconds here): the
// message and the reason on standard error, exit status 1, the terminal
// given back, the record as it was and nothing half-written beside it.
// Both ways fail for root as well: the record's path turned into a
// directory (nothing can be renamed over it), and a full disk.
TEST_F(LocalCommandTest, ARecordFileThatCannotBeWrittenEndsTheRunAndStaysAsItWas) {
    std::string made = shell_output("echo secret1 | PELORAND_HOME=" + quote(system_dir) + " " +
                                   quote(PELORAND_BINARY) +
                                   " init --sysop 'Sam Sysop' --password-stdin 2>&1");
    ASSERT_TRUE(std::filesystem::exists(system_dir + "/pelorand.toml")) << made;
    shell_output("sed -i 's/^save_retry_seconds = 30/save_retry_seconds = 2/' " +
                quote(system_dir + "/pelorand.toml"));
    ASSERT_NE(read_file(system_dir + "/pelorand.toml").find("\nsave_retry_seconds = 2"),
              std::string::npos);
    struct Case {
        const char* name;
        const char* says;
    };
    const Case cases[] = {
        {"path now a directory", "Is a directory"},
        {"disk full", "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool full_disk = std::string(c.name) == "disk full";
        std::unique_ptr<SmallTmpfs> disk;
        std::string path = record_path;  // what the editor is given
        std::string kept = record_path;  // where the original is afterwards
        if (full_disk) {
            disk = std::make_unique<SmallTmpfs>(dir + "/small", "64k");
            if (!disk->mounted()) {
                std::cout << "[ SKIPPED  ] " << c.name << ": cannot mount a tmpfs here: "
                          << disk->error() << "\n";
                continue;
            }
            path = kept = dir + "/small/anna.rec";
            std::filesystem::copy_file(record_path, path);
        } else {
            kept = record_path + ".kept";
        }
        const std::string before = read_file(path);
        ASSERT_EQ(before.size(), UserRecord::SIZE);
        std::filesystem::remove(dir + "/rc");
        {
            Tmux t(dir, 80, 25, wrapped("--record " + quote(path)));
            ASSERT_TRUE(t.wait_for([&] { return t.row(6).find("Bergen") != std::string::npos; }))
                << t.pane();
            if (full_disk) {
                shell_output("dd if=/dev/zero of=" + quote(dir + "/small/filler") +
                            " bs=4096 2>/dev/null");
            } else {
                std::filesystem::rename(record_path, kept);
                std::filesystem::create_directory(record_path);
            }
            t.keys("Down");
            t.keys("Enter");
            for (int i = 0; i < 8; ++i) t.keys("BSpace");
            t.keys("-l Oslo");
            t.keys("Enter");
            ASSERT_TRUE(wait_for_exit(t)) << t.pane();
            EXPECT_EQ(exit_code(), 1);
            EXPECT_NE(read_file(system_dir + "/pelorand.log").find("; the call ends"),
                      std::string::npos);
            std::string err = read_file(dir + "/stderr");
            EXPECT_NE(err.find("pelorand local: Your changes could not be saved. The call ends "
                               "now.\n"),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find("cannot write " + path + ": " + c.says), std::string::npos) << err;
            expect_terminal_restored(t);
        }
        EXPECT_EQ(read_file(kept), before);
        std::filesystem::path parent = std::filesystem::path(path).parent_path();
        for (const auto& entry : std::filesystem::directory_iterator(parent)) {
            std::string name = entry.path().filename();
            bool copy = name.rfind("anna.rec.", 0) == 0 && entry.path() != kept;
            EXPECT_FALSE(copy) << "left behind: " << name;
        }
        if (!full_disk) {
            std::filesystem::remove(record_path);
            std::filesystem::rename(kept, record_path);
        }
    }
}

TEST_F(LocalCommandTest, UsesTheSystemDirectoryWhereOneExists) {
    std::string made = shell_output("echo secret1 | PELORAND_HOME=" + quote(system_dir) + " " +
                                   quote(PELORAND_BINARY) +
                                   " init --sysop 'Sam Sysop' --password-stdin 2>&1");
    ASSERT_TRUE(std::filesystem::exists(system_dir + "/pelorand.toml")) << made;
    // The system's own background, not the built-in one.
    std::ofstream(system_dir + "/text/PELORAND.ANS", std::ios::binary)
        << "\x1b[0;44m\x1b[2J\x1b[25;3HOur own harbour art";
    Tmux t(dir, 80, 25, wrapped("--record " + quote(record_path)));
    ASSERT_TRUE(t.wait_for([&] { return t.format("#{alternate_on}") == "1"; })) << t.pane();
    ASSERT_TRUE(t.wait_for_text("Avatar/plus", 5) || std::filesystem::exists(dir + "/rc"));
    EXPECT_TRUE(t.wait_for_text("Our own harbour art", 5)) << t.pane();
    EXPECT_EQ(t.pane().find("art: the Pelorand Team"), std::string::npos) << t.pane();
    t.keys("Escape");
    ASSERT_TRUE(wait_for_exit(t)) << t.pane();
    EXPECT_EQ(exit_code(), 0) << read_file(dir + "/stderr");
    std::string log = read_file(system_dir + "/pelorand.log");
    EXPECT_NE(log.find("node 1  Starting Pelorand V1.01"), std::string::npos) << log;
    EXPECT_EQ(read_file(system_dir + "/USERDOES.1").rfind("Using Pelorand V1.01", 0), 0u);
}

TEST_F(LocalCommandTest, SigtermGivesTheTerminalBack) {
    Tmux t(dir, 80, 25, wrapped("--record " + quote(record_path)));
    // Anything drawn means the terminal is in raw mode on the other screen.
    ASSERT_TRUE(t.wait_for([&] { return t.format("#{alternate_on}") == "1"; })) << t.pane();
    std::string pid = shell_output("pgrep -x -P " + t.format("#{pane_pid}") + " pelorand");
    ASSERT_FALSE(pid.empty());
    shell_output("kill -TERM " + pid);
    ASSERT_TRUE(wait_for_exit(t)) << t.pane();
    EXPECT_EQ(exit_code(), 128 + SIGTERM);
    expect_terminal_restored(t);
    EXPECT_EQ(record().city().view(), "Bergen");
}

TEST_F(LocalCommandTest, ACrashGivesTheTerminalBack) {
    // A fault in the plug-in's code, as the kernel would signal it.
    Tmux t(dir, 80, 25, wrapped("--record " + quote(record_path)));
    ASSERT_TRUE(t.wait_for([&] { return t.format("#{alternate_on}") == "1"; })) << t.pane();
    std::string pid = shell_output("pgrep -x -P " + t.format("#{pane_pid}") + " pelorand");
    ASSERT_FALSE(pid.empty());
    shell_output("kill -SEGV " + pid);
    ASSERT_TRUE(wait_for_exit(t)) << t.pane();
    EXPECT_EQ(exit_code(), 128 + SIGSEGV) << "the crash still ends the process as a crash";
    expect_terminal_restored(t);
    EXPECT_EQ(record().city().view(), "Bergen");
}

TEST_F(LocalCommandTest, ASmallTerminalIsToldAndGoesOnAfterEnter) {
    Tmux t(dir, 70, 20, wrapped("--record " + quote(record_path)));
    ASSERT_TRUE(t.wait_for_text("This screen needs a window of at least 80 x 25; yours is 70 x 20."))
        << t.pane();
    EXPECT_EQ(t.pane().find("Avatar/plus"), std::string::npos) << "the form waits";
    t.keys("Enter");
    // The form clipped to the window: its top left, nothing scrolled.
    ASSERT_TRUE(t.wait_for([&] { return t.row(6).find("City           Bergen") != std::string::npos; }))
        << t.pane();
    EXPECT_NE(t.row(1).find("Pelorand V1.01  -  Profile Editor"), std::string::npos) << t.pane();
    EXPECT_EQ(t.pane().find("This screen needs"), std::string::npos) << t.pane();
    t.keys("Escape");
    ASSERT_TRUE(wait_for_exit(t)) << t.pane();
    EXPECT_EQ(exit_code(), 0) << read_file(dir + "/stderr");
    expect_terminal_restored(t);
}

TEST_F(LocalCommandTest, ASmallTerminalMadeLargerGoesOnAtOnce) {
    Tmux t(dir, 70, 20, wrapped("--record " + quote(record_path)));
    ASSERT_TRUE(t.wait_for_text("yours is 70 x 20.")) << t.pane();
    t.tmux("resize-window -t t -x 75 -y 24");
    ASSERT_TRUE(t.wait_for_text("yours is 75 x 24.")) << t.pane();
    t.tmux("resize-window -t t -x 90 -y 30");
    ASSERT_TRUE(t.wait_for_text("Avatar/plus")) << t.pane();
    // The form at the top left of the larger window, the rest blank.
    EXPECT_NE(t.row(25).find("art: the Pelorand Team"), std::string::npos) << t.pane();
    for (int r = 26; r <= 30; ++r) EXPECT_EQ(t.row(r), "") << "row " << r << "\n" << t.pane();
    t.keys("Escape");
    ASSERT_TRUE(wait_for_exit(t)) << t.pane();
    EXPECT_EQ(exit_code(), 0) << read_file(dir + "/stderr");
}

TEST_F(LocalCommandTest, RefusesARecordFileOfAnotherSize) {
    struct Case {
        const char* name;
        long size;  // -1: no file
        const char* says;
    };
    const Case cases[] = {
        {"missing", -1, "no such file"},
        {"too short", 1000, "1000 bytes"},
        {"too long", 2048, "2048 bytes"},
    };
    for (const Case& c : cases) {
        std::string path = dir + "/odd.rec";
        std::filesystem::remove(path);
        if (c.size >= 0) std::ofstream(path, std::ios::binary) << std::string(size_t(c.size), 'x');
        std::string err = shell_output(std::string(PELORAND_BINARY) + " local --record " +
                                      quote(path) + " 2>&1 </dev/null; echo rc=$?");
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find("rc=1"), std::string::npos) << c.name << ": " << err;
    }
}

}  // namespace
