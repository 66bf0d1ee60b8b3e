// `pelorand config-reference --output FILE`: what the build writes as
// docs/configuration.md.  Not listed in the help: it is the build's, and
// the page it writes is where sysops read it.
#include <CLI/CLI.hpp>

#include <fstream>
#include <memory>

#include "app/cmd_user.h"
#include "system/config_reference.h"

void register_config_reference_command(CLI::App& app, GlobalOptions& global) {
    auto* cmd = app.add_subcommand("config-reference", "the reference of pelorand.toml's keys");
    cmd->group("");
    auto output = std::make_shared<std::string>();
    cmd->add_option("--output", *output, "the file to write")->required();
    cmd->callback([&global, output] {
        global.exit_code = report_failures([&] {
            std::ofstream out(*output, std::ios::binary | std::ios::trunc);
            out << config_reference_markdown();
            out.close();
            if (!out) throw std::runtime_error("cannot write " + *output);
            return 0;
        });
    });
}
