// bench_plot.cpp - the cost of a scan's plot: feeding the min/max envelope
// one row at a time (per row of four channels), and drawing a full envelope
// of two units with gnuplot (per picture), which is all a plot of any length
// adds to its scan.
#include "plot.h"
#include "results.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using k5216a_tool::PlotChannel;
using k5216a_tool::PlotEnvelope;

std::vector<PlotChannel> four_channels() { return {{"ch0_V", "V"}, {"ch1_V", "V"}, {"ch2_V", "V"}, {"ch4_mA", "mA"}}; }

void BM_EnvelopeAdd(benchmark::State &state)
{
    PlotEnvelope envelope(four_channels(), 1e-5);
    float row[4] = {0, 0, 0, 12};
    uint64_t n = 0;
    for (auto _ : state) {
        row[0] = static_cast<float>(n % 1000);
        row[1] = -row[0];
        envelope.add(row);
        ++n;
    }
    benchmark::DoNotOptimize(envelope.columns());
    state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_EnvelopeAdd);

void BM_WritePlot(benchmark::State &state)
{
    PlotEnvelope envelope(four_channels(), 1e-5);
    for (int r = 0; r < 10000000; ++r) {
        const float t = static_cast<float>(r) * 1e-5f;
        const float row[4] = {1.25f, 4 * std::sin(62.83f * t), std::fmod(t, 0.5f) * 20 - 5, 12};
        envelope.add(row);
    }
    const std::string png = "bench_plot.png";
    for (auto _ : state) {
        try {
            k5216a_tool::write_plot(envelope, "bench_plot, 10,000,000 rows", png);
        } catch (const k5216a_tool::ToolError &e) {
            state.SkipWithError(e.what());
            break;
        }
    }
    std::remove(png.c_str());
}
BENCHMARK(BM_WritePlot)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
