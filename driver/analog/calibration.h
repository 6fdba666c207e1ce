// calibration.h - loading the coefficient tables and the calibration arithmetic.
#ifndef K5216A_CALIBRATION_H
#define K5216A_CALIBRATION_H

#include "module.h"

#include <cstdint>

namespace k5216a {

// Every input type other than the voltage module (0) carries its own
// coefficients per channel; Init loads only those for such a slot.
inline bool uses_channel_coefficients(int32_t slot)
{
    return g_slot[slot].input_type != ORV_K5216A_INPUT_VOLTAGE;
}

inline bool valid_current_channel(int32_t channel) { return channel >= 0 && channel < kCurrentChannels; }

// Load the user coefficients of gain code 0-4, or of current channel 0-7,
// from the EEPROM into the slot's table and return them; a gain word outside
// 25001-39999 becomes the nominal gain.
Coefficients load_range_coefficients(int32_t slot, int gain_code);
Coefficients load_channel_coefficients(int32_t slot, int channel);

// (gain x raw) >> 15 (toward minus infinity) + offset, saturated to 16 bits.
int16_t calibrated_count(Coefficients c, int16_t raw);
// The count in volts or milliamperes by the counts per unit of gain code 0-4.
float engineering_value(int16_t count, int gain);

}  // namespace k5216a

#endif
