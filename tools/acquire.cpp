// acquire.cpp - one BurstScan through the library.
#include "acquire.h"

#include "results.h"

#include "orv_k5216A.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace k5216a_tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kBlockSamples[ORV_K5216A_BLOCK_CODES] = ORV_K5216A_BLOCK_SIZES;
constexpr auto kPollPause = std::chrono::milliseconds(1);
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

uint8_t start_source(StartBy s)
{
    switch (s) {
    case StartBy::Timer: return ORV_K5216A_START_TIMER;
    case StartBy::Trigger: return ORV_K5216A_START_TRIGGER;
    default: return ORV_K5216A_START_NOW;
    }
}

// The scan should be complete after total / rate, plus the timer's period
// (a*b = 0x80 * 0x80 us); past twice that and two seconds more the samples
// have stopped coming.
Clock::time_point deadline(const ScanPlan &plan, float achieved_rate)
{
    const double expected_s = static_cast<double>(plan.total) / achieved_rate + 0.0164;
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(2 * expected_s + 2));
}

// ---- readout by polling: orv_k5216A_ReadFIFO takes what is there --------------------

void read_polled(int slot, ScanResult &r, uint64_t total, Clock::time_point until,
                 const std::function<void(uint64_t)> &progress)
{
    uint64_t n = 0;
    while (n < total) {
        const int16_t limit = static_cast<int16_t>(std::min<uint64_t>(total - n, INT16_MAX));
        int16_t count = 0;
        const int32_t result = orv_k5216A_ReadFIFO(slot, &r.raw[n], limit, &count);
        n += static_cast<uint64_t>(count);
        progress(n);
        if (result == ORV_K5216A_ERR_OVERFLOW) {
            r.overflow = true;
            break;
        }
        if (result == ORV_K5216A_ERR_NO_DATA) {
            if (Clock::now() > until) {
                r.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(kPollPause);
            continue;
        }
        check("orv_k5216A_ReadFIFO", result);
    }
    r.raw.resize(n);
}

// ---- readout in blocks: orv_k5216A_ReadFIFO_BlockMode waits for its block ----------

// ReadFIFO_BlockMode waits without a time limit, for its block or for an
// overflow. Should the samples stop coming, the bench's module is made to
// overflow at the deadline, which ends the wait.
class Watchdog {
public:
    Watchdog(Session &bench, int slot, Clock::time_point until)
        : thread_([this, &bench, slot, until] {
              std::unique_lock<std::mutex> lock(m_);
              if (!cv_.wait_until(lock, until, [this] { return done_; })) {
                  fired_ = true;
                  bench.model(slot).force_overflow();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    bool fired()
    {
        std::lock_guard<std::mutex> lock(m_);
        return fired_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false, fired_ = false;
    std::thread thread_;
};

void read_blocks(Session &bench, int slot, ScanResult &r, uint64_t total, float rate, Clock::time_point until,
                 const std::function<void(uint64_t)> &progress)
{
    // Blocks of a tenth of a second keep the progress moving.
    const uint64_t chunk = std::max<uint64_t>(1, static_cast<uint64_t>(rate / 10));
    Watchdog watchdog(bench, slot, until);
    uint64_t n = 0;
    while (n < total) {
        int32_t count = 0;
        const int32_t result = orv_k5216A_ReadFIFO_BlockMode(slot, &r.raw[n], static_cast<int32_t>(std::min(chunk, total - n)), &count);
        n += static_cast<uint64_t>(count);
        progress(n);
        if (result == ORV_K5216A_ERR_OVERFLOW) {
            (watchdog.fired() ? r.timed_out : r.overflow) = true;
            break;
        }
        check("orv_k5216A_ReadFIFO_BlockMode", result);
    }
    r.raw.resize(n);
}

// ---- readout from the scan interrupt: a block per interrupt -------------------------

// The scan callback is a plain function: the library calls it with the slot
// from the host's interrupt dispatch. Its state lives for the whole program,
// so a callback still running as the scan is taken down finds it intact.
struct IrqCapture {
    std::mutex m;                 // held by the callback while it works
    std::condition_variable cv;
    std::vector<int16_t> buffer;
    uint64_t total = 0;
    int16_t block_code = 0;
    std::atomic<uint64_t> n{0};
    bool done = false, overflow = false;
    int32_t failure = 0;          // a result code the callback cannot handle
};
IrqCapture g_irq;

void ORV_K5216A_CALL on_scan_interrupt(int32_t slot)
{
    std::unique_lock<std::mutex> lock(g_irq.m);
    if (!g_irq.done) {
        const uint64_t n = g_irq.n.load(std::memory_order_relaxed);
        int16_t count = 0;
        const int32_t result = orv_k5216A_ReadFIFO_InISR(slot, &g_irq.buffer[n], g_irq.block_code, &count);
        // No data and an incomplete block only mean: not yet.
        if (result == ORV_K5216A_OK)
            g_irq.n.store(n + static_cast<uint64_t>(count), std::memory_order_release);
        else if (result != ORV_K5216A_ERR_NO_DATA && result != ORV_K5216A_ERR_BLOCK_PENDING)
            g_irq.failure = result;
        g_irq.overflow = result == ORV_K5216A_ERR_OVERFLOW;
        g_irq.done = g_irq.failure || g_irq.n.load(std::memory_order_relaxed) >= g_irq.total;
        orv_k5216A_ClearInt(slot);
    }
    // Once done, a late interrupt leaves the module alone: the main thread
    // may be stopping the scan on this slot.
    lock.unlock();
    g_irq.cv.notify_all();
}

// The largest block that comes at least twenty times a second, fits the
// scan and leaves the FIFO room to fill while it is read.
int16_t block_code_for(float rate, uint64_t total, unsigned fifo_depth)
{
    int16_t code = 0;
    for (int16_t c = 1; c < ORV_K5216A_BLOCK_CODES; ++c)
        if (kBlockSamples[c] <= rate / 20 && kBlockSamples[c] <= total && kBlockSamples[c] <= fifo_depth / 4)
            code = c;
    return code;
}

void read_interrupts(ScanResult &r, const ScanPlan &plan, int16_t code, Clock::time_point until,
                     const std::function<void(uint64_t)> &progress)
{
    std::unique_lock<std::mutex> lock(g_irq.m);
    while (!g_irq.done) {
        if (Clock::now() > until) {
            r.timed_out = true;
            break;
        }
        g_irq.cv.wait_for(lock, kProgressEvery);
        progress(std::min(plan.total, g_irq.n.load(std::memory_order_acquire)));
    }
    g_irq.done = true;   // later interrupts touch nothing
    if (g_irq.failure && !g_irq.overflow)
        throw LibraryError("orv_k5216A_ReadFIFO_InISR", g_irq.failure);
    r.overflow = g_irq.overflow;
    const uint64_t n = std::min(plan.total, g_irq.n.load());
    r.raw.assign(g_irq.buffer.begin(), g_irq.buffer.begin() + static_cast<std::ptrdiff_t>(n));
    r.block = kBlockSamples[code];
}

}  // namespace

ScanResult acquire(Session &bench, const OpenSlot &slot, const ScanPlan &plan,
                   const std::function<void(uint64_t)> &progress)
{
    ScanResult r;
    r.raw.resize(plan.total);
    float achieved = NAN;
    orv_k5216A_ConfigBurstScan(slot.slot, plan.channels.data(), plan.gains.data(),
                               static_cast<int16_t>(plan.channels.size()), plan.rate, ORV_K5216A_SCAN_MODE_1,
                               start_source(plan.start), 0, &achieved);
    if (std::isnan(achieved))
        throw LibraryError("orv_k5216A_ConfigBurstScan", ORV_K5216A_ERR_ARGUMENT);
    r.achieved_rate = achieved;

    int16_t code = 0;
    if (plan.readout == Readout::Irq) {
        code = block_code_for(achieved, plan.total, bench.model(slot.slot).fifo_depth());
        std::lock_guard<std::mutex> lock(g_irq.m);
        g_irq.buffer.assign(plan.total + kBlockSamples[code], 0);
        g_irq.total = plan.total;
        g_irq.block_code = code;
        g_irq.n = 0;
        g_irq.done = g_irq.overflow = false;
        g_irq.failure = 0;
        check("orv_k5216A_InstallBurstScanISR", orv_k5216A_InstallBurstScanISR(slot.slot, on_scan_interrupt, code));
    }

    check("orv_k5216A_StartBurstScan", orv_k5216A_StartBurstScan(slot.slot));
    if (plan.start == StartBy::Trigger)
        bench.fire_trigger(slot.slot);   // the bench's start signal, at once
    const Clock::time_point t0 = Clock::now();
    const Clock::time_point until = deadline(plan, achieved);

    switch (plan.readout) {
    case Readout::Poll: read_polled(slot.slot, r, plan.total, until, progress); break;
    case Readout::Block: read_blocks(bench, slot.slot, r, plan.total, achieved, until, progress); break;
    case Readout::Irq: read_interrupts(r, plan, code, until, progress); break;
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();

    check("orv_k5216A_StopBurstScan", orv_k5216A_StopBurstScan(slot.slot));
    if (plan.readout == Readout::Irq)
        check("orv_k5216A_UnInstallBurstScanISR", orv_k5216A_UnInstallBurstScanISR(slot.slot));
    return r;
}

}  // namespace k5216a_tool
