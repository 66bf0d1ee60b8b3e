/*
 * Defines register_commands with an empty body: it adds no sub-command.
 */
#include "bbs/commands.h"

#include <CLI/CLI.hpp>

void register_commands(CLI::App& /*app*/, GlobalOptions& /*global*/) {}
