// Cost of the store on the login's and the editor's path: checking a
// password with the shipped Argon2id settings, and making one confirmed
// change durable (a transaction with synchronous=FULL).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "system/system_config.h"
#include "system/sqlite_user_store.h"

namespace {

struct BenchDir {
    std::string path;
    BenchDir() {
        char pattern[] = "/tmp/pelorand-bench-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~BenchDir() { std::filesystem::remove_all(path); }
};

HashCost shipped_cost() {
    SystemConfig defaults = parse_config("", "(defaults)");
    return {defaults.argon2_memory_kib, defaults.argon2_ops};
}

void BM_CheckPassword(benchmark::State& state) {
    BenchDir dir;
    SqliteUserStore store(dir.path + "/users.db", shipped_cost(), true);
    UserRecord anna;
    anna.name().assign("Anna");
    store.add(anna, "Tulpe7", 0);
    for (auto _ : state) benchmark::DoNotOptimize(store.check_password("anna", "Tulpe7"));
}
BENCHMARK(BM_CheckPassword)->Unit(benchmark::kMillisecond);

void BM_SaveChangedRecord(benchmark::State& state) {
    BenchDir dir;
    SqliteUserStore store(dir.path + "/users.db", HashCost{8, 1}, true);
    UserRecord anna;
    anna.name().assign("Anna");
    UserRecord stored = store.add(anna, "pw", 0);
    uint32_t n = 0;
    for (auto _ : state) {
        stored.set_num_calls(++n);
        benchmark::DoNotOptimize(store.save(stored));
    }
}
BENCHMARK(BM_SaveChangedRecord)->Unit(benchmark::kMillisecond);

void BM_SaveUnchangedRecord(benchmark::State& state) {
    BenchDir dir;
    SqliteUserStore store(dir.path + "/users.db", HashCost{8, 1}, true);
    UserRecord anna;
    anna.name().assign("Anna");
    UserRecord stored = store.add(anna, "pw", 0);
    for (auto _ : state) benchmark::DoNotOptimize(store.save(stored));
}
BENCHMARK(BM_SaveUnchangedRecord)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
