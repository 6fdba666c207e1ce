// init.cpp - bringing a slot's module into service, and the identification
// queries.
#include "ORVSDK.h"
#include "calibration.h"
#include "eeprom.h"
#include "module.h"
#include "scan.h"

namespace k5216a {

namespace {

constexpr uint32_t kLibVersion = ORV_K5216A_LIB_VERSION;
constexpr char kLibDate[ORV_K5216A_LIB_DATE_SIZE] = "Sep  8 2016";

// The info request: command 2 with data 0x55, flag clear and then set; the
// module answers with one word in its FIFO.
constexpr uint8_t kCmdInfoRequest = kCmdScanLength;
constexpr uint8_t kInfoRequestData = 0x55;
constexpr unsigned kInfoReads = 5001;    // sample-word reads before giving up

// Routing codes of the per-channel table.
constexpr uint8_t kRouteSingleLow = 1;   // single-ended channels 0-7
constexpr uint8_t kRouteSingleHigh = 2;  // single-ended channels 8-15
constexpr uint8_t kRouteDifferential = 3;

// Stops the module with number 3 whatever the scan mode, empties the FIFO and
// asks for the info word: firmware level 2 in the high byte, the single-ended
// jumper in the low byte. 0 when no word comes.
uint16_t info_query(int32_t slot)
{
    module_command(slot, true, kCmdRunMode1, 1);
    fifo_clear(slot);
    module_command(slot, false, kCmdInfoRequest, kInfoRequestData);
    module_command(slot, true, kCmdInfoRequest, kInfoRequestData);
    uint16_t word = 0;
    for (unsigned i = 0; i < kInfoReads; ++i)
        if (read_sample_word(slot, &word) == kWordRead)
            return word;
    return 0;
}

uint16_t firmware_level2(uint16_t info) { return static_cast<uint16_t>(info >> 8); }
uint16_t jumper_byte(uint16_t info) { return static_cast<uint16_t>(info & 0xFF); }

// A current module has no jumper to ask for.
uint16_t single_ended_jumper(int32_t slot)
{
    return g_slot[slot].input_type == ORV_K5216A_INPUT_CURRENT ? 0 : jumper_byte(info_query(slot));
}

void fill_channel_table(int32_t slot, uint16_t jumper)
{
    Slot &s = g_slot[slot];
    s.channel_count = jumper == 0 ? 8 : 16;
    for (int ch = 0; ch < s.channel_count; ++ch) {
        uint8_t routing = jumper == 0 ? kRouteDifferential : ch < 8 ? kRouteSingleLow : kRouteSingleHigh;
        s.channel[ch] = {0, routing, static_cast<uint8_t>(ch % 8)};
    }
}

// Range coefficients on a voltage module (and the store check while its
// layout word is erased), channel coefficients on every other input type.
void load_calibration(int32_t slot)
{
    if (uses_channel_coefficients(slot)) {
        for (int ch = 0; ch < kCurrentChannels; ++ch)
            load_channel_coefficients(slot, ch);
        return;
    }
    for (int g = ORV_K5216A_GAIN_10V; g <= ORV_K5216A_GAIN_20MA; ++g)
        load_range_coefficients(slot, g);
    if (read_word_at(slot, kEepLayoutBlock, kAddrLayoutWord) == kLayoutErased)
        EEP_CheckStore(slot);
}

}  // namespace

}  // namespace k5216a

using namespace k5216a;

extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_Init(int32_t slot)
{
    if (!valid_slot(slot))
        return ORV_K5216A_ERR_ARGUMENT;
    refresh_base(slot);
    if (reg_read(slot, kRegIdentity) != kIdentity)
        return ORV_K5216A_ERR_NOT_MODULE;
    g_slot[slot].input_type = version_input_type(reg_read(slot, kRegVersion));

    stop_command(slot);
    refresh_base(slot);
    fifo_unlock(slot);
    fifo_clear(slot);
    const uint16_t jumper = single_ended_jumper(slot);
    stop_command(slot);
    detach_scan_interrupt(slot);

    reset_scan_state(slot);
    fill_channel_table(slot, jumper);
    forget_selection(slot);
    load_calibration(slot);
    orv_SwitchSlotInterrupt(slot, 0);
    return ORV_K5216A_OK;
}

extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_GetFirmwareVer_L1(int32_t slot)
{
    if (!valid_slot(slot))
        return ORV_K5216A_ERR_ARGUMENT;
    refresh_base(slot);
    return version_firmware_level1(reg_read(slot, kRegVersion));
}

extern "C" ORV_K5216A_API int16_t ORV_K5216A_CALL orv_k5216A_GetFirmwareVer_L2(int32_t slot)
{
    if (!valid_slot(slot))
        return ORV_K5216A_ERR_ARGUMENT;
    return static_cast<int16_t>(firmware_level2(info_query(slot)));
}

extern "C" ORV_K5216A_API int16_t ORV_K5216A_CALL orv_k5216A_GetSingleEndJumper(int32_t slot)
{
    if (!valid_slot(slot))
        return ORV_K5216A_ERR_ARGUMENT;
    return static_cast<int16_t>(jumper_byte(info_query(slot)));
}

extern "C" ORV_K5216A_API uint32_t ORV_K5216A_CALL orv_k5216A_GetLibVersion(void) { return kLibVersion; }

extern "C" ORV_K5216A_API void ORV_K5216A_CALL orv_k5216A_GetLibDate(char *date)
{
    if (date == nullptr)
        return;
    const char *from = kLibDate;
    do
        *date++ = *from;
    while (*from++ != '\0');
}
