// irq_acquisition.cpp - an interrupt-driven BurstScan, as an application
// writes it: initialise the module, configure a scan list, install a scan
// callback that takes each block the module signals, start, collect, stop,
// take the interrupt down, and calibrate the raw samples to volts.
//
// It uses nothing but orv_k5216A.h. On the stand-in host it runs on the
// bench of irq_acquisition.bench.json (K5216A_BENCH): a single-ended voltage
// module in slot 0 with a signal on each scanned input.
#include "orv_k5216A.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

constexpr int32_t kSlot = 0;
constexpr int16_t kChannels = 3;
const int16_t kChannel[kChannels] = {0, 1, 9};
const int16_t kGain[kChannels] = {ORV_K5216A_GAIN_5V, ORV_K5216A_GAIN_10V, ORV_K5216A_GAIN_2V5};
const char *const kRange[kChannels] = {"+-5 V", "+-10 V", "+-2.5 V"};
constexpr float kRateHz = 20000.0f;         // samples per second, all channels together
constexpr int16_t kBlockCode = 4;           // an interrupt every 128 samples
constexpr int16_t kBlockSamples = 128;
constexpr int kWanted = 12000;              // 0.6 s of scanning

// Filled by the scan callback on the host's interrupt dispatch; nothing is
// allocated there.
uint16_t g_samples[kWanted];
std::atomic<int> g_collected{0};
std::atomic<bool> g_overflow{false};

// The callback must be out of the library before the application stops the
// scan on the same slot: once g_stopping is set, a callback that is not yet
// inside leaves the module alone, and the main thread waits for one that is.
std::atomic<bool> g_stopping{false};
std::atomic<int> g_in_callback{0};

void take_block(int32_t slot)
{
    uint16_t block[kBlockSamples];
    int16_t n = 0;
    int32_t rc = orv_k5216A_ReadFIFO_InISR(slot, block, kBlockCode, &n);
    if (rc == ORV_K5216A_ERR_OVERFLOW)
        g_overflow.store(true);
    int have = g_collected.load(std::memory_order_relaxed);
    for (int i = 0; i < n && have < kWanted; ++i)
        g_samples[have++] = block[i];
    g_collected.store(have, std::memory_order_release);
    orv_k5216A_ClearInt(slot);
}

void ORV_K5216A_CALL on_block(int32_t slot)
{
    g_in_callback.fetch_add(1);
    if (!g_stopping.load())
        take_block(slot);
    g_in_callback.fetch_sub(1);
}

void stop_callbacks()
{
    g_stopping.store(true);
    while (g_in_callback.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

int main()
{
    if (orv_k5216A_Init(kSlot) != ORV_K5216A_OK) {
        std::fprintf(stderr, "no k5216A in slot %d\n", kSlot);
        return 1;
    }
    float achieved = 0;
    orv_k5216A_ConfigBurstScan(kSlot, kChannel, kGain, kChannels, kRateHz, ORV_K5216A_SCAN_MODE_2,
                               ORV_K5216A_START_NOW, 0, &achieved);
    std::printf("scanning %d channels at %.1f Hz\n", kChannels, static_cast<double>(achieved));
    if (orv_k5216A_InstallBurstScanISR(kSlot, on_block, kBlockCode) != ORV_K5216A_OK) {
        std::fprintf(stderr, "the host refused the interrupt\n");
        return 1;
    }
    orv_k5216A_StartBurstScan(kSlot);

    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (g_collected.load(std::memory_order_acquire) < kWanted && !g_overflow.load() &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    stop_callbacks();
    orv_k5216A_StopBurstScan(kSlot);
    orv_k5216A_UnInstallBurstScanISR(kSlot);
    const int collected = g_collected.load(std::memory_order_acquire);
    if (g_overflow.load() || collected < kWanted) {
        std::fprintf(stderr, "acquisition incomplete: %d samples%s\n", collected,
                     g_overflow.load() ? ", FIFO overflow" : "");
        return 1;
    }

    // Calibrate: sample k belongs to scan-list entry k mod kChannels.
    double sum[kChannels] = {}, low[kChannels], high[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        low[c] = HUGE_VAL;
        high[c] = -HUGE_VAL;
    }
    for (int k = 0; k < collected; ++k) {
        const int c = k % kChannels;
        float volts = 0;
        orv_k5216A_CalibrateData(kSlot, kGain[c], static_cast<int16_t>(g_samples[k]), &volts);
        sum[c] += volts;
        low[c] = std::fmin(low[c], volts);
        high[c] = std::fmax(high[c], volts);
    }
    std::printf("%d samples\n", collected);
    for (int c = 0; c < kChannels; ++c)
        std::printf("channel %2d %-8s mean %+8.4f V  min %+8.4f V  max %+8.4f V\n", kChannel[c], kRange[c],
                    sum[c] / (collected / kChannels), low[c], high[c]);

    // The bench's DC inputs come back within a few millivolts.
    const bool ok = std::fabs(sum[0] / (collected / kChannels) - 2.5) < 0.005 &&
                    std::fabs(sum[2] / (collected / kChannels) + 1.2) < 0.005 && high[1] > 7.5 && low[1] < -7.5;
    return ok ? 0 : 1;
}
