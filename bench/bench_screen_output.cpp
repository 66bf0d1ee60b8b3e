// Cost of the screen library's output side on a host that draws into the
// local screen: a selection entry, a frame top, a macro line, a frame side.
#include <benchmark/benchmark.h>

#include <string>

#include "fuzz/fuzz_host.h"
#include "screen/coded_line.h"
#include "screen/colors.h"
#include "screen/macros.h"
#include "screen/markup.h"

namespace {

void BM_PrintMarkupEntry(benchmark::State& state) {
    fuzz_host::install();
    for (auto _ : state) print_markup("%20,10%@48,31@Username ", 0);
}
BENCHMARK(BM_PrintMarkupEntry);

void BM_PrintMarkupFrameTop(benchmark::State& state) {
    fuzz_host::install();
    std::string top = "%15, 6%@63@\xDA" + std::string(49, '\xC4') + "@48@\xBF";
    for (auto _ : state) print_markup(top.c_str(), 0);
}
BENCHMARK(BM_PrintMarkupFrameTop);

void BM_PrintMarkupMacros(benchmark::State& state) {
    fuzz_host::install();
    for (auto _ : state) print_markup("% 2,24%@31@^bbsname::40^ ^TIME^ ^NAME:-20^", 0);
}
BENCHMARK(BM_PrintMarkupMacros);

void BM_ParseColorName(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(parse_color("lightmagenta-lightgray-blink"));
}
BENCHMARK(BM_ParseColorName);

void BM_PrintCodedLineSide(benchmark::State& state) {
    fuzz_host::install();
    std::string side = "~063~\xB3" + std::string(49, ' ') + "~048~\xB3";
    for (auto _ : state) print_coded_line(15, 7, side.c_str());
}
BENCHMARK(BM_PrintCodedLineSide);

}  // namespace

BENCHMARK_MAIN();
