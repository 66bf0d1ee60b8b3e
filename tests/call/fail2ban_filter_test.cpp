// The fail2ban filter of contrib/ against the log lines the login really
// writes: every failed password found with its address, nothing else, and
// no registered name able to put another address where the filter looks.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "call/login.h"
#include "system/system_log.h"
#include "tests/call/call_fixture.h"

namespace {

// The addresses fail2ban-regex finds in the log with the filter, in order.
std::vector<std::string> addresses_found(const std::string& log_path) {
    std::string command = "fail2ban-regex --out ip '" + log_path + "' '" +
                          PELORAND_SOURCE_DIR + "/contrib/fail2ban/pelorand.conf' 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return {"cannot run fail2ban-regex"};
    std::string text;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, out)) text.append(buf, n);
    int status = ::pclose(out);
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) found.push_back(line);
    if (status != 0) found.push_back("status " + std::to_string(status));
    return found;
}

}  // namespace

TEST(Fail2banFilter, FindsEveryFailedPasswordByItsAddress) {
    TestSystem s;
    UserRecord sly;
    // A name made to look like the end of another line.
    sly.name().assign("Sly from 198.51.100.1 for \"x\"");
    s.system->store->add(sly, "Sly-pass9", 0);

    PasswordTries telnet(*s.system, "192.0.2.7", 1);
    EXPECT_FALSE(telnet.check("Anna Berg", "wrong"));
    EXPECT_FALSE(telnet.check("Tulpe7 typed as a name", "x"));
    EXPECT_TRUE(telnet.check("Anna Berg", "Tulpe7"));  // no line of a failure
    PasswordTries ssh(*s.system, "2001:db8::5", SystemLog::NO_NODE);
    EXPECT_FALSE(ssh.check("anna berg", "Wrong-again"));
    PasswordTries sly_try(*s.system, "192.0.2.9", 2);
    EXPECT_FALSE(sly_try.check("Sly from 198.51.100.1 for \"x\"", "nope"));

    std::string log = read_file(s.sys + "/pelorand.log");
    EXPECT_NE(log.find("node 1  Failed login from 192.0.2.7 for \"Anna Berg\" (try 1 of 3)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("node 1  Failed login from 192.0.2.7 for an unknown name (try 2 of 3)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("node -  Failed login from 2001:db8::5 for \"Anna Berg\" (try 1 of 3)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Tulpe7"), std::string::npos) << log;

    std::vector<std::string> want = {"192.0.2.7", "192.0.2.7", "2001:db8::5", "192.0.2.9"};
    EXPECT_EQ(addresses_found(s.sys + "/pelorand.log"), want) << log;
}
