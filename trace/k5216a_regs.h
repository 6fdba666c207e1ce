// k5216a_regs.h - the k5216A's registers, commands and bit fields as the
// module sees them: the one home of these numbers for the model, the trace
// decoder and the tests, fuzzer and benchmarks that look at port traffic. Written from the
// module's side, on purpose apart from the library's own register map, so a
// wrong number in one of them shows as a disagreement instead of hiding.
#ifndef K5216A_SIM_REGS_H
#define K5216A_SIM_REGS_H

#include "orv_k5216A.h"

#include <cstdint>

namespace orvsim::hw {

// Register offsets from the slot base (read / write meaning).
enum Reg : unsigned {
    kRegIdentity = 0,   // read: module identity (8)
    kRegStrobe = 0,     // write: run the command in registers 2 and 1
    kRegCmdData = 1,    // write: command data
    kRegCommand = 2,    // write: command number, bit 7 the flag
    kRegStatus = 3,     // read: status bits below
    kRegIntClear = 3,   // write 1: clear the interrupt request
    kRegCountLow = 4,   // read: FIFO byte count, low byte (latches the high byte)
    kRegCountHigh = 5,  // read: FIFO byte count, high byte
    kRegUnlock = 5,     // write 1: unlock the FIFO after an overflow
    kRegFifoData = 6,   // read: FIFO data, low byte of each sample first
    kRegFifoClear = 6,  // write: FIFO clear line (1 empties and holds it empty)
    kRegEeprom = 7,     // EEPROM lines (bits below)
    kRegIntSetting = 8, // write: interrupt block-size code, bits 2-0
    kRegIntEnable = 9,  // write: interrupt enable, bit 0
    kRegVersion = 10,   // read: input type bits 7-4, firmware level bits 3-0
};

constexpr uint8_t kIdentity = 8;

// Command numbers (register 2, bits 6-0).
enum Cmd : uint8_t {
    kCmdPacerLow = 0, kCmdPacerHigh = 1, kCmdScanLength = 2, kCmdRun1 = 3, kCmdRun2 = 4,
    kCmdSelect = 5, kCmdStart = 6, kCmdStartSource = 7, kCmdScanEntry = 0x10,
};
constexpr uint8_t kCmdFlag = 0x80;
constexpr uint8_t kInfoKey = 0x55;      // data of both halves of the info request
constexpr unsigned kMaxScanEntries = 112;

// Status register bits.
constexpr uint8_t kStatusBusy = 0x01, kStatusOverflow = 0x08, kStatusReady = 0x10;

// EEPROM line register: written clock, data-drive enable, data; read the
// data line in bit 0.
constexpr uint8_t kEepClock = 0x04, kEepDrive = 0x02, kEepData = 0x01;

// Selection byte: range bits 7-6, routing bits 5-3, input in the bank 2-0.
constexpr unsigned sel_range(uint8_t sel) { return sel >> 6; }
constexpr unsigned sel_routing(uint8_t sel) { return (sel >> 3) & 7; }
constexpr unsigned sel_bank_input(uint8_t sel) { return sel & 7; }
enum Routing : unsigned { kRouteLow = 1, kRouteHigh = 2, kRouteDiff = 3 };

// Start source (command 7 data): timer tick bits 2-0, external trigger 5-3.
constexpr uint8_t kStartOnTick = 0x07, kStartOnTrigger = 0x38;

// Block sizes of the interrupt block-size codes 0-7, in samples: the ones
// the library's header publishes.
constexpr uint16_t kBlockSamples[ORV_K5216A_BLOCK_CODES] = ORV_K5216A_BLOCK_SIZES;

}  // namespace orvsim::hw

#endif
