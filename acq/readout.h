// readout.h - one slot's BurstScan through the library: configuration,
// start by the chosen source, FIFO readout by polling, in blocks or from
// the scan interrupt, stop. The raw samples are handed on in scan-list
// order as they are read, so a scan of any length runs in bounded memory.
//
// No wait is without a bound: the readout ends when the samples are all
// there, at the FIFO's overflow, at a stop request, or at a deadline
// computed from the rate (the samples stopped coming).
#ifndef K5216A_ACQ_READOUT_H
#define K5216A_ACQ_READOUT_H

#include "orv_k5216A_acq.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace k5216a_acq {

// A scan without an end of its own: it runs until stopped.
constexpr uint64_t kEndless = std::numeric_limits<uint64_t>::max();
constexpr int kSlots = ORV_K5216A_ACQ_MAX_SLOTS;

struct ScanPlan {
    int slot = 0;
    std::vector<int16_t> channels;
    std::vector<int16_t> gains;   // gain codes 0-4, one per entry
    float rate = 1000;            // conversions per second, requested
    int readout = ORV_K5216A_ACQ_READOUT_POLL;
    int start = ORV_K5216A_ACQ_START_NOW;
    unsigned fifo_depth = 8192;
    uint32_t block = 0;           // samples per interrupt; 0: chosen by the rate
    uint32_t timeout_ms = 0;      // the stall deadline; 0: computed from the rate
};

// Whether a block size is one of the module's (0: chosen by the rate).
bool valid_block(uint32_t samples);

enum class StopReason {
    Complete,      // every sample asked for was read
    Overflow,      // the FIFO overflowed: the module stopped, the rest is lost
    Stalled,       // the samples stopped coming before the deadline
    Interrupted,   // a stop request
};

struct ScanResult {
    uint64_t samples = 0;         // read and handed on
    double seconds = 0;           // from the start of the reading to the last sample read
    StopReason stop = StopReason::Complete;
};

// Samples as they are read (n may be 0: the reader is waiting). Called on
// the thread that reads the scan; it may throw to end the scan.
using SampleSink = std::function<void(const int16_t *raw, size_t n)>;
// Whether the scan is to end now; asked at least every 0.1 s.
using StopCheck = std::function<bool()>;

// A configured scan on a slot. The module is stopped again (and the scan
// interrupt taken down) when the scan ends, also by an exception.
class BurstScan {
public:
    // orv_k5216A_ConfigBurstScan: from here the module's rate is known.
    explicit BurstScan(const ScanPlan &plan);
    ~BurstScan();
    BurstScan(const BurstScan &) = delete;
    BurstScan &operator=(const BurstScan &) = delete;

    float achieved_rate() const { return achieved_; }
    unsigned block() const;       // samples per interrupt (irq readout), else 0
    // The readout, for `total` samples of all entries together (kEndless:
    // until stopped), and with it the irq readout's block, so that the
    // status tells it before the start.
    void set_readout(int readout, uint64_t total);
    // The irq readout's capture and scan interrupt; after set_readout().
    void prepare();
    // orv_k5216A_StartBurstScan: the scan runs, or is armed on its source.
    void start();
    // Reads the scan to its end and stops it; a scan stopped from outside
    // gives what its FIFO still holds, too. Once only.
    ScanResult read(const SampleSink &sink, const StopCheck &stopped);
    // Stops the scan and takes its interrupt down (again: nothing more).
    void stop();

private:
    // Stops the scan (again: nothing more); its FIFO keeps what it holds.
    void halt();

    ScanPlan plan_;
    float achieved_ = 0;
    uint64_t total_ = 0;
    int16_t block_code_ = 0;
    bool isr_ = false, running_ = false;
};

}  // namespace k5216a_acq

#endif
