#include "app/version.h"

#include <CLI/Version.hpp>
#include <sodium.h>
#include <sqlite3.h>

#include <toml++/toml.h>

std::string version_text() {
    std::string text = "pelorand " PELORAND_VERSION "\n";
    // The shared libraries as loaded now, which may be newer than the
    // headers the program was built with; the header-only ones as built.
    text += std::string("SQLite ") + sqlite3_libversion() + "\n";
    text += std::string("libsodium ") + sodium_version_string() + "\n";
    text += "libtelnet " PELORAND_LIBTELNET_VERSION "\n";
    text += "toml++ " + std::to_string(TOML_LIB_MAJOR) + "." + std::to_string(TOML_LIB_MINOR) +
            "." + std::to_string(TOML_LIB_PATCH) + "\n";
    text += "CLI11 " CLI11_VERSION;
    return text;
}
