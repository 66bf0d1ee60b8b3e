// A system directory of a test's own, `sys`, gone with the test: made by
// the program's `init` or, for tests of the parts below the program, in
// the test's own process; its keys set, opened, and the program run on it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "system/system.h"
#include "tests/support/run_pelorand.h"
#include "tests/support/temp_dir.h"

struct SystemDir {
    // The sysop every test's system is made with.
    static constexpr const char* kSysop = "Sy Sop";
    static constexpr const char* kSysopPassword = "Sysop-Secret7";

    TempDir dir;
    std::string sys = dir / "sys";
    // The system as `open` opened it last.
    std::unique_ptr<System> system;

    CommandResult pel(std::vector<std::string> args, const std::string& input = "") const {
        args.insert(args.begin(), {"--system", sys});
        return run_pelorand(args, input);
    }

    // `pelorand init`, the password typed on its standard input; the
    // command's result (status 0 when the system was made).
    CommandResult init(const std::string& sysop = kSysop,
                       const std::string& password = kSysopPassword) const {
        return pel({"init", "--sysop", sysop, "--password-stdin"}, password + "\n");
    }

    // What `init` makes, made without the program, and opened.
    System& create(const std::string& sysop = kSysop,
                   const std::string& password = kSysopPassword) {
        create_system(sys, sysop, password);
        return open();
    }

    System& open() {
        system = std::make_unique<System>(open_system(sys));
        return *system;
    }

    // One key of pelorand.toml set to a TOML value, its comment kept; a
    // system that is open is opened again with it.  Throws unless the key
    // is in the file once, so that a test cannot set a key nobody reads.
    void set(const std::string& key, const std::string& value) {
        std::string path = sys + "/pelorand.toml";
        std::string toml = read_file(path);
        std::string line = key + " = ";
        size_t at = std::string::npos;
        int found = 0;
        for (size_t from = 0; (from = toml.find(line, from)) != std::string::npos; ++from) {
            if (from == 0 || toml[from - 1] == '\n') {
                at = from;
                ++found;
            }
        }
        if (found != 1) {
            throw std::runtime_error(path + " has the key " + key + " " + std::to_string(found) +
                                     " times");
        }
        size_t end = toml.find_first_of("#\n", at);
        if (end == std::string::npos) end = toml.size();
        bool comment = end < toml.size() && toml[end] == '#';
        toml.replace(at, end - at, line + value + (comment ? " " : ""));
        write_file(path, toml);
        if (system) open();
    }
};
