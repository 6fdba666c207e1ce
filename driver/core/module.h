// module.h - the library's spine: the slot table, the module's register map
// and command set, and the primitives through which every operation talks to
// a module (register access, module command, sample-word read, FIFO clear).
#ifndef K5216A_MODULE_H
#define K5216A_MODULE_H

#include "ORVSDK.h"
#include "orv_k5216A.h"

#include <cstdint>

namespace k5216a {

constexpr int kSlots = 8;
constexpr int kChannels = 16;          // per-channel table entries per slot
constexpr uint32_t kRegStride = 1;

// Module registers (offset from the slot base, in register strides).
enum Reg : unsigned {
    kRegIdentity = 0,      // read: identity, 8 for this module
    kRegStrobe = 0,        // write: command strobe
    kRegCmdData = 1,       // write: command data byte
    kRegCommand = 2,       // write: bits 6-0 command number, bit 7 command flag
    kRegStatus = 3,        // read: status
    kRegIntClear = 3,      // write 1: clear the interrupt request
    kRegFifoCountLow = 4,  // read
    kRegFifoCountHigh = 5, // read
    kRegFifoUnlock = 5,    // write 1: unlock the FIFO after an overflow
    kRegFifoData = 6,      // read: one FIFO byte, sample low byte first
    kRegFifoClear = 6,     // write: FIFO clear line
    kRegEeprom = 7,        // EEPROM line register
    kRegIntSetting = 8,    // write: interrupt setting
    kRegIntEnable = 9,     // write: interrupt enable
    kRegVersion = 10,      // read: bits 7-4 input type, bits 3-0 firmware level 1
};

constexpr uint8_t kIdentity = 8;
constexpr uint8_t kStatusBusy = 0x01;
constexpr uint8_t kStatusOverflow = 0x08;
constexpr uint8_t kStatusDataReady = 0x10;
constexpr uint8_t kCommandFlag = 0x80;

// Backplane port of the controller, written by the interrupt installation.
constexpr uint32_t kBackplanePort = 0x7000 + 6 * kRegStride;

// Module command numbers.
enum Command : uint8_t {
    kCmdPacerLow = 0,
    kCmdPacerHigh = 1,
    kCmdScanLength = 2,     // also the info request (data 0x55)
    kCmdRunMode1 = 3,       // run control number for scan mode code 1
    kCmdRunMode2 = 4,       // run control number for scan mode code 2
    kCmdSelect = 5,
    kCmdStart = 6,
    kCmdStartSource = 7,
    kCmdScanEntry = 0x10,   // + entry index, up to 0x7F
};
constexpr int kMaxScanEntries = 0x80 - kCmdScanEntry;   // 112

// Budgets of the bounded waits.
constexpr unsigned kBusyPolls = 65535;
constexpr unsigned kSamplePolls = 3000;   // failed polls allowed; the next one gives up

// Result of the sample-word read.
constexpr int16_t kWordRead = 1;

// ---- slot table ------------------------------------------------------------------
struct ChannelEntry {
    uint8_t gain;       // module gain code last set, bits 7-6 of the selection byte
    uint8_t routing;    // 1 single-ended 0-7, 2 single-ended 8-15, 3 differential
    uint8_t bank;       // channel modulo 8
};

struct ScanState {
    uint8_t start_source;
    uint8_t start_option;
    uint8_t mode_code;  // 1 or 2; 2 selects run control number 4
};

extern uint32_t g_slot_base[kSlots];
extern uint16_t g_input_type[kSlots];
extern int32_t g_channel_count[kSlots];
extern ChannelEntry g_channel[kSlots][kChannels];
extern int32_t g_cur_channel[kSlots];
extern int32_t g_cur_gain[kSlots];
extern int32_t g_sel_slot[kSlots];
extern ScanState g_scan[kSlots];
extern const uint16_t kBlockSize[ORV_K5216A_BLOCK_CODES];

inline bool valid_slot(int32_t slot) { return slot >= 0 && slot < kSlots; }
inline bool valid_channel(int32_t ch) { return ch >= 0 && ch < kChannels; }
inline bool valid_gain_code(int32_t g) { return g >= 0 && g <= ORV_K5216A_GAIN_20MA; }

// ---- register access ----------------------------------------------------------------
// Ask the host for the slot base and store it in the slot table.
uint32_t refresh_base(int32_t slot);
// Access register n at the stored slot base. Inline: the FIFO readers make
// two of these per sample and nothing else.
inline uint8_t reg_read(int32_t slot, unsigned reg)
{
    return static_cast<uint8_t>(_orv_inp(g_slot_base[slot] + kRegStride * reg));
}
inline void reg_write(int32_t slot, unsigned reg, uint8_t value)
{
    _orv_outp(g_slot_base[slot] + kRegStride * reg, value);
}

// ---- module protocol -------------------------------------------------------------
void module_command(int32_t slot, bool flag, uint8_t number, uint8_t data);
uint8_t run_control_number(int32_t slot);
void stop_command(int32_t slot);      // run control number, flag set, data 1
void run_command(int32_t slot);       // run control number, flag clear, data 1
void fifo_unlock(int32_t slot);       // write 1 to register 5 at the stored base
uint8_t selection_byte(const ChannelEntry &e);
// The next polled read selects again, and so clears the FIFO first: used when
// the FIFO may hold words that are not the next conversion's.
void forget_selection(int32_t slot);
// 1 (kWordRead), ORV_K5216A_ERR_NO_DATA or ORV_K5216A_ERR_OVERFLOW.
int16_t read_sample_word(int32_t slot, uint16_t *word);
// Samples in the FIFO from its byte count (registers 4, then 5).
unsigned fifo_samples(int32_t slot);
// One FIFO sample into two buffer bytes, low byte first.
inline void read_fifo_sample(int32_t slot, uint8_t *dst)
{
    dst[0] = reg_read(slot, kRegFifoData);
    dst[1] = reg_read(slot, kRegFifoData);
}

// ---- OS layer ---------------------------------------------------------------------
void lock_create();
void lock_delete();
void lock_enter();
void lock_leave();
void sleep_ms(unsigned ms);

// Holds the library lock for a scope.
class LibraryLock {
public:
    LibraryLock() { lock_enter(); }
    ~LibraryLock() { lock_leave(); }
    LibraryLock(const LibraryLock &) = delete;
    LibraryLock &operator=(const LibraryLock &) = delete;
};

}  // namespace k5216a

#endif
