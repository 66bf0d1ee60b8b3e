// Cost of an empty poll as a waiting caller's node makes it: host_peek_key
// through the session host, with its pacing, its look at the screen and
// its checks of the system, on CLOCK_MONOTONIC.  The line never brings a
// key, and a wait on it costs nothing and moves the host's clock on by
// the time asked for, so only the polls themselves are timed; the screen
// changes once in 45,002 polls, as the footer's does.
#include <benchmark/benchmark.h>

#include "host/host_services.h"
#include "session/session_host.h"
#include "term/terminal.h"

namespace {

// Real time, plus every wait the host asked for.
class SkippingClock final : public SessionClock {
public:
    int64_t now_ns() override { return system_session_clock().now_ns() + skipped; }
    void sleep_ns(int64_t ns) override {
        if (ns > 0) skipped += ns;
    }
    int64_t skipped = 0;
};

class SilentLine final : public Line {
public:
    explicit SilentLine(SkippingClock& clock) : clock_(clock) {}
    void send(std::string_view bytes) override { sent += bytes.size(); }
    bool read_available(std::string& /*into*/) override { return true; }
    void wait(std::chrono::nanoseconds timeout, std::span<const int> /*others*/) override {
        ++waits;
        clock_.sleep_ns(int64_t(timeout.count()));
    }
    size_t sent = 0;
    long waits = 0;

private:
    SkippingClock& clock_;
};

void BM_SessionHostEmptyPoll(benchmark::State& state) {
    SkippingClock clock;
    SilentLine line(clock);
    Terminal terminal(Charset::Cp437, /*console=*/false);
    SessionBackend system;
    SessionHost host(line, terminal, system);
    host.user.set_user_flags(UF_ANSI);
    host.mark_record_saved();
    host.set_clock(clock);
    long polls = 0;
    int64_t host_time = 0;
    host.run_screen([&] {
        host_print("waiting");
        uint32_t frame = 0;
        int64_t start = clock.now_ns();
        for (auto _ : state) {
            if (++frame == 45'002) {
                frame = 0;
                host_gotoxy(1, 1);
                host_print(polls % 2 == 0 ? "A" : "B");
            }
            benchmark::DoNotOptimize(host_peek_key());
            ++polls;
        }
        host_time = clock.now_ns() - start;
    });
    state.SetItemsProcessed(polls);
    state.counters["waits_per_host_s"] =
        host_time > 0 ? double(line.waits) * 1e9 / double(host_time) : 0.0;
    state.counters["polls_per_host_s"] =
        host_time > 0 ? double(polls) * 1e9 / double(host_time) : 0.0;
}
BENCHMARK(BM_SessionHostEmptyPoll);

}  // namespace

BENCHMARK_MAIN();
