// The call's values as every host of the product takes them: from an opened
// system, from a configuration without a store, and where the working
// directory is gone.
#include "call/call_values.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/system_dir.h"

namespace {

struct CallValuesTest : ::testing::Test, SystemDir {
    void SetUp() override {
        create();
        UserRecord anna;
        anna.name().assign("Anna Berg");
        system->store->add(anna, "tulpe", 1'766'400'000);
        system->store->set_last_caller("Bert Brandt");
    }
    static UserRecord caller(const char* name) {
        UserRecord u;
        u.name().assign(name);
        return u;
    }
};

}  // namespace

TEST_F(CallValuesTest, OnASystemEveryValueComesFromIt) {
    CallValues v = call_values(*system, 4, 38400, caller("Anna Berg"));
    EXPECT_EQ(v.config.sysop_name().view(), "Sy Sop");
    EXPECT_EQ(v.config.system_name().view(), system->config_record.system_name().view());
    EXPECT_EQ(v.limits.size(), system->limits.size());
    ASSERT_FALSE(v.limits.empty());
    EXPECT_EQ(v.limits[0].level(), system->limits[0].level());
    EXPECT_EQ(v.first_name, "Anna");
    EXPECT_EQ(v.previous_user, "Bert Brandt");
    EXPECT_EQ(v.num_users, 2) << "the sysop and Anna";
    EXPECT_EQ(v.current_menu, "MAIN");
    EXPECT_EQ(v.sys_dir, sys);
    EXPECT_EQ(v.start_dir, std::filesystem::current_path().string());
    EXPECT_EQ(v.node_number, 4);
    EXPECT_EQ(v.baud, 38400u);
    EXPECT_EQ(v.host_version, 0x210);
}

TEST_F(CallValuesTest, BeforeTheLoginThereIsNoFirstName) {
    CallValues v = call_values(*system, 1, 0, UserRecord{});
    EXPECT_EQ(v.first_name, "");
    EXPECT_EQ(v.num_users, 2);
    EXPECT_EQ(v.previous_user, "Bert Brandt");
}

TEST_F(CallValuesTest, WithoutAStoreNoUsersAreCountedAndNobodyCalledBefore) {
    CallValues v = call_values({.config = system->config_record,
                                .limits = system->limits,
                                .dir = sys,
                                .store = nullptr,
                                .node = 2,
                                .baud = 0},
                               caller("  Cher"));
    EXPECT_EQ(v.num_users, 0);
    EXPECT_EQ(v.previous_user, "");
    EXPECT_EQ(v.first_name, "Cher");
    EXPECT_EQ(v.sys_dir, sys);
    EXPECT_EQ(v.node_number, 2);
    EXPECT_EQ(v.config.sysop_name().view(), "Sy Sop");
}

TEST_F(CallValuesTest, AWorkingDirectoryThatIsGoneStartsInTheSystemDirectory) {
    std::filesystem::path here = std::filesystem::current_path();
    std::string gone = dir / "gone";
    ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    ::rmdir(gone.c_str());
    CallValues v = call_values(*system, 1, 0, caller("Anna Berg"));
    std::filesystem::current_path(here);
    EXPECT_EQ(v.start_dir, sys);
}
