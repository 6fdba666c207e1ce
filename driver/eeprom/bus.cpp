// bus.cpp - the module's serial EEPROM (24C16 class: eight blocks of 256
// bytes), driven bit by bit through the EEPROM line register.
//
// Every write of register 7 sends all four lines (eeprom_lines in module.h)
// from the slot's line shadow, so each step changes only the lines it names.
// A read of the register is zero while the data line is low (an acknowledge
// or a 0 bit).
#include "eeprom.h"
#include "module.h"
#include "orv_k5216A.h"

namespace k5216a {

namespace {

constexpr uint8_t kDeviceWrite = 0xA0;     // 1010, block in bits 3-1, read bit 0
constexpr uint8_t kDeviceRead = 0x01;
constexpr unsigned kSelectAttempts = 10000;

uint8_t device_address(uint16_t block) { return static_cast<uint8_t>(kDeviceWrite + 2 * block); }

// Each access asks the host for the slot base first.
void line_write(int32_t slot)
{
    const EepromLines &l = g_slot[slot].line;
    refresh_base(slot);
    reg_write(slot, kRegEeprom, eeprom_lines(l.control, l.clock, l.drive, l.data));
}

uint8_t line_read(int32_t slot)
{
    refresh_base(slot);
    return reg_read(slot, kRegEeprom);
}

void EEP_SetClock(int32_t slot, uint8_t level)
{
    g_slot[slot].line.clock = level;
    line_write(slot);
    EEP_Delay(kEepBitDelay);
}

void EEP_SetData(int32_t slot, uint8_t level)
{
    g_slot[slot].line.data = level;
    line_write(slot);
}

void control_low(int32_t slot)
{
    g_slot[slot].line.control = 0;
    line_write(slot);
}

// Data falls while the clock is high; also the repeated start.
void EEP_Start(int32_t slot)
{
    g_slot[slot].line.drive = 1;
    g_slot[slot].line.data = 1;
    line_write(slot);
    EEP_SetClock(slot, 1);
    g_slot[slot].ack = 0;
    EEP_SetData(slot, 0);
    EEP_SetClock(slot, 0);
}

// Data rises while the clock is high.
void EEP_Stop(int32_t slot)
{
    EEP_SetData(slot, 0);
    EEP_SetClock(slot, 1);
    EEP_SetData(slot, 1);
}

// Ninth clock with the data line released; the receiver pulls it low to
// acknowledge. The drive comes back with the next write.
void EEP_ClockAck(int32_t slot)
{
    g_slot[slot].line.drive = 0;
    EEP_SetClock(slot, 1);
    g_slot[slot].ack = line_read(slot);
    EEP_SetClock(slot, 0);
    g_slot[slot].line.drive = 1;
}

void EEP_WriteByte(int32_t slot, uint8_t byte)
{
    for (int bit = 7; bit >= 0; --bit) {
        EEP_SetData(slot, (byte >> bit) & 1);
        EEP_SetClock(slot, 1);
        EEP_SetClock(slot, 0);
    }
}

// Eight bits in, most significant first. No acknowledge clock follows: the
// caller's stop condition is the ninth clock the EEPROM sees.
uint8_t EEP_ReadByte(int32_t slot)
{
    g_slot[slot].line.drive = 0;
    uint8_t result = 0;
    for (int i = 0; i < 8; ++i) {
        EEP_SetClock(slot, 1);
        result = static_cast<uint8_t>(result * 2 + (line_read(slot) != 0));
        EEP_SetClock(slot, 0);
    }
    g_slot[slot].line.drive = 1;
    return result;
}

// Start condition and device address until the EEPROM acknowledges
// (acknowledge polling: it stays silent during its write cycle), at most
// kSelectAttempts times; no stop condition either way.
//
// Only a slot whose EEPROM has never answered skips the selection once its
// first selection has run out: the bus would just repeat 10000 silent
// attempts for every byte. Once the EEPROM has answered, a stale unanswered
// acknowledge from an earlier transfer never skips the selection, since the
// transfer would otherwise go on without its device and byte address: a read
// would return the byte of another address, a write would be lost.
void EEP_SelectDevice(int32_t slot, uint8_t device)
{
    if (g_slot[slot].ack != 0 && !g_slot[slot].eeprom_answered)
        return;
    for (unsigned attempt = 0; attempt < kSelectAttempts; ++attempt) {
        g_slot[slot].ack = 0;
        EEP_Start(slot);
        EEP_WriteByte(slot, device);
        EEP_ClockAck(slot);
        if (g_slot[slot].ack == 0) {
            g_slot[slot].eeprom_answered = true;
            return;
        }
    }
}

bool acknowledged(int32_t slot) { return g_slot[slot].ack == 0; }

// Polls device address 0xA0 whatever block was written.
void EEP_WaitWriteDone(int32_t slot)
{
    EEP_SelectDevice(slot, kDeviceWrite);
    control_low(slot);
}

bool in_range(uint16_t block, uint16_t address) { return block < kEepBlocks && address < kEepBlockBytes; }

// One byte and the wait for its write cycle; out of range, only the wait.
// False when the EEPROM did not take the byte: it left its device address,
// the byte address or the data unacknowledged. A byte it took is in its
// write cycle, whose end the next acknowledged selection shows. A byte out
// of range is never sent and is not a failure. The acknowledges are those
// the transfer reads anyway: the register traffic is the same either way.
bool EEP_WriteByteAt(int32_t slot, uint16_t block, uint16_t address, uint8_t value)
{
    control_low(slot);
    bool taken = true;
    if (in_range(block, address)) {
        EEP_SelectDevice(slot, device_address(block));
        taken = acknowledged(slot);
        EEP_WriteByte(slot, static_cast<uint8_t>(address));
        EEP_ClockAck(slot);
        taken = taken && acknowledged(slot);
        EEP_WriteByte(slot, value);
        EEP_ClockAck(slot);
        taken = taken && acknowledged(slot);
        EEP_Stop(slot);   // starts the write cycle
    }
    EEP_WaitWriteDone(slot);
    return taken;
}

}  // namespace

uint8_t EEP_ReadByteAt(int32_t slot, uint16_t block, uint16_t address)
{
    if (block >= kEepBlocks)
        return kEepBadBlock;
    if (address >= kEepBlockBytes)
        return kEepBadAddress;
    const uint8_t device = device_address(block);
    EEP_SelectDevice(slot, device);
    EEP_WriteByte(slot, static_cast<uint8_t>(address));
    EEP_ClockAck(slot);
    EEP_SetData(slot, 1);
    EEP_SetClock(slot, 1);
    EEP_Start(slot);
    EEP_WriteByte(slot, device | kDeviceRead);
    EEP_ClockAck(slot);
    uint8_t result = EEP_ReadByte(slot);
    EEP_Stop(slot);
    return result;
}

uint16_t read_word_at(int32_t slot, uint16_t block, uint16_t address)
{
    uint8_t low = EEP_ReadByteAt(slot, block, address);
    uint8_t high = EEP_ReadByteAt(slot, block, static_cast<uint16_t>(address + 1));
    return static_cast<uint16_t>(high * 256 + low);
}

// Two single-byte writes, each with its own write cycle, and one more wait.
// The high byte is written even when the low byte was not taken. The word
// is stored when the EEPROM took every byte sent and the last wait saw the
// last write cycle end (a byte's selection shows the end of the cycle
// before it).
int32_t write_word_at(int32_t slot, uint16_t block, uint16_t address, uint16_t value)
{
    const uint16_t high_address = static_cast<uint16_t>(address + 1);
    control_low(slot);
    const bool low = EEP_WriteByteAt(slot, block, address, static_cast<uint8_t>(value & 0xFF));
    const bool high = EEP_WriteByteAt(slot, block, high_address, static_cast<uint8_t>(value >> 8));
    EEP_WaitWriteDone(slot);
    const bool sent = in_range(block, address) || in_range(block, high_address);
    return low && high && (!sent || acknowledged(slot)) ? ORV_K5216A_OK : ORV_K5216A_ERR_EEPROM_WRITE;
}

}  // namespace k5216a

using namespace k5216a;

extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_EEP_ReadWord(int32_t slot, int32_t block,
                                                                         int32_t address)
{
    if (!valid_slot(slot))
        return ORV_K5216A_ERR_ARGUMENT;
    return read_word_at(slot, static_cast<uint16_t>(block), static_cast<uint16_t>(address));
}

extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_EEP_WriteWord(int32_t slot, int32_t block,
                                                                          int32_t address, int32_t value)
{
    if (!valid_slot(slot))
        return ORV_K5216A_ERR_ARGUMENT;
    return write_word_at(slot, static_cast<uint16_t>(block), static_cast<uint16_t>(address),
                         static_cast<uint16_t>(value));
}
