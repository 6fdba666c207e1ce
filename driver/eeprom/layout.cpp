// layout.cpp - coefficient pairs in the areas of EEPROM block 0, and the
// store check.
#include "eeprom.h"
#include "module.h"
#include "orv_k5216A.h"

namespace k5216a {

namespace {

int32_t store_pair(int32_t slot, uint16_t address, uint16_t gain, int16_t offset)
{
    int32_t rc = write_word_at(slot, kEepLayoutBlock, address, gain);
    keep_first_failure(&rc, write_word_at(slot, kEepLayoutBlock, static_cast<uint16_t>(address + kOffsetWord),
                                          static_cast<uint16_t>(offset)));
    return rc;
}

}  // namespace

int32_t store_range_pair(int32_t slot, CoefArea area, int g, uint16_t gain, int16_t offset)
{
    int32_t rc = store_pair(slot, range_pair(area, g), gain, offset);
    if (g == ORV_K5216A_GAIN_2V5)
        keep_first_failure(&rc, store_pair(slot, range_pair(area, ORV_K5216A_GAIN_20MA), gain, offset));
    return rc;
}

int32_t store_channel_pair(int32_t slot, CoefArea area, int k, uint16_t gain, int16_t offset)
{
    if (k != 0)
        return store_pair(slot, channel_pair(area, k), gain, offset);
    int32_t rc = ORV_K5216A_OK;
    for (int g = ORV_K5216A_GAIN_10V; g <= ORV_K5216A_GAIN_20MA; ++g)
        keep_first_failure(&rc, store_pair(slot, range_pair(area, g), gain, offset));
    return rc;
}

void load_pair(int32_t slot, uint16_t address, uint16_t *gain, int16_t *offset)
{
    *gain = read_word_at(slot, kEepLayoutBlock, address);
    *offset = static_cast<int16_t>(read_word_at(slot, kEepLayoutBlock, static_cast<uint16_t>(address + kOffsetWord)));
}

// Copies default set 1's gain code 4 offset word into its empty gain code 2
// offset word, once, and records the repair in the layout word so that Init
// does not run the check again.
void EEP_CheckStore(int32_t slot)
{
    uint16_t target = read_word_at(slot, kEepLayoutBlock, kAddrSet1Gain2Offset);
    uint16_t source = read_word_at(slot, kEepLayoutBlock, kAddrSet1Gain4Offset);
    if (target != 0 || source == 0)
        return;
    write_word_at(slot, kEepLayoutBlock, kAddrSet1Gain2Offset, source);
    write_word_at(slot, kEepLayoutBlock, kAddrLayoutWord, kLayoutRepaired);
}

}  // namespace k5216a
