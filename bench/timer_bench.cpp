// Cost of timer_tick with 64 live timers (ns per tick): none due, a few due
// per tick (intervals of 1 to 64 ms on 1 ms ticks), and every tick at its
// limit of 128 firings (zero intervals). Due events are read back in the same
// loop, as the script would, so the pool never runs dry. Single-threaded, no
// window.
#include <benchmark/benchmark.h>

#include "scene/event.h"
#include "scene/test_hooks.h"
#include "scene/timer.h"

namespace {

constexpr float kTick = 0.001f;

int64_t drain() {
    int64_t n = 0;
    while (Event* e = event_next()) {
        event_release(e);
        ++n;
    }
    return n;
}

void fill(float (*interval)(int32_t)) {
    event_init();
    drain();
    timer_reset();
    for (int32_t i = 0; i < TIMER_MAX; ++i) timer_add(interval(i), -1);
}

void report(benchmark::State& state, int64_t fired) {
    state.counters["firings/tick"] = benchmark::Counter(static_cast<double>(fired) / static_cast<double>(state.iterations()));
    timer_reset();
    drain();
}

void BM_TimerTick64NoneDue(benchmark::State& state) {
    fill([](int32_t) { return 1.0e9f; });
    for (auto _ : state) timer_tick(kTick);
    report(state, drain());
}

void BM_TimerTick64SomeDue(benchmark::State& state) {
    fill([](int32_t i) { return 0.001f * static_cast<float>(i + 1); });
    int64_t fired = 0;
    for (auto _ : state) {
        timer_tick(kTick);
        fired += drain();
    }
    report(state, fired);
}

void BM_TimerTick64AllDue(benchmark::State& state) {
    fill([](int32_t) { return 0.0f; });
    int64_t fired = 0;
    for (auto _ : state) {
        timer_tick(kTick);
        fired += drain();
    }
    report(state, fired);
}

BENCHMARK(BM_TimerTick64NoneDue);
BENCHMARK(BM_TimerTick64SomeDue);
BENCHMARK(BM_TimerTick64AllDue);

}  // namespace

BENCHMARK_MAIN();
