// acquire.cpp - one BurstScan through the library, streamed.
#include "acquire.h"

#include "interrupt.h"
#include "results.h"

#include "ORVSDK.h"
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
constexpr uint16_t kLargestBlock = ORV_K5216A_BLOCK_SIZE(ORV_K5216A_BLOCK_CODES - 1);
constexpr size_t kMaxEntries = 112;                  // scan-list entry commands 0x10 to 0x7F
constexpr size_t kReadChunk = 32767;                 // samples per FIFO read (the readers' 16-bit limit)
constexpr size_t kRingSamples = size_t{1} << 20;     // the scan interrupt's buffer: 4 s at the top rate
constexpr auto kWakeEvery = std::chrono::milliseconds(100);
constexpr uint64_t kWakeSamples = 16384;             // the scan interrupt wakes the scan's thread for this many

// The module's FIFO fill count, in bytes: low byte first, then high byte.
constexpr uint32_t kFifoCountLow = 4;
constexpr uint32_t kFifoCountHigh = 5;

uint8_t start_source(StartBy s)
{
    switch (s) {
    case StartBy::Timer: return ORV_K5216A_START_TIMER;
    case StartBy::Trigger: return ORV_K5216A_START_TRIGGER;
    default: return ORV_K5216A_START_NOW;
    }
}

std::chrono::duration<double> seconds(double s) { return std::chrono::duration<double>(s); }

// How long the poll and block readouts pause when the FIFO is empty: the
// time it takes to fill a quarter, from 1 to 20 ms (8 ms at the top rate
// with the module's 8192 samples). Fewer, longer reads cost less, and the
// FIFO keeps three quarters for a late wake-up.
Clock::duration poll_pause(double rate, unsigned fifo_depth)
{
    const double s = std::clamp(fifo_depth / 4.0 / rate, 0.001, 0.020);
    return std::chrono::duration_cast<Clock::duration>(seconds(s));
}

// When the readout gives up: the samples have stopped coming when none came
// for two seconds more than the two longest gaps the readout expects (a
// block of `unit` samples); a scan of known length should also be over
// after twice its duration and two seconds more (the timer start waits up
// to one period of a*b = 0x80 * 0x80 us).
class Deadline {
public:
    Deadline(uint64_t total, double rate, unsigned unit)
        : gap_(std::chrono::duration_cast<Clock::duration>(seconds(2.0 + 2.0 * unit / rate))),
          start_(Clock::now()), last_(start_)
    {
        if (total != kEndless)
            end_ = start_ + std::chrono::duration_cast<Clock::duration>(seconds(2.0 * (total / rate + 0.0164) + 2.0));
    }
    void arrived() { last_ = Clock::now(); }
    bool passed() const
    {
        const Clock::time_point now = Clock::now();
        return now - last_ > gap_ || now > end_;
    }
    double elapsed_to_last() const { return std::chrono::duration<double>(last_ - start_).count(); }

private:
    Clock::duration gap_;
    Clock::time_point start_, last_;
    Clock::time_point end_ = Clock::time_point::max();   // none for an endless scan
};

// ---- readout by polling: orv_k5216A_ReadFIFO, or in blocks ---------------------------

// Samples in the slot's FIFO, from its fill count (bytes, two per sample).
uint32_t fifo_samples(int slot)
{
    const uint32_t base = _orv_get_slot_offset(slot);
    const uint32_t low = static_cast<uint32_t>(_orv_inp(base + kFifoCountLow)) & 0xFF;
    const uint32_t high = static_cast<uint32_t>(_orv_inp(base + kFifoCountHigh)) & 0xFF;
    return (high * 256 + low) >> 1;
}

// One read of up to `limit` samples into `buffer`: the library's result,
// the samples stored in `count`, ORV_K5216A_ERR_NO_DATA for an empty FIFO.
struct PolledReader {
    const char *name;
    int32_t (*read)(int slot, int16_t *buffer, uint64_t limit, int32_t *count);
};

int32_t read_fifo(int slot, int16_t *buffer, uint64_t limit, int32_t *count)
{
    int16_t n = 0;
    const int32_t result = orv_k5216A_ReadFIFO(slot, buffer, static_cast<int16_t>(limit), &n);
    *count = n;
    return result;
}

// ReadFIFO_BlockMode returns only when it has its block or sees an
// overflow, however long that takes. It is asked only for samples the
// FIFO's fill count already shows, so it never waits for the module.
int32_t read_fifo_block(int slot, int16_t *buffer, uint64_t limit, int32_t *count)
{
    *count = 0;
    const uint64_t there = fifo_samples(slot);
    if (there == 0)
        return ORV_K5216A_ERR_NO_DATA;
    return orv_k5216A_ReadFIFO_BlockMode(slot, buffer, static_cast<int32_t>(std::min(there, limit)), count);
}

constexpr PolledReader kReadFifo{"orv_k5216A_ReadFIFO", read_fifo};
constexpr PolledReader kReadFifoBlock{"orv_k5216A_ReadFIFO_BlockMode", read_fifo_block};

// Reads what the FIFO holds, and pauses while it is empty.
ScanResult read_polling(int slot, const PolledReader &reader, uint64_t total, Clock::duration pause,
                        Deadline &deadline, const SampleSink &sink)
{
    std::vector<int16_t> buffer(kReadChunk);
    ScanResult r;
    while (r.samples < total) {
        if (interrupted()) {
            r.stop = StopReason::Interrupted;
            break;
        }
        const uint64_t limit = std::min<uint64_t>(total - r.samples, kReadChunk);
        int32_t count = 0;
        const int32_t result = reader.read(slot, buffer.data(), limit, &count);
        if (count > 0) {
            deadline.arrived();
            r.samples += static_cast<uint64_t>(count);
            sink(buffer.data(), static_cast<size_t>(count));
        }
        if (result == ORV_K5216A_ERR_OVERFLOW) {
            r.stop = StopReason::Overflow;
            break;
        }
        if (result == ORV_K5216A_ERR_NO_DATA) {
            if (deadline.passed()) {
                r.stop = StopReason::Stalled;
                break;
            }
            sink(nullptr, 0);
            std::this_thread::sleep_for(pause);
            continue;
        }
        check(reader.name, result);
    }
    return r;
}

// ---- readout from the scan interrupt: a block per interrupt -------------------------

// The scan callback is a plain function: the library calls it with the slot
// from the host's interrupt dispatch. It reads its block into a ring that
// the scan's thread empties; a ring with no room for a block is left alone,
// and the module's FIFO fills up until it overflows (reported as such). Its
// state lives for the whole program, so a callback still running as the
// scan is taken down finds it intact.
struct IrqCapture {
    std::mutex m;                 // held by the callback while it works
    std::condition_variable cv;
    std::vector<int16_t> ring;
    int16_t block[kLargestBlock];
    uint64_t total = 0;
    int16_t block_code = 0;
    std::atomic<uint64_t> head{0};   // samples the callback has stored
    std::atomic<uint64_t> tail{0};   // samples the scan's thread has handed on
    bool done = false, overflow = false;
    int32_t failure = 0;          // a result code the callback cannot handle
};
IrqCapture g_irq;

void store_block(const int16_t *block, uint64_t head, size_t n)
{
    const size_t at = static_cast<size_t>(head % kRingSamples);
    const size_t first = std::min(n, kRingSamples - at);
    std::copy(block, block + first, g_irq.ring.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy(block + first, block + n, g_irq.ring.begin());
}

void ORV_K5216A_CALL on_scan_interrupt(int32_t slot)
{
    std::unique_lock<std::mutex> lock(g_irq.m);
    if (!g_irq.done) {
        const uint64_t head = g_irq.head.load(std::memory_order_relaxed);
        const uint64_t room = kRingSamples - (head - g_irq.tail.load(std::memory_order_acquire));
        if (room >= kBlockSamples[g_irq.block_code]) {
            int16_t count = 0;
            const int32_t result = orv_k5216A_ReadFIFO_InISR(slot, g_irq.block, g_irq.block_code, &count);
            // No data and an incomplete block only mean: not yet.
            if (result == ORV_K5216A_OK) {
                store_block(g_irq.block, head, static_cast<size_t>(count));
                g_irq.head.store(head + static_cast<uint64_t>(count), std::memory_order_release);
            } else if (result != ORV_K5216A_ERR_NO_DATA && result != ORV_K5216A_ERR_BLOCK_PENDING) {
                g_irq.failure = result;
            }
            g_irq.overflow = result == ORV_K5216A_ERR_OVERFLOW;
        }
        g_irq.done = g_irq.failure || g_irq.head.load(std::memory_order_relaxed) >= g_irq.total;
        orv_k5216A_ClearInt(slot);
    }
    // Once done, a late interrupt leaves the module alone: the scan's thread
    // may be stopping the scan on this slot. That thread is woken for a
    // batch of samples or the end; it looks by itself every kWakeEvery.
    const bool wake = g_irq.done || g_irq.head.load(std::memory_order_relaxed) -
                                            g_irq.tail.load(std::memory_order_relaxed) >= kWakeSamples;
    lock.unlock();
    if (wake)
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

void arm_capture(uint64_t total, int16_t code)
{
    std::lock_guard<std::mutex> lock(g_irq.m);
    if (g_irq.ring.empty())
        g_irq.ring.assign(kRingSamples, 0);
    g_irq.total = total;
    g_irq.block_code = code;
    g_irq.head = 0;
    g_irq.tail = 0;
    g_irq.done = g_irq.overflow = false;
    g_irq.failure = 0;
}

// Hands on what the callback stored since the last time, up to total.
uint64_t hand_on(uint64_t total, const SampleSink &sink)
{
    const uint64_t tail = g_irq.tail.load(std::memory_order_relaxed);
    const uint64_t head = std::min(total, g_irq.head.load(std::memory_order_acquire));
    for (uint64_t at = tail; at < head;) {
        const size_t offset = static_cast<size_t>(at % kRingSamples);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(head - at, kRingSamples - offset));
        sink(g_irq.ring.data() + offset, n);
        at += n;
    }
    g_irq.tail.store(head, std::memory_order_release);
    return head - tail;
}

ScanResult read_interrupts(int slot, uint64_t total, Deadline &deadline, const SampleSink &sink)
{
    ScanResult r;
    bool looked_again = false;
    for (;;) {
        if (hand_on(total, sink) > 0) {
            deadline.arrived();
            looked_again = false;
        }
        r.samples = g_irq.tail.load(std::memory_order_relaxed);
        const auto all_handed_on = [&] { return std::min(total, g_irq.head.load(std::memory_order_acquire)) == r.samples; };
        bool done = false;
        {
            std::unique_lock<std::mutex> lock(g_irq.m);
            done = g_irq.done;
            if (!done && all_handed_on())
                g_irq.cv.wait_for(lock, kWakeEvery);
        }
        if (done && all_handed_on())
            break;
        if (interrupted()) {
            r.stop = StopReason::Interrupted;
            break;
        }
        if (deadline.passed()) {
            if (looked_again) {
                r.stop = StopReason::Stalled;
                break;
            }
            // The FIFO may have overflowed after the callback's status read
            // and before its count read (or be smaller than the block): it
            // is locked then and no interrupt comes. One look as the
            // callback would tells an overflow from a stall.
            on_scan_interrupt(slot);
            looked_again = true;
            continue;
        }
        sink(nullptr, 0);
    }
    {
        std::lock_guard<std::mutex> lock(g_irq.m);
        g_irq.done = true;   // later interrupts touch nothing
    }
    if (g_irq.failure && !g_irq.overflow)
        throw LibraryError("orv_k5216A_ReadFIFO_InISR", g_irq.failure);
    if (g_irq.overflow)
        r.stop = StopReason::Overflow;
    return r;
}

}  // namespace

ScanPlan make_plan(const OpenSlot &s, const std::vector<int> &channels, const std::vector<int> &ranges)
{
    if (channels.empty() || channels.size() > kMaxEntries)
        throw UsageError("--channels: 1 to " + std::to_string(kMaxEntries) + " entries");
    if (!ranges.empty() && ranges.size() != 1 && ranges.size() != channels.size())
        throw UsageError("--ranges: one range for all channels, or one per channel (" +
                         std::to_string(channels.size()) + ")");
    ScanPlan plan;
    for (size_t i = 0; i < channels.size(); ++i) {
        s.check_channel(channels[i]);
        const int gain = ranges.empty() ? s.default_range() : ranges[ranges.size() == 1 ? 0 : i];
        s.check_range(gain);
        plan.channels.push_back(static_cast<int16_t>(channels[i]));
        plan.gains.push_back(static_cast<int16_t>(gain));
    }
    return plan;
}

BurstScan::BurstScan(Session *bench, const OpenSlot &slot, const ScanPlan &plan)
    : bench_(bench), slot_(slot), plan_(plan)
{
    float achieved = NAN;
    orv_k5216A_ConfigBurstScan(slot_.slot, plan_.channels.data(), plan_.gains.data(),
                               static_cast<int16_t>(plan_.channels.size()), plan_.rate, ORV_K5216A_SCAN_MODE_1,
                               start_source(plan_.start), 0, &achieved);
    if (std::isnan(achieved) || achieved <= 0)
        throw LibraryError("orv_k5216A_ConfigBurstScan", ORV_K5216A_ERR_ARGUMENT);
    achieved_ = achieved;
}

BurstScan::~BurstScan()
{
    try {
        stop();
    } catch (const std::exception &) {
        // Already on the way out with another error.
    }
}

unsigned BurstScan::divisor() const
{
    return achieved_ >= kTopRateHz * 0.999 ? 0 : static_cast<unsigned>(std::lround(kPacerHz / achieved_));
}

unsigned BurstScan::block() const { return isr_ ? kBlockSamples[block_code_] : 0; }

void BurstScan::stop()
{
    if (running_) {
        running_ = false;
        check("orv_k5216A_StopBurstScan", orv_k5216A_StopBurstScan(slot_.slot));
    }
    if (isr_) {
        isr_ = false;
        check("orv_k5216A_UnInstallBurstScanISR", orv_k5216A_UnInstallBurstScanISR(slot_.slot));
    }
}

ScanResult BurstScan::run(uint64_t total, const SampleSink &sink)
{
    unsigned unit = 1;
    if (plan_.readout == Readout::Irq) {
        block_code_ = block_code_for(achieved_, total, slot_.fifo_depth);
        unit = kBlockSamples[block_code_];
        arm_capture(total, block_code_);
        check("orv_k5216A_InstallBurstScanISR",
              orv_k5216A_InstallBurstScanISR(slot_.slot, on_scan_interrupt, block_code_));
        isr_ = true;
    }
    check("orv_k5216A_StartBurstScan", orv_k5216A_StartBurstScan(slot_.slot));
    running_ = true;
    // The bench's start signal, at once; elsewhere the real one comes
    // within the scan's deadline, or the scan ends there.
    if (plan_.start == StartBy::Trigger && bench_)
        bench_->fire_trigger(slot_.slot);

    Deadline deadline(total, achieved_, unit);
    ScanResult r;
    if (plan_.readout == Readout::Irq)
        r = read_interrupts(slot_.slot, total, deadline, sink);
    else
        r = read_polling(slot_.slot, plan_.readout == Readout::Poll ? kReadFifo : kReadFifoBlock, total,
                         poll_pause(achieved_, slot_.fifo_depth), deadline, sink);
    r.seconds = deadline.elapsed_to_last();
    stop();
    return r;
}

}  // namespace k5216a_tool
