// calibration.h - the coefficient tables and the calibration arithmetic.
#ifndef K5216A_CALIBRATION_H
#define K5216A_CALIBRATION_H

#include "module.h"

#include <cstdint>

namespace k5216a {

constexpr int kGainCodes = ORV_K5216A_GAIN_20MA + 1;
constexpr int kCurrentChannels = 8;

// Gain: multiplier with 15 fraction bits (32768 = x1.0); offset: counts added
// after the gain.
struct Coefficients {
    uint16_t gain;
    int16_t offset;
};

// Loaded from the EEPROM by the coefficient loaders; 0 until then.
extern Coefficients g_range_coef[kSlots][kGainCodes];
extern Coefficients g_channel_coef[kSlots][kCurrentChannels];

// Every input type other than the voltage module (0) carries its own
// coefficients per channel; Init loads only those for such a slot.
inline bool uses_channel_coefficients(int32_t slot)
{
    return g_input_type[slot] != ORV_K5216A_INPUT_VOLTAGE;
}

inline bool valid_current_channel(int32_t channel) { return channel >= 0 && channel < kCurrentChannels; }

// (gain x raw) >> 15 (toward minus infinity) + offset, saturated to 16 bits.
int16_t calibrated_count(Coefficients c, int16_t raw);
// The count in volts or milliamperes by the counts per unit of gain code 0-4.
float engineering_value(int16_t count, int gain);

}  // namespace k5216a

#endif
