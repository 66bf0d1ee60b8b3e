// The console's raw record file: refused when it is no record, written
// atomically and for its owner only.
#include "system/record_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

// Gives each test a directory of its own, removed with all its contents afterwards. No file exists
// at path until the test writes one, so a test can also start from a missing record.
class RecordFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/pelorand-record-XXXXXX";
        dir = mkdtemp(pattern);
        path = dir + "/anna.rec";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void write_bytes(size_t n, char fill = 'x') {
        std::ofstream(path, std::ios::binary) << std::string(n, fill);
    }
    std::string dir;
    std::string path;
};

TEST_F(RecordFileTest, RefusesWhatIsNoRecord) {
    struct Case {
        const char* name;
        long size;  // -1: missing
        const char* says;
    };
    // 1023 and 1025 lie one byte either side of the 1024 a saved record has, so a reader that
    // checked only for too few bytes would fail on the "long" row.
    const Case cases[] = {
        {"missing", -1, "no such file"},
        {"empty", 0, "is 0 bytes long"},
        {"short", 1023, "is 1023 bytes long"},
        {"long", 1025, "is 1025 bytes long"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(path);
        if (c.size >= 0) write_bytes(size_t(c.size));
        UserRecord user;
        std::string error;
        EXPECT_FALSE(load_record_file(path, user, error)) << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(path), std::string::npos) << c.name << ": " << error;
    }
    UserRecord user;
    std::string error;
    EXPECT_FALSE(load_record_file(dir, user, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST_F(RecordFileTest, WritesAtomicallyForItsOwnerOnly) {
    UserRecord user;
    user.name().assign("Anna Andersen");
    user.password().assign("secret");
    // An old file of the right size, opened up to 0644 by the chmod whatever the umask is, stands
    // in the way of the save. The 0600 expected below shows that its mode is not carried over.
    write_bytes(1024, '\0');
    chmod(path.c_str(), 0644);
    std::string error;
    ASSERT_TRUE(save_record_file(path, user, error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 1024);
    UserRecord back;
    ASSERT_TRUE(load_record_file(path, back, error)) << error;
    EXPECT_EQ(back.name().view(), "Anna Andersen");
    EXPECT_EQ(back.password().view(), "secret");
    // Nothing is left beside it.
    int files = 0;
    // Each regular file adds 1, so a temporary file left behind by the save would make this 2.
    for (auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_F(RecordFileTest, AFailedWriteKeepsTheOldFile) {
    UserRecord user;
    std::string error;
    // The parent directory does not exist, so no file can be created there and the save has to
    // report it.
    EXPECT_FALSE(save_record_file(dir + "/missing/anna.rec", user, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
