// fuzz_ops.cpp - libFuzzer harness: random sequences of all 43 operations of
// the library, with random arguments in and out of range, against module
// models with random faults.
//
// One input is one short program. Its first bytes lay out the bench: slots 0
// to 2 hold a module (voltage or current, either wiring, factory or erased
// EEPROM) or nothing, with faults injected from the start; slots 3 to 7 stay
// empty (an empty slot reads 0xFF, so it looks busy, overflowing and silent).
// The rest is a sequence of steps: an exported operation with its arguments,
// or a bench event (time passes, interrupts are delivered, the backplane
// timer or the start trigger fires, the FIFO overflows, a fault comes or
// goes). The library's state is process-wide and is not reset between inputs,
// as in an application that keeps running while its hardware changes.
//
// What every step must hold, besides no crash and no sanitizer report:
//  - no step makes more port accesses than the waits the library documents
//    allow: 65,535 status reads per module command, 3,001 empty polls per
//    sample word, 5,001 sample-word reads per info query, 10,000 device
//    selections per EEPROM poll. The bound of every step is worked out from
//    those budgets (worst_case below) and checked on the host's
//    deterministic clock, which moves by one fixed slice per port access;
//  - a call with a slot outside 0-7 makes no access at all and returns -2,
//    and a refused call (-2) makes no access and stores nothing;
//  - results and sample counts lie inside the sets the header documents;
//  - buffers are heap blocks of exactly the size the call may fill, so a
//    store past them is an AddressSanitizer report.
//
// Budgets per input, so that the executions fit the time: at most
// kAccessBudget port accesses (a step whose bound would pass it is skipped:
// for example an info query that may go unanswered, 15 million polls, or
// EEPROM traffic under a missing EEPROM) and at most kClearBudget FIFO
// clears (each sleeps 20 ms for real, inside the library).
//
// orv_k5216A_ReadFIFO_BlockMode waits without limit for its block or for an
// overflow, by design. The harness calls it only when the module will end
// the wait: the overflow bit is already set, or the FIFO already holds the
// block, or a scan is running that converts (then the bound is the block's
// scan time); otherwise the step is skipped.
#include "ORVSDK.h"
#include "k5216a_model.h"
#include "orv_host.h"
#include "orv_k5216A.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

using orvsim::Fault;
using orvsim::K5216AModel;

constexpr uint64_t kNsPerAccess = 250;
constexpr uint64_t kAccessBudget = 2'000'000;
constexpr unsigned kClearBudget = 4;
constexpr int kModuleSlots = 3;          // slots 0-2 may hold a module
constexpr int kFaults = 5;

// Documented budgets of the waits.
constexpr uint64_t kBusyPolls = 65535;
constexpr uint64_t kWordPolls = 3001;
constexpr uint64_t kInfoReads = 5001;
constexpr uint64_t kSelectAttempts = 10000;

// Port accesses of the protocol steps (writes and reads, slot-base lookups
// are no bus cycle).
constexpr uint64_t kClear = 3;                        // register 6: 0, 1, 0
constexpr uint64_t kWordWorst = kWordPolls + 2 + 2;   // failed polls, two hits, two data reads
constexpr uint64_t kSelectTry = 31;                   // start, device address, acknowledge clock
constexpr uint64_t kByteReadRest = 87;                // a byte read besides its selection
constexpr uint64_t kWordWriteRest = 120;              // a word write besides its five selections
constexpr uint64_t kHealthySelectTries = 8;           // write-cycle polls, a missed acknowledge

// A slot's device as the library sees it, counting FIFO clears (register 6
// written 1) for the clear budget.
constexpr unsigned kRegFifoClear = 6;
class CountingSlot : public orvhost::Device {
public:
    explicit CountingSlot(std::shared_ptr<orvsim::K5216AControl> m)
        : mod(std::move(m)), dev(*mod->device())
    {
    }
    uint8_t read(unsigned reg) override { return dev.read(reg); }
    void write(unsigned reg, uint8_t value) override
    {
        if (reg == kRegFifoClear && value == 1)
            ++clears;
        dev.write(reg, value);
    }
    void timer_tick() override { dev.timer_tick(); }
    void service() override { dev.service(); }
    void plugged(orvhost::Backplane *bp, int slot) override { dev.plugged(bp, slot); }
    bool interrupt_asserted() override { return dev.interrupt_asserted(); }

    std::shared_ptr<orvsim::K5216AControl> mod;
    K5216AModel &dev;
    unsigned clears = 0;
};

struct Bench {
    std::shared_ptr<CountingSlot> dev[orvhost::kSlots];
    bool eeprom_unsure[orvhost::kSlots] = {};   // a failing EEPROM was seen in this input
    bool wrong_identity[orvhost::kSlots] = {};
    uint64_t accesses = 0;
    unsigned empty_slot_clears = 0;            // counted by estimate: no device sees them

    orvsim::K5216AControl *model(int32_t slot) const
    {
        return slot >= 0 && slot < orvhost::kSlots && dev[slot] ? dev[slot]->mod.get() : nullptr;
    }
    unsigned clears() const
    {
        unsigned n = empty_slot_clears;
        for (const auto &d : dev)
            n += d ? d->clears : 0;
        return n;
    }
};

Bench g_bench;
int16_t g_isr_block_code = 0;

bool valid_slot(int32_t slot) { return slot >= 0 && slot < orvhost::kSlots; }

[[noreturn]] void fail(const char *what, int op)
{
    std::fprintf(stderr, "fuzz_ops: step %d: %s\n", op, what);
    std::abort();
}

void check(bool ok, const char *what, int op)
{
    if (!ok)
        fail(what, op);
}

// ---- worst cases, from the documented budgets -------------------------------------

uint64_t command_worst(int32_t slot)
{
    const orvsim::K5216AControl *m = g_bench.model(slot);
    const bool stuck = !m || m->fault(Fault::BusyStuck);   // an empty slot reads busy
    return 3 + (stuck ? kBusyPolls : K5216AModel::kDefaultBusyReads + 1);
}

uint64_t select_worst(int32_t slot)
{
    const orvsim::K5216AControl *m = g_bench.model(slot);
    const bool healthy = m && !g_bench.eeprom_unsure[slot];
    return kSelectTry * (healthy ? kHealthySelectTries : kSelectAttempts);
}

uint64_t byte_reads(int32_t slot, uint64_t n) { return n * (kByteReadRest + select_worst(slot)); }
uint64_t word_writes(int32_t slot, uint64_t n) { return n * (kWordWriteRest + 5 * select_worst(slot)); }

// The info query is answered at once unless the module cannot store the
// answer: the fault, or a FIFO that is (or, with a running scan, is about
// to be) locked by an overflow. Init unlocks the FIFO first. An empty slot
// reads 0xFF, data ready and overflow, so each of its sample words takes
// two polls and two data reads.
uint64_t info_worst(int32_t slot, bool unlocked_first)
{
    orvsim::K5216AControl *m = g_bench.model(slot);
    const uint64_t commands = 3 * command_worst(slot) + kClear;
    if (!m)
        return commands + kInfoReads * 4;
    bool sure = !m->fault(Fault::NoInfoAnswer);
    if (sure && !unlocked_first)
        sure = !m->fifo_overflow() && (!m->scanning() || m->fifo_samples() + 2 < m->fifo_depth());
    return commands + (sure ? 1 : kInfoReads) * kWordWorst;
}

// Init stops at the identity register of anything but this module.
uint64_t init_worst(int32_t slot)
{
    if (!g_bench.model(slot) || g_bench.wrong_identity[slot])
        return 1;
    return 2 + 3 * command_worst(slot) + 1 + 2 * kClear + 1 + info_worst(slot, true) +
           byte_reads(slot, 36) + word_writes(slot, 2);
}

// The blocking reader ends only when the module ends its wait. 0: it might
// not (the step is skipped).
uint64_t block_mode_worst(int32_t slot, int32_t wanted)
{
    orvsim::K5216AControl *m = g_bench.model(slot);
    if (!m)
        return 0;
    const uint64_t drain = 3 * static_cast<uint64_t>(wanted) + 2;
    const uint64_t base = 1 + command_worst(slot) + drain;
    if (m->fifo_overflow() || m->fifo_samples() >= static_cast<unsigned>(wanted))
        return base + 3 * static_cast<uint64_t>(wanted);
    if (!m->scanning() || m->scan_length() == 0 || m->fault(Fault::NoConversion))
        return 0;
    const uint64_t polls_per_sample = K5216AModel::period_ns(m->pacer_divisor()) / kNsPerAccess + 1;
    return base + static_cast<uint64_t>(wanted) * (polls_per_sample + 3);
}

// Interrupt delivery: the scan callback takes one block per interrupt and
// acknowledges it, which raises the request again while a full block waits.
// Per module slot that is at most the FIFO's samples (8192, plus what
// arrives meanwhile: a block is read eight times faster than a 250 kS/s
// scan fills it) in blocks of at least 8, two data reads per sample and five
// accesses per interrupt, and one interrupt that finds the overflow bit.
uint64_t delivery_worst()
{
    constexpr uint64_t kSamples = 10000;
    uint64_t w = 0;
    for (int s = 0; s < orvhost::kSlots; ++s)
        if (g_bench.model(s))
            w += 2 * kSamples + 5 * (kSamples / 8 + 1) + 1 + command_worst(s) + 2;
    return w;
}

// ---- the scan callback --------------------------------------------------------------

void ORV_K5216A_CALL scan_callback(int32_t slot)
{
    const int16_t code = g_isr_block_code;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[2 * 2048]);
    int16_t n = -1;
    const int32_t rc = orv_k5216A_ReadFIFO_InISR(slot, buf.get(), code, &n);
    if (rc == ORV_K5216A_OK && (n < 8 || n > 2048))
        fail("ReadFIFO_InISR in the callback: count outside the block sizes", -1);
    // After an overflow the scan is over: the request is left standing, as
    // an application would until it restarts the scan.
    if (rc != ORV_K5216A_ERR_OVERFLOW)
        orv_k5216A_ClearInt(slot);
}

// ---- argument generators: mostly in range, sometimes not ---------------------------

int32_t pick_slot(FuzzedDataProvider &in)
{
    const uint8_t b = in.ConsumeIntegral<uint8_t>();
    if (b < 208)
        return b % kModuleSlots;
    static constexpr int32_t kOthers[] = {-1, 8, 9, 3, 7, std::numeric_limits<int32_t>::min(),
                                          std::numeric_limits<int32_t>::max(), 256};
    return kOthers[b % (sizeof kOthers / sizeof kOthers[0])];
}

template <typename T>
T pick(FuzzedDataProvider &in, T lo, T hi)
{
    if (in.ConsumeIntegralInRange<uint8_t>(0, 7) != 0)
        return in.ConsumeIntegralInRange<T>(lo, hi);
    return in.ConsumeIntegral<T>();
}

float pick_rate(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange<uint8_t>(0, 9)) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return std::numeric_limits<float>::infinity();
    case 2: return -std::numeric_limits<float>::infinity();
    case 3: return 0.0f;
    case 4: return -in.ConsumeFloatingPointInRange<float>(0.0f, 1e6f);
    case 5: return in.ConsumeFloatingPoint<float>();
    default: return in.ConsumeFloatingPointInRange<float>(1.0f, 300000.0f);
    }
}

template <typename T>
std::unique_ptr<T[]> block_of(size_t n)
{
    return std::unique_ptr<T[]>(new T[n]);
}

// ---- the steps -------------------------------------------------------------------------

enum Step : uint8_t {
    Init, GetFirmwareVer_L1, GetFirmwareVer_L2, GetSingleEndJumper, GetLibVersion, GetLibDate,
    ClearFIFO, Set_ChannelGain, ReadADRaw, ReadAIHex, ReadAI, CalibrateDataHex, CalibrateData,
    Calibrate_CH_mA_Hex, Calibrate_CH_mA, ReadGainOffset, SetGainOffset_Info, Read_mA_GainOffset,
    Set_mA_GainOffset_Info, ConfigBurstScan, StartBurstScan, StopBurstScan, ReadFIFO,
    ReadFIFO_BlockMode, ReadFIFO_InISR, UnLockFIFO, InstallBurstScanISR, UnInstallBurstScanISR,
    ClearInt, EEP_ReadWord, EEP_WriteWord, SaveDefaultSetting, LoadDefaultSetting,
    SaveDefault_mA_Setting, LoadDefault_mA_Setting, RecoverDefaultSetting, SaveUserDate,
    LoadUserDate, SaveDefaultDate, LoadDefaultDate, SaveMark, HasSaveMark, DumpEEP,
    // bench events
    Advance, Deliver, FireTimer, FireTrigger, Overflow, ToggleFault, MissAck,
    kSteps
};

// Runs one step if its worst case fits what is left of the budgets, then
// checks it against that worst case. Returns false when the step was skipped.
template <typename Call>
bool run_step(int step, uint64_t worst, unsigned clears, int32_t slot, Call call)
{
    if (g_bench.accesses + worst > kAccessBudget || g_bench.clears() + clears > kClearBudget)
        return false;
    const uint64_t t0 = orvhost::now_ns();
    const int32_t rc = call();
    const uint64_t used = (orvhost::now_ns() - t0) / kNsPerAccess;
    g_bench.accesses += used;
    if (valid_slot(slot) && !g_bench.model(slot))
        g_bench.empty_slot_clears += clears;
    if (used > worst) {
        std::fprintf(stderr, "fuzz_ops: %llu port accesses, at most %llu allowed\n",
                     static_cast<unsigned long long>(used), static_cast<unsigned long long>(worst));
        fail("more port accesses than the documented waits allow", step);
    }
    if (!valid_slot(slot)) {
        check(used == 0, "a call for a slot outside 0-7 reached the bus", step);
        check(rc == ORV_K5216A_ERR_ARGUMENT, "a slot outside 0-7 was not refused with -2", step);
    }
    if (rc == ORV_K5216A_ERR_ARGUMENT)
        check(used == 0, "a refused call reached the bus", step);
    return true;
}

template <typename T>
bool one_of(T v, std::initializer_list<T> set)
{
    for (T s : set)
        if (v == s)
            return true;
    return false;
}

constexpr int32_t kNoCode = ORV_K5216A_ERR_ARGUMENT;   // result of a call without a code when refused

// The ops that return no code: report -2 when the slot was refused so that
// run_step can check it, 0 otherwise.
int32_t no_code(int32_t slot) { return valid_slot(slot) ? 0 : kNoCode; }

void do_operation(FuzzedDataProvider &in, int step, Step op)
{
    const int32_t slot = pick_slot(in);
    const uint64_t cmd = command_worst(slot);
    switch (op) {
    case Init:
        run_step(step, init_worst(slot), 3, slot, [&] {
            const int32_t rc = orv_k5216A_Init(slot);
            check(one_of(rc, {0, -1, -2}), "Init: result", step);
            return rc;
        });
        break;
    case GetFirmwareVer_L1:
        run_step(step, 1, 0, slot, [&] {
            const int32_t v = orv_k5216A_GetFirmwareVer_L1(slot);
            check(v == -2 || (v >= 0 && v <= 15), "GetFirmwareVer_L1: level", step);
            return v;
        });
        break;
    case GetFirmwareVer_L2:
    case GetSingleEndJumper:
        run_step(step, info_worst(slot, false), 1, slot, [&] {
            const int32_t v = op == GetFirmwareVer_L2 ? orv_k5216A_GetFirmwareVer_L2(slot)
                                                      : orv_k5216A_GetSingleEndJumper(slot);
            check(v == -2 || (v >= 0 && v <= 255), "info query: byte", step);
            return v;
        });
        break;
    case GetLibVersion:
        check(orv_k5216A_GetLibVersion() == ORV_K5216A_LIB_VERSION, "GetLibVersion", step);
        break;
    case GetLibDate: {
        auto date = block_of<char>(ORV_K5216A_LIB_DATE_SIZE);
        const uint64_t t0 = orvhost::now_ns();
        orv_k5216A_GetLibDate(date.get());
        check(orvhost::now_ns() == t0 && date[ORV_K5216A_LIB_DATE_SIZE - 1] == '\0', "GetLibDate", step);
        break;
    }
    case ClearFIFO:
        run_step(step, kClear, 1, slot, [&] {
            orv_k5216A_ClearFIFO(slot);
            return no_code(slot);
        });
        break;
    case Set_ChannelGain: {
        const int16_t ch = pick<int16_t>(in, 0, 15), gain = pick<int16_t>(in, 0, 4);
        run_step(step, kClear + 2 * cmd, 1, slot, [&] {
            const int32_t rc = orv_k5216A_Set_ChannelGain(slot, ch, gain);
            check(one_of(rc, {0, -2}), "Set_ChannelGain: result", step);
            return rc;
        });
        break;
    }
    case ReadADRaw:
    case ReadAIHex:
    case ReadAI: {
        const int16_t ch = pick<int16_t>(in, 0, 15), gain = pick<int16_t>(in, 0, 4);
        run_step(step, kClear + 2 * cmd + kWordWorst, 1, slot, [&] {
            auto raw = block_of<uint16_t>(1);
            auto hex = block_of<int16_t>(1);
            auto volts = block_of<float>(1);
            raw[0] = 0xA5A5;
            hex[0] = 0x5A5A;
            volts[0] = 1234.5f;
            int32_t rc = 0;
            bool zero = false, untouched = false;
            if (op == ReadADRaw) {
                rc = orv_k5216A_ReadADRaw(slot, ch, gain, raw.get());
                zero = raw[0] == 0;
                untouched = raw[0] == 0xA5A5;
            } else if (op == ReadAIHex) {
                rc = orv_k5216A_ReadAIHex(slot, ch, gain, hex.get());
                zero = hex[0] == 0;
                untouched = hex[0] == 0x5A5A;
            } else {
                rc = orv_k5216A_ReadAI(slot, ch, gain, volts.get());
                zero = volts[0] == 0.0f;
                untouched = volts[0] == 1234.5f;
                check(rc != 0 || std::isfinite(volts[0]), "ReadAI: value not finite", step);
            }
            check(one_of(rc, {0, -2, -5, -6}), "polled read: result", step);
            check(rc == 0 || rc == -2 || zero, "polled read: failure stored a value", step);
            check(rc != -2 || untouched, "polled read: refused call stored a value", step);
            return rc;
        });
        break;
    }
    case CalibrateDataHex:
    case CalibrateData:
    case Calibrate_CH_mA_Hex:
    case Calibrate_CH_mA: {
        const int16_t sel = pick<int16_t>(in, 0, 7), raw = in.ConsumeIntegral<int16_t>();
        run_step(step, 0, 0, slot, [&] {
            auto hex = block_of<int16_t>(1);
            auto value = block_of<float>(1);
            value[0] = 0.0f;
            if (op == CalibrateDataHex)
                orv_k5216A_CalibrateDataHex(slot, sel, raw, hex.get());
            else if (op == CalibrateData)
                orv_k5216A_CalibrateData(slot, sel, raw, value.get());
            else if (op == Calibrate_CH_mA_Hex)
                orv_k5216A_Calibrate_CH_mA_Hex(slot, sel, raw, hex.get());
            else
                orv_k5216A_Calibrate_CH_mA(slot, sel, raw, value.get());
            check(std::isfinite(value[0]), "calibration: value not finite", step);
            return no_code(slot);
        });
        break;
    }
    case ReadGainOffset:
    case Read_mA_GainOffset: {
        const int16_t sel = pick<int16_t>(in, 0, 7);
        run_step(step, byte_reads(slot, 4), 0, slot, [&] {
            auto gain = block_of<uint16_t>(1);
            auto offset = block_of<int16_t>(1);
            gain[0] = 0;
            if (op == ReadGainOffset)
                orv_k5216A_ReadGainOffset(slot, sel, gain.get(), offset.get());
            else
                orv_k5216A_Read_mA_GainOffset(slot, sel, gain.get(), offset.get());
            check(gain[0] == 0 || (gain[0] > 25000 && gain[0] < 40000), "loaded gain outside its window",
                  step);
            return no_code(slot);
        });
        break;
    }
    case SetGainOffset_Info:
    case Set_mA_GainOffset_Info: {
        const int16_t sel = pick<int16_t>(in, 0, 7);
        const uint16_t gain = in.ConsumeIntegral<uint16_t>();
        const int16_t offset = in.ConsumeIntegral<int16_t>();
        run_step(step, word_writes(slot, 10), 0, slot, [&] {
            const int32_t rc = op == SetGainOffset_Info ? orv_k5216A_SetGainOffset_Info(slot, sel, gain, offset)
                                                        : orv_k5216A_Set_mA_GainOffset_Info(slot, sel, gain, offset);
            check(one_of(rc, {0, -2}), "coefficient store: result", step);
            return rc;
        });
        break;
    }
    case ConfigBurstScan: {
        const int16_t count = pick<int16_t>(in, 0, 16);
        const size_t n = count > 0 ? static_cast<size_t>(count) : 1;
        auto channels = block_of<int16_t>(n);
        auto gains = block_of<int16_t>(n);
        for (size_t i = 0; i < n; ++i) {
            channels[i] = in.ConsumeIntegralInRange<uint8_t>(0, 31) < 31 ? in.ConsumeIntegralInRange<int16_t>(0, 15)
                                                                        : in.ConsumeIntegral<int16_t>();
            gains[i] = in.ConsumeIntegralInRange<uint8_t>(0, 31) < 31 ? in.ConsumeIntegralInRange<int16_t>(0, 4)
                                                                     : in.ConsumeIntegral<int16_t>();
        }
        const float rate = pick_rate(in);
        const int16_t mode = pick<int16_t>(in, 0, 3);
        const uint8_t source = pick<uint8_t>(in, 0, 3), option = in.ConsumeIntegral<uint8_t>();
        const uint64_t entries = count > 0 && count <= 112 ? static_cast<uint64_t>(count) : 0;
        run_step(step, kClear + 1 + (5 + entries) * cmd, 1, slot, [&] {
            auto achieved = block_of<float>(1);
            achieved[0] = -1.0f;
            orv_k5216A_ConfigBurstScan(slot, channels.get(), gains.get(), count, rate, mode, source, option,
                                       achieved.get());
            // Refused: 0 Hz stored; else 125000 / d for d = 1..65535, or 250000.
            const float r = achieved[0];
            check(!valid_slot(slot) || r == 0.0f || r == 250000.0f || (r >= 1.9f && r <= 125000.0f),
                  "ConfigBurstScan: achieved rate", step);
            return no_code(slot);
        });
        break;
    }
    case StartBurstScan:
        run_step(step, 4 * cmd + 2 * (1 + kClear) + 2, 2, slot, [&] {
            const int32_t rc = orv_k5216A_StartBurstScan(slot);
            check(one_of(rc, {0, -2}), "StartBurstScan: result", step);
            return rc;
        });
        break;
    case StopBurstScan:
    case UnLockFIFO:
        run_step(step, cmd + 1, 0, slot, [&] {
            if (op == UnLockFIFO) {
                orv_k5216A_UnLockFIFO(slot);
                return no_code(slot);
            }
            const int32_t rc = orv_k5216A_StopBurstScan(slot);
            check(one_of(rc, {0, -2}), "StopBurstScan: result", step);
            return rc;
        });
        break;
    case ReadFIFO: {
        const int16_t limit = pick<int16_t>(in, 1, 600);
        const size_t n = limit > 0 ? static_cast<size_t>(limit) : 1;
        run_step(step, 1 + cmd + 4 * n + 8, 0, slot, [&] {
            auto buf = block_of<uint8_t>(2 * n);
            auto count = block_of<int16_t>(1);
            count[0] = -1;
            const int32_t rc = orv_k5216A_ReadFIFO(slot, buf.get(), limit, count.get());
            check(one_of(rc, {0, -2, -5, -6}), "ReadFIFO: result", step);
            check(rc == -2 ? count[0] == -1 : count[0] >= 0 && count[0] <= limit, "ReadFIFO: count", step);
            check(rc != -5 || count[0] == 0, "ReadFIFO: count with an empty FIFO", step);
            return rc;
        });
        break;
    }
    case ReadFIFO_BlockMode: {
        const int32_t wanted = pick<int32_t>(in, 1, 3000);
        const bool sane = wanted >= 1 && wanted <= 4096;
        if (valid_slot(slot) && wanted > 4096)
            break;   // no buffer that large
        const uint64_t worst = valid_slot(slot) && sane ? block_mode_worst(slot, wanted) : 0;
        if (valid_slot(slot) && sane && worst == 0)
            break;   // no end of the wait in sight: skipped by design
        const size_t n = sane ? static_cast<size_t>(wanted) : 1;
        run_step(step, worst, 0, slot, [&] {
            auto buf = block_of<uint8_t>(2 * n);
            auto count = block_of<int32_t>(1);
            count[0] = -1;
            const int32_t rc = orv_k5216A_ReadFIFO_BlockMode(slot, buf.get(), wanted, count.get());
            check(one_of(rc, {0, -2, -6}), "ReadFIFO_BlockMode: result", step);
            check(rc != 0 || count[0] == wanted, "ReadFIFO_BlockMode: count of a complete block", step);
            check(rc != -6 || (count[0] >= 0 && count[0] <= wanted), "ReadFIFO_BlockMode: count", step);
            return rc;
        });
        break;
    }
    case ReadFIFO_InISR: {
        const int16_t code = pick<int16_t>(in, 0, 7);
        const bool known = code >= 0 && code < ORV_K5216A_BLOCK_CODES;
        static constexpr uint16_t kBlock[8] = {8, 16, 32, 64, 128, 256, 512, 2048};
        const size_t n = known ? kBlock[code] : 1;
        run_step(step, 1 + cmd + 2 + 2 * n, 0, slot, [&] {
            auto buf = block_of<uint8_t>(2 * n);
            auto count = block_of<int16_t>(1);
            count[0] = -1;
            const int32_t rc = orv_k5216A_ReadFIFO_InISR(slot, buf.get(), code, count.get());
            check(one_of(rc, {0, -2, -5, -6, -9}), "ReadFIFO_InISR: result", step);
            if (rc == 0)
                check(count[0] == static_cast<int16_t>(n), "ReadFIFO_InISR: count of a block", step);
            else
                check(count[0] == (rc == -2 ? -1 : 0), "ReadFIFO_InISR: count without a block", step);
            return rc;
        });
        break;
    }
    case InstallBurstScanISR: {
        const int32_t setting = pick<int32_t>(in, 0, 7);
        const bool null_callback = in.ConsumeIntegralInRange<uint8_t>(0, 15) == 0;
        g_isr_block_code = pick<int16_t>(in, 0, 7);
        run_step(step, 3, 0, slot, [&] {
            const int32_t rc = orv_k5216A_InstallBurstScanISR(slot, null_callback ? nullptr : scan_callback, setting);
            check(one_of(rc, {0, -2, -100}), "InstallBurstScanISR: result", step);
            check(!null_callback || rc == -2, "InstallBurstScanISR: null callback accepted", step);
            return rc;
        });
        break;
    }
    case UnInstallBurstScanISR:
        run_step(step, cmd + 2 + kClear, 1, slot, [&] {
            const int32_t rc = orv_k5216A_UnInstallBurstScanISR(slot);
            check(one_of(rc, {0, -2}), "UnInstallBurstScanISR: result", step);
            check(rc != 0 || !orvhost::interrupt_switched_on(slot), "UnInstallBurstScanISR: still on", step);
            return rc;
        });
        break;
    case ClearInt:
        run_step(step, 1, 0, slot, [&] {
            orv_k5216A_ClearInt(slot);
            return no_code(slot);
        });
        break;
    case EEP_ReadWord: {
        const int32_t block = pick<int32_t>(in, 0, 8), address = pick<int32_t>(in, 0, 256);
        run_step(step, byte_reads(slot, 2), 0, slot, [&] {
            const int32_t w = orv_k5216A_EEP_ReadWord(slot, block, address);
            check(w == -2 || (w >= 0 && w <= 0xFFFF), "EEP_ReadWord: word", step);
            return w;
        });
        break;
    }
    case EEP_WriteWord: {
        const int32_t block = pick<int32_t>(in, 0, 8), address = pick<int32_t>(in, 0, 256);
        const int32_t value = in.ConsumeIntegral<int32_t>();
        run_step(step, word_writes(slot, 1), 0, slot, [&] {
            const int32_t rc = orv_k5216A_EEP_WriteWord(slot, block, address, value);
            check(one_of(rc, {0, -2}), "EEP_WriteWord: result", step);
            return rc;
        });
        break;
    }
    case SaveDefaultSetting:
    case SaveDefault_mA_Setting: {
        const int16_t sel = pick<int16_t>(in, 0, 7);
        const int32_t gain = in.ConsumeIntegral<int32_t>(), offset = in.ConsumeIntegral<int32_t>();
        const int32_t set = pick<int32_t>(in, 0, 6);
        run_step(step, word_writes(slot, 10), 0, slot, [&] {
            const int32_t rc = op == SaveDefaultSetting ? orv_k5216A_SaveDefaultSetting(slot, sel, gain, offset, set)
                                                        : orv_k5216A_SaveDefault_mA_Setting(slot, sel, gain, offset, set);
            // A current channel outside 0-7 comes back as the result.
            check(one_of(rc, {0, -2}) || (op == SaveDefault_mA_Setting && rc == sel), "default store: result", step);
            return rc;
        });
        break;
    }
    case LoadDefaultSetting:
    case LoadDefault_mA_Setting: {
        const int16_t sel = pick<int16_t>(in, 0, 7);
        const int32_t set = pick<int32_t>(in, 0, 6);
        run_step(step, byte_reads(slot, 4), 0, slot, [&] {
            auto gain = block_of<uint16_t>(1);
            auto offset = block_of<int16_t>(1);
            const int32_t rc = op == LoadDefaultSetting
                                   ? orv_k5216A_LoadDefaultSetting(slot, sel, gain.get(), offset.get(), set)
                                   : orv_k5216A_LoadDefault_mA_Setting(slot, sel, gain.get(), offset.get(), set);
            check(one_of(rc, {0, -2}), "default load: result", step);
            return rc;
        });
        break;
    }
    case RecoverDefaultSetting: {
        const int32_t set = pick<int32_t>(in, 0, 6);
        run_step(step, byte_reads(slot, 32) + word_writes(slot, 24), 0, slot, [&] {
            const int32_t rc = orv_k5216A_RecoverDefaultSetting(slot, set);
            check(one_of(rc, {0, -2}), "RecoverDefaultSetting: result", step);
            return rc;
        });
        break;
    }
    case SaveUserDate:
    case SaveDefaultDate: {
        const int32_t a = in.ConsumeIntegral<int32_t>(), b = in.ConsumeIntegral<int32_t>(),
                      c = in.ConsumeIntegral<int32_t>();
        run_step(step, word_writes(slot, 3), 0, slot, [&] {
            const int32_t rc = op == SaveUserDate ? orv_k5216A_SaveUserDate(slot, a, b, c)
                                                  : orv_k5216A_SaveDefaultDate(slot, a, b, c);
            check(one_of(rc, {0, -2}), "date store: result", step);
            return rc;
        });
        break;
    }
    case LoadUserDate:
    case LoadDefaultDate:
        run_step(step, byte_reads(slot, 6), 0, slot, [&] {
            auto w = block_of<uint16_t>(3);
            w[0] = w[1] = w[2] = 0x1234;
            if (op == LoadUserDate)
                orv_k5216A_LoadUserDate(slot, &w[0], &w[1], &w[2]);
            else
                orv_k5216A_LoadDefaultDate(slot, &w[0], &w[1], &w[2]);
            check(valid_slot(slot) || (w[0] == 0x1234 && w[1] == 0x1234 && w[2] == 0x1234),
                  "date load: refused call stored a word", step);
            return no_code(slot);
        });
        break;
    case SaveMark:
        run_step(step, word_writes(slot, 1), 0, slot, [&] {
            const int32_t rc = orv_k5216A_SaveMark(slot);
            check(one_of(rc, {0, -2}), "SaveMark: result", step);
            return rc;
        });
        break;
    case HasSaveMark:
        run_step(step, byte_reads(slot, 2), 0, slot, [&] {
            const int32_t rc = orv_k5216A_HasSaveMark(slot);
            check(one_of(rc, {0, 1, -2}), "HasSaveMark: result", step);
            return rc;
        });
        break;
    case DumpEEP:
        run_step(step, byte_reads(slot, 256), 0, slot, [&] {
            const int32_t rc = orv_k5216A_DumpEEP(slot);
            check(one_of(rc, {0, -2}), "DumpEEP: result", step);
            return rc;
        });
        break;
    default:
        break;
    }
}

Fault pick_fault(FuzzedDataProvider &in)
{
    return static_cast<Fault>(in.ConsumeIntegralInRange<int>(0, kFaults - 1));
}

void set_fault(int32_t slot, Fault f, bool on)
{
    orvsim::K5216AControl *m = g_bench.model(slot);
    if (!m)
        return;
    m->set_fault(f, on);
    if (f == Fault::NoEeprom || f == Fault::LongWriteCycle)
        g_bench.eeprom_unsure[slot] = true;   // sticky: a write cycle may still be running
}

void do_event(FuzzedDataProvider &in, int step, Step ev)
{
    const int32_t slot = in.ConsumeIntegralInRange<int32_t>(0, kModuleSlots - 1);
    orvsim::K5216AControl *m = g_bench.model(slot);
    switch (ev) {
    case Advance:
        orvhost::advance(in.ConsumeIntegralInRange<uint64_t>(0, 40'000'000));
        break;
    case Deliver:
        run_step(step, delivery_worst(), 0, 0, [] {
            orvhost::deliver_pending();
            return 0;
        });
        break;
    case FireTimer:
        orvhost::fire_timer();
        break;
    case FireTrigger:
        if (m)
            m->fire_trigger();
        break;
    case Overflow:
        if (m)
            m->force_overflow();
        break;
    case ToggleFault: {
        const Fault f = pick_fault(in);
        set_fault(slot, f, m && !m->fault(f));
        break;
    }
    case MissAck:
        if (m)
            m->miss_eeprom_ack();
        break;
    default:
        break;
    }
}

// The bench of one input: up to three modules with their faults, the scan
// callback's block code, interrupts delivered by hand.
void lay_out_bench(FuzzedDataProvider &in)
{
    orvhost::reset();
    orvhost::set_clock(orvhost::ClockMode::Deterministic, kNsPerAccess);
    orvhost::set_delivery(orvhost::Delivery::Manual);
    g_bench = Bench{};
    for (int s = 0; s < kModuleSlots; ++s) {
        const uint8_t kind = in.ConsumeIntegral<uint8_t>();
        if ((kind & 0x0F) == 0x0F)
            continue;   // an empty slot
        orvsim::ModuleConfig cfg;
        cfg.type = kind & 0x01 ? orvsim::InputType::Current : orvsim::InputType::Voltage;
        cfg.single_ended = kind & 0x02;
        cfg.eeprom = kind & 0x04 ? orvsim::EepromContents::Erased : orvsim::EepromContents::Factory;
        cfg.serial = kind >> 4;
        auto mod = orvsim::make_module(cfg);
        mod->set_all_signals(kind & 0x08 ? orvsim::Signal::counting() : orvsim::Signal::dc(1.0));
        g_bench.dev[s] = std::make_shared<CountingSlot>(mod);
        orvhost::insert(s, g_bench.dev[s]);
        for (int f = 0; f < kFaults; ++f)
            if (in.ConsumeIntegralInRange<uint8_t>(0, 7) == 0)   // each fault in one bench in eight
                set_fault(s, static_cast<Fault>(f), true);
        const uint8_t identity = in.ConsumeIntegral<uint8_t>();
        if (identity < 16) {
            mod->set_identity(identity);
            g_bench.wrong_identity[s] = identity != 8;
        }
    }
    orvhost::refuse_attach(in.ConsumeIntegralInRange<int>(0, 7), in.ConsumeBool());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The dump and the leftover-sample message print to standard output.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    lay_out_bench(in);
    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        const Step s = static_cast<Step>(in.ConsumeIntegralInRange<int>(0, kSteps - 1));
        if (s < Advance)
            do_operation(in, step, s);
        else
            do_event(in, step, s);
    }
    orvhost::reset();
    g_bench = Bench{};
    return 0;
}
