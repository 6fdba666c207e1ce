// acquire.h - one BurstScan through the library: configuration, start by the
// chosen source, FIFO readout by polling, in blocks or from the scan
// interrupt, stop. The raw samples come back in scan-list order.
#ifndef K5216A_TOOL_ACQUIRE_H
#define K5216A_TOOL_ACQUIRE_H

#include "commands.h"
#include "context.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace k5216a_tool {

struct ScanPlan {
    std::vector<int16_t> channels;
    std::vector<int16_t> gains;   // gain codes 0-4, one per entry
    float rate = 1000;            // conversions per second
    uint64_t total = 0;           // samples wanted, all entries together
    Readout readout = Readout::Poll;
    StartBy start = StartBy::Now;
};

struct ScanResult {
    std::vector<int16_t> raw;     // the samples read, at most total
    float achieved_rate = 0;      // the pacer's rate (orv_k5216A_ConfigBurstScan)
    double seconds = 0;           // from the start to the last sample read
    unsigned block = 0;           // samples per interrupt (irq readout)
    bool overflow = false;        // the FIFO overflowed: the module stopped, the rest is lost
    bool timed_out = false;       // the samples stopped coming before the scan was complete
};

// progress(samples read so far), called from the reading thread.
ScanResult acquire(Session &bench, const OpenSlot &slot, const ScanPlan &plan,
                   const std::function<void(uint64_t)> &progress);

}  // namespace k5216a_tool

#endif
