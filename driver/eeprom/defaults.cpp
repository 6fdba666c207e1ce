// defaults.cpp - numbered default sets of coefficients and the recovery of
// the user coefficients from one of them.
#include "calibration.h"
#include "eeprom.h"
#include "module.h"

using namespace k5216a;

// Stores the words as given: no validity window applies to a default set.
extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_SaveDefaultSetting(int32_t slot, int16_t gain_code,
                                                                               int32_t gain, int32_t offset,
                                                                               int32_t set)
{
    if (!valid_slot(slot) || !valid_gain_code(gain_code))
        return ORV_K5216A_ERR_ARGUMENT;
    return store_range_pair(slot, default_set(set), gain_code, static_cast<uint16_t>(gain),
                            static_cast<int16_t>(offset));
}

extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_LoadDefaultSetting(int32_t slot, int16_t gain_code,
                                                                               uint16_t *gain, int16_t *offset,
                                                                               int32_t set)
{
    if (!valid_slot(slot) || !valid_gain_code(gain_code) || gain == nullptr || offset == nullptr)
        return ORV_K5216A_ERR_ARGUMENT;
    load_pair(slot, range_pair(default_set(set), gain_code), gain, offset);
    return ORV_K5216A_OK;
}

// A channel outside 0-7 writes nothing and returns the channel.
extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_SaveDefault_mA_Setting(int32_t slot, int16_t channel,
                                                                                   int32_t gain, int32_t offset,
                                                                                   int32_t set)
{
    if (!valid_slot(slot))
        return ORV_K5216A_ERR_ARGUMENT;
    if (!valid_current_channel(channel))
        return channel;
    return store_channel_pair(slot, default_set(set), channel, static_cast<uint16_t>(gain),
                              static_cast<int16_t>(offset));
}

extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_LoadDefault_mA_Setting(int32_t slot, int32_t channel,
                                                                                   uint16_t *gain, int16_t *offset,
                                                                                   int32_t set)
{
    if (!valid_slot(slot) || !valid_current_channel(channel) || gain == nullptr || offset == nullptr)
        return ORV_K5216A_ERR_ARGUMENT;
    load_pair(slot, channel_pair(default_set(set), channel), gain, offset);
    return ORV_K5216A_OK;
}

// Rewrites the user coefficients in the EEPROM from default set `set`, gain
// code by gain code on a voltage module, channel by channel otherwise. The
// order matters: gain code 2 also writes the gain code 4 pair, which gain
// code 4 then overwrites with its own; current channel 0 fills all five range
// pairs before channels 1-7 follow. The coefficient tables keep their values
// until the next load.
extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_RecoverDefaultSetting(int32_t slot, int32_t set)
{
    if (!valid_slot(slot))
        return ORV_K5216A_ERR_ARGUMENT;
    const CoefArea from = default_set(set);
    uint16_t gain = 0;
    int16_t offset = 0;
    int32_t rc = ORV_K5216A_OK;
    if (!uses_channel_coefficients(slot)) {
        for (int g = ORV_K5216A_GAIN_10V; g <= ORV_K5216A_GAIN_20MA; ++g) {
            load_pair(slot, range_pair(from, g), &gain, &offset);
            keep_first_failure(&rc, store_range_pair(slot, kUserArea, g, gain, offset));
        }
    } else {
        for (int k = 0; k < kCurrentChannels; ++k) {
            load_pair(slot, channel_pair(from, k), &gain, &offset);
            keep_first_failure(&rc, store_channel_pair(slot, kUserArea, k, gain, offset));
        }
    }
    return rc;
}
