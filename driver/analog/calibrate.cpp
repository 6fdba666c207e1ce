// calibrate.cpp - calibrated polled readings and the calibration of raw
// counts the caller holds.
#include "calibration.h"
#include "module.h"
#include "select.h"

namespace k5216a {

namespace {

// Counts per volt (gain codes 0-3) or per milliampere (gain code 4): 32768
// counts are full scale. The single-precision values are the divisors.
constexpr float kCountsPerUnit[kGainCodes] = ORV_K5216A_COUNTS_PER_UNIT;

// A polled reading takes the channel's own coefficients where the slot has
// them, else those of the caller's gain code (entry 4 for +-20 mA, though the
// module converts it on the +-2.5 V range).
bool reading_ok(int32_t slot, int16_t channel, int16_t gain)
{
    return selection_ok(slot, channel, gain) &&
           (!uses_channel_coefficients(slot) || valid_current_channel(channel));
}

Coefficients reading_coefficients(int32_t slot, int16_t channel, int16_t gain)
{
    return uses_channel_coefficients(slot) ? g_slot[slot].channel_coef[channel] : g_slot[slot].range_coef[gain];
}

// A current input: the channel's own coefficients where the slot has them,
// else the slot's +-20 mA range, whatever the channel.
bool current_input_ok(int32_t slot, int32_t channel)
{
    return valid_slot(slot) && (!uses_channel_coefficients(slot) || valid_current_channel(channel));
}

Coefficients current_coefficients(int32_t slot, int32_t channel)
{
    return uses_channel_coefficients(slot) ? g_slot[slot].channel_coef[channel]
                                           : g_slot[slot].range_coef[ORV_K5216A_GAIN_20MA];
}

// Select, convert and calibrate one reading. Call with the library lock held.
int16_t read_calibrated(int32_t slot, int16_t channel, int16_t gain, int16_t *count)
{
    uint16_t raw = 0;
    int16_t rc = convert(slot, channel, gain, &raw);
    if (rc != kWordRead)
        return rc;
    *count = calibrated_count(reading_coefficients(slot, channel, gain), static_cast<int16_t>(raw));
    return ORV_K5216A_OK;
}

}  // namespace

int16_t calibrated_count(Coefficients c, int16_t raw)
{
    int32_t product = static_cast<int32_t>(c.gain) * raw;   // |product| < 2^31
    int32_t sum = (product >> 15) + c.offset;               // arithmetic shift: floor
    if (sum > INT16_MAX)
        return INT16_MAX;
    if (sum < INT16_MIN)
        return INT16_MIN;
    return static_cast<int16_t>(sum);
}

float engineering_value(int16_t count, int gain)
{
    return static_cast<float>(static_cast<double>(count) / static_cast<double>(kCountsPerUnit[gain]));
}

}  // namespace k5216a

using namespace k5216a;

extern "C" ORV_K5216A_API int16_t ORV_K5216A_CALL orv_k5216A_ReadAIHex(int32_t slot, int16_t channel,
                                                                      int16_t gain, int16_t *value)
{
    if (!reading_ok(slot, channel, gain) || value == nullptr)
        return ORV_K5216A_ERR_ARGUMENT;
    LibraryLock lock;
    int16_t count = 0;
    int16_t rc = read_calibrated(slot, channel, gain, &count);
    *value = count;
    return rc;
}

extern "C" ORV_K5216A_API int16_t ORV_K5216A_CALL orv_k5216A_ReadAI(int32_t slot, int16_t channel,
                                                                   int16_t gain, float *value)
{
    if (!reading_ok(slot, channel, gain) || value == nullptr)
        return ORV_K5216A_ERR_ARGUMENT;
    LibraryLock lock;
    int16_t count = 0;
    int16_t rc = read_calibrated(slot, channel, gain, &count);
    *value = rc == ORV_K5216A_OK ? engineering_value(count, gain) : 0.0f;
    return rc;
}

extern "C" ORV_K5216A_API void ORV_K5216A_CALL orv_k5216A_CalibrateDataHex(int32_t slot, int16_t gain,
                                                                          int16_t raw, int16_t *value)
{
    if (!valid_slot(slot) || !valid_gain_code(gain) || value == nullptr)
        return;
    *value = calibrated_count(g_slot[slot].range_coef[gain], raw);
}

// A gain code outside 0-4 gives 0.0 (it reaches no table).
extern "C" ORV_K5216A_API void ORV_K5216A_CALL orv_k5216A_CalibrateData(int32_t slot, int16_t gain,
                                                                       int16_t raw, float *value)
{
    if (!valid_slot(slot) || value == nullptr)
        return;
    *value = valid_gain_code(gain) ? engineering_value(calibrated_count(g_slot[slot].range_coef[gain], raw), gain)
                                   : 0.0f;
}

extern "C" ORV_K5216A_API void ORV_K5216A_CALL orv_k5216A_Calibrate_CH_mA_Hex(int32_t slot, int32_t channel,
                                                                             int16_t raw, int16_t *value)
{
    if (!current_input_ok(slot, channel) || value == nullptr)
        return;
    *value = calibrated_count(current_coefficients(slot, channel), raw);
}

extern "C" ORV_K5216A_API void ORV_K5216A_CALL orv_k5216A_Calibrate_CH_mA(int32_t slot, int32_t channel,
                                                                         int16_t raw, float *value)
{
    if (!current_input_ok(slot, channel) || value == nullptr)
        return;
    *value = engineering_value(calibrated_count(current_coefficients(slot, channel), raw), ORV_K5216A_GAIN_20MA);
}
