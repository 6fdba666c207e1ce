// slot_table.cpp - per-slot state of the library, zero at load.
#include "module.h"

namespace k5216a {

uint32_t g_slot_base[kSlots];
uint16_t g_input_type[kSlots];
int32_t g_channel_count[kSlots];
ChannelEntry g_channel[kSlots][kChannels];
int32_t g_cur_channel[kSlots];
int32_t g_cur_gain[kSlots];
int32_t g_sel_slot[kSlots];
ScanState g_scan[kSlots];

// Samples per interrupt block, by block-size code (the last is 2048, not 1024).
const uint16_t kBlockSize[ORV_K5216A_BLOCK_CODES] = {8, 16, 32, 64, 128, 256, 512, 2048};

}  // namespace k5216a
