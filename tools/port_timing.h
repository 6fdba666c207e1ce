// port_timing.h - how long one port access takes on the host at hand (the
// controller's backplane, or the stand-in's bench at its pace), measured
// through the library alone, as an application would.
#ifndef K5216A_TOOL_PORT_TIMING_H
#define K5216A_TOOL_PORT_TIMING_H

#include <cstdint>

namespace k5216a_tool {

struct PortTiming {
    double ns_per_access = 0;   // the fastest round's mean time per call
    int calls = 0;              // calls made in all
};

// Times `calls` calls of orv_k5216A_GetFirmwareVer_L1 on the slot (a module
// there: one slot-base lookup and one read of its version register each),
// in four rounds; the fastest round tells the access time, so that a
// round the system interrupted does not.
PortTiming measure_port_access(int32_t slot, int calls = 4000);

}  // namespace k5216a_tool

#endif
