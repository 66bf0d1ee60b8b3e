// `pelorand snapshot`: a live node's screen (asked on its socket, as spy
// and the other tools ask), the form as `local --record FILE` draws it for
// that record, or a recorded call's screen at a moment, drawn as a PNG.
#include "app/cmd_snapshot.h"

#include <CLI/CLI.hpp>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/cmd_local.h"
#include "app/commands.h"
#include "app/screen_png.h"
#include "call/call_recording.h"
#include "sysop/sysop_requests.h"
#include "system/node_socket.h"
#include "system/system.h"

namespace {

constexpr int SNAPSHOT_ANSWER_WAIT_MS = 3000;

// An empty cast or record means that source was not asked for; node is read only when both are
// empty.
struct SnapshotOptions {
    int node = 0;
    std::string record;
    std::string cast;
    // Optional, because 0 is a valid moment: `--at 0` asks for the screen at the start, while no
    // value plays the recording to its end.
    std::optional<double> at;
    std::string png;
};

std::vector<ScreenCell> node_screen(const GlobalOptions& global, int node) {
    std::string dir = resolve_system_dir(global.system_dir);
    if (!system_exists(dir)) throw std::runtime_error("no system in " + dir);
    std::string name = "node " + std::to_string(node);
    UniqueFd fd = connect_node(dir, node);
    if (!fd) throw std::runtime_error("nobody is on " + name);
    if (!write_socket_all(fd.get(), screen_request() + "\n", SNAPSHOT_ANSWER_WAIT_MS)) {
        throw std::runtime_error(name + " does not answer");
    }
    std::optional<std::string> answer =
        read_socket_line(fd.get(), SNAPSHOT_ANSWER_WAIT_MS, SCREEN_ANSWER_BYTES);
    if (!answer) throw std::runtime_error(name + " does not answer");
    std::optional<std::vector<ScreenCell>> cells = cells_in_screen_answer(*answer);
    if (!cells) throw std::runtime_error(name + " refused: " + answer->substr(0, 200));
    return *cells;
}

std::vector<ScreenCell> recording_screen(const std::string& path, std::optional<double> at) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    try {
        return screen_cells(play_recording(text.str(), at).screen);
    } catch (const std::runtime_error& e) {
        // Errors from the player are thrown again with the path in front, since the player gets
        // only the text and cannot name the file.
        throw std::runtime_error(path + ": " + e.what());
    }
}

int snapshot(const GlobalOptions& global, const SnapshotOptions& options) {
    std::vector<ScreenCell> cells;
    if (!options.cast.empty()) {
        cells = recording_screen(options.cast, options.at);
    } else if (!options.record.empty()) {
        cells = screen_cells(draw_record_form(global, options.record));
    } else {
        cells = node_screen(global, options.node);
    }
    // Written last: when the screen cannot be had, the exception leaves before the picture's file
    // is touched.
    write_screen_png(cells, options.png);
    return 0;
}

}  // namespace

void register_snapshot_command(CLI::App& app, GlobalOptions& global) {
    auto options = std::make_shared<SnapshotOptions>();
    CLI::App* cmd = app.add_subcommand(
        "snapshot", "draw an 80 x 25 screen as a PNG picture: a live node's, the form for a "
                    "record file, or a recorded call's");
    CLI::Option* node = cmd->add_option("--node", options->node, "the screen of this node now")
                            ->check(CLI::PositiveNumber);
    CLI::Option* record = cmd->add_option(
        "--user-record", options->record,
        "the form as `local --record FILE` draws it for this raw user record file");
    CLI::Option* cast = cmd->add_option("--cast", options->cast,
                                        "a recorded call (calls/*.cast), played to its end");
    CLI::Option* at = cmd->add_option("--at", options->at,
                                      "with --cast: the screen this many seconds after the start")
                          ->check(CLI::NonNegativeNumber);
    at->needs(cast);
    node->excludes(record)->excludes(cast);
    record->excludes(cast);
    cmd->add_option("--png", options->png, "the picture's file")->required();
    cmd->callback([&global, options, node, record, cast] {
        if (node->count() + record->count() + cast->count() != 1) {
            throw CLI::ValidationError("snapshot",
                                       "one of --node, --user-record and --cast is needed");
        }
        global.exit_code = report_failures([&] { return snapshot(global, *options); });
    });
}
