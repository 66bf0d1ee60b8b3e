// Cost of the screen library's input side on a host that draws into the
// local screen: an idle poll of get_key, the wait behind a lone ESC, a
// typed character in a field, and saving and restoring the info box.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_host.h"
#include "screen/key_input.h"
#include "screen/line_input.h"
#include "screen/regions.h"

namespace {

// Answers `empty` empty polls, then the scripted bytes one by one.
long empty_left = 0;
const char* script = "";
struct Services : fuzz_host::Services {
    static int peek_key() {
        if (empty_left > 0) {
            --empty_left;
            return 0;
        }
        return *script != 0 ? uint8_t(*script++) : 0;
    }
};

void install_keys() {
    fuzz_host::install<Services>();
}

// 10000 idle polls with the footer animation running (a frame every 1002
// polls) before a key; the time per iteration divided by 10000 is the cost
// of one idle poll.
void BM_GetKeyTenThousandIdlePolls(benchmark::State& state) {
    install_keys();
    const AnimFrame frames[] = {{"%2,24%@31@ Pelorand footer line one ", 1000},
                                {"%2,24%@31@ Pelorand footer line two ", 1000}};
    AnimControl control{2, 0};
    KeyPollSettings settings{0, 0, 79, 24, 1};
    uint32_t release = 0;
    AnimState anim{};
    for (auto _ : state) {
        empty_left = 10000;
        script = "k";
        benchmark::DoNotOptimize(get_key(frames, &control, &settings, &release, &anim));
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_GetKeyTenThousandIdlePolls);

void BM_GetKeyLoneEsc(benchmark::State& state) {
    install_keys();
    for (auto _ : state) {
        empty_left = 0;
        script = "\x1b";
        benchmark::DoNotOptimize(get_key(nullptr, nullptr, nullptr, nullptr, nullptr));
    }
}
BENCHMARK(BM_GetKeyLoneEsc);

void BM_InputFieldTypeAndEnter(benchmark::State& state) {
    install_keys();
    char text[32];
    uint8_t result = 0;
    for (auto _ : state) {
        std::strcpy(text, "Bergen");
        empty_left = 0;
        script = "x\r";
        input_field(text, &result, 22, 6, 25, 25, 31, 0xF9, 1, INPUT_CAPITALIZE, 0, 0, 0, nullptr,
                    nullptr, nullptr, nullptr, nullptr);
    }
}
BENCHMARK(BM_InputFieldTypeAndEnter);

void BM_SaveAndRestoreInfoBox(benchmark::State& state) {
    install_keys();
    RegionBuffer* buffer = alloc_region(nullptr);
    for (auto _ : state) {
        save_region(buffer, 15, 6, 65, 17);
        restore_region(buffer);
    }
    std::free(buffer);
}
BENCHMARK(BM_SaveAndRestoreInfoBox);

}  // namespace

BENCHMARK_MAIN();
