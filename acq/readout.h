// acquire.h - one BurstScan through the library: configuration, start by the
// chosen source, FIFO readout by polling, in blocks or from the scan
// interrupt, stop. The raw samples are handed on in scan-list order as they
// are read, so a scan of any length runs in bounded memory.
//
// No wait is without a bound: the readout ends when the samples are all
// there, at the FIFO's overflow, at Ctrl-C, or at a deadline computed from
// the rate (the samples stopped coming).
#ifndef K5216A_TOOL_ACQUIRE_H
#define K5216A_TOOL_ACQUIRE_H

#include "commands.h"
#include "context.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace k5216a_tool {

// A scan without an end of its own: it runs until Ctrl-C.
constexpr uint64_t kEndless = std::numeric_limits<uint64_t>::max();

struct ScanPlan {
    std::vector<int16_t> channels;
    std::vector<int16_t> gains;   // gain codes 0-4, one per entry
    float rate = 1000;            // conversions per second, requested
    Readout readout = Readout::Poll;
    StartBy start = StartBy::Now;
};

// The list's entries for channels and their ranges (one for all, one per
// channel, or none: the module's default range), checked against the
// module; UsageError when a channel or range does not fit it.
ScanPlan make_plan(const OpenSlot &slot, const std::vector<int> &channels, const std::vector<int> &ranges);

enum class StopReason {
    Complete,      // every sample asked for was read
    Overflow,      // the FIFO overflowed: the module stopped, the rest is lost
    Stalled,       // the samples stopped coming before the deadline
    Interrupted,   // Ctrl-C
};

struct ScanResult {
    uint64_t samples = 0;         // read and handed on
    double seconds = 0;           // from the start to the last sample read
    StopReason stop = StopReason::Complete;
};

// Samples as they are read (n may be 0: the reader is waiting). Called on
// the thread that runs the scan; it may throw to end the scan.
using SampleSink = std::function<void(const int16_t *raw, size_t n)>;

// A configured scan on an open slot. The module is stopped again (and the
// scan interrupt taken down) when the scan ends, also by an exception.
class BurstScan {
public:
    // orv_k5216A_ConfigBurstScan: from here the module's rate is known.
    BurstScan(Session *bench, const OpenSlot &slot, const ScanPlan &plan);
    ~BurstScan();
    BurstScan(const BurstScan &) = delete;
    BurstScan &operator=(const BurstScan &) = delete;

    float achieved_rate() const { return achieved_; }
    // The pacer divisor the rate came from (0: the module's top rate).
    unsigned divisor() const;
    unsigned block() const;
    // Whether the simulated bench fires the trigger of a scan started by it.
    bool fires_trigger() const { return bench_ != nullptr; }       // samples per interrupt (irq readout), else 0

    // Starts the scan and reads `total` samples of all entries together
    // (kEndless: until Ctrl-C). Once only.
    ScanResult run(uint64_t total, const SampleSink &sink);

private:
    void stop();

    Session *bench_;   // null on a host without a simulated bench
    OpenSlot slot_;
    ScanPlan plan_;
    float achieved_ = 0;
    int16_t block_code_ = 0;
    bool isr_ = false, running_ = false;
};

// The module's pacer: 125000 / divisor Hz, divisor 0 for its top rate.
constexpr double kPacerHz = 125000.0;
constexpr double kTopRateHz = 250000.0;

}  // namespace k5216a_tool

#endif
