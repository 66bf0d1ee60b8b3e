// Cost of an empty poll as a waiting caller's node makes it: host_peek_key
// through the session host, with its pacing, its look at the screen and
// its checks of the system, on CLOCK_MONOTONIC.  The line never brings a
// key, and a wait on it costs nothing and moves the host's clock on by
// the time asked for, so only the polls themselves are timed; the screen
// changes once in 45,002 polls, as the footer's does.
#include <benchmark/benchmark.h>

#include "editor/main_screen.h"
#include "editor/plugin_run.h"
#include "host/host_services.h"
#include "screen/key_input.h"
#include "session/session_host.h"
#include "term/terminal.h"

namespace {

// Real time, plus every wait the host asked for.
class SkippingClock final : public SessionClock {
public:
    time_point now() override { return system_session_clock().now() + skipped; }
    void sleep_for(duration d) override {
        if (d > duration::zero()) skipped += d;
    }
    duration skipped{};
};

class SilentLine final : public Line {
public:
    explicit SilentLine(SkippingClock& clock) : clock_(clock) {}
    void send(std::string_view bytes) override { sent += bytes.size(); }
    bool read_available(std::string& /*into*/) override { return true; }
    void wait(std::chrono::nanoseconds timeout, std::span<const int> /*others*/) override {
        ++waits;
        clock_.sleep_for(timeout);
    }
    size_t sent = 0;
    long waits = 0;

private:
    SkippingClock& clock_;
};

// The session host of a caller's node, over `line` on `clock`, the record
// as saved.
struct WaitingNode {
    Terminal terminal{Charset::Cp437, /*console=*/false};
    SessionBackend system;
    SessionHost host;
    WaitingNode(Line& line, SkippingClock& clock) : host(line, terminal, system) {
        host.user.set_user_flags(UF_ANSI);
        host.mark_record_saved();
        host.set_clock(clock);
    }
};

void BM_SessionHostEmptyPoll(benchmark::State& state) {
    SkippingClock clock;
    SilentLine line(clock);
    WaitingNode node(line, clock);
    SessionHost& host = node.host;
    long polls = 0;
    MonotonicClock::duration host_time{};
    host.run_screen([&] {
        host_print("waiting");
        uint32_t frame = 0;
        auto start = clock.now();
        for (auto _ : state) {
            if (++frame == 45'002) {
                frame = 0;
                host_gotoxy(1, 1);
                host_print(polls % 2 == 0 ? "A" : "B");
            }
            benchmark::DoNotOptimize(host_peek_key());
            ++polls;
        }
        host_time = clock.now() - start;
    });
    state.SetItemsProcessed(polls);
    const double host_s = std::chrono::duration<double>(host_time).count();
    state.counters["waits_per_host_s"] = host_s > 0 ? double(line.waits) / host_s : 0.0;
    state.counters["polls_per_host_s"] = host_s > 0 ? double(polls) / host_s : 0.0;
}
BENCHMARK(BM_SessionHostEmptyPoll);

// The whole of what a caller waiting in the editor's main list costs the
// node between two keys, but the line's system calls: the library's key
// read with the footer turning (frames of 45,000 polls, the slowest
// output's), the session host's polls, pacing and flushes.  A key comes
// every 9 s of the host's clock (two footer frames); each iteration is one
// key read, and the time per poll is the iteration's over 90,000.
void BM_WaitingCallerBetweenKeys(benchmark::State& state) {
    SkippingClock clock;
    class KeyEvery final : public Line {
    public:
        explicit KeyEvery(SkippingClock& c) : clock_(c), next_(c.now()) {}
        void send(std::string_view bytes) override { sent += bytes.size(); }
        bool read_available(std::string& into) override {
            if (clock_.now() >= next_) {
                into += 'x';
                next_ = clock_.now() + std::chrono::seconds(9);
            }
            return true;
        }
        void wait(std::chrono::nanoseconds timeout, std::span<const int> /*others*/) override {
            clock_.sleep_for(std::min<std::chrono::nanoseconds>(timeout, next_ - clock_.now()));
        }
        size_t sent = 0;

    private:
        SkippingClock& clock_;
        SkippingClock::time_point next_;
    } line(clock);
    WaitingNode node(line, clock);
    SessionHost& host = node.host;
    reset_idle_context();
    speed_base = 30'000;  // the slowest output's
    fill_footer();
    host.run_screen([&] {
        get_key(editor_idle.frames, &editor_idle.control, &editor_idle.settings,
                &editor_idle.release_polls_left, &editor_idle.state);
        for (auto _ : state) {
            benchmark::DoNotOptimize(get_key(editor_idle.frames, &editor_idle.control,
                                             &editor_idle.settings,
                                             &editor_idle.release_polls_left, &editor_idle.state));
        }
    });
    state.SetItemsProcessed(state.iterations() * 90'000);
    state.counters["bytes_sent"] = double(line.sent);
}
BENCHMARK(BM_WaitingCallerBetweenKeys);

}  // namespace

BENCHMARK_MAIN();
