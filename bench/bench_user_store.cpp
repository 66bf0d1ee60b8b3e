// Cost of the store on the login's and the editor's path: checking a
// password with the shipped Argon2id settings, and making one confirmed
// change durable (a transaction with synchronous=FULL).
#include <benchmark/benchmark.h>

#include <unistd.h>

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

// PRAGMA quick_check, as `serve` and the sysop's commands run it, on a
// store of 100,000 users; the store is built once, in memory-backed /dev/shm
// where there is one (the check reads from the page cache either way once
// the store has been written).
void BM_QuickCheck100kUsers(benchmark::State& state) {
    static BenchDir dir;
    static bool built = false;
    const char* shm = "/dev/shm";
    static std::string path =
        (::access(shm, W_OK) == 0 ? std::string(shm) + "/pelorand-bench-quick-check.db"
                                  : dir.path + "/users.db");
    if (!built) {
        std::filesystem::remove(path);
        SqliteUserStore store(path, HashCost{8, 1}, true);
        for (int i = 1; i <= 100000; ++i) {
            UserRecord user;
            user.name().assign("User " + std::to_string(i));
            user.city().assign("Bonn");
            store.add(user, "pw", 0);
        }
        built = true;
    }
    SqliteUserStore store(path, HashCost{8, 1});
    for (auto _ : state) store.check();
    state.counters["users"] = double(store.count());
    state.counters["MiB"] = double(std::filesystem::file_size(path)) / (1 << 20);
}
BENCHMARK(BM_QuickCheck100kUsers)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove("/dev/shm/pelorand-bench-quick-check.db");
    std::filesystem::remove("/dev/shm/pelorand-bench-quick-check.db-wal");
    std::filesystem::remove("/dev/shm/pelorand-bench-quick-check.db-shm");
    return 0;
}
