// select.h - the selection and conversion steps shared by the polled reads.
#ifndef K5216A_SELECT_H
#define K5216A_SELECT_H

#include <cstdint>

namespace k5216a {

// Gain code 4 (+-20 mA) is converted on the +-2.5 V range.
int16_t module_gain_code(int16_t gain);
// Slot 0-7, channel 0-15, gain code 0-4.
bool selection_ok(int32_t slot, int16_t channel, int16_t gain);
// Select (through the cache) and start one conversion, then read its word.
// Returns the sample-word read's result, or ORV_K5216A_ERR_SCAN_RUNNING when
// a scan ran on the slot. Call with the library lock held.
int16_t convert(int32_t slot, int16_t channel, int16_t gain, uint16_t *raw);

}  // namespace k5216a

#endif
