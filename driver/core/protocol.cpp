// protocol.cpp - register access, the module command, the sample-word read and
// the FIFO clear.
#include "ORVSDK.h"
#include "module.h"

namespace k5216a {

uint32_t refresh_base(int32_t slot)
{
    const uint32_t base = _orv_get_slot_offset(slot);
    g_slot[slot].base = base;
    return base;
}

// Command register, data, strobe; then wait for the busy bit to clear, at
// most kBusyPolls reads. A module that stays busy is not reported.
void module_command(int32_t slot, bool flag, uint8_t number, uint8_t data)
{
    // The module asks the host with the slot as an 8-bit value: the slot
    // itself, since only slots 0-7 get this far.
    refresh_base(slot);
    reg_write(slot, kRegCommand, command_byte(flag, number));
    reg_write(slot, kRegCmdData, data);
    reg_write(slot, kRegStrobe, 0);
    for (unsigned busy = 0; busy < kBusyPolls; ++busy)
        if (!(reg_read(slot, kRegStatus) & kStatusBusy))
            break;
}

uint8_t run_control_number(int32_t slot)
{
    return g_slot[slot].mode_code == 2 ? kCmdRunMode2 : kCmdRunMode1;
}

void stop_command(int32_t slot) { module_command(slot, true, run_control_number(slot), 1); }

void run_command(int32_t slot) { module_command(slot, false, run_control_number(slot), 1); }

void fifo_unlock(int32_t slot) { reg_write(slot, kRegFifoUnlock, 1); }

void fifo_clear(int32_t slot)
{
    refresh_base(slot);
    reg_write(slot, kRegFifoClear, 0);
    sleep_ms(10);
    reg_write(slot, kRegFifoClear, 1);
    sleep_ms(10);
    reg_write(slot, kRegFifoClear, 0);
}

void forget_selection(int32_t slot)
{
    g_slot[slot].cur_channel = -1;
    g_slot[slot].cur_gain = -1;
}

namespace {

// Poll the status register until data ready, counting the polls that find
// none in *failed; false once more than kSamplePolls have failed.
bool wait_data_ready(int32_t slot, unsigned *failed, int16_t *result)
{
    for (;;) {
        uint8_t status = reg_read(slot, kRegStatus);
        if (status & kStatusOverflow)
            *result = ORV_K5216A_ERR_OVERFLOW;
        if (status & kStatusDataReady)
            return true;
        if (++*failed > kSamplePolls)
            return false;
    }
}

}  // namespace

int16_t read_sample_word(int32_t slot, uint16_t *word)
{
    refresh_base(slot);
    int16_t result = kWordRead;
    unsigned failed = 0;
    if (!wait_data_ready(slot, &failed, &result))
        return ORV_K5216A_ERR_NO_DATA;
    uint8_t low = reg_read(slot, kRegFifoData);
    if (!wait_data_ready(slot, &failed, &result)) {
        // The low byte is gone: the FIFO is one byte out of step.
        forget_selection(slot);
        return ORV_K5216A_ERR_NO_DATA;
    }
    uint8_t high = reg_read(slot, kRegFifoData);
    *word = static_cast<uint16_t>(high * 256 + low);
    return result;
}

unsigned fifo_samples(int32_t slot)
{
    unsigned low = reg_read(slot, kRegFifoCountLow);
    unsigned high = reg_read(slot, kRegFifoCountHigh);
    return (high * 256 + low) >> 1;
}

}  // namespace k5216a

using namespace k5216a;

extern "C" ORV_K5216A_API void ORV_K5216A_CALL orv_k5216A_ClearFIFO(int32_t slot)
{
    if (valid_slot(slot))
        fifo_clear(slot);
}
