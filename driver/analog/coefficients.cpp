// coefficients.cpp - the user coefficients between the EEPROM's user area
// and the coefficient tables.
#include "calibration.h"
#include "eeprom.h"
#include "module.h"

namespace k5216a {

namespace {

// Gains that a loaded gain word outside the validity window is replaced by.
constexpr uint16_t kNominalRangeGain[kGainCodes] = {32890, 32900, 32880, 32890, 32880};
constexpr uint16_t kNominalChannelGain = 32880;

bool gain_plausible(uint16_t gain) { return gain >= ORV_K5216A_GAIN_WINDOW_LOW && gain <= ORV_K5216A_GAIN_WINDOW_HIGH; }

// Load the pair at a gain word's address; an implausible gain becomes the
// nominal one, the offset is kept.
Coefficients load_checked_pair(int32_t slot, uint16_t address, uint16_t nominal)
{
    uint16_t gain = 0;
    int16_t offset = 0;
    load_pair(slot, address, &gain, &offset);
    return {gain_plausible(gain) ? gain : nominal, offset};
}

}  // namespace

Coefficients load_range_coefficients(int32_t slot, int gain_code)
{
    const Coefficients c = load_checked_pair(slot, range_pair(kUserArea, gain_code), kNominalRangeGain[gain_code]);
    g_slot[slot].range_coef[gain_code] = c;
    return c;
}

Coefficients load_channel_coefficients(int32_t slot, int channel)
{
    const Coefficients c = load_checked_pair(slot, channel_pair(kUserArea, channel), kNominalChannelGain);
    g_slot[slot].channel_coef[channel] = c;
    return c;
}

}  // namespace k5216a

using namespace k5216a;

extern "C" ORV_K5216A_API void ORV_K5216A_CALL orv_k5216A_ReadGainOffset(int32_t slot, int16_t gain_code,
                                                                        uint16_t *gain, int16_t *offset)
{
    if (!valid_slot(slot) || !valid_gain_code(gain_code) || gain == nullptr || offset == nullptr)
        return;
    const Coefficients c = load_range_coefficients(slot, gain_code);
    *gain = c.gain;
    *offset = c.offset;
}

extern "C" ORV_K5216A_API void ORV_K5216A_CALL orv_k5216A_Read_mA_GainOffset(int32_t slot, int16_t channel,
                                                                            uint16_t *gain, int16_t *offset)
{
    if (!valid_slot(slot) || !valid_current_channel(channel) || gain == nullptr || offset == nullptr)
        return;
    const Coefficients c = load_channel_coefficients(slot, channel);
    *gain = c.gain;
    *offset = c.offset;
}

// Changes the EEPROM only; the tables take the pair when it is loaded again.
extern "C" ORV_K5216A_API int16_t ORV_K5216A_CALL orv_k5216A_SetGainOffset_Info(int32_t slot, int16_t gain_code,
                                                                               uint16_t gain, int16_t offset)
{
    if (!valid_slot(slot) || !valid_gain_code(gain_code))
        return ORV_K5216A_ERR_ARGUMENT;
    return static_cast<int16_t>(store_range_pair(slot, kUserArea, gain_code, gain, offset));
}

extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_Set_mA_GainOffset_Info(int32_t slot, int16_t channel,
                                                                                   uint16_t gain, int16_t offset)
{
    if (!valid_slot(slot) || !valid_current_channel(channel))
        return ORV_K5216A_ERR_ARGUMENT;
    return store_channel_pair(slot, kUserArea, channel, gain, offset);
}
