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

namespace {

bool selection_cached(int32_t slot, int16_t channel, int16_t gain)
{
    const Slot &s = g_slot[slot];
    return channel == s.cur_channel && gain == s.cur_gain && s.sel_slot == slot;
}

// A new selection empties the FIFO of words converted for the old one, is
// recorded in the cache and the channel's entry, and goes to the module.
void select_channel(int32_t slot, int16_t channel, int16_t gain)
{
    if (selection_cached(slot, channel, gain))
        return;
    fifo_clear(slot);
    Slot &s = g_slot[slot];
    s.cur_gain = gain;
    s.sel_slot = slot;
    s.cur_channel = channel;
    ChannelEntry &e = s.channel[channel];
    e.gain = static_cast<uint8_t>(gain);
    e.bank = static_cast<uint8_t>(channel % 8);
    module_command(slot, false, kCmdSelect, selection_byte(e));
}

void start_conversion(int32_t slot) { module_command(slot, false, kCmdStart, 1); }

}  // namespace

// While a scan runs the FIFO holds its samples, and a word read would be one
// of them: the read is refused before it touches the module, and also when
// a scan was started while it converted.
int16_t convert(int32_t slot, int16_t channel, int16_t gain, uint16_t *raw)
{
    const Slot &s = g_slot[slot];
    const uint32_t starts = s.scan_starts;
    if (s.scanning)
        return ORV_K5216A_ERR_SCAN_RUNNING;
    select_channel(slot, channel, module_gain_code(gain));
    start_conversion(slot);
    const int16_t rc = read_sample_word(slot, raw);
    if (s.scanning || s.scan_starts != starts)
        return ORV_K5216A_ERR_SCAN_RUNNING;
    return rc;
}

}  // namespace k5216a

using namespace k5216a;

extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_Set_ChannelGain(int32_t slot, int16_t channel,
                                                                            int16_t gain)
{
    if (!valid_slot(slot) || !valid_channel(channel) || gain < 0 || gain > ORV_K5216A_GAIN_1V25)
        return ORV_K5216A_ERR_ARGUMENT;
    select_channel(slot, channel, gain);
    start_conversion(slot);
    return ORV_K5216A_OK;
}

extern "C" ORV_K5216A_API int16_t ORV_K5216A_CALL orv_k5216A_ReadADRaw(int32_t slot, int16_t channel,
                                                                      int16_t gain, uint16_t *value)
{
    if (!selection_ok(slot, channel, gain) || value == nullptr)
        return ORV_K5216A_ERR_ARGUMENT;
    LibraryLock lock;
    uint16_t raw = 0;
    int16_t rc = convert(slot, channel, gain, &raw);
    *value = rc == kWordRead ? raw : 0;
    return rc == kWordRead ? ORV_K5216A_OK : rc;
}
