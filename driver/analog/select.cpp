// select.cpp - channel and range selection and the raw polled conversion.
#include "module.h"
#include "select.h"

namespace k5216a {

int16_t module_gain_code(int16_t gain)
{
    return gain == ORV_K5216A_GAIN_20MA ? ORV_K5216A_GAIN_2V5 : gain;
}

bool selection_ok(int32_t slot, int16_t channel, int16_t gain)
{
    return valid_slot(slot) && valid_channel(channel) && valid_gain_code(gain);
}

int16_t convert(int32_t slot, int16_t channel, int16_t gain, uint16_t *raw)
{
    orv_k5216A_Set_ChannelGain(slot, channel, module_gain_code(gain));
    return read_sample_word(slot, raw);
}

}  // namespace k5216a

using namespace k5216a;

extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_Set_ChannelGain(int32_t slot, int16_t channel,
                                                                            int16_t gain)
{
    if (!valid_slot(slot) || !valid_channel(channel) || gain < 0 || gain > ORV_K5216A_GAIN_1V25)
        return ORV_K5216A_ERR_ARGUMENT;
    if (channel != g_cur_channel[slot] || gain != g_cur_gain[slot] || g_sel_slot[slot] != slot) {
        orv_k5216A_ClearFIFO(slot);
        g_cur_gain[slot] = gain;
        g_sel_slot[slot] = slot;
        g_cur_channel[slot] = channel;
        ChannelEntry &e = g_channel[slot][channel];
        e.gain = static_cast<uint8_t>(gain);
        e.bank = static_cast<uint8_t>(channel % 8);
        module_command(slot, false, kCmdSelect, selection_byte(e));
    }
    module_command(slot, false, kCmdStart, 1);
    return ORV_K5216A_OK;
}

extern "C" ORV_K5216A_API int16_t ORV_K5216A_CALL orv_k5216A_ReadADRaw(int32_t slot, int16_t channel,
                                                                      int16_t gain, uint16_t *value)
{
    if (!selection_ok(slot, channel, gain))
        return ORV_K5216A_ERR_ARGUMENT;
    LibraryLock lock;
    uint16_t raw = 0;
    int16_t rc = convert(slot, channel, gain, &raw);
    *value = rc == kWordRead ? raw : 0;
    return rc == kWordRead ? ORV_K5216A_OK : rc;
}
