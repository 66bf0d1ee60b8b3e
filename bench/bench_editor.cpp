// Cost of the profile editor's screens on a host that draws into the local
// screen: the whole form, and a session that opens and closes each box.
#include <benchmark/benchmark.h>

#include <string>

#include "editor/editor_state.h"
#include "editor/main_screen.h"
#include "editor/plugin_run.h"
#include "fuzz/fuzz_key_host.h"

namespace {

// One run of the editor over `keys`, ended when they are used up.
void session(const std::string& keys) {
    fuzz_key_host::install(reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
    reset_plugin_state();
    try {
        run_editor();
    } catch (const PluginLeave&) {
    }
}

void BM_DrawMainScreen(benchmark::State& state) {
    fuzz_key_host::install(nullptr, 0);
    reset_plugin_state();
    for (auto _ : state) draw_main_screen();
}
BENCHMARK(BM_DrawMainScreen);

// The form and the list drawn once, then the keys.
void BM_Session(benchmark::State& state, const char* keys) {
    for (auto _ : state) session(keys);
}
BENCHMARK_CAPTURE(BM_Session, form_only, "");
BENCHMARK_CAPTURE(BM_Session, bar_down_19_times,
                  "\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B"
                  "\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B");
BENCHMARK_CAPTURE(BM_Session, short_help, "?x");
BENCHMARK_CAPTURE(BM_Session, info_page, "Ix");
BENCHMARK_CAPTURE(BM_Session, password_box, "\x1b[A\rsecret\rab\rab\rx");
BENCHMARK_CAPTURE(BM_Session, address_box, "\x1b[K\r\r!\r");
BENCHMARK_CAPTURE(BM_Session, city_typed, "\x1b[B\rOslo\r");

}  // namespace

BENCHMARK_MAIN();
