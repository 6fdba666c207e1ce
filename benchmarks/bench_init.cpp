// bench_init.cpp - wall time of the operations that sleep, against their
// sleep floor: every FIFO clear sleeps twice for 10 ms inside the library, so
// Init takes at least 60 ms on a voltage module (three clears) and 40 ms on
// a current module (two), a scan start 40 ms, and a configuration, an
// uninstallation, a changed selection and an info query 20 ms each. The
// counter "x_floor" is wall time / floor: what the operation costs beyond
// its sleeps (bit-level EEPROM transfers, register traffic, the
// oversleeping of the operating system).
#include "k5216a_model.h"
#include "orv_host.h"
#include "orv_k5216A.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

namespace {

constexpr int32_t kSlot = 0;

void plug(orvsim::InputType type)
{
    orvhost::reset();
    orvhost::set_clock(orvhost::ClockMode::Deterministic);
    orvsim::ModuleConfig cfg;
    cfg.type = type;
    orvsim::plug_module(kSlot, cfg);
}

void ready(orvsim::InputType type)
{
    plug(type);
    orv_k5216A_Init(kSlot);
}

// Times `op` alone (the set-up runs outside the timing) and reports it
// against the floor.
void timed(benchmark::State &state, double floor_ms, const std::function<void()> &setup,
           const std::function<void()> &op)
{
    double total_s = 0;
    for (auto _ : state) {
        setup();
        const auto t0 = std::chrono::steady_clock::now();
        op();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        total_s += s;
    }
    const double ms = 1e3 * total_s / static_cast<double>(state.iterations());
    state.counters["floor_ms"] = floor_ms;
    state.counters["x_floor"] = ms / floor_ms;
    orvhost::reset();
}

const int16_t kList[2] = {0, 1}, kGains[2] = {0, 0};

void BM_Init_Voltage(benchmark::State &state)
{
    timed(state, 60, [] { plug(orvsim::InputType::Voltage); }, [] { orv_k5216A_Init(kSlot); });
}
void BM_Init_Current(benchmark::State &state)
{
    timed(state, 40, [] { plug(orvsim::InputType::Current); }, [] { orv_k5216A_Init(kSlot); });
}
void BM_StartBurstScan(benchmark::State &state)
{
    timed(state, 40,
          [] {
              ready(orvsim::InputType::Voltage);
              float rate;
              orv_k5216A_ConfigBurstScan(kSlot, kList, kGains, 2, 1000.0f, 1, 0, 0, &rate);
          },
          [] { orv_k5216A_StartBurstScan(kSlot); });
}
void BM_ConfigBurstScan(benchmark::State &state)
{
    timed(state, 20, [] { ready(orvsim::InputType::Voltage); },
          [] {
              float rate;
              orv_k5216A_ConfigBurstScan(kSlot, kList, kGains, 2, 1000.0f, 1, 0, 0, &rate);
          });
}
void BM_UnInstallBurstScanISR(benchmark::State &state)
{
    timed(state, 20, [] { ready(orvsim::InputType::Voltage); }, [] { orv_k5216A_UnInstallBurstScanISR(kSlot); });
}
void BM_ReadAI_NewSelection(benchmark::State &state)
{
    timed(state, 20, [] { ready(orvsim::InputType::Voltage); },
          [] {
              float v;
              orv_k5216A_ReadAI(kSlot, 1, 0, &v);
          });
}
void BM_GetFirmwareVer_L2(benchmark::State &state)
{
    timed(state, 20, [] { ready(orvsim::InputType::Voltage); }, [] { orv_k5216A_GetFirmwareVer_L2(kSlot); });
}
void BM_ClearFIFO(benchmark::State &state)
{
    timed(state, 20, [] { ready(orvsim::InputType::Voltage); }, [] { orv_k5216A_ClearFIFO(kSlot); });
}

#define SLEEPER(fn) BENCHMARK(fn)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond)
SLEEPER(BM_Init_Voltage);
SLEEPER(BM_Init_Current);
SLEEPER(BM_StartBurstScan);
SLEEPER(BM_ConfigBurstScan);
SLEEPER(BM_UnInstallBurstScanISR);
SLEEPER(BM_ReadAI_NewSelection);
SLEEPER(BM_GetFirmwareVer_L2);
SLEEPER(BM_ClearFIFO);

}  // namespace

BENCHMARK_MAIN();
