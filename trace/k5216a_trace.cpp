// k5216a_trace.cpp - trace file encoding and reading, register names, the
// slot map and the EEPROM bus decoder.
#include "k5216a_trace.h"

#include "whole_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace k5216a_trace {

namespace {

// Low byte first and one byte at a time, so the file is little-endian whatever the host's byte
// order and p needs no alignment: 0x1234 is stored as 34 12. put32 and put64 build on this by
// writing their low half first.
void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v)
{
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}
void put64(uint8_t *p, uint64_t v)
{
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The upper half is widened before the shift; left as a promoted int, a value of 0x8000 or more
// would overflow on its way to bit 31.
uint32_t get32(const uint8_t *p) { return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16; }
uint64_t get64(const uint8_t *p) { return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32; }

// The mask keeps the result at two digits, so it fits the buffer with its terminator.
std::string hex2(unsigned v)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", v & 0xFFu);
    return text;
}

}  // namespace

const char *kind_name(Kind kind)
{
    switch (kind) {
    case Kind::GetSlotOffset: return "_orv_get_slot_offset";
    case Kind::Inp: return "_orv_inp";
    case Kind::Outp: return "_orv_outp";
    case Kind::SetBPTimerOut: return "orv_SetBPTimerOut";
    case Kind::SetBPTimerInterruptPriority: return "orv_SetBPTimerInterruptPriority";
    case Kind::KillBPTimer: return "orv_KillBPTimer";
    case Kind::PrepareSlotInterrupt: return "orv_PrepareSlotInterrupt";
    case Kind::AttachSlotHandler: return "orv_AttachSlotHandler";
    case Kind::SetSlotHandlerParam: return "orv_SetSlotHandlerParam";
    case Kind::SwitchSlotInterrupt: return "orv_SwitchSlotInterrupt";
    case Kind::DetachSlotHandler: return "orv_DetachSlotHandler";
    case Kind::CallbackEnter: return "callback";
    case Kind::CallbackReturn: return "callback return";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new kind lacks a name.
    return "?";
}

// ---- encoding ---------------------------------------------------------------

std::array<uint8_t, kHeaderSize> encode_header(uint64_t start_unix_ns)
{
    // Zero-filled first: the flags at 12 and the reserved bytes at 24 are not written below and
    // must read 0.
    std::array<uint8_t, kHeaderSize> h{};
    std::memcpy(h.data(), kMagic, sizeof kMagic);
    put16(&h[8], kVersion);
    put16(&h[10], kRecordSize);
    put64(&h[16], start_unix_ns);
    return h;
}

// Fields are placed by offset instead of copying the struct, whose padding and byte order depend
// on the compiler. out must have room for kRecordSize bytes, and the offsets must stay in step
// with those parse_trace reads.
void encode_record(const Record &r, uint8_t *out)
{
    out[0] = static_cast<uint8_t>(r.kind);
    out[1] = 0;
    put16(out + 2, r.thread);
    put32(out + 4, r.a);
    put32(out + 8, r.b);
    put32(out + 12, r.result);
    put64(out + 16, r.time_ns);
}

// ---- reading ----------------------------------------------------------------

Trace parse_trace(const uint8_t *data, size_t size, const std::string &name)
{
    // Throws on every call, so the code after each check may rely on the check having held. The
    // name serves only to open the message.
    auto fail = [&](const std::string &what) { throw std::runtime_error(name + ": " + what); };
    if (size < kHeaderSize || std::memcmp(data, kMagic, sizeof kMagic) != 0)
        fail("not a k5216A host-call trace (no K5216TRC header)");
    Trace t;
    t.version = get16(data + 8);
    if (t.version != kVersion)
        fail("trace format version " + std::to_string(t.version) + "; this reader knows version " +
             std::to_string(kVersion));
    if (get16(data + 10) != kRecordSize)
        fail("record size " + std::to_string(get16(data + 10)) + ", expected " + std::to_string(kRecordSize));
    t.start_unix_ns = get64(data + 16);
    const size_t body = size - kHeaderSize;
    // A partial last record is counted, not refused: a file of 90 bytes has a body of 58, which
    // gives two records and 10 dropped bytes.
    t.dropped_bytes = body % kRecordSize;
    t.records.reserve(body / kRecordSize);
    for (size_t at = kHeaderSize; at + kRecordSize <= size; at += kRecordSize) {
        const uint8_t *p = data + at;
        // Checked before the cast below, so each Record holds a named Kind. This relies on the
        // kinds running without a gap from 1 to kLastKind; one bad byte here rejects the whole
        // trace.
        if (p[0] == 0 || p[0] > kLastKind)
            fail("record " + std::to_string(t.records.size()) + " has unknown kind " + std::to_string(p[0]));
        t.records.push_back({static_cast<Kind>(p[0]), get16(p + 2), get32(p + 4), get32(p + 8),
                             get32(p + 12), get64(p + 16)});
    }
    return t;
}

Trace read_trace(const std::string &path)
{
    std::error_code ec;
    // The error_code form reports a failed lookup as "does not exist" instead of throwing
    // filesystem_error, so the caller gets the runtime_error the header promises.
    if (!std::filesystem::exists(path, ec))
        throw std::runtime_error(path + ": cannot open the trace file");
    std::vector<uint8_t> bytes;
    try {
        bytes = k5216a_files::read_whole(path, kMaxTraceBytes);
    } catch (const k5216a_files::FileError &e) {
        throw std::runtime_error(std::string(e.what()) + " (a trace file)");
    }
    return parse_trace(bytes.data(), bytes.size(), path);
}

// ---- the module's registers -------------------------------------------------

const char *register_name(unsigned reg, bool write)
{
    // Both tables are indexed by register number and need kRegisters entries in that order; a
    // missing one at the end would be a null pointer. They are separate because direction changes
    // the meaning: register 3 is status when read and interrupt clear when written.
    static const char *const read_names[kRegisters] = {
        "identity register", "register 1", "register 2", "status register", "FIFO count low",
        "FIFO count high", "FIFO data register", "EEPROM line register", "register 8", "register 9",
        "version register"};
    static const char *const write_names[kRegisters] = {
        "command strobe", "command data register", "command register", "interrupt clear", "register 4",
        "FIFO unlock", "FIFO clear line", "EEPROM line register", "interrupt setting register",
        "interrupt enable register", "register 10"};
    if (reg >= kRegisters)
        return "unknown register";
    return write ? write_names[reg] : read_names[reg];
}

// The number comes without the flag bit, which is passed on its own: command 4 with the flag set
// is "stop", without it "run". The data matters only for command 2.
std::string command_name(unsigned number, bool flag, uint8_t data)
{
    switch (number) {
    case 0: return "pacer divisor low";
    case 1: return "pacer divisor high";
    case 2:
        if (data == 0x55)
            return flag ? "info request (second half)" : "info request";
        return "scan-list length";
    case 3:
    case 4: return flag ? "stop" : "run";
    case 5: return "select";
    case 6: return "start conversion";
    case 7: return "start source";
    default: break;
    }
    if (number >= 16 && number < 32)
        return "scan-list entry " + std::to_string(number - 16);
    return "command " + std::to_string(number);
}

// ---- port accesses by slot --------------------------------------------------

void SlotMap::learn(const Record &r)
{
    // A later answer for the same slot replaces the earlier one, and slots beyond the table are
    // ignored.
    if (r.kind == Kind::GetSlotOffset && r.a < base_.size())
        base_[r.a] = r.result;
}

std::optional<std::pair<int, unsigned>> SlotMap::locate(uint32_t offset) const
{
    // The order of the tests matters: the unsigned subtraction is made only once the offset is
    // known not to lie below the base. With a base of 0x7000, offset 0x7003 is register 3 and
    // 0x7010 lies outside. If windows overlap, the lowest slot wins.
    for (size_t s = 0; s < base_.size(); ++s)
        if (base_[s] && offset >= *base_[s] && offset - *base_[s] < kSlotSpan)
            return std::make_pair(static_cast<int>(s), offset - *base_[s]);
    return std::nullopt;
}

std::vector<Access> accesses(const Trace &t)
{
    std::vector<Access> out;
    SlotMap map;
    for (size_t i = 0; i < t.records.size(); ++i) {
        const Record &r = t.records[i];
        // Learned in step with the walk, so an access is located by the offsets handed out before
        // it, not by later ones.
        map.learn(r);
        if (r.kind != Kind::Inp && r.kind != Kind::Outp)
            continue;
        const bool write = r.kind == Kind::Outp;
        // Starts as a port outside every slot, with the raw offset as its register; locate
        // replaces both when it finds a slot. The written value is the second argument, a read's
        // value is the result, cut to 8 bits.
        Access a{i, write, -1, r.a, static_cast<uint8_t>(write ? r.b : r.result), r.thread, r.time_ns};
        if (auto where = map.locate(r.a)) {
            a.slot = where->first;
            a.reg = where->second;
        }
        out.push_back(a);
    }
    return out;
}

std::string describe_register(const Access &a)
{
    return std::string(a.write ? "write " : "read ") + register_name(a.reg, a.write) + " (" +
           std::to_string(a.reg) + ") = " + hex2(a.value);
}

std::string describe(const Access &a)
{
    if (a.slot >= 0)
        return "slot " + std::to_string(a.slot) + " " + describe_register(a);
    char text[48];
    std::snprintf(text, sizeof text, "port 0x%04x %s = 0x%02x", a.reg, a.write ? "write" : "read", a.value);
    return text;
}

// ---- the EEPROM bus ---------------------------------------------------------

void EepromBusDecoder::bit(bool level, bool released, std::vector<BusEvent> &out)
{
    // The first eight clocks shift in the byte, highest bit first. The ninth is the acknowledge:
    // its level is not shifted in, and its release is not noted, or a byte the library sent would
    // count as the EEPROM's merely because the EEPROM acknowledged it.
    ++bits_;
    if (bits_ <= 8) {
        shift_ = static_cast<uint16_t>(shift_ << 1 | (level ? 1 : 0));
        released_any_ = released_any_ || released;
        return;
    }
    BusEvent byte{BusEvent::Byte, static_cast<uint8_t>(shift_), !level, released_any_};
    out.push_back(byte);
    bits_ = 0;
    shift_ = 0;
    released_any_ = false;
}

std::vector<BusEvent> EepromBusDecoder::feed(const Access &a)
{
    std::vector<BusEvent> out;
    if (!a.write) {
        // Only the first read after the clock rose supplies the bit; clearing the mark keeps
        // repeated reads in one clock from adding more.
        if (sampled_pending_ && clock_)
            bit(a.value != 0, true, out);
        sampled_pending_ = false;
        return out;
    }
    const bool clock = a.value & 0x4, drive = a.value & 0x2, data = a.value & 0x1;
    // A released line counts as high, so pulling it low from release is a start just as a driven
    // change from 1 to 0 is.
    const bool sda_before = drive_ ? data_ : true;
    const bool sda_after = drive ? data : true;
    // The clock must be high both before and after the write: 0x07 then 0x06 is a start, 0x06 then
    // 0x07 a stop. Merely releasing the line is no condition, since drive must be set.
    if (clock_ && clock && drive && sda_before != sda_after) {
        // A data edge while the clock is high: a bus condition. A byte left
        // without its ninth clock ends here, unacknowledged.
        if (bits_ == 8)
            out.push_back({BusEvent::Byte, static_cast<uint8_t>(shift_), false, released_any_});
        out.push_back({sda_after ? BusEvent::Stop : BusEvent::Start});
        // The clock rise that leads into a repeated start or a stop has already been counted as a
        // bit; dropping it here lets the next byte begin at its first bit.
        bits_ = 0;
        shift_ = 0;
        released_any_ = false;
        sampled_pending_ = false;
    } else if (!clock_ && clock) {
        // A driven level is known from the write itself. With the line released the level is the
        // EEPROM's, known only from the read that follows.
        if (drive)
            bit(data, false, out);
        else
            sampled_pending_ = true;
    }
    // Saved last, because the edge tests above compare the previous lines with the new ones.
    clock_ = clock;
    drive_ = drive;
    data_ = data;
    return out;
}

bool EepromTransfer::unanswered() const
{
    // The first event is the start that opened the transfer, so the second is the device address
    // if it is a byte. With fewer events there is nothing to judge.
    return events.size() >= 2 && events[1].type == BusEvent::Byte && !events[1].acked;
}

std::string EepromTransfer::text() const
{
    // The pointers lead into events, which stays unchanged while they are used.
    std::vector<const BusEvent *> bytes;
    size_t starts = 0;
    bool stop = false;
    for (const BusEvent &e : events) {
        if (e.type == BusEvent::Byte)
            bytes.push_back(&e);
        else if (e.type == BusEvent::Start)
            ++starts;
        else
            stop = true;
    }
    // The block is in bits 3-1 of the device address: 0xa6 gives block 3.
    auto block_of = [](uint8_t device) { return std::to_string((device >> 1) & 7); };
    auto is_device = [](const BusEvent *b) { return (b->value & 0xF0) == 0xA0; };
    // Tested ahead of unanswered(), because a poll without an acknowledge is an ordinary result
    // with its own wording.
    if (bytes.size() == 1 && starts == 1 && !stop && is_device(bytes[0]))
        return "poll device " + hex2(bytes[0]->value) + (bytes[0]->acked ? ": acknowledged" : ": no acknowledge");
    if (!unanswered()) {
        // A read sends the address as a write, then starts again with the same device and the read
        // bit: start, 0xa2, 0x10, start, 0xa3, 0x34 from the EEPROM becomes "read block 1 byte
        // 0x10 = 0x34".
        if (bytes.size() == 4 && starts == 2 && is_device(bytes[0]) && !(bytes[0]->value & 1) &&
            bytes[2]->value == (bytes[0]->value | 1) && bytes[3]->from_eeprom)
            return "read block " + block_of(bytes[0]->value) + " byte " + hex2(bytes[1]->value) + " = " +
                   hex2(bytes[3]->value);
        if (bytes.size() == 3 && starts == 1 && stop && is_device(bytes[0]) && !(bytes[0]->value & 1))
            return "write block " + block_of(bytes[0]->value) + " byte " + hex2(bytes[1]->value) + " = " +
                   hex2(bytes[2]->value) + (bytes[2]->acked ? "" : " (data not acknowledged)");
        if (bytes.size() == 2 && starts == 1 && is_device(bytes[0]) && (bytes[0]->value & 1) &&
            bytes[1]->from_eeprom)
            return "current-address read = " + hex2(bytes[1]->value);
    }
    // Whatever fits no known shape is spelled out event by event, + for acknowledged and - for
    // not: an unanswered address followed by a stop reads "bus start 0xa0- stop".
    std::string text = "bus";
    for (const BusEvent &e : events) {
        if (e.type == BusEvent::Start)
            text += " start";
        else if (e.type == BusEvent::Stop)
            text += " stop";
        else
            text += " " + hex2(e.value) + (e.from_eeprom ? "(in)" : "") + (e.acked ? "+" : "-");
    }
    return text;
}

std::vector<EepromTransfer> EepromWatcher::feed(const Access &a)
{
    std::vector<EepromTransfer> done;
    if (a.slot < 0 || a.slot >= static_cast<int>(slots_.size()) || a.reg != kRegEeprom)
        return done;
    SlotBus &bus = slots_[static_cast<size_t>(a.slot)];
    for (const BusEvent &e : bus.decoder.feed(a)) {
        std::optional<EepromTransfer> &open = bus.open;
        if (e.type == BusEvent::Start) {
            // A start after exactly a start and one byte ends a poll. After more bytes it is the
            // repeated start inside a read and stays in the same transfer.
            const bool poll = open && open->events.size() == 2 && open->events[1].type == BusEvent::Byte;
            if (open && poll) {
                done.push_back(*open);
                open.reset();
            }
            // Also taken right after a poll was closed above: the start that ends the poll opens
            // the next transfer.
            if (!open)
                open = EepromTransfer{a.slot, a.time_ns, a.time_ns, {}};
        } else if (!open) {
            continue;   // bus activity before the first start the trace shows
        }
        open->events.push_back(e);
        open->end_ns = a.time_ns;
        if (e.type == BusEvent::Stop) {
            done.push_back(*open);
            open.reset();
        }
    }
    return done;
}

// Gives the open transfers in slot order, not by time, and clears them, so a second call returns
// nothing.
std::vector<EepromTransfer> EepromWatcher::finish()
{
    std::vector<EepromTransfer> done;
    for (SlotBus &bus : slots_)
        if (bus.open) {
            done.push_back(*bus.open);
            bus.open.reset();
        }
    return done;
}

// ---- replay -----------------------------------------------------------------

namespace {

// Record index, thread and time are left 0, as same() does not look at them.
Access access_of(int slot, bool write, unsigned reg, uint8_t value)
{
    return {0, write, slot, reg, value, 0, 0};
}

// What matters of an access: a read's value is the trace's to give.
bool same(const Access &want, const Access &got)
{
    return want.slot == got.slot && want.write == got.write && want.reg == got.reg &&
           (!want.write || want.value == got.value);
}

// Also used for recorded reads in a divergence, so both sides are worded alike, as in "slot 0 read
// status register (3)".
std::string describe_got(const Access &a)
{
    if (a.write)
        return describe(a);
    std::string text = describe(a);
    return text.substr(0, text.rfind(" = "));   // a read has no value of its own
}

}  // namespace

std::string Replay::Divergence::text() const
{
    return "access " + std::to_string(access) + ": expected " + expected + ", got " + got;
}

Replay::Replay(const Trace &trace)
{
    // Ports outside the slots are left out here, so positions in expected_ are not record numbers
    // of the trace.
    for (const Access &a : accesses(trace))
        if (a.slot >= 0)
            expected_.push_back(a);
}

// The caller holds mutex_. next_ moves only on a match, so after a divergence it stays at the
// access that differed.
bool Replay::check(const Access &got)
{
    if (divergence_)
        return false;
    if (next_ >= expected_.size()) {
        divergence_ = Divergence{next_, "end of trace", describe_got(got)};
        return false;
    }
    const Access &want = expected_[next_];
    if (!same(want, got)) {
        divergence_ = Divergence{next_, want.write ? describe(want) : describe_got(want),
                                 describe_got(got)};
        return false;
    }
    ++next_;
    return true;
}

uint8_t Replay::read(int slot, unsigned reg)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A successful check has already moved next_ on, so the matching access is one behind it. Both
    // steps need the same lock, or another thread's access could move next_ in between.
    return check(access_of(slot, false, reg, 0)) ? expected_[next_ - 1].value : 0;
}

void Replay::write(int slot, unsigned reg, uint8_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    check(access_of(slot, true, reg, value));
}

size_t Replay::matched() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return next_;
}

std::optional<Replay::Divergence> Replay::divergence(bool at_end) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // divergence_ is empty here when nothing has differed, which then means no divergence.
    if (divergence_ || !at_end || next_ == expected_.size())
        return divergence_;
    const Access &want = expected_[next_];
    // Built for the answer and not stored, so asking in mid-run does not stop the comparison of
    // later accesses.
    return Divergence{next_, want.write ? describe(want) : describe_got(want), "no further access"};
}

}  // namespace k5216a_trace
