// The console's view of its terminal: size and character set.  Raw mode,
// the alternate screen and their restoring run in tmux (cmd_local_test).
#include "lines/console/console.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

TEST(Console, SizeOfAPtyAndOfNoTerminal) {
    struct Case {
        unsigned short cols, rows;  // the pty's
        int kept_cols, kept_rows;   // as the console keeps them
    } cases[] = {{100, 30, 100, 30}, {1000, 1000, 255, 255}, {0, 0, 0, 0}, {300, 24, 255, 24}};
    for (const Case& c : cases) {
        int master = -1;
        int slave = -1;
        winsize ws{};
        ws.ws_col = c.cols;
        ws.ws_row = c.rows;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        auto size = terminal_size(slave);
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->cols, c.kept_cols) << c.cols << " x " << c.rows;
        EXPECT_EQ(size->rows, c.kept_rows) << c.cols << " x " << c.rows;
        close(master);
        close(slave);
    }

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_FALSE(terminal_size(p[0]).has_value());
    close(p[0]);
    close(p[1]);
}

TEST(Console, CharsetFollowsTheLocalesCodeset) {
    struct Case {
        const char* locale;
        Charset expected;
    };
    const Case cases[] = {{"C.UTF-8", Charset::Utf8}, {"C", Charset::Cp437}, {"POSIX", Charset::Cp437}};
    const char* before = std::getenv("LC_ALL");
    std::string saved = before != nullptr ? before : "";
    for (const Case& c : cases) {
        setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(charset_from_locale(), c.expected) << c.locale;
    }
    if (before != nullptr) {
        setenv("LC_ALL", saved.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
    std::setlocale(LC_CTYPE, "C");
}

TEST(Console, RefusesWhatIsNoTerminal) {
    // The tests run without a terminal on standard input and output.
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) GTEST_SKIP() << "run on a terminal";
    EXPECT_THROW(Console{}, std::runtime_error);
}

}  // namespace
