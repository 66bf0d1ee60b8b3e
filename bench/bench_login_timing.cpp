// Whether the time of a wrong password tells which names exist: the first
// check on a new node (a process that opens the store afresh), for a name
// that exists and for one that does not, medians of 20 each.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "system/system.h"
#include "system/user_store.h"

namespace {

constexpr int ROUNDS = 20;

struct BenchDir {
    std::string path;
    BenchDir() {
        char pattern[] = "/tmp/pelorand-bench-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~BenchDir() { std::filesystem::remove_all(path); }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Milliseconds of the first wrong-password check by a store opened anew.
double first_check_ms(const std::string& dir, const char* name) {
    System system = open_system(dir, StoreCheck::Skip);
    auto start = std::chrono::steady_clock::now();
    bool right = system.store->check_password(name, "not-the-password");
    auto took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(right);
    return std::chrono::duration<double, std::milli>(took).count();
}

void BM_WrongPasswordKnownAgainstUnknownName(benchmark::State& state) {
    BenchDir dir;
    std::string sys = dir.path + "/sys";
    create_system(sys, "Anna Berg", "Tulpe-Sec3");
    for (auto _ : state) {
        std::vector<double> known, unknown;
        for (int i = 0; i < ROUNDS; ++i) {
            // Alternated, so that a change of the machine's load falls on both.
            known.push_back(first_check_ms(sys, "anna berg"));
            unknown.push_back(first_check_ms(sys, "nobody here"));
        }
        double k = median(known), u = median(unknown);
        state.counters["known_ms"] = k;
        state.counters["unknown_ms"] = u;
        state.counters["difference_pct"] = 100.0 * std::fabs(k - u) / std::min(k, u);
    }
}
BENCHMARK(BM_WrongPasswordKnownAgainstUnknownName)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
