// k5216a_trace.h - the host-call trace: file format, reader and the decoding
// of register traffic that the tracing host library, the replay device and
// the k5216a tool share. It knows the host calls of ORVSDK.h and the module's
// register map, and nothing of any host library or device model.
//
// File format, version 1 (every number little-endian):
//
//   header, 32 bytes
//     0  char[8]  magic "K5216TRC"
//     8  u16      format version (1)
//    10  u16      record size in bytes (24)
//    12  u32      flags (0)
//    16  u64      wall-clock time of the first call, ns since 1970-01-01 UTC
//    24  u64      reserved (0)
//   records, 24 bytes each, in the order the calls were made
//     0  u8       kind (Kind below; 0 never appears in a record)
//     1  u8       reserved (0)
//     2  u16      thread: 0 for the first thread that called the host, 1 for
//                 the next, ...
//     4  u32      a: first argument (slot, I/O offset, timer a)
//     8  u32      b: second argument (value written, mode, timer b, ...)
//    12  u32      result as the host returned it; 0 for _orv_outp and
//                 orv_SwitchSlotInterrupt, which are recorded as they are
//                 called, before the host acts on them (the host may run a
//                 stub in answer, and the stub's calls come after them)
//    16  u64      time of the call, ns since the tracer started (steady clock)
//
// The tracer writes whole records; a file cut short by a crash ends in at most
// one partial record, which the reader drops and reports. Callbacks that the
// host calls back into (the timer callback, a slot's interrupt stub) appear as
// a CallbackEnter record (a: 0xFF for the timer, else the slot) before the
// calls the callback makes, and a CallbackReturn record (result: what the
// callback returned) after them.
#ifndef K5216A_TRACE_H
#define K5216A_TRACE_H

#include "k5216a_regs.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace k5216a_trace {

constexpr char kMagic[8] = {'K', '5', '2', '1', '6', 'T', 'R', 'C'};
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 32;
constexpr size_t kRecordSize = 24;
constexpr uint32_t kTimerCallback = 0xFF;   // CallbackEnter/Return a: the backplane timer

enum class Kind : uint8_t {
    GetSlotOffset = 1, Inp, Outp, SetBPTimerOut, SetBPTimerInterruptPriority, KillBPTimer,
    PrepareSlotInterrupt, AttachSlotHandler, SetSlotHandlerParam, SwitchSlotInterrupt,
    DetachSlotHandler, CallbackEnter, CallbackReturn,
};
constexpr uint8_t kLastKind = static_cast<uint8_t>(Kind::CallbackReturn);

struct Record {
    Kind kind;
    uint16_t thread;
    uint32_t a;
    uint32_t b;
    uint32_t result;
    uint64_t time_ns;
};

// The host function's name ("_orv_inp"), or "callback" / "callback return".
const char *kind_name(Kind kind);

// ---- encoding ---------------------------------------------------------------
std::array<uint8_t, kHeaderSize> encode_header(uint64_t start_unix_ns);
void encode_record(const Record &r, uint8_t *out);   // kRecordSize bytes

// ---- reading ----------------------------------------------------------------
struct Trace {
    uint16_t version = kVersion;
    uint64_t start_unix_ns = 0;
    std::vector<Record> records;
    size_t dropped_bytes = 0;   // a partial last record (the application ended mid-write)
};
// What read_trace takes at most: about 11 million host calls, which the
// reader holds in memory at once.
constexpr size_t kMaxTraceBytes = 256u << 20;
// Throws std::runtime_error naming the file and what is wrong with it (also
// when it is no regular file of at most kMaxTraceBytes).
Trace read_trace(const std::string &path);
Trace parse_trace(const uint8_t *data, size_t size, const std::string &name);

// ---- the module's registers ------------------------------------------------
// The module's own register map (k5216a_regs.h), as the model has it.
using namespace orvsim::hw;
constexpr unsigned kRegisters = kRegVersion + 1;
constexpr unsigned kBusyPollLimit = 65535;   // status reads of one module command
constexpr unsigned kEepromSelectLimit = 10000;

// "status register", "command data register", ... as read or written.
const char *register_name(unsigned reg, bool write);
// "select", "start", "pacer divisor low", "scan-list entry", ...
std::string command_name(unsigned number, bool flag, uint8_t data);

// ---- port accesses by slot --------------------------------------------------
// A register access as the library made it: the slot comes from the slot
// offsets the host handed out earlier in the trace (_orv_get_slot_offset), so
// the trace reads the same whatever windows the host gives the slots.
struct Access {
    size_t record;      // index into Trace::records
    bool write;
    int slot;           // -1: a port outside every slot seen (the backplane port)
    unsigned reg;       // register number within the slot; the offset when slot is -1
    uint8_t value;      // written, or read (low 8 bits of the result)
    uint16_t thread;
    uint64_t time_ns;
};
constexpr unsigned kSlotSpan = 16;   // offsets base .. base + 15 belong to the slot

class SlotMap {
public:
    void learn(const Record &r);   // a GetSlotOffset record
    // The slot and register of an I/O offset (nullopt: no slot seen there).
    std::optional<std::pair<int, unsigned>> locate(uint32_t offset) const;

private:
    std::array<std::optional<uint32_t>, 8> base_{};
};

// Every _orv_inp / _orv_outp of the trace, in order.
std::vector<Access> accesses(const Trace &t);
// "slot 0 read status register (3) = 0x10", "port 0x7006 write = 0xff".
std::string describe(const Access &a);
// The same without the slot: "read status register (3) = 0x10".
std::string describe_register(const Access &a);

// ---- the EEPROM bus on register 7 --------------------------------------------
// Follows the clock and data lines as the library drives them (written byte:
// bit 2 clock, bit 1 data drive, bit 0 data; a read while the line is released
// is the EEPROM's data line, zero = low) and gives back the bus conditions.
struct BusEvent {
    enum Type { Start, Stop, Byte } type;
    uint8_t value = 0;      // Byte: the eight bits
    bool acked = false;     // Byte: the ninth clock found the data line low
    bool from_eeprom = false;  // Byte: clocked in while the library released the line
};
class EepromBusDecoder {
public:
    // Feed one register-7 access; returns the conditions and bytes it completes.
    std::vector<BusEvent> feed(const Access &a);

private:
    void bit(bool level, bool released, std::vector<BusEvent> &out);
    bool clock_ = false, drive_ = false, data_ = false;
    bool sampled_pending_ = false;   // clock rose with the line released: the next read is the bit
    unsigned bits_ = 0;
    uint16_t shift_ = 0;
    bool released_any_ = false;
};

// One EEPROM transfer from start to stop (or to the next start after an
// acknowledge poll), in words: "read block 0 byte 0x10 = 0x34".
struct EepromTransfer {
    int slot = 0;
    uint64_t start_ns = 0, end_ns = 0;
    std::vector<BusEvent> events;   // from the start condition on
    std::string text() const;
    bool unanswered() const;        // the device address went unacknowledged
};

// Register-7 traffic of all slots in, whole EEPROM transfers out: a transfer
// ends with its stop condition, or, for an acknowledge poll (a start and a
// device address only), with the start that follows it.
class EepromWatcher {
public:
    std::vector<EepromTransfer> feed(const Access &a);
    std::vector<EepromTransfer> finish();   // transfers still open at the end

private:
    struct SlotBus {
        EepromBusDecoder decoder;
        std::optional<EepromTransfer> open;
    };
    std::array<SlotBus, 8> slots_{};
};

// ---- replay -----------------------------------------------------------------
// The recorded register accesses of the slots, checked one by one against
// those a program makes now (slot, read or write, register, and the value of
// a write); a read answers the recorded value. The first access that differs
// is kept; from then on nothing is compared and every read answers 0 (no
// data, not busy), so the library's bounded waits end soon. Not compared:
// ports outside the slots, the other host calls, the times, the callbacks.
// Thread-safe.
class Replay {
public:
    struct Divergence {
        size_t access;          // 0-based index among the compared accesses
        std::string expected;   // "slot 0 write command data register (1) = 0x4a", or "end of trace"
        std::string got;        // the same, or "no further access"
        std::string text() const;
    };

    explicit Replay(const Trace &trace);

    uint8_t read(int slot, unsigned reg);
    void write(int slot, unsigned reg, uint8_t value);

    size_t recorded() const { return expected_.size(); }
    size_t matched() const;
    // The first divergence so far; with at_end, also a recording that goes
    // on after the program's last access.
    std::optional<Divergence> divergence(bool at_end = true) const;

private:
    bool check(const Access &got);

    std::vector<Access> expected_;
    mutable std::mutex mutex_;
    size_t next_ = 0;
    std::optional<Divergence> divergence_;
};

}  // namespace k5216a_trace

#endif
