// bench_tracer.cpp - what recording costs: the time of a host call made
// through the tracing host library against the same call made directly, as a
// ratio in one run; and a 250 kS/s BurstScan read by polling while every host
// call is recorded, which must lose no sample.
//
// The library here is orv_k5216A_traced (the driver with the tracer inside,
// forwarding to the stand-in of the same process): the recording path is the
// drop-in library's own, only the real host is found without a file name.
// Usage: bench_tracer [scan seconds]   (default 2)
#include "ORVSDK.h"
#include "counting_module.h"
#include "orv_host.h"
#include "orv_k5216A.h"
#include "recorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// The tracer's entry points in orv_k5216A_traced (the host functions renamed).
extern "C" int32_t orvtrace_orv_inp(uint32_t offset);

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int32_t kSlot = 0;
constexpr int kCalls = 2000000;
constexpr int kRounds = 5;

double ns_per_call(int32_t (*inp)(uint32_t), uint32_t offset)
{
    int32_t sink = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i)
        sink += inp(offset);
    const auto t1 = Clock::now();
    if (sink == 42)
        std::puts("");   // keeps the loop
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / kCalls;
}

int32_t direct_inp(uint32_t offset) { return _orv_inp(offset); }

// Both loops alternate, kRounds each; the fastest round of each counts.
void call_cost(const fs::path &trace)
{
    orvhost::reset();
    orvhost::set_clock(orvhost::ClockMode::Deterministic);
    orvsim::plug_module(kSlot, {});
    const uint32_t status = orvhost::slot_base(kSlot) + 3;
    double direct = 1e30, traced = 1e30;
    orvtrace_record_to(trace.string().c_str());
    for (int r = 0; r < kRounds; ++r) {
        direct = std::min(direct, ns_per_call(direct_inp, status));
        traced = std::min(traced, ns_per_call(orvtrace_orv_inp, status));
    }
    orvtrace_record_to(nullptr);
    std::printf("| host call `_orv_inp` (status register of a module model) | %.1f ns | %.1f ns | %.2f |\n", direct,
                traced, traced / direct);
}

const int16_t kChannels[2] = {0, 1};
const int16_t kGains[2] = {0, 0};

struct ScanResult {
    uint64_t samples = 0;
    bool in_order = true, overflow = false, lost = false;
};

ScanResult scan(double seconds)
{
    auto m = plug_counting_module(kSlot);
    float achieved = 0;
    orv_k5216A_ConfigBurstScan(kSlot, kChannels, kGains, 2, 250000.0f, ORV_K5216A_SCAN_MODE_2, ORV_K5216A_START_NOW,
                               0, &achieved);
    std::vector<uint16_t> buf(1024);
    ScanResult r;
    orv_k5216A_StartBurstScan(kSlot);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!r.overflow && Clock::now() < end) {
        int16_t n = 0;
        r.overflow = orv_k5216A_ReadFIFO(kSlot, buf.data(), 1024, &n) == ORV_K5216A_ERR_OVERFLOW;
        for (int16_t i = 0; i < n; ++i, ++r.samples)
            r.in_order = r.in_order &&
                         buf[static_cast<size_t>(i)] == orvsim::K5216AModel::counting_word(kChannels[r.samples % 2],
                                                                                            r.samples);
    }
    orv_k5216A_StopBurstScan(kSlot);
    r.lost = m->samples_lost() != 0;
    orvhost::reset();
    return r;
}

void scan_row(const char *what, const ScanResult &r, double seconds, uintmax_t bytes)
{
    const bool ok = r.in_order && !r.overflow && !r.lost;
    std::printf("| %s | %.0f S/s | %s | %s |\n", what, static_cast<double>(r.samples) / seconds,
                ok ? "none lost, in order" : (r.overflow ? "FIFO overflow" : "samples lost or out of order"),
                bytes ? (std::to_string(bytes / 1000000) + " MB, " +
                         std::to_string(static_cast<double>(bytes) / seconds / 1e6).substr(0, 4) + " MB/s")
                            .c_str()
                      : "-");
}

}  // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const fs::path dir = fs::temp_directory_path() / "k5216a-bench-tracer";
    fs::create_directories(dir);

    std::printf("| what | direct | through the tracer | ratio |\n|---|---|---|---|\n");
    call_cost(dir / "calls.k5t");

    std::printf("\n| 250 kS/s scan, 2 channels, ReadFIFO polling, %.0f s | rate | samples | trace |\n"
                "|---|---|---|---|\n",
                seconds);
    orvtrace_record_to(nullptr);
    const ScanResult plain = scan(seconds);
    scan_row("recording off", plain, seconds, 0);
    const fs::path trace = dir / "scan.k5t";
    orvtrace_record_to(trace.string().c_str());
    const ScanResult traced = scan(seconds);
    orvtrace_record_to(nullptr);
    scan_row("every host call recorded", traced, seconds, fs::file_size(trace));
    fs::remove_all(dir);
    return traced.in_order && !traced.overflow && !traced.lost ? 0 : 1;
}
