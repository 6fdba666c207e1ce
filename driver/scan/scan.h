// scan.h - BurstScan steps that other parts of the library share.
#ifndef K5216A_SCAN_H
#define K5216A_SCAN_H

#include <cstdint>

namespace k5216a {

// Stop the scan, unlock the FIFO and clear it: the module is left idle with
// an empty FIFO that accepts samples again.
void stop_unlock_clear(int32_t slot);

}  // namespace k5216a

#endif
