#include "app/version.h"

#include <gtest/gtest.h>

#include "system/password_hash.h"
#include "system/sqlite_user_store.h"

#include "tests/support/run_pelorand.h"

// Both spellings, with and without a command after them, print the same
// lines: the program first, then each library; the shared libraries with
// the version loaded at run time.
TEST(Version, ProgramAndLibraries) {
    std::string expected = std::string("pelorand ") + PELORAND_TEST_VERSION + "\n";
    std::string libraries = "SQLite " + SqliteUserStore::library_version() + "\nlibsodium " +
                            hash_library_version() + "\n";
    for (std::vector<std::string> args : {std::vector<std::string>{"--version"},
                                          {"-V"}, {"-V", "serve"}}) {
        CommandResult r = run_pelorand(args);
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind(expected, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(libraries), std::string::npos) << r.out;
        for (const char* name : {"\nSQLite 3.", "\nlibpq 1", "\nlibsodium 1.", "\nlibtelnet 0.", "\ntoml++ 3.",
                                 "\nCLI11 2.", "\nlibansilove 1."}) {
            EXPECT_NE(r.out.find(name), std::string::npos) << name << " in\n" << r.out;
        }
        EXPECT_EQ(r.out, version_text() + "\n");
        EXPECT_EQ(r.err, "");
    }
}
