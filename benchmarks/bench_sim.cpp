// bench_sim.cpp - speed of the simulated bench: the cost of one port access
// and the real-time factor of a 250 kS/s scan read out through the FIFO data
// register (simulated seconds per wall second), in the deterministic clock.
#include "ORVSDK.h"
#include "k5216a_model.h"
#include "orv_host.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kSlot = 0;
const uint32_t kBase = orvhost::slot_base(kSlot);

uint8_t rd(unsigned reg) { return static_cast<uint8_t>(_orv_inp(kBase + reg)); }
void wr(unsigned reg, uint8_t v) { _orv_outp(kBase + reg, v); }
void command(uint8_t cmd, uint8_t data)
{
    wr(2, cmd);
    wr(1, data);
    wr(0, 0);
    while (rd(3) & 1) {
    }
}

// A module scanning four inputs at 250 kS/s (divisor 0), FIFO empty.
std::shared_ptr<orvsim::K5216AControl> scanning_module()
{
    orvhost::reset();
    orvhost::set_clock(orvhost::ClockMode::Deterministic, 250);
    auto mod = orvsim::plug_module(kSlot);
    mod->set_signal(0, orvsim::Signal::sine(5.0, 1000.0));
    mod->set_signal(1, orvsim::Signal::dc(1.0));
    mod->set_signal(2, orvsim::Signal::noise(0.0, 0.1, 7));
    mod->set_signal(3, orvsim::Signal::counting());
    command(0, 0);
    command(1, 0);
    command(2, 4);
    for (uint8_t i = 0; i < 4; ++i)
        command(static_cast<uint8_t>(0x10 + i), static_cast<uint8_t>(0x08 + i));
    command(3, 1);
    return mod;
}

void BM_StatusRead(benchmark::State &state)
{
    auto mod = scanning_module();
    command(0x83, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(rd(3));
    state.SetItemsProcessed(state.iterations());
    orvhost::reset();
}
BENCHMARK(BM_StatusRead);

// A reader of 2048-sample blocks (count registers, then the data register
// twice per sample); the time it waits for the next block passes with
// advance(), as a reader sleeping on the interrupt would let it pass.
void BM_RealTimeFactor_BlockReader(benchmark::State &state)
{
    constexpr unsigned kBlock = 2048;
    constexpr uint64_t kPeriod = 4000;
    auto mod = scanning_module();
    const uint64_t t0 = orvhost::now_ns();
    uint64_t samples = 0;
    for (auto _ : state) {
        uint64_t due = t0 + (samples + kBlock) * kPeriod;
        uint64_t now = orvhost::now_ns();
        if (due > now)
            orvhost::advance(due - now);
        unsigned lo = rd(4);
        unsigned n = (rd(5) * 256u + lo) / 2;
        for (unsigned i = 0; i < n; ++i) {
            benchmark::DoNotOptimize(rd(6));
            benchmark::DoNotOptimize(rd(6));
        }
        samples += n;
    }
    if (rd(3) & 0x08)
        state.SkipWithError("FIFO overflow");
    const double sim_s = static_cast<double>(orvhost::now_ns() - t0) * 1e-9;
    state.counters["rtf"] = benchmark::Counter(sim_s, benchmark::Counter::kIsRate);
    state.counters["samples"] = static_cast<double>(samples);
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    orvhost::reset();
}
BENCHMARK(BM_RealTimeFactor_BlockReader)->UseRealTime()->Unit(benchmark::kMillisecond);

// A polling reader (status, and two data reads when data is ready): the
// clock moves by bus time alone (250 ns per access), so this measures the
// port access cost against the bus time it simulates.
void BM_RealTimeFactor_PollingReader(benchmark::State &state)
{
    auto mod = scanning_module();
    const uint64_t t0 = orvhost::now_ns();
    uint64_t samples = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            if (rd(3) & 0x10) {
                benchmark::DoNotOptimize(rd(6));
                benchmark::DoNotOptimize(rd(6));
                ++samples;
            }
        }
    }
    const double sim_s = static_cast<double>(orvhost::now_ns() - t0) * 1e-9;
    state.counters["rtf"] = benchmark::Counter(sim_s, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    orvhost::reset();
}
BENCHMARK(BM_RealTimeFactor_PollingReader)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
