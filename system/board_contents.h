// What a system directory holds, as init and the commands that find no
// configuration tell the sysop: init never overwrites a board, and a
// message that sends the sysop to init names the form that fits.
#pragma once

#include <string>

// The file init writes before anything else and removes after everything
// else: only a directory that holds it (or nothing) is a failed init's,
// which the next init may clear.
inline constexpr const char* INIT_MARKER = ".init-incomplete";

// The entries of the directory that make it a board, as a list for a
// message: "pelorand.toml, users.db with 2 users, ssh_host_ed25519_key,
// pelorand.log"; other entries are counted at the end.  Empty for an empty
// or missing directory.
std::string board_contents(const std::string& system_dir);

// Why init refuses the directory, which exists and is not empty: what it
// found, and the command that fits.
std::string init_refusal(const std::string& system_dir);

// The advice after "pelorand.toml does not exist": `pelorand init` for a
// directory with nothing of a board, `pelorand init --config-only` beside a
// store that is kept.
std::string missing_config_advice(const std::string& system_dir);
