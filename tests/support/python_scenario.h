// Runs one scenario of a Python script of tests/support under Debian's
// python3 (where pyte is): `script BINARY SCENARIO`.  Its output, both
// streams, for the failure message.  The scenarios to run come from the
// script itself (`script --list`), so that each is named in one place.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// The command's output, both streams; `status` as pclose gives it.
inline std::string run_python(const std::string& arguments, int& status) {
    // No bytecode beside the scripts: the source tree stays as checked out.
    std::string command = std::string("PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 ") +
                          PELORAND_SOURCE_DIR + "/tests/support/" + arguments + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return "cannot start python3";
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    status = pclose(pipe);
    return output;
}

inline std::string run_python_scenario(const std::string& script, const std::string& name,
                                       int& status) {
    return run_python(script + " " + PELORAND_BINARY + " " + name, status);
}

// What a script listed, and which of its groups the test program asked for.
struct ScenarioListing {
    std::multimap<std::string, std::string> by_group;
    std::set<std::string> asked;
};

inline std::map<std::string, ScenarioListing>& scenario_listings() {
    static std::map<std::string, ScenarioListing> listings;
    return listings;
}

// A group of a script's scenarios that no instantiation runs would leave
// its scenarios untested without a word: every test of the program fails
// instead.
class EveryScenarioGroupRun : public testing::Environment {
public:
    void SetUp() override {
        for (const auto& [script, listing] : scenario_listings()) {
            for (const auto& [group, name] : listing.by_group) {
                if (listing.asked.count(group) == 0) {
                    ADD_FAILURE() << script << ": scenario " << name << " of group " << group
                                  << " is run by no test";
                }
            }
        }
    }
};

// The names of the script's scenarios of `group`, for testing::ValuesIn
// (the script is asked when the tests are made, so at discovery too).
// Where the script lists none, one name that is no scenario: its test
// fails with the script's answer rather than the scenarios vanishing.
inline std::vector<std::string> python_scenarios(const std::string& script,
                                                 const std::string& group) {
    static bool checked = [] {
        testing::AddGlobalTestEnvironment(new EveryScenarioGroupRun);
        return true;
    }();
    (void)checked;
    auto [at, fresh] = scenario_listings().try_emplace(script);
    ScenarioListing& listing = at->second;
    if (fresh) {
        int status = 0;
        std::istringstream lines(run_python(script + " --list", status));
        std::string in_group;
        std::string name;
        while (status == 0 && lines >> in_group >> name) listing.by_group.emplace(in_group, name);
    }
    listing.asked.insert(group);
    std::vector<std::string> names;
    auto [first, last] = listing.by_group.equal_range(group);
    for (auto it = first; it != last; ++it) names.push_back(it->second);
    if (names.empty()) names.push_back("none_listed");
    return names;
}

// The scenario's name as its test's name.
inline std::string scenario_test_name(const testing::TestParamInfo<std::string>& info) {
    return info.param;
}
