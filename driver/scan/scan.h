// scan.h - BurstScan steps that other parts of the library share.
#ifndef K5216A_SCAN_H
#define K5216A_SCAN_H

#include <cstdint>

namespace k5216a {

// Stop the scan, unlock the FIFO and clear it: the module is left idle with
// an empty FIFO that accepts samples again.
void stop_unlock_clear(int32_t slot);

// The record of a running scan that polled reads consult: a start marks the
// slot (and counts the start) before it sends anything; the stop command
// of an operation that ends the scan clears the mark after it is sent.
void mark_scan_start(int32_t slot);
void stop_scan(int32_t slot);

// Start source 0, start option 0, scan mode code 1: the scan state of Init.
void reset_scan_state(int32_t slot);

// The interrupt taken down: scan stopped, FIFO unlocked and cleared,
// interrupt request cleared, the slot's interrupt switched off and its stub
// detached. Runs whether or not anything was attached.
void detach_scan_interrupt(int32_t slot);

}  // namespace k5216a

#endif
