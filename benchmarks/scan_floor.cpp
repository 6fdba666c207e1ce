// scan_floor.cpp - the floor of a scan of several slots: the library calls
// the acquisition engine makes for the same slots (configure, start, read
// with the same readout, the same pauses and block sizes, stop) and nothing
// else: the samples are thrown away, nothing is calibrated or written. What
// the tool and the Python package spend beyond this program's CPU time is
// their own cost (benchmarks/acq_scale.sh).
//
// Usage: scan_floor SLOTS CHANNELS RATE SAMPLES READOUT
//   slots 0 .. SLOTS-1, channels 0 .. CHANNELS-1 on the 10 V range, RATE
//   conversions per second per slot, SAMPLES per slot, READOUT poll, block
//   or irq. Prints "lost N" (slots whose FIFO overflowed) and exits 1 then.
#include "orv_k5216A.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSlots = 8;
constexpr size_t kReadChunk = 32767;          // samples per FIFO read (the readers' 16-bit limit)
constexpr double kBlockMarginS = 0.0005;      // the block reader asks for the samples made until this long ago
constexpr auto kReanchorEvery = std::chrono::seconds(1);   // and polls the FIFO empty this often
constexpr unsigned kFifoDepth = 8192;
constexpr uint16_t kBlockSamples[ORV_K5216A_BLOCK_CODES] = ORV_K5216A_BLOCK_SIZES;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The engine's pause while the FIFO is empty: the time a quarter of it takes
// to fill, 1 to 20 ms.
std::chrono::duration<double> poll_pause(double rate)
{
    return std::chrono::duration<double>(std::clamp(kFifoDepth / 4.0 / rate, 0.001, 0.020));
}

// The engine's block: the largest that comes at least twenty times a second,
// fits the scan and leaves the FIFO room.
int16_t block_code_for(double rate, uint64_t total)
{
    int16_t code = 0;
    for (int16_t c = 1; c < ORV_K5216A_BLOCK_CODES; ++c)
        if (kBlockSamples[c] <= rate / 20 && kBlockSamples[c] <= total && kBlockSamples[c] <= kFifoDepth / 4)
            code = c;
    return code;
}

struct Slot {
    int slot = 0;
    double rate = 0;
    uint64_t total = 0;
    bool overflow = false;
    // irq readout: what the scan callback has read
    std::mutex m;
    std::condition_variable cv;
    int16_t block_code = 0;
    std::vector<int16_t> block;
    uint64_t got = 0;
    bool done = false;
};
Slot g_slots[kSlots];

// The scan callback, one for every slot: a block into the slot's buffer
// (thrown away), the request cleared.
void ORV_K5216A_CALL on_scan_interrupt(int32_t slot)
{
    if (slot < 0 || slot >= kSlots)
        return;
    Slot &s = g_slots[slot];
    std::lock_guard<std::mutex> lock(s.m);
    if (s.done)
        return;
    int16_t count = 0;
    const int32_t result = orv_k5216A_ReadFIFO_InISR(slot, s.block.data(), s.block_code, &count);
    if (result == ORV_K5216A_OK)
        s.got += static_cast<uint64_t>(count);
    s.overflow = result == ORV_K5216A_ERR_OVERFLOW;
    s.done = s.overflow || s.got >= s.total;
    orv_k5216A_ClearInt(slot);
    if (s.done)
        s.cv.notify_all();
}

void read_irq(Slot &s)
{
    std::unique_lock<std::mutex> lock(s.m);
    while (!s.done)
        s.cv.wait_for(lock, std::chrono::milliseconds(100));
}

// poll, or block once the first samples came (as the engine reads).
void read_polled(Slot &s, bool blocks)
{
    std::vector<int16_t> buffer(kReadChunk);
    const auto pause = poll_pause(s.rate);
    const double batch = std::max(1.0, s.rate * pause.count());
    uint64_t taken = 0;
    bool flowing = false;
    Clock::time_point since, anchored;
    while (taken < s.total) {
        const uint64_t limit = std::min<uint64_t>(s.total - taken, kReadChunk);
        int32_t result = ORV_K5216A_ERR_NO_DATA;
        if (!blocks || !flowing || Clock::now() - anchored >= kReanchorEvery) {
            int16_t n = 0;
            result = orv_k5216A_ReadFIFO(s.slot, buffer.data(), static_cast<int16_t>(limit), &n);
            taken += static_cast<uint64_t>(n);
            if (blocks && (flowing ? static_cast<uint64_t>(n) < limit : n > 0)) {   // flowing, the FIFO empty
                flowing = true;
                anchored = Clock::now();
                since = anchored - std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(static_cast<double>(taken) / s.rate));
            }
        } else {
            const double due = (seconds_since(since) - kBlockMarginS) * s.rate - static_cast<double>(taken);
            const uint64_t wanted = std::min<uint64_t>(limit, static_cast<uint64_t>(std::max(0.0, due)));
            if (static_cast<double>(wanted) >= std::min(static_cast<double>(limit), batch)) {
                int32_t n = 0;
                result = orv_k5216A_ReadFIFO_BlockMode(s.slot, buffer.data(), static_cast<int32_t>(wanted), &n);
                taken += static_cast<uint64_t>(std::max(n, 0));
            }
        }
        if (result == ORV_K5216A_ERR_OVERFLOW) {
            s.overflow = true;
            return;
        }
        if (result == ORV_K5216A_ERR_NO_DATA)
            std::this_thread::sleep_for(pause);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: scan_floor SLOTS CHANNELS RATE SAMPLES poll|block|irq\n");
        return 2;
    }
    const int slots = std::atoi(argv[1]);
    const int channels = std::atoi(argv[2]);
    const float rate = static_cast<float>(std::atof(argv[3]));
    const uint64_t samples = std::strtoull(argv[4], nullptr, 10);
    const std::string readout = argv[5];
    if (slots < 1 || slots > kSlots || channels < 1 || channels > 16 || samples < 1 ||
        (readout != "poll" && readout != "block" && readout != "irq")) {
        std::fprintf(stderr, "scan_floor: 1-8 slots, 1-16 channels, samples >= 1, poll, block or irq\n");
        return 2;
    }
    std::vector<int16_t> list(static_cast<size_t>(channels)), gains(static_cast<size_t>(channels), ORV_K5216A_GAIN_10V);
    for (int c = 0; c < channels; ++c)
        list[static_cast<size_t>(c)] = static_cast<int16_t>(c);
    for (int i = 0; i < slots; ++i) {
        Slot &s = g_slots[i];
        s.slot = i;
        s.total = samples;
        if (orv_k5216A_Init(i) != ORV_K5216A_OK) {
            std::fprintf(stderr, "scan_floor: slot %d holds no module\n", i);
            return 1;
        }
        float achieved = 0;
        orv_k5216A_ConfigBurstScan(i, list.data(), gains.data(), static_cast<int16_t>(channels), rate,
                                   ORV_K5216A_SCAN_MODE_1, ORV_K5216A_START_NOW, 0, &achieved);
        s.rate = achieved;
        if (readout == "irq") {
            s.block_code = block_code_for(achieved, samples);
            s.block.resize(kBlockSamples[s.block_code]);
            orv_k5216A_InstallBurstScanISR(i, on_scan_interrupt, s.block_code);
        }
    }
    std::vector<std::thread> readers;
    for (int i = 0; i < slots; ++i) {
        orv_k5216A_StartBurstScan(i);
        Slot &s = g_slots[i];
        readers.emplace_back([&s, readout] {
            if (readout == "irq")
                read_irq(s);
            else
                read_polled(s, readout == "block");
        });
    }
    int lost = 0;
    for (int i = 0; i < slots; ++i) {
        readers[static_cast<size_t>(i)].join();
        orv_k5216A_StopBurstScan(i);
        if (readout == "irq")
            orv_k5216A_UnInstallBurstScanISR(i);
        lost += g_slots[i].overflow ? 1 : 0;
    }
    std::printf("lost %d\n", lost);
    return lost ? 1 : 0;
}
