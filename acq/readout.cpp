// readout.cpp - one slot's BurstScan through the library, streamed.
#include "readout.h"

#include "errors.h"

#include "orv_k5216A.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace k5216a_acq {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kBlockSamples[ORV_K5216A_BLOCK_CODES] = ORV_K5216A_BLOCK_SIZES;
constexpr uint16_t kLargestBlock = ORV_K5216A_BLOCK_SIZE(ORV_K5216A_BLOCK_CODES - 1);
constexpr size_t kReadChunk = 32767;                 // samples per FIFO read (the readers' 16-bit limit)
constexpr size_t kRingSamples = size_t{1} << 20;     // the scan interrupt's buffer: 4 s at the top rate
constexpr auto kWakeEvery = std::chrono::milliseconds(100);
constexpr uint64_t kWakeSamples = 16384;             // the scan interrupt wakes the scan's thread for this many
constexpr double kBlockMarginS = 0.0005;            // the block reader asks for the samples made until this long ago
constexpr auto kReanchorEvery = std::chrono::seconds(1);   // the block reader's count set right by the FIFO itself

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
    Deadline(uint64_t total, double rate, unsigned unit, uint32_t gap_ms)
        : gap_(std::chrono::duration_cast<Clock::duration>(
              gap_ms ? seconds(gap_ms / 1000.0) : seconds(2.0 + 2.0 * unit / rate))),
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

// One read of up to `limit` samples into `buffer`: the library's result,
// the samples stored in `count`, ORV_K5216A_ERR_NO_DATA for an empty FIFO
// (or, for the block reader, fewer than a batch made yet).
class PolledReader {
public:
    PolledReader(int slot, bool blocks, double rate, Clock::duration pause)
        : slot_(slot), blocks_(blocks), rate_(rate), batch_(std::max(1.0, rate * seconds_of(pause)))
    {
    }
    const char *name() const { return called_; }   // the call the last read made
    int32_t read(int16_t *buffer, uint64_t limit, int32_t *count)
    {
        return blocks_ && flowing_ ? read_block(buffer, limit, count) : read_fifo(buffer, limit, count);
    }

private:
    static double seconds_of(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

    int32_t read_fifo(int16_t *buffer, uint64_t limit, int32_t *count)
    {
        int16_t n = 0;
        called_ = "orv_k5216A_ReadFIFO";
        const int32_t result = orv_k5216A_ReadFIFO(slot_, buffer, static_cast<int16_t>(limit), &n);
        *count = n;
        taken_ += static_cast<uint64_t>(n);
        // The first samples: the stream flows, from here on in blocks; later,
        // a read that ran the FIFO empty: the pacer's count starts again.
        if (blocks_ && (flowing_ ? static_cast<uint64_t>(n) < limit : n > 0)) {
            flowing_ = true;
            anchor(Clock::now());
        }
        return result;
    }

    // The FIFO was just found empty: every sample the module has made is
    // taken, the pacer's count starts again from here.
    void anchor(Clock::time_point now)
    {
        since_ = now - std::chrono::duration_cast<Clock::duration>(seconds(static_cast<double>(taken_) / rate_));
        anchored_ = now;
    }

    // orv_k5216A_ReadFIFO_BlockMode busy-waits without a bound for its block.
    // Until the first samples show that the scan runs (a timer or trigger
    // start may never come), the FIFO is polled, whose wait is bounded; from
    // then on the block reader is asked for the samples the pacer has made
    // since, so it finds them there and returns at once. No register is read
    // behind the library. (A module that stops converting mid-scan leaves it
    // waiting, as the library defines it.) The module's clock is not this
    // computer's: once a second the FIFO is polled empty, so that a pacer a
    // little fast (its surplus would fill the FIFO in minutes) or slow (the
    // block reader would wait for samples not made yet) is counted from its
    // own samples again.
    int32_t read_block(int16_t *buffer, uint64_t limit, int32_t *count)
    {
        *count = 0;
        const Clock::time_point now = Clock::now();
        if (now - anchored_ >= kReanchorEvery)
            return read_fifo(buffer, limit, count);
        const double made = (seconds_of(now - since_) - kBlockMarginS) * rate_;
        const double due = std::max(0.0, made - static_cast<double>(taken_));
        const uint64_t wanted = std::min<uint64_t>(limit, static_cast<uint64_t>(due));
        if (static_cast<double>(wanted) < std::min(static_cast<double>(limit), batch_))
            return ORV_K5216A_ERR_NO_DATA;   // less than a batch made: let it come
        called_ = "orv_k5216A_ReadFIFO_BlockMode";
        const int32_t result = orv_k5216A_ReadFIFO_BlockMode(slot_, buffer, static_cast<int32_t>(wanted), count);
        taken_ += static_cast<uint64_t>(std::max(*count, 0));
        return result;
    }

    int slot_;
    bool blocks_;
    double rate_, batch_;
    bool flowing_ = false;
    Clock::time_point since_;   // when the scan's first sample was made, about, by the FIFO's last count
    Clock::time_point anchored_;   // when the FIFO was last polled empty
    const char *called_ = "orv_k5216A_ReadFIFO";
    uint64_t taken_ = 0;
};

// Reads what the FIFO holds, and pauses while it is empty.
ScanResult read_polling(PolledReader &reader, uint64_t total, Clock::duration pause, Deadline &deadline,
                        const SampleSink &sink, const StopCheck &stopped)
{
    std::vector<int16_t> buffer(kReadChunk);
    ScanResult r;
    while (r.samples < total) {
        if (stopped()) {
            r.stop = StopReason::Interrupted;
            break;
        }
        const uint64_t limit = std::min<uint64_t>(total - r.samples, kReadChunk);
        int32_t count = 0;
        const int32_t result = reader.read(buffer.data(), limit, &count);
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
        check(reader.name(), result);
    }
    return r;
}

// ---- readout from the scan interrupt: a block per interrupt -------------------------

// The scan callback is a plain function, one for every slot: the library
// calls it with the slot from the host's interrupt dispatch. It reads the
// slot's block (each slot its own size) into the slot's ring that the
// slot's reader thread empties; a ring with no room for a block is left alone,
// and the module's FIFO fills up until it overflows (reported as such). Its
// state lives for the whole program, so a callback still running as the
// scan is taken down finds it intact.
struct IrqCapture {
    std::mutex m;                 // held by the callback while it works
    std::condition_variable cv;
    std::unique_ptr<int16_t[]> ring;   // kRingSamples, not cleared: its pages are taken as the blocks reach them
    int16_t block[kLargestBlock];
    uint64_t total = 0;
    int16_t block_code = 0;
    std::atomic<uint64_t> head{0};   // samples the callback has stored
    std::atomic<uint64_t> tail{0};   // samples the scan's thread has handed on
    bool done = false, overflow = false;
    int32_t failure = 0;          // a result code the callback cannot handle
};
IrqCapture g_captures[kSlots];   // by slot number

void store_block(IrqCapture &cap, const int16_t *block, uint64_t head, size_t n)
{
    const size_t at = static_cast<size_t>(head % kRingSamples);
    const size_t first = std::min(n, kRingSamples - at);
    std::copy(block, block + first, cap.ring.get() + at);
    std::copy(block + first, block + n, cap.ring.get());
}

void ORV_K5216A_CALL on_scan_interrupt(int32_t slot)
{
    if (slot < 0 || slot >= kSlots)
        return;
    IrqCapture &cap = g_captures[slot];
    std::unique_lock<std::mutex> lock(cap.m);
    if (!cap.done) {
        const uint64_t head = cap.head.load(std::memory_order_relaxed);
        const uint64_t room = kRingSamples - (head - cap.tail.load(std::memory_order_acquire));
        if (room >= kBlockSamples[cap.block_code]) {
            int16_t count = 0;
            const int32_t result = orv_k5216A_ReadFIFO_InISR(slot, cap.block, cap.block_code, &count);
            // No data and an incomplete block only mean: not yet.
            if (result == ORV_K5216A_OK) {
                store_block(cap, cap.block, head, static_cast<size_t>(count));
                cap.head.store(head + static_cast<uint64_t>(count), std::memory_order_release);
            } else if (result != ORV_K5216A_ERR_NO_DATA && result != ORV_K5216A_ERR_BLOCK_PENDING) {
                cap.failure = result;
            }
            cap.overflow = result == ORV_K5216A_ERR_OVERFLOW;
        }
        cap.done = cap.failure || cap.head.load(std::memory_order_relaxed) >= cap.total;
        orv_k5216A_ClearInt(slot);
    }
    // Once done, a late interrupt leaves the module alone: the scan's thread
    // may be stopping the scan on this slot. That thread is woken for a
    // batch of samples or the end; it looks by itself every kWakeEvery.
    const bool wake = cap.done || cap.head.load(std::memory_order_relaxed) -
                                            cap.tail.load(std::memory_order_relaxed) >= kWakeSamples;
    lock.unlock();
    if (wake)
        cap.cv.notify_all();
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

void arm_capture(int slot, uint64_t total, int16_t code)
{
    IrqCapture &cap = g_captures[slot];
    std::lock_guard<std::mutex> lock(cap.m);
    if (!cap.ring)
        cap.ring.reset(new int16_t[kRingSamples]);
    cap.total = total;
    cap.block_code = code;
    cap.head = 0;
    cap.tail = 0;
    cap.done = cap.overflow = false;
    cap.failure = 0;
}

// Hands on what the callback stored since the last time, up to total.
uint64_t hand_on(IrqCapture &cap, uint64_t total, const SampleSink &sink)
{
    const uint64_t tail = cap.tail.load(std::memory_order_relaxed);
    const uint64_t head = std::min(total, cap.head.load(std::memory_order_acquire));
    for (uint64_t at = tail; at < head;) {
        const size_t offset = static_cast<size_t>(at % kRingSamples);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(head - at, kRingSamples - offset));
        sink(cap.ring.get() + offset, n);
        at += n;
    }
    cap.tail.store(head, std::memory_order_release);
    return head - tail;
}

ScanResult read_interrupts(int slot, uint64_t total, Deadline &deadline, const SampleSink &sink,
                           const StopCheck &stopped)
{
    IrqCapture &cap = g_captures[slot];
    ScanResult r;
    bool looked_again = false;
    for (;;) {
        if (hand_on(cap, total, sink) > 0) {
            deadline.arrived();
            looked_again = false;
        }
        r.samples = cap.tail.load(std::memory_order_relaxed);
        const auto all_handed_on = [&] { return std::min(total, cap.head.load(std::memory_order_acquire)) == r.samples; };
        bool done = false;
        {
            std::unique_lock<std::mutex> lock(cap.m);
            done = cap.done;
            if (!done && all_handed_on())
                cap.cv.wait_for(lock, kWakeEvery);
        }
        if (done && all_handed_on())
            break;
        if (stopped()) {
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
        std::lock_guard<std::mutex> lock(cap.m);
        cap.done = true;   // later interrupts touch nothing
    }
    // A block stored after the last look (a stop came meanwhile) is the stream's too.
    hand_on(cap, total, sink);
    r.samples = cap.tail.load(std::memory_order_relaxed);
    if (cap.failure && !cap.overflow)
        check("orv_k5216A_ReadFIFO_InISR", cap.failure);
    if (cap.overflow)
        r.stop = StopReason::Overflow;
    return r;
}

// What a scan stopped from outside left in its FIFO, up to `limit`: the
// samples made after the readout's last read (a block's worth under the scan
// interrupt, seconds of a slow scan). The module makes no more, so polled
// reads end at its empty FIFO.
// A FIFO that overflowed while the reader waited for room (a ring the
// program does not read) says so here: `overflowed` is set.
uint64_t take_leftovers(int slot, uint64_t limit, const SampleSink &sink, bool *overflowed)
{
    std::vector<int16_t> buffer(kReadChunk);
    uint64_t taken = 0;
    while (taken < limit) {
        int16_t n = 0;
        const int32_t result = orv_k5216A_ReadFIFO(slot, buffer.data(),
                                                   static_cast<int16_t>(std::min<uint64_t>(limit - taken, kReadChunk)), &n);
        if (n > 0) {
            sink(buffer.data(), static_cast<size_t>(n));
            taken += static_cast<uint64_t>(n);
        }
        if (result == ORV_K5216A_ERR_OVERFLOW)
            *overflowed = true;
        if (result != ORV_K5216A_OK || n <= 0)
            break;
    }
    return taken;
}

}  // namespace

BurstScan::BurstScan(const ScanPlan &plan) : plan_(plan)
{
    float achieved = NAN;
    orv_k5216A_ConfigBurstScan(plan_.slot, plan_.channels.data(), plan_.gains.data(),
                               static_cast<int16_t>(plan_.channels.size()), plan_.rate, ORV_K5216A_SCAN_MODE_1,
                               static_cast<uint8_t>(plan_.start), 0, &achieved);
    if (std::isnan(achieved) || achieved <= 0)
        throw AcqError(ORV_K5216A_ACQ_ERR_LIBRARY,
                       "slot " + std::to_string(plan_.slot) + ": orv_k5216A_ConfigBurstScan refused the scan");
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

unsigned BurstScan::block() const { return plan_.readout == ORV_K5216A_ACQ_READOUT_IRQ ? kBlockSamples[block_code_] : 0; }

void BurstScan::halt()
{
    if (running_) {
        running_ = false;
        check("orv_k5216A_StopBurstScan", orv_k5216A_StopBurstScan(plan_.slot));
    }
}

void BurstScan::stop()
{
    halt();
    if (isr_) {
        isr_ = false;
        check("orv_k5216A_UnInstallBurstScanISR", orv_k5216A_UnInstallBurstScanISR(plan_.slot));
    }
}

void BurstScan::set_readout(int readout, uint64_t total)
{
    plan_.readout = readout;
    total_ = total;
    block_code_ = block_code_for(achieved_, total, plan_.fifo_depth);
    for (int16_t c = 0; c < ORV_K5216A_BLOCK_CODES; ++c)
        if (plan_.block && kBlockSamples[c] == plan_.block)
            block_code_ = c;
}

void BurstScan::prepare()
{
    if (plan_.readout != ORV_K5216A_ACQ_READOUT_IRQ)
        return;
    arm_capture(plan_.slot, total_, block_code_);
    check("orv_k5216A_InstallBurstScanISR", orv_k5216A_InstallBurstScanISR(plan_.slot, on_scan_interrupt, block_code_));
    isr_ = true;
}

void BurstScan::start()
{
    check("orv_k5216A_StartBurstScan", orv_k5216A_StartBurstScan(plan_.slot));
    running_ = true;
}

ScanResult BurstScan::read(const SampleSink &sink, const StopCheck &stopped)
{
    const unsigned unit = isr_ ? kBlockSamples[block_code_] : 1;
    Deadline deadline(total_, achieved_, unit, plan_.timeout_ms);
    ScanResult r;
    if (isr_) {
        r = read_interrupts(plan_.slot, total_, deadline, sink, stopped);
    } else {
        const Clock::duration pause = poll_pause(achieved_, plan_.fifo_depth);
        PolledReader reader(plan_.slot, plan_.readout == ORV_K5216A_ACQ_READOUT_BLOCK, achieved_, pause);
        r = read_polling(reader, total_, pause, deadline, sink, stopped);
    }
    if (r.stop == StopReason::Interrupted) {
        // Stopped first and taken down after: the interrupt's take-down clears the FIFO.
        halt();
        bool overflowed = false;
        const uint64_t left = take_leftovers(plan_.slot, total_ - r.samples, sink, &overflowed);
        if (left > 0)
            deadline.arrived();
        r.samples += left;
        if (overflowed)
            r.stop = StopReason::Overflow;
    }
    r.seconds = deadline.elapsed_to_last();
    stop();
    return r;
}

bool valid_block(uint32_t samples)
{
    return samples == 0 || std::find(std::begin(kBlockSamples), std::end(kBlockSamples), samples) != std::end(kBlockSamples);
}

}  // namespace k5216a_acq
