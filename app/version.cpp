#include "app/version.h"

#include <CLI/Version.hpp>
#include <ansilove.h>

#include "system/password_hash.h"
#include "system/pg_connection.h"
#include "system/sqlite_user_store.h"
#include "system/system_config.h"

std::string version_text() {
    // The shared libraries as loaded now, which may be newer than the
    // headers the program was built with; the header-only ones, and
    // libansilove, which does not tell, as built.
    return "pelorand " PELORAND_VERSION "\n"
           "SQLite " + SqliteUserStore::library_version() + "\n"
           "libsodium " + hash_library_version() + "\n"
           "libpq " + pg_library_version() + "\n"
           "libtelnet " PELORAND_LIBTELNET_VERSION "\n"
           "toml++ " + config_library_version() + "\n"
           "CLI11 " CLI11_VERSION "\n"
           "libansilove " ANSILOVE_VERSION;
}
