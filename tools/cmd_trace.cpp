// cmd_trace.cpp - k5216a trace show | summary FILE: a host-call trace
// recorded by the tracing ORVSDK, as register traffic and in numbers.
#include "cli.h"
#include "commands.h"
#include "format.h"

#include "k5216a_trace.h"
#include "orv_k5216A.h"

#include <CLI/CLI.hpp>

#include <array>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace k5216a_tool {

namespace {

namespace kt = k5216a_trace;

// Turns a recorded trace into text, either line by line in record order or as totals per slot.
// Both ways walk the records beside a second list that holds the port accesses alone, and one
// index has to move on at each port record to keep the two paired. For show, a slot's accesses go
// through a decoder of its own or the EEPROM watcher, then to a line printer that holds back the
// latest line to merge repeats. For summary, the same accesses feed counters, and the errors are
// collected on the way and printed last. Parsing only stores the function to run; the file is read
// when that function is called.
struct TraceOptions {
    std::string file;
    bool raw = false;              // show: every host call, one line each
    std::optional<int> slot;       // show: only this slot's traffic
};

// digits is a minimum: 8 gives 0x08, and a value that needs more digits gets them. A full 32-bit
// value takes 10 characters, which fits the buffer.
std::string hex(uint32_t v, int digits = 2)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, v);
    return text;
}

// Six decimals keep single nanoseconds visible: 1234567 ns prints as 1.234567.
std::string ms(uint64_t ns)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(ns) / 1e6);
    return text;
}

// The result brings its own leading space and is empty when none of the three bits is set, so the
// caller can append it as it is.
std::string status_bits(uint8_t v)
{
    std::string bits;
    auto add = [&](uint8_t bit, const char *name) {
        if (v & bit)
            bits += std::string(bits.empty() ? "" : ", ") + name;
    };
    add(kt::kStatusBusy, "busy");
    add(kt::kStatusOverflow, "overflow");
    add(kt::kStatusReady, "data ready");
    return bits.empty() ? "" : " (" + bits + ")";
}

// The byte splits into 2, 3 and 3 bits from the top: 0x4A is 01 001 010, so range code 1, routing
// 1, bank channel 2.
std::string selection(uint8_t v)
{
    return " (range code " + std::to_string(v >> 6) + ", routing " + std::to_string((v >> 3) & 7) +
           ", bank channel " + std::to_string(v & 7) + ")";
}

// What a host call other than a port access says.
std::string call_text(const kt::Record &r)
{
    const std::string name = kt::kind_name(r.kind);
    // Records carry arguments and results unsigned; the cast brings negative ones back, so
    // 0xFFFFFFFF prints as -1.
    const auto i32 = [](uint32_t v) { return std::to_string(static_cast<int32_t>(v)); };
    switch (r.kind) {
    case kt::Kind::GetSlotOffset: return name + "(" + i32(r.a) + ") = " + hex(r.result, 4);
    case kt::Kind::SetBPTimerOut:
        return name + "(" + std::to_string(r.a) + ", " + std::to_string(r.b) + ", timer callback) = " + i32(r.result);
    case kt::Kind::SetBPTimerInterruptPriority:
    case kt::Kind::PrepareSlotInterrupt:
    case kt::Kind::SetSlotHandlerParam:
        return name + "(" + i32(r.a) + ", " + i32(r.b) + ") = " + i32(r.result);
    case kt::Kind::SwitchSlotInterrupt: return name + "(" + i32(r.a) + ", " + i32(r.b) + ")";
    case kt::Kind::AttachSlotHandler:
        return name + "(" + i32(r.a) + ", interrupt stub) = " + i32(r.result) + (r.result ? "" : " (refused)");
    case kt::Kind::KillBPTimer:
    case kt::Kind::DetachSlotHandler: return name + "(" + i32(r.a) + ") = " + i32(r.result);
    case kt::Kind::CallbackEnter:
        // For a callback, a holds either the timer's marker value or the slot number; run_summary
        // keys its callback counts by the same field.
        return r.a == kt::kTimerCallback ? "host runs the timer callback"
                                         : "host runs the interrupt stub of slot " + i32(r.a);
    case kt::Kind::CallbackReturn: return "callback returns " + i32(r.result);
    default: return name;
    }
}

// One record as the host saw the call.
std::string raw_text(const kt::Record &r)
{
    // Port accesses are taken out here because call_text has no case for them and would give the
    // bare name.
    if (r.kind == kt::Kind::Inp)
        return std::string(kt::kind_name(r.kind)) + "(" + hex(r.a, 4) + ") = " + hex(r.result);
    if (r.kind == kt::Kind::Outp)
        return std::string(kt::kind_name(r.kind)) + "(" + hex(r.a, 4) + ", " + hex(r.b) + ")";
    return call_text(r);
}

// ---- show ---------------------------------------------------------------------

// Lines out, identical neighbours of one thread merged into "(xN)".
class Lines {
public:
    void add(uint64_t t, uint16_t thread, const std::string &text)
    {
        // The time is left out of the comparison, so a run keeps the time of its first line: the
        // same text at 1.0, 1.1 and 1.2 ms prints once, at 1.0 ms, with (x3).
        if (count_ && thread == thread_ && text == text_) {
            ++count_;
            return;
        }
        flush();
        t_ = t;
        thread_ = thread;
        text_ = text;
        count_ = 1;
    }
    void flush()
    {
        // A count of zero means no line is held, so the first add and a second flush print
        // nothing.
        if (!count_)
            return;
        std::cout << pad_left(ms(t_), 14) << " ms  t" << thread_ << "  " << text_;
        if (count_ > 1)
            std::cout << "  (x" << count_ << ")";
        std::cout << "\n";
        count_ = 0;
    }

private:
    // The sizes are compared before subtracting because both are unsigned: a text longer than n
    // would otherwise wrap to a huge padding.
    static std::string pad_left(std::string s, size_t n) { return std::string(n > s.size() ? n - s.size() : 0, ' ') + s; }
    uint64_t t_ = 0;
    uint16_t thread_ = 0;
    std::string text_;
    size_t count_ = 0;
};

// A slot's register traffic in words: module commands, sample words, the
// named registers, and the EEPROM transfers on register 7.
class SlotTraffic {
public:
    // The text of one access, or nothing while a command or word is incomplete.
    std::optional<std::string> access(const kt::Access &a)
    {
        if (a.write)
            return write(a);
        return read(a);
    }

private:
    std::optional<std::string> write(const kt::Access &a)
    {
        switch (a.reg) {
        // The command and data registers are only remembered; the strobe write is what yields a
        // line, built from the latest value of each.
        case kt::kRegCommand: command_ = a.value; return std::nullopt;
        case kt::kRegCmdData: data_ = a.value; return std::nullopt;
        case kt::kRegStrobe: {
            // Bit 7 is the flag and the low seven bits are the number: 0x85 is command 5 with the
            // flag.
            const unsigned number = command_ & 0x7F;
            const bool flag = command_ & 0x80;
            std::string text = "command " + std::to_string(number) + (flag ? " (flag)" : "") + " " +
                               kt::command_name(number, flag, data_) + ", data " + hex(data_);
            // For command 5 and for numbers from 16 up, the data byte is also shown split into its
            // selection fields.
            if (number == 5 || number >= 16)
                text += selection(data_);
            return text;
        }
        default: return kt::describe_register(a);
        }
    }
    std::optional<std::string> read(const kt::Access &a)
    {
        switch (a.reg) {
        case kt::kRegStatus: return "status " + hex(a.value) + status_bits(a.value);
        case kt::kRegFifoData:
            // A sample takes two FIFO reads, low byte first. The first is held and gives no line;
            // 0x34 followed by 0xFF gives 0xFF34, shown as -204.
            if (!low_) {
                low_ = a.value;
                return std::nullopt;
            } else {
                const unsigned word = *low_ | a.value << 8;
                low_.reset();
                return "sample word " + hex(word, 4) + " (" + std::to_string(static_cast<int16_t>(word)) + ")";
            }
        case kt::kRegIdentity:
            return kt::describe_register(a) + (a.value == 8 ? " (a k5216A)" : " (no k5216A)");
        case kt::kRegVersion:
            // The high four bits are the input type and the low four the firmware number: 0x21
            // reads as type 2 and number 1.
            return kt::describe_register(a) + " (input type " + std::to_string(a.value >> 4) + ", firmware level 1: " +
                   std::to_string(a.value & 0xF) + ")";
        default: return kt::describe_register(a);
        }
    }

    // Both stay as they are after a strobe, so a second strobe without new writes shows the same
    // command and data again.
    uint8_t command_ = 0, data_ = 0;
    // Holds a value only between the two halves of a word. Only FIFO reads touch it, so status
    // reads in between do not upset the pairing.
    std::optional<uint8_t> low_;
};

int run_show(const TraceOptions &o)
{
    const kt::Trace t = kt::read_trace(o.file);
    Lines out;
    const std::vector<kt::Access> ports = kt::accesses(t);   // in record order
    size_t next_port = 0;
    kt::EepromWatcher eeprom;
    std::array<SlotTraffic, 8> slots;
    const auto wanted = [&](int slot) { return !o.slot || *o.slot == slot; };
    for (size_t i = 0; i < t.records.size(); ++i) {
        const kt::Record &r = t.records[i];
        // Raw output is handled ahead of the filters and decoders below, so each record gives its
        // own text.
        if (o.raw) {
            out.add(r.time_ns, r.thread, raw_text(r));
            next_port += r.kind == kt::Kind::Inp || r.kind == kt::Kind::Outp;
            continue;
        }
        if (r.kind == kt::Kind::GetSlotOffset)
            continue;   // every operation asks; the accesses show the slot
        if (r.kind != kt::Kind::Inp && r.kind != kt::Kind::Outp) {
            if (!o.slot || static_cast<int>(r.a) == *o.slot)
                out.add(r.time_ns, r.thread, call_text(r));
            continue;
        }
        // The index has to advance before the slot filter below: an access that is filtered out
        // still uses up its entry, or later records would be paired with the wrong access.
        const kt::Access &a = ports[next_port++];
        // A negative slot marks a port that belongs to no slot, so such a line appears only when
        // no single slot was asked for.
        if (a.slot < 0) {
            if (!o.slot)
                out.add(r.time_ns, r.thread, kt::describe(a));
            continue;
        }
        if (!wanted(a.slot))
            continue;
        const std::string who = "slot " + std::to_string(a.slot) + "  ";
        if (a.reg == kt::kRegEeprom) {
            // One access may complete no transfer at all. The line carries the time the transfer
            // began, so the time column can step back behind lines already added.
            for (const kt::EepromTransfer &x : eeprom.feed(a))
                out.add(x.start_ns, r.thread, who + "EEPROM " + x.text());
            continue;
        }
        // Each slot has its own decoder, so interleaved traffic of two slots cannot mix their
        // commands or half-read words.
        if (auto text = slots[static_cast<size_t>(a.slot)].access(a))
            out.add(r.time_ns, r.thread, who + *text);
    }
    // Transfers still open after the last record come out here. No slot check is needed, since
    // only accesses of wanted slots were fed in, and no record belongs to them, so the thread is
    // given as 0.
    for (const kt::EepromTransfer &x : eeprom.finish())
        out.add(x.start_ns, 0, "slot " + std::to_string(x.slot) + "  EEPROM " + x.text() + " (unfinished)");
    // The last line is still held for merging and would be lost without this; it also has to come
    // before the note on the cut file.
    out.flush();
    if (t.dropped_bytes)
        std::cout << "(the file ends in a partial record of " << t.dropped_bytes << " bytes: the recording was cut)\n";
    return 0;
}

// ---- summary --------------------------------------------------------------------

struct SlotCounts {
    // The host's latest answer for this slot; it stays empty when the trace holds no such call,
    // and is then printed as 0.
    std::optional<uint32_t> base;
    size_t reads = 0, writes = 0, words = 0;
    std::map<std::string, size_t> commands;
    size_t eeprom_reads = 0, eeprom_writes = 0, eeprom_polls = 0, eeprom_other = 0;
    uint64_t eeprom_ns = 0;
    // Here and below, a run is the streak now going on and a max is the longest one seen.
    size_t unanswered_run = 0, unanswered_max = 0;
    size_t busy_run = 0, busy_max = 0, busy_timeouts = 0;
    size_t empty_run = 0, no_data = 0, overflow = 0;
    std::optional<uint8_t> identity;
    // Set after the first byte of a sample word, until the second is read.
    bool low_pending = false;
    uint8_t command = 0, data = 0;
};

struct CallbackCounts {
    size_t runs = 0;
    uint64_t longest_ns = 0;
};

std::string when(uint64_t unix_ns)
{
    return utc_text(static_cast<std::time_t>(unix_ns / 1000000000u), "%Y-%m-%d %H:%M:%S UTC");
}

// Keeps the command and data bytes in the slot's counters until the strobe, as SlotTraffic does,
// and tracks streaks of status reads. It relies on being called in record order.
void count_access(SlotCounts &c, const kt::Access &a)
{
    (a.write ? c.writes : c.reads)++;
    if (a.write) {
        if (a.reg == kt::kRegCommand)
            c.command = a.value;
        else if (a.reg == kt::kRegCmdData)
            c.data = a.value;
        else if (a.reg == kt::kRegStrobe) {
            // Commands are counted at the strobe, under the name the remembered bytes give; a
            // write to the command register alone counts as none.
            ++c.commands[kt::command_name(c.command & 0x7F, c.command & 0x80, c.data)];
            // A new command starts a new busy wait, so the polls of the one before do not add to
            // it.
            c.busy_run = 0;
        }
        return;
    }
    // The first identity read is kept; later ones do not change the report.
    if (a.reg == kt::kRegIdentity && !c.identity)
        c.identity = a.value;
    if (a.reg == kt::kRegFifoData) {
        // A word counts on its second byte: five FIFO reads give two words and leave one byte
        // pending.
        c.words += c.low_pending ? 1 : 0;
        c.low_pending = !c.low_pending;
        c.empty_run = 0;
    }
    if (a.reg != kt::kRegStatus)
        return;
    if (a.value & kt::kStatusOverflow)
        ++c.overflow;
    if (a.value & kt::kStatusBusy) {
        // Testing for equality counts a streak once, when it reaches the limit, however long it
        // then goes on. The run without data below works the same way.
        if (++c.busy_run == kt::kBusyPollLimit)
            ++c.busy_timeouts;
        c.busy_max = std::max(c.busy_max, c.busy_run);
    } else {
        c.busy_run = 0;
    }
    if (a.value & kt::kStatusReady)
        c.empty_run = 0;
    else if (++c.empty_run == ORV_K5216A_SAMPLE_POLLS)
        ++c.no_data;
}

void count_transfer(SlotCounts &c, const kt::EepromTransfer &x)
{
    const std::string text = x.text();
    c.eeprom_ns += x.end_ns - x.start_ns;
    // The kind is told by how the transfer's text begins, so a change to the wording of text()
    // would move transfers to the other count here. rfind with position 0 tests the beginning
    // only.
    if (text.rfind("poll", 0) == 0)
        ++c.eeprom_polls;
    else if (text.rfind("read", 0) == 0 || text.rfind("current-address", 0) == 0)
        ++c.eeprom_reads;
    else if (text.rfind("write", 0) == 0)
        ++c.eeprom_writes;
    else
        ++c.eeprom_other;
    if (x.unanswered()) {
        // The streak grows before it is compared: three unanswered, one answered and two
        // unanswered leave a maximum of 3.
        c.unanswered_max = std::max(c.unanswered_max, ++c.unanswered_run);
    } else {
        c.unanswered_run = 0;
    }
}

int run_summary(const TraceOptions &o)
{
    const kt::Trace t = kt::read_trace(o.file);
    std::map<std::string, size_t> calls;
    std::array<SlotCounts, 8> slots;
    std::map<uint32_t, CallbackCounts> callbacks;
    std::map<uint16_t, uint64_t> callback_start;   // by thread
    std::vector<std::string> errors;
    const std::vector<kt::Access> ports = kt::accesses(t);   // in record order
    size_t next_port = 0;
    kt::EepromWatcher eeprom;
    size_t threads = 0, other_ports = 0;
    for (size_t i = 0; i < t.records.size(); ++i) {
        const kt::Record &r = t.records[i];
        ++calls[kt::kind_name(r.kind)];
        // Thread numbers count from 0, so the highest one plus 1 is taken as the number of
        // threads.
        threads = std::max<size_t>(threads, r.thread + 1u);
        // The bound protects the array of eight; a negative slot, being unsigned here, is a large
        // number and fails it too.
        if (r.kind == kt::Kind::GetSlotOffset && r.a < 8)
            slots[r.a].base = r.result;
        if (r.kind == kt::Kind::AttachSlotHandler && r.result == 0)
            errors.push_back("slot " + std::to_string(static_cast<int32_t>(r.a)) +
                             ": the host refused the interrupt stub (orv_AttachSlotHandler returned 0)");
        if (r.kind == kt::Kind::CallbackEnter)
            callback_start[r.thread] = r.time_ns;
        if (r.kind == kt::Kind::CallbackReturn) {
            CallbackCounts &c = callbacks[r.a];
            ++c.runs;
            // The start is looked up by thread, so callbacks running on two threads at once do not
            // take each other's time. Entered at 5000000 ns and returned at 5250000 ns, one lasts
            // 0.250000 ms.
            c.longest_ns = std::max(c.longest_ns, r.time_ns - callback_start[r.thread]);
        }
        if (r.kind != kt::Kind::Inp && r.kind != kt::Kind::Outp)
            continue;
        const kt::Access &a = ports[next_port++];
        if (a.slot < 0) {
            ++other_ports;
            continue;
        }
        SlotCounts &c = slots[static_cast<size_t>(a.slot)];
        count_access(c, a);
        for (const kt::EepromTransfer &x : eeprom.feed(a))
            count_transfer(slots[static_cast<size_t>(x.slot)], x);
    }
    // Transfers cut off by the end of the trace are counted as well, with the bus time they had
    // used.
    for (const kt::EepromTransfer &x : eeprom.finish())
        count_transfer(slots[static_cast<size_t>(x.slot)], x);

    // An empty trace has no first or last record to read, so its span is set to 0.
    const uint64_t span = t.records.empty() ? 0 : t.records.back().time_ns - t.records.front().time_ns;
    std::cout << "trace " << o.file << "\n  format version " << t.version << ", recorded " << when(t.start_unix_ns)
              << "\n  " << t.records.size() << " host calls from " << threads << " thread" << (threads == 1 ? "" : "s")
              << " over " << ms(span) << " ms\n";
    std::cout << "host calls\n";
    for (const auto &[name, n] : calls)
        std::cout << "  " << name << std::string(name.size() < 34 ? 34 - name.size() : 1, ' ') << n << "\n";
    // These accesses are already part of the call counts above; the line tells how many of them
    // belong to no slot.
    if (other_ports)
        std::cout << "  (of the port accesses, " << other_ports << " outside every slot: the backplane port)\n";
    for (size_t s = 0; s < slots.size(); ++s) {
        const SlotCounts &c = slots[s];
        // A slot the host was only asked about, with no port access, gets no section.
        if (!c.reads && !c.writes)
            continue;
        const std::string who = "slot " + std::to_string(s);
        std::cout << who << " (I/O offset " << hex(c.base.value_or(0), 4) << ")";
        if (c.identity)
            std::cout << (*c.identity == 8 ? ": a k5216A" : ": no k5216A (identity " + hex(*c.identity) + ")");
        std::cout << "\n  register reads " << c.reads << ", writes " << c.writes << ", sample words " << c.words
                  << "\n";
        if (!c.commands.empty()) {
            std::cout << "  module commands:";
            const char *sep = " ";
            for (const auto &[name, n] : c.commands) {
                std::cout << sep << name << " " << n;
                sep = ", ";
            }
            std::cout << "; longest busy wait " << c.busy_max << " status reads\n";
        }
        if (c.eeprom_reads + c.eeprom_writes + c.eeprom_polls + c.eeprom_other)
            std::cout << "  EEPROM: " << c.eeprom_reads << " byte reads, " << c.eeprom_writes << " byte writes, "
                      << c.eeprom_polls << " acknowledge polls, " << c.eeprom_other << " other transfers; "
                      << ms(c.eeprom_ns) << " ms on the bus\n";
        // From here on, the slot's findings join the list begun while reading the records, so
        // refused interrupt stubs come first in the report.
        if (c.busy_timeouts)
            errors.push_back(who + ": " + std::to_string(c.busy_timeouts) +
                             " module command(s) still busy after " + std::to_string(kt::kBusyPollLimit) +
                             " status reads");
        if (c.no_data)
            errors.push_back(who + ": no data after " + std::to_string(ORV_K5216A_SAMPLE_POLLS) + " status polls, " +
                             std::to_string(c.no_data) + " time(s)");
        if (c.overflow)
            errors.push_back(who + ": FIFO overflow bit seen in " + std::to_string(c.overflow) + " status read(s)");
        // The longest streak decides, so a slot gets this line at most once.
        if (c.unanswered_max >= kt::kEepromSelectLimit)
            errors.push_back(who + ": the EEPROM did not answer " + std::to_string(kt::kEepromSelectLimit) +
                             " device selections in a row");
    }
    for (const auto &[who, c] : callbacks)
        std::cout << (who == kt::kTimerCallback ? std::string("timer callback")
                                                : "interrupt stub of slot " + std::to_string(who))
                  << ": " << c.runs << " run(s), longest " << ms(c.longest_ns) << " ms\n";
    if (t.dropped_bytes)
        errors.push_back("the file ends in a partial record (" + std::to_string(t.dropped_bytes) +
                         " bytes): the recording was cut");
    std::cout << "errors\n";
    if (errors.empty())
        std::cout << "  none seen\n";
    for (const std::string &e : errors)
        std::cout << "  " << e << "\n";
    return 0;
}

}  // namespace

void add_trace_command(CLI::App &app, Command &chosen)
{
    // Shared ownership keeps the options alive: the parser fills them, and the stored command
    // reads them, after this function has returned.
    auto o = std::make_shared<TraceOptions>();
    CLI::App *cmd = app.add_subcommand(
        "trace", "Read a host-call trace recorded by the tracing ORVSDK (see docs/trace.md)");
    // Exactly one of show and summary must be given, which is why both can write their FILE into
    // the same options.
    cmd->require_subcommand(1, 1);
    CLI::App *show = cmd->add_subcommand("show", "Print the trace as register traffic: slot, registers, values, "
                                                 "module commands, sample words and EEPROM transfers");
    show->add_option("FILE", o->file, "the trace file")->required();
    show->add_flag("--raw", o->raw, "every host call as recorded, one line each");
    // Without the option the slot stays empty, which stands for all slots.
    show->add_option("--slot", o->slot, "only this slot's traffic, 0 to 7")->check(whole_number(0, 7))->type_name("SLOT");
    // The command takes a Context but leaves it unused, so reading a trace locks no slot and opens
    // no bench. chosen is captured by reference and must still exist when the parser runs this.
    show->callback([&chosen, o] { chosen = [o](Context &) { return run_show(*o); }; });
    CLI::App *summary = cmd->add_subcommand("summary", "Count what the trace holds: host calls, module commands, "
                                                       "EEPROM transfers, callbacks, durations and errors");
    summary->add_option("FILE", o->file, "the trace file")->required();
    summary->callback([&chosen, o] { chosen = [o](Context &) { return run_summary(*o); }; });
}

}  // namespace k5216a_tool
