// bench_scan_rates.cpp - the fastest BurstScan that each readout mode of the
// library sustains on the module model in real time, without a FIFO
// overflow, on this machine; and each reader's throughput on a full FIFO.
//
// For every mode the pacer divisor is searched (250 kHz for divisor 0, then
// 125000 / d Hz): a rate passes when a scan of `seconds` (default 2) loses
// no sample and every sample arrives once, in order. The modes:
//   poll   orv_k5216A_ReadFIFO in a loop (limit 1024 samples)
//   block  orv_k5216A_ReadFIFO_BlockMode, 1024 samples a call
//   irq    scan callback with orv_k5216A_ReadFIFO_InISR and
//          orv_k5216A_ClearInt, blocks of 64, 256 and 2048 samples
// Usage: bench_scan_rates [seconds]
#include "counting_module.h"
#include "k5216a_model.h"
#include "orv_host.h"
#include "orv_k5216A.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kSlot = 0;
const int16_t kChannels[4] = {0, 9, 3, 14};
const int16_t kGains[4] = {0, 1, 2, 3};
const unsigned kInputs[4] = {0, 9, 3, 14};
double g_seconds = 2.0;

float rate_of(uint16_t divisor) { return divisor == 0 ? 250000.0f : 125000.0f / divisor; }

// Samples of the counting pattern, checked as they come.
struct Check {
    uint64_t next = 0;
    bool ok = true;
    void take(const uint16_t *s, size_t n)
    {
        for (size_t i = 0; i < n; ++i, ++next)
            ok = ok && s[i] == orvsim::K5216AModel::counting_word(kInputs[next % 4], next);
    }
};

void configure(uint16_t divisor)
{
    float achieved;
    orv_k5216A_ConfigBurstScan(kSlot, kChannels, kGains, 4, rate_of(divisor), ORV_K5216A_SCAN_MODE_2,
                               ORV_K5216A_START_NOW, 0, &achieved);
}

bool run_polled(bool block_mode, uint16_t divisor)
{
    auto m = plug_counting_module(kSlot);
    configure(divisor);
    std::vector<uint16_t> buf(1024);
    Check check;
    orv_k5216A_StartBurstScan(kSlot);
    const auto end = Clock::now() + std::chrono::duration<double>(g_seconds);
    bool overflow = false;
    while (!overflow && check.ok && Clock::now() < end) {
        int32_t rc;
        size_t n;
        if (block_mode) {
            int32_t c = 0;
            rc = orv_k5216A_ReadFIFO_BlockMode(kSlot, buf.data(), 1024, &c);
            n = static_cast<size_t>(c);
        } else {
            int16_t c = 0;
            rc = orv_k5216A_ReadFIFO(kSlot, buf.data(), 1024, &c);
            n = static_cast<size_t>(c);
        }
        overflow = rc == ORV_K5216A_ERR_OVERFLOW;
        check.take(buf.data(), n);
    }
    orv_k5216A_StopBurstScan(kSlot);
    return !overflow && check.ok && m->samples_lost() == 0;
}

// ---- interrupt mode ------------------------------------------------------------------
int16_t g_block_code;
Check g_check;
std::atomic<bool> g_irq_failed{false};

void ORV_K5216A_CALL on_block(int32_t slot)
{
    uint16_t block[2048];
    int16_t n = 0;
    if (orv_k5216A_ReadFIFO_InISR(slot, block, g_block_code, &n) == ORV_K5216A_ERR_OVERFLOW)
        g_irq_failed.store(true);
    g_check.take(block, static_cast<size_t>(n));
    orv_k5216A_ClearInt(slot);
}

bool run_irq(int16_t block_code, uint16_t divisor)
{
    auto m = plug_counting_module(kSlot);
    configure(divisor);
    g_block_code = block_code;
    g_check = Check{};
    g_irq_failed.store(false);
    orv_k5216A_InstallBurstScanISR(kSlot, on_block, block_code);
    orv_k5216A_StartBurstScan(kSlot);
    const auto end = Clock::now() + std::chrono::duration<double>(g_seconds);
    while (!g_irq_failed.load() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    orv_k5216A_StopBurstScan(kSlot);
    orv_k5216A_UnInstallBurstScanISR(kSlot);   // waits out a running callback
    const bool ok = !g_irq_failed.load() && !m->fifo_overflow() && m->samples_lost() == 0;
    orvhost::reset();
    return ok && g_check.ok;
}

// Fastest passing divisor: rates fall as the divisor grows, so a binary
// search over 1..65535 after trying divisor 0 (250 kHz).
template <typename Run>
void search(const char *mode, Run run)
{
    uint16_t best;
    if (run(0)) {
        best = 0;
    } else {
        unsigned lo = 1, hi = 65535;   // find the smallest passing divisor
        while (lo < hi) {
            unsigned mid = (lo + hi) / 2;
            if (run(static_cast<uint16_t>(mid)))
                hi = mid;
            else
                lo = mid + 1;
        }
        best = static_cast<uint16_t>(lo);
    }
    std::printf("%-12s fastest sustained scan: %9.1f Hz (divisor %u)\n", mode,
                static_cast<double>(rate_of(best)), best);
    std::fflush(stdout);
}

// Samples per second that a reader takes out of a FIFO that is nearly full
// (the scan stopped just before it overflowed).
template <typename Read>
void drain_throughput(const char *mode, Read read)
{
    auto m = plug_counting_module(kSlot);
    configure(0);
    orv_k5216A_StartBurstScan(kSlot);
    while (m->fifo_samples() < m->fifo_depth() - 512)
        std::this_thread::yield();
    orv_k5216A_StopBurstScan(kSlot);
    const unsigned samples = m->fifo_samples();
    std::vector<uint16_t> buf(samples + 2048);
    const auto t0 = Clock::now();
    unsigned got = read(buf, samples);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%-12s reads %u samples from a full FIFO at %.2f MS/s\n", mode, got, got / s / 1e6);
    orvhost::reset();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1)
        g_seconds = std::atof(argv[1]);
    std::printf("BurstScan on the module model, real-time clock, %.1f s per trial, 4 channels\n", g_seconds);
    search("poll", [](uint16_t d) { return run_polled(false, d); });
    search("block", [](uint16_t d) { return run_polled(true, d); });
    for (int16_t code : {3, 5, 7}) {
        std::string mode = "irq/" + std::to_string(code == 3 ? 64 : code == 5 ? 256 : 2048);
        search(mode.c_str(), [code](uint16_t d) { return run_irq(code, d); });
    }
    drain_throughput("poll", [](std::vector<uint16_t> &buf, unsigned samples) {
        unsigned got = 0;
        int16_t n;
        do {
            n = 0;
            orv_k5216A_ReadFIFO(kSlot, buf.data() + got, 1024, &n);
            got += static_cast<unsigned>(n);
        } while (n > 0 && got < samples);
        return got;
    });
    drain_throughput("block", [](std::vector<uint16_t> &buf, unsigned samples) {
        int32_t n = 0;
        orv_k5216A_ReadFIFO_BlockMode(kSlot, buf.data(), static_cast<int32_t>(samples), &n);
        return static_cast<unsigned>(n);
    });
    drain_throughput("isr-read", [](std::vector<uint16_t> &buf, unsigned samples) {
        unsigned got = 0;
        int16_t n = 0;
        while (got + 2048 <= samples && orv_k5216A_ReadFIFO_InISR(kSlot, buf.data() + got, 7, &n) != -9 &&
               n > 0)
            got += static_cast<unsigned>(n);
        return got;
    });
    return 0;
}
