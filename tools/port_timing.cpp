// port_timing.cpp - the port access time, measured through the library.
#include "port_timing.h"

#include "orv_k5216A.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace k5216a_tool {

// Times the library's firmware version call on the slot in four rounds and returns the lowest mean
// in nanoseconds with the number of calls made, which integer division may change: 4003 gives
// 4000, and 0 still gives 4.
PortTiming measure_port_access(int32_t slot, int calls)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kRounds = 4;
    const int per_round = std::max(1, calls / kRounds);
    double best = std::numeric_limits<double>::infinity();
    for (int round = 0; round < kRounds; ++round) {
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < per_round; ++i)
            orv_k5216A_GetFirmwareVer_L1(slot);
        best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / per_round);
    }
    return {best, per_round * kRounds};
}

}  // namespace k5216a_tool
