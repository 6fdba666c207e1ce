// module.h - the library's spine: the slot table, the module's register map
// and command set, and the primitives through which every operation talks to
// a module (register access, module command, sample-word read, FIFO clear).
#ifndef K5216A_MODULE_H
#define K5216A_MODULE_H

#include "ORVSDK.h"
#include "orv_k5216A.h"

#include <atomic>
#include <cstdint>

namespace k5216a {

constexpr int kSlots = ORV_K5216A_SLOTS;
constexpr int kChannels = ORV_K5216A_CHANNELS_SINGLE_ENDED;   // per-channel table entries per slot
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

// ---- field layouts of the registers and command data bytes -------------------------
// Command register: bits 6-0 the command number, bit 7 the command flag.
constexpr uint8_t command_byte(bool flag, uint8_t number)
{
    return flag ? static_cast<uint8_t>(number | kCommandFlag) : static_cast<uint8_t>(number & ~kCommandFlag);
}
// Selection byte of the select and scan-list entry commands: gain code in
// bits 7-6, routing code in bits 5-3, bank channel in bits 2-0, formed in
// 8-bit arithmetic.
constexpr uint8_t selection_byte(uint8_t gain, uint8_t routing, uint8_t bank)
{
    return static_cast<uint8_t>((gain * 8 + routing) * 8 + bank);
}
// Start field of the start-source command: scan mode code in bits 1-0, bit 0
// of the start option in bit 2. Start source 1 sends it in bits 2-0, start
// source 2 in bits 5-3.
constexpr uint8_t start_field(uint8_t mode_code, uint8_t start_option)
{
    return static_cast<uint8_t>((mode_code & 0x03) | (start_option & 0x01) << 2);
}
constexpr uint8_t start_field_armed(uint8_t field) { return static_cast<uint8_t>(field << 3); }
// Version register: input type in bits 7-4, firmware version level 1 in bits 3-0.
constexpr uint16_t version_input_type(uint8_t version) { return static_cast<uint16_t>(version >> 4); }
constexpr int32_t version_firmware_level1(uint8_t version) { return version & 0x0F; }
// EEPROM line register as written: bit 3 control, bit 2 clock, bit 1
// data-drive enable, bit 0 data; each line 0 or 1.
constexpr uint8_t eeprom_lines(uint8_t control, uint8_t clock, uint8_t drive, uint8_t data)
{
    return static_cast<uint8_t>(control * 8 + clock * 4 + drive * 2 + data);
}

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
constexpr int kMaxScanEntries = 0x80 - kCmdScanEntry;
static_assert(kMaxScanEntries == ORV_K5216A_MAX_SCAN_ENTRIES, "entry commands 0x10 to 0x7F");

// Budgets of the bounded waits.
constexpr unsigned kBusyPolls = ORV_K5216A_BUSY_POLLS;
constexpr unsigned kSamplePolls = ORV_K5216A_SAMPLE_POLLS - 1;   // failed polls allowed; the next one gives up

// Result of the sample-word read.
constexpr int16_t kWordRead = 1;

// Samples per interrupt block, by block-size code (the last is 2048, not 1024).
constexpr uint16_t kBlockSize[ORV_K5216A_BLOCK_CODES] = ORV_K5216A_BLOCK_SIZES;

constexpr int kGainCodes = ORV_K5216A_GAIN_CODES;
constexpr int kCurrentChannels = ORV_K5216A_CURRENT_CHANNELS;

// ---- slot table ------------------------------------------------------------------
// A slot field that more than one thread touches (an application thread and
// the scan callback on the host's dispatch thread, or two application
// threads of which one holds the library lock) is a relaxed atomic: a plain
// load or store on x86, so the port accesses stay exactly as they are.
template <typename T>
class Relaxed {
public:
    operator T() const { return value_.load(std::memory_order_relaxed); }
    Relaxed &operator=(T v)
    {
        value_.store(v, std::memory_order_relaxed);
        return *this;
    }

private:
    static_assert(std::atomic<T>::is_always_lock_free, "slot fields are plain loads and stores");
    std::atomic<T> value_;
};

struct ChannelEntry {
    uint8_t gain;       // module gain code last set, bits 7-6 of the selection byte
    uint8_t routing;    // 1 single-ended 0-7, 2 single-ended 8-15, 3 differential
    uint8_t bank;       // channel modulo 8
};

// Gain: multiplier with 15 fraction bits (32768 = x1.0); offset: counts added
// after the gain.
struct Coefficients {
    uint16_t gain;
    int16_t offset;
};

// Levels of the EEPROM's lines as last written, each 0 or 1.
struct EepromLines {
    uint8_t control, clock, drive, data;
};

// Everything the library keeps for one slot. All fields are zero at load
// (the array has static storage and no constructor runs); Init brings them
// to their working values.
struct Slot {
    // Slot base as last returned by the host; every operation asks again
    // before its own accesses. Written by every thread that works on the slot.
    Relaxed<uint32_t> base;
    // 0 voltage module, 1 current module: bits 7-4 of the version register,
    // read by Init; the calibration reads it.
    Relaxed<uint16_t> input_type;
    // 8 (differential) or 16 (single-ended) channels, by the jumper.
    int32_t channel_count;
    // Per-channel table: the three bytes of each channel's selection byte.
    // Written by Init, the selection and the scan configuration, which the
    // caller orders.
    ChannelEntry channel[kChannels];
    // Selection cache: channel and module gain code of the slot's last
    // selection (-1 after Init: the next read selects), and the slot number
    // that selection recorded (0 at load, so slot 0 starts out selected).
    Relaxed<int32_t> cur_channel;
    Relaxed<int32_t> cur_gain;
    Relaxed<int32_t> sel_slot;
    // Scan state: how StartBurstScan starts the scan (0 at once, 1 backplane
    // timer, 2 the module's start condition), the start option (bit 0 used),
    // and the scan mode code (1 or 2; 2 selects run control number 4).
    Relaxed<uint8_t> start_source;
    Relaxed<uint8_t> start_option;
    Relaxed<uint8_t> mode_code;
    // Set from a scan start until the scan is stopped; counts the starts, so a
    // polled read can tell that a scan began while it converted.
    Relaxed<bool> scanning;
    Relaxed<uint32_t> scan_starts;
    // Coefficient tables: per gain code 0-4, and per current channel 0-7;
    // loaded from the EEPROM, 0 until then.
    Relaxed<Coefficients> range_coef[kGainCodes];
    Relaxed<Coefficients> channel_coef[kCurrentChannels];
    // EEPROM bus: the line shadow, the register byte of the last acknowledge
    // clock (0 = acknowledged), and whether the EEPROM has ever answered a
    // device address (until then an unanswered slot is taken to have none).
    EepromLines line;
    uint16_t ack;
    bool eeprom_answered;
};

extern Slot g_slot[kSlots];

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
    return static_cast<uint8_t>(_orv_inp(g_slot[slot].base + kRegStride * reg));
}
inline void reg_write(int32_t slot, unsigned reg, uint8_t value)
{
    _orv_outp(g_slot[slot].base + kRegStride * reg, value);
}

// ---- module protocol -------------------------------------------------------------
void module_command(int32_t slot, bool flag, uint8_t number, uint8_t data);
uint8_t run_control_number(int32_t slot);
void stop_command(int32_t slot);      // run control number, flag set, data 1
void run_command(int32_t slot);       // run control number, flag clear, data 1
void fifo_unlock(int32_t slot);       // write 1 to register 5 at the stored base
// The FIFO clear line pulsed 0, 1, 0 with 10 ms after each of the first two
// writes: the FIFO is empty afterwards.
void fifo_clear(int32_t slot);
inline uint8_t selection_byte(const ChannelEntry &e) { return selection_byte(e.gain, e.routing, e.bank); }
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
