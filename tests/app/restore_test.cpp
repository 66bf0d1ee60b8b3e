// `backup` and `restore` in both forms, run as the program: a backup put
// back is the store as it was, with its keys; a file that is no store of
// ours, or one of a newer schema, changes nothing; an older one is
// upgraded; and nothing is restored under a server or a caller.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "system/node_registry.h"
#include "system/sqlite_user_store.h"
#include "tests/support/damaged_store.h"
#include "tests/support/older_store.h"
#include "tests/support/system_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs `statements` on the file directly, past the program. ASSERT_EQ returns from this helper
// only: a failed open is recorded as a failure, but the calling test goes on.
void sql(const std::string& path, const std::string& statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    // `error` is still null after a successful sqlite3_exec, and sqlite3_free takes null as
    // nothing to do.
    sqlite3_free(error);
    sqlite3_close(db);
}

// A board with two users, the sysop from init and Anna, who has a password, a city and one public
// key. The two listings taken at the end of SetUp are what a restored board is compared with.
struct Restore : ::testing::Test, SystemDir {
    std::string users_then;  // `user list --json` when the backup was made
    // `user key list Anna` at the same moment. change_the_board removes her key, so only a restore
    // that brings keys back can give this text again.
    std::string keys_then;

    void SetUp() override {
        ASSERT_EQ(init().status, 0);
        ASSERT_EQ(pel({"user", "add", "Anna", "--password-stdin", "--set", "city=Bonn"},
                      "pw-anna\n").status, 0);
        // The empty passphrase after -N keeps ssh-keygen from asking for one. It writes the key
        // pair as `anna` and `anna.pub`, and only the latter is given to the board.
        std::string key = "ssh-keygen -q -t ed25519 -N '' -C anna -f " + dir / "anna";
        ASSERT_EQ(std::system(key.c_str()), 0);
        ASSERT_EQ(pel({"user", "key", "add", "Anna", dir / "anna.pub"}).status, 0);
        // Taken last, when user, city and key are all in place: the tests make their first backup
        // from just this state.
        users_then = pel({"user", "list", "--json"}).out;
        keys_then = pel({"user", "key", "list", "Anna"}).out;
    }

    // What happened after the backup, for the restore to undo.
    void change_the_board() {
        // Three changes of different kinds: a user too many, a field with another value and a key
        // gone. The user count goes from 2 to 3. Running this a second time works only after a
        // restore, which has taken Bert out again and put key 1 back.
        ASSERT_EQ(pel({"user", "add", "Bert", "--password-stdin"}, "pw-bert\n").status, 0);
        ASSERT_EQ(pel({"user", "set", "anna", "city=Kiel"}).status, 0);
        ASSERT_EQ(pel({"user", "key", "remove", "Anna", "1"}).status, 0);
    }

    // Compares both listings as whole texts, so a difference in any listed field fails. `after`
    // names the step in the message.
    void expect_as_backed_up(const std::string& after) {
        EXPECT_EQ(pel({"user", "list", "--json"}).out, users_then) << after;
        EXPECT_EQ(pel({"user", "key", "list", "Anna"}).out, keys_then) << after;
    }
};

TEST_F(Restore, EachBackupFormComesBackWithTheStoreBeforeItKeptBeside) {
    struct Form {
        const char* name;
        std::vector<std::string> backup;
        std::vector<std::string> restore;
    };
    const Form forms[] = {
        {"a file", {"backup", dir / "b.db"}, {"restore", dir / "b.db"}},
        {"a directory with the configuration",
         {"backup", "--with-config", dir / "b-dir"},
         {"restore", "--with-config", dir / "b-dir"}},
    };
    // Counts the restores done so far, which decides the name of the next store kept: the first is
    // users.db.before-restore, the second users.db.before-restore.1. An earlier one is not
    // overwritten.
    int restores = 0;
    for (const Form& form : forms) {
        CommandResult made = pel(form.backup);
        ASSERT_EQ(made.status, 0) << form.name << ": " << made.err;
        // Changed anew in each round, so that the second form also has something to undo and its
        // kept store differs from its backup.
        change_the_board();
        CommandResult back = pel(form.restore);
        ASSERT_EQ(back.status, 0) << form.name << ": " << back.err;
        // The sysop and Anna; Bert came after the backup and is not counted.
        EXPECT_NE(back.out.find("Restored 2 users"), std::string::npos) << back.out;
        expect_as_backed_up(form.name);
        std::string kept = sys + "/users.db.before-restore" +
                           (restores > 0 ? "." + std::to_string(restores) : "");
        // Three users, Bert among them, show that the kept file is the store from just before the
        // restore and not a copy of the backup, which has two. The -1 makes a store that gives no
        // count fail the comparison.
        EXPECT_EQ(sqlite_store_user_count(kept).value_or(-1), 3) << form.name << ": " << kept;
        EXPECT_FALSE(fs::exists(sys + "/users.db.restoring"));
        EXPECT_NE(read_file(sys + "/pelorand.log").find("User store restored from"),
                  std::string::npos);
        ++restores;
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir / "b-dir").c_str(), &st), 0);
    // The mask leaves only the permission bits. The directory holds the private host key, so group
    // and others must have no access.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char* carried : {"users.db", "pelorand.toml", "ssh_host_ed25519_key"}) {
        EXPECT_TRUE(fs::exists(dir / "b-dir/" + carried)) << carried;
    }
    EXPECT_FALSE(fs::is_empty(dir / "b-dir/text")) << "the display files";
}

TEST_F(Restore, WithConfigBringsALostBoardBackWholeAndKeepsAChangedConfiguration) {
    ASSERT_EQ(pel({"backup", "--with-config", dir / "b"}).status, 0);
    // Read while the directory still exists; after the restore the files must have these same
    // bytes.
    std::string key = read_file(sys + "/ssh_host_ed25519_key");
    std::string config = read_file(sys + "/pelorand.toml");

    // The whole directory lost: restored into a new one.
    fs::remove_all(sys);
    CommandResult back = pel({"restore", "--with-config", dir / "b"});
    ASSERT_EQ(back.status, 0) << back.err;
    expect_as_backed_up("into a new directory");
    EXPECT_EQ(read_file(sys + "/ssh_host_ed25519_key"), key);
    EXPECT_EQ(read_file(sys + "/pelorand.toml"), config);
    // Takes whichever file the iterator gives first in the backup's text directory and looks for
    // its name on the board.
    EXPECT_TRUE(fs::exists(sys + "/text/" + fs::directory_iterator(dir / "b/text")->path().filename().string()));

    // A configuration changed since: kept unless --force, then beside.
    set("name", "\"Changed\"");
    std::string changed = read_file(sys + "/pelorand.toml");
    CommandResult refused = pel({"restore", "--with-config", dir / "b"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_EQ(read_file(sys + "/pelorand.toml"), changed);
    // The first restore found no store to keep, as the directory was gone. A file of this name
    // could therefore come only from the refused one.
    EXPECT_FALSE(fs::exists(sys + "/users.db.before-restore")) << "nothing restored";
    CommandResult forced = pel({"restore", "--with-config", dir / "b", "--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(read_file(sys + "/pelorand.toml"), config);
    EXPECT_EQ(read_file(sys + "/pelorand.toml.before-restore"), changed);
}

TEST_F(Restore, AFileThatIsNoStoreOfOursChangesNothingAndAnOlderOneIsUpgraded) {
    ASSERT_EQ(pel({"backup", dir / "good.db"}).status, 0);
    change_the_board();
    // Includes Bert and Anna's new city, so it differs from the backup: a restore that went
    // through despite its error would show.
    std::string users_now = pel({"user", "list", "--json"}).out;

    fs::copy_file(dir / "good.db", dir / "damaged.db");
    ASSERT_TRUE(damage_pages(dir / "damaged.db"));
    write_file(dir / "text.db", "no database at all, but long enough to be read as one if it "
                                "were one; it is not, and says so.\n");
    fs::copy_file(dir / "good.db", dir / "newer.db");
    // Only the version number changes; the rest stays a sound store, so the refusal can rest on
    // nothing but the schema.
    sql(dir / "newer.db", "PRAGMA user_version = 999");
    struct Bad {
        const char* name;
        std::string file;
        const char* said;
    };
    // `said` is the part of the message that tells the cases apart. That the message also gives
    // the full path is checked for each of them below.
    const Bad bad[] = {
        {"damaged", dir / "damaged.db", "malformed"},
        {"not SQLite", dir / "text.db", "not a database"},
        {"a newer schema", dir / "newer.db", "newer Pelorand (schema 999)"},
        {"missing", dir / "missing.db", "missing.db"},
    };
    for (const Bad& b : bad) {
        CommandResult r = pel({"restore", b.file});
        EXPECT_EQ(r.status, 1) << b.name;
        EXPECT_NE(r.err.find(b.said), std::string::npos) << b.name << ": " << r.err;
        EXPECT_NE(r.err.find(b.file), std::string::npos) << b.name << ": named " << r.err;
        EXPECT_EQ(pel({"user", "list", "--json"}).out, users_now) << b.name;
        EXPECT_FALSE(fs::exists(sys + "/users.db.before-restore")) << b.name;
        EXPECT_FALSE(fs::exists(sys + "/users.db.restoring")) << b.name;
    }
    EXPECT_EQ(sqlite_schema_version(dir / "newer.db"), 999) << "the backup itself never written";

    // Schema 1 had no public keys: a backup of it comes back upgraded.
    fs::copy_file(dir / "good.db", dir / "old.db");
    // An empty string means that the rollback worked.
    ASSERT_EQ(roll_back_sqlite_store(dir / "old.db", 1), "");
    CommandResult old = pel({"restore", dir / "old.db"});
    ASSERT_EQ(old.status, 0) << old.err;
    EXPECT_EQ(sqlite_schema_version(dir / "old.db"), 1) << "the backup itself never written";
    EXPECT_EQ(sqlite_schema_version(sys + "/users.db"), SqliteUserStore::SCHEMA_VERSION);
    EXPECT_EQ(pel({"user", "list", "--json"}).out, users_then);
    // The same key that SetUp added is accepted again, since the schema 1 copy carried none. For
    // this reason expect_as_backed_up, which also compares keys, does not fit here.
    EXPECT_EQ(pel({"user", "key", "add", "Anna", dir / "anna.pub"}).status, 0);
}

TEST_F(Restore, NothingIsRestoredWhileAServerOrANodeHoldsTheBoard) {
    ASSERT_EQ(pel({"backup", dir / "b.db"}).status, 0);
    change_the_board();
    std::string users_now = pel({"user", "list", "--json"}).out;
    {
        // What `serve` takes first, whether or not anyone calls.
        std::unique_ptr<NodeRegistry> registry = open_node_registry(sys, load_config(sys));
        // Held by the test's own process while `restore` runs as another, so the hold has to be
        // visible between processes. It ends with the block, before the node is taken.
        std::unique_ptr<ServerHold> server = registry->hold_as_server();
        ASSERT_TRUE(server);
        CommandResult r = pel({"restore", dir / "b.db"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("a server holds the board"), std::string::npos) << r.err;
    }
    {
        std::unique_ptr<NodeRegistry> registry = open_node_registry(sys, load_config(sys));
        // A node in use without any server, as with a local caller; the refusal then counts nodes
        // instead of naming a server.
        std::unique_ptr<NodeClaim> node = registry->take();
        ASSERT_TRUE(node);
        CommandResult r = pel({"restore", dir / "b.db"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("1 node(s) on line"), std::string::npos) << r.err;
    }
    EXPECT_EQ(pel({"user", "list", "--json"}).out, users_now);
    EXPECT_FALSE(fs::exists(sys + "/users.db.before-restore"));
    // The same command on the same file now succeeds, which shows that the two holds alone caused
    // the refusals.
    CommandResult after = pel({"restore", dir / "b.db"});
    EXPECT_EQ(after.status, 0) << after.err;
    expect_as_backed_up("after the server and the node");
}

}  // namespace
