// The checked-in bytes of tests/golden/NAME: what a writer put out before
// its code last changed, for a test that pins every byte of a format
// someone else reads.
#pragma once

#include <string>

#include "tests/support/temp_dir.h"

inline std::string golden_path(const std::string& name) {
    return std::string(PELORAND_SOURCE_DIR) + "/tests/golden/" + name;
}

inline std::string golden(const std::string& name) { return read_file(golden_path(name)); }

