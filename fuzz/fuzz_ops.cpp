// fuzz_ops.cpp - libFuzzer harness: random sequences of all 43 operations of
// the library, with random arguments in and out of range, against module
// models with random faults.
//
// One input is one short program. Its first bytes lay out the bench: slots 0
// to 2 hold a module (voltage or current, either wiring, factory or erased
// EEPROM) or nothing, with faults injected from the start; slots 3 to 7 stay
// empty (an empty slot reads 0xFF, so it looks busy, overflowing and silent).
// The rest is a sequence of steps: an exported operation with its arguments
// (the table kOperations), or a bench event (kEvents: time passes,
// interrupts are delivered in the caller's thread or on the host's dispatch
// thread, the backplane timer or the start trigger fires, the FIFO
// overflows, a fault comes or goes, or is armed to begin part-way through
// the next operations).
//
// Every input starts from the same state, so that what it finds replays:
// before the bench is laid out, the library's per-slot state is brought back
// to one known state through its own operations (Init, with no scan and no
// interrupt installed, of a healthy module in every slot), and the host is
// reset. The library's 20 ms sleeps cost nothing on the fuzzing thread (the
// harness answers nanosleep itself there; the deterministic clock does not
// move during a sleep anyway).
//
// What every step must hold, besides no crash, no sanitizer report and no
// floating-point exception (the harness runs with divide-by-zero, invalid
// and overflow trapping):
//  - no step makes more port accesses than the waits the library documents
//    allow (protocol_costs.h). The bound of every step is worked out from
//    those budgets (the *_worst functions) and checked on the host's
//    deterministic clock, which moves by one fixed slice per port access;
//  - a call with a slot outside 0-7 makes no access at all and returns -2,
//    and a refused call (-2) makes no access and stores nothing;
//  - results and sample counts lie inside the sets the header documents;
//  - a raw polled reading of an input carrying the counting pattern is the
//    word of the module's own conversion (input and conversion number);
//  - buffers are heap blocks of exactly the size the call may fill, so a
//    store past them is an AddressSanitizer report.
//
// Budget per input, so that the executions fit the time: at most
// kAccessBudget port accesses (a step whose bound would pass it is skipped:
// for example an info query that may go unanswered, 15 million polls, or
// EEPROM traffic under a missing EEPROM). The slow fault paths (no EEPROM,
// a long write cycle, an unanswered info query, a stuck busy bit) have a
// target of their own, fuzz_ops_slow (K5216A_FUZZ_SLOW): a larger budget,
// fewer steps, those faults on most modules, and slot 0 always a module
// that meets one of them from the start or part-way through an Init that
// every input runs first.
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
#include "protocol_costs.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <fenv.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

namespace {

using orvsim::Fault;
using orvsim::K5216AControl;
using orvsim::K5216AModel;
namespace cost = k5216a_test::cost;

#if defined(K5216A_FUZZ_SLOW)
constexpr bool kSlowTarget = true;
constexpr uint64_t kAccessBudget = 80'000'000;
constexpr int kStepsPerInput = 6;
constexpr unsigned kFaultOdds = 2;       // each fault on one module in two
#else
constexpr bool kSlowTarget = false;
constexpr uint64_t kAccessBudget = 2'000'000;
constexpr int kStepsPerInput = 64;
constexpr unsigned kFaultOdds = 8;       // each fault on one module in eight
#endif
constexpr uint64_t kNsPerAccess = 250;
constexpr int kModuleSlots = 3;          // slots 0-2 may hold a module
constexpr unsigned kFaultKinds = orvsim::kFaults;

// Port accesses of the protocol steps and the waits (protocol_costs.h).
constexpr uint64_t kClear = cost::kClear.accesses();
constexpr uint64_t kWordWorst = cost::kWordPolls + cost::kSampleWord.accesses();   // failed polls, then a word
constexpr uint64_t kSelectTry = cost::kSelection.accesses();
constexpr uint64_t kByteReadRest = cost::kByteReadRest.accesses();
constexpr uint64_t kWordWriteRest = cost::kWordWriteRest.accesses();
constexpr uint64_t kHealthySelectTries = 8;           // write-cycle polls, a missed acknowledge

thread_local bool t_fuzzing = false;     // the thread that runs the inputs

struct Bench {
    std::shared_ptr<K5216AControl> mod[orvhost::kSlots];
    bool eeprom_unsure[orvhost::kSlots] = {};   // a failing EEPROM was seen in this input
    bool wrong_identity[orvhost::kSlots] = {};
    unsigned later[orvhost::kSlots] = {};       // faults armed to begin part-way (bits)
    bool counting[orvhost::kSlots] = {};        // every input carries the counting pattern
    int16_t isr_block_code[orvhost::kSlots] = {};   // what the scan callback reads on each slot
    uint64_t accesses = 0;

    K5216AControl *model(int32_t slot) const
    {
        return slot >= 0 && slot < orvhost::kSlots ? mod[slot].get() : nullptr;
    }
    // The fault is on, or may begin during the step.
    bool may(int32_t slot, Fault f) const
    {
        const K5216AControl *m = model(slot);
        return m && (m->fault(f) || (later[slot] >> static_cast<unsigned>(f) & 1));
    }
};

Bench g_bench;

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

}  // namespace

// The library's sleeps: free on the fuzzing thread, real elsewhere
// (libFuzzer's own threads sleep too).
extern "C" int nanosleep(const struct timespec *req, struct timespec *rem)
{
    if (t_fuzzing)
        return 0;
    return static_cast<int>(syscall(SYS_nanosleep, req, rem));
}

namespace {

// ---- worst cases, from the documented budgets -------------------------------------

uint64_t command_worst(int32_t slot)
{
    const bool stuck = !g_bench.model(slot) || g_bench.may(slot, Fault::BusyStuck);   // an empty slot reads busy
    return 3 + (stuck ? cost::kBusyPolls : K5216AModel::kDefaultBusyReads + 1);
}

uint64_t select_worst(int32_t slot)
{
    const bool healthy = g_bench.model(slot) && !g_bench.eeprom_unsure[slot] &&
                         !g_bench.may(slot, Fault::NoEeprom) && !g_bench.may(slot, Fault::LongWriteCycle);
    return kSelectTry * (healthy ? kHealthySelectTries : cost::kSelectAttempts);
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
    K5216AControl *m = g_bench.model(slot);
    const uint64_t commands = 3 * command_worst(slot) + kClear;
    if (!m)
        return commands + cost::kInfoWords * 4;
    bool sure = !g_bench.may(slot, Fault::NoInfoAnswer);
    if (sure && !unlocked_first)
        sure = !m->fifo_overflow() && (!m->scanning() || m->fifo_samples() + 2 < m->fifo_depth());
    return commands + (sure ? 1 : cost::kInfoWords) * kWordWorst;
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
    K5216AControl *m = g_bench.model(slot);
    if (!m)
        return 0;
    const uint64_t drain = 3 * static_cast<uint64_t>(wanted) + 2;
    const uint64_t base = 1 + command_worst(slot) + drain;
    if (m->fifo_overflow() || m->fifo_samples() >= static_cast<unsigned>(wanted))
        return base + 3 * static_cast<uint64_t>(wanted);
    if (!m->scanning() || m->scan_length() == 0 || g_bench.may(slot, Fault::NoConversion))
        return 0;
    const uint64_t polls_per_sample = K5216AModel::period_ns(m->pacer_divisor()) / kNsPerAccess + 1;
    return base + static_cast<uint64_t>(wanted) * (polls_per_sample + 3);
}

// The scan callback of the slot takes a block whenever the request rises:
// its block is no larger than the one at which the module raises it.
bool callback_takes_blocks(int32_t slot)
{
    const int16_t code = g_bench.isr_block_code[slot];
    const K5216AControl *m = g_bench.model(slot);
    return m && code >= 0 && code < ORV_K5216A_BLOCK_CODES &&
           static_cast<unsigned>(ORV_K5216A_BLOCK_SIZE(code)) <= m->interrupt_block();
}

// Interrupt delivery: the scan callback takes one block per interrupt and
// acknowledges it, which raises the request again while a full block waits.
// Per module slot that is at most the FIFO's samples (8192, plus what
// arrives meanwhile: a block is read eight times faster than a 250 kS/s
// scan fills it) in blocks of at least 8, two data reads per sample and five
// accesses per interrupt, and one interrupt that finds the overflow bit. A
// callback that asks for a larger block than the request's (or for a code
// the library refuses) takes nothing and acknowledges, and the request rises
// again at once: then the host's bound on the passes of one delivery holds,
// at five accesses per pass.
uint64_t delivery_worst()
{
    constexpr uint64_t kSamples = 10000;
    constexpr uint64_t kIdlePass = 5;
    uint64_t w = 0;
    for (int s = 0; s < orvhost::kSlots; ++s) {
        if (!g_bench.model(s))
            continue;
        w += 2 * kSamples + kIdlePass * (kSamples / 8 + 1) + 1 + command_worst(s) + 2;
        if (!callback_takes_blocks(s))
            w += kIdlePass * orvhost::kMaxDeliveryPasses;
    }
    return w;
}

// ---- the scan callback --------------------------------------------------------------

void ORV_K5216A_CALL scan_callback(int32_t slot)
{
    const int16_t code = g_bench.isr_block_code[slot];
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
    switch (in.ConsumeIntegralInRange<uint8_t>(0, 11)) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return std::numeric_limits<float>::infinity();
    case 2: return -std::numeric_limits<float>::infinity();
    case 3: return 0.0f;
    case 4: return -in.ConsumeFloatingPointInRange<float>(0.0f, 1e6f);
    case 5: return in.ConsumeFloatingPoint<float>();
    case 6: return std::numeric_limits<float>::denorm_min() * in.ConsumeIntegralInRange<int>(1, 1000);
    case 7: return std::numeric_limits<float>::max();
    default: return in.ConsumeFloatingPointInRange<float>(1.0f, 300000.0f);
    }
}

// Scan-list lengths: mostly short, sometimes about the 112 the library's
// command numbering holds, sometimes anything.
int16_t pick_list_length(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange<uint8_t>(0, 7)) {
    case 0: return in.ConsumeIntegralInRange<int16_t>(100, 130);
    case 1: return in.ConsumeIntegral<int16_t>();
    default: return in.ConsumeIntegralInRange<int16_t>(0, 16);
    }
}

template <typename T>
std::unique_ptr<T[]> block_of(size_t n)
{
    return std::unique_ptr<T[]>(new T[n]);
}

// ---- running a step -----------------------------------------------------------------

// Runs one step if its worst case fits what is left of the budget, then
// checks it against that worst case. Returns false when the step was skipped.
template <typename Call>
bool run_step(int step, uint64_t worst, int32_t slot, Call call)
{
    if (g_bench.accesses + worst > kAccessBudget)
        return false;
    const uint64_t t0 = orvhost::now_ns();
    const int32_t rc = call();
    const uint64_t used = (orvhost::now_ns() - t0) / kNsPerAccess;
    g_bench.accesses += used;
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

// What a runner works on: the input, the step number, the slot it picked
// and the worst case of one module command there.
struct Step {
    FuzzedDataProvider &in;
    int n;
    int32_t slot;
    uint64_t cmd;
};

// A runner whose operation returns a result from `set`, within `worst`.
template <typename Call>
void coded(Step &s, uint64_t worst, std::initializer_list<int32_t> set, const char *what, Call call)
{
    run_step(s.n, worst, s.slot, [&] {
        const int32_t rc = call();
        check(one_of(rc, set), what, s.n);
        return rc;
    });
}

// A runner whose operation returns nothing.
template <typename Call>
void uncoded(Step &s, uint64_t worst, Call call)
{
    run_step(s.n, worst, s.slot, [&] {
        call();
        return no_code(s.slot);
    });
}

// ---- the operations ---------------------------------------------------------------------

void run_init(Step &s)
{
    coded(s, init_worst(s.slot), {0, -1, -2, -3}, "Init: result", [&] { return orv_k5216A_Init(s.slot); });
}

void run_firmware_l1(Step &s)
{
    run_step(s.n, 1, s.slot, [&] {
        const int32_t v = orv_k5216A_GetFirmwareVer_L1(s.slot);
        check(v == -2 || (v >= 0 && v <= 15), "GetFirmwareVer_L1: level", s.n);
        return v;
    });
}

template <typename Op>
void info_byte(Step &s, Op op)
{
    run_step(s.n, info_worst(s.slot, false), s.slot, [&] {
        const int32_t v = op(s.slot);
        check(v == -2 || (v >= 0 && v <= 255), "info query: byte", s.n);
        return v;
    });
}
void run_firmware_l2(Step &s) { info_byte(s, orv_k5216A_GetFirmwareVer_L2); }
void run_jumper(Step &s) { info_byte(s, orv_k5216A_GetSingleEndJumper); }

void run_lib_version(Step &s)
{
    check(orv_k5216A_GetLibVersion() == ORV_K5216A_LIB_VERSION, "GetLibVersion", s.n);
}

void run_lib_date(Step &s)
{
    auto date = block_of<char>(ORV_K5216A_LIB_DATE_SIZE);
    const uint64_t t0 = orvhost::now_ns();
    orv_k5216A_GetLibDate(date.get());
    check(orvhost::now_ns() == t0 && date[ORV_K5216A_LIB_DATE_SIZE - 1] == '\0', "GetLibDate", s.n);
}

void run_clear_fifo(Step &s) { uncoded(s, kClear, [&] { orv_k5216A_ClearFIFO(s.slot); }); }

void run_channel_gain(Step &s)
{
    const int16_t ch = pick<int16_t>(s.in, 0, 15), gain = pick<int16_t>(s.in, 0, 4);
    coded(s, kClear + 2 * s.cmd, {0, -2}, "Set_ChannelGain: result",
          [&] { return orv_k5216A_Set_ChannelGain(s.slot, ch, gain); });
}

// A polled reading: a failure stores 0, a refused call nothing; a raw word
// of an input with the counting pattern, on a module that runs no scan, is
// that of the module's next conversion. Channels 0-7 reach input n on every
// wiring; what 8-15 reach depends on the wiring the library last learnt
// (a differential table routes them nowhere), so they are not predicted.
template <typename T, typename Read, typename Expect>
void polled(Step &s, T untouched, Read read, Expect expect)
{
    const int16_t ch = pick<int16_t>(s.in, 0, 15), gain = pick<int16_t>(s.in, 0, 4);
    K5216AControl *m = g_bench.model(s.slot);
    const bool predictable = m && g_bench.counting[s.slot] && !m->scanning() && ch >= 0 && ch < 8;
    const uint64_t sequence = m ? m->conversions() : 0;
    run_step(s.n, kClear + 2 * s.cmd + kWordWorst, s.slot, [&] {
        auto value = block_of<T>(1);
        value[0] = untouched;
        const int32_t rc = read(s.slot, ch, gain, value.get());
        check(one_of(rc, {0, -2, -4, -5, -6}), "polled read: result", s.n);
        check(rc == 0 || rc == -2 || rc == -4 || value[0] == T(0), "polled read: failure stored a value", s.n);
        check(rc != -4 || value[0] == T(0) || value[0] == untouched,
              "polled read: refused for a scan, yet a value stored", s.n);
        check(rc != -2 || value[0] == untouched, "polled read: refused call stored a value", s.n);
        if (rc == 0)
            expect(value[0], predictable, ch, sequence);
        return rc;
    });
}

void run_raw(Step &s)
{
    polled<uint16_t>(s, 0xA5A5, orv_k5216A_ReadADRaw, [&](uint16_t raw, bool predictable, int16_t ch, uint64_t seq) {
        const uint16_t want = K5216AModel::counting_word(static_cast<unsigned>(ch), seq);
        if (predictable && raw != want) {
            const K5216AControl *m = g_bench.model(s.slot);
            std::fprintf(stderr, "fuzz_ops: channel %d read 0x%04x, the module converted 0x%04x (selection 0x%02x)\n",
                         ch, raw, want, m ? m->selection() : 0);
            fail("ReadADRaw: not the word of the module's conversion", s.n);
        }
    });
}

void run_hex(Step &s)
{
    polled<int16_t>(s, 0x5A5A, orv_k5216A_ReadAIHex, [](int16_t, bool, int16_t, uint64_t) {});
}

void run_volts(Step &s)
{
    polled<float>(s, 1234.5f, orv_k5216A_ReadAI, [&](float v, bool, int16_t, uint64_t) {
        check(std::isfinite(v), "ReadAI: value not finite", s.n);
    });
}

// The calibration arithmetic: no bus, a finite value for any raw word.
template <typename T, typename Op>
void calibration(Step &s, Op op)
{
    const int16_t sel = pick<int16_t>(s.in, 0, 7), raw = s.in.ConsumeIntegral<int16_t>();
    uncoded(s, 0, [&] {
        auto value = block_of<T>(1);
        value[0] = T(0);
        op(s.slot, sel, raw, value.get());
        check(std::isfinite(static_cast<double>(value[0])), "calibration: value not finite", s.n);
    });
}
void run_calibrate_hex(Step &s) { calibration<int16_t>(s, orv_k5216A_CalibrateDataHex); }
void run_calibrate(Step &s) { calibration<float>(s, orv_k5216A_CalibrateData); }
void run_calibrate_ma_hex(Step &s) { calibration<int16_t>(s, orv_k5216A_Calibrate_CH_mA_Hex); }
void run_calibrate_ma(Step &s) { calibration<float>(s, orv_k5216A_Calibrate_CH_mA); }

template <typename Op>
void coefficients_out(Step &s, Op op)
{
    const int16_t sel = pick<int16_t>(s.in, 0, 7);
    uncoded(s, byte_reads(s.slot, 4), [&] {
        auto gain = block_of<uint16_t>(1);
        auto offset = block_of<int16_t>(1);
        gain[0] = 0;
        op(s.slot, sel, gain.get(), offset.get());
        check(gain[0] == 0 || (gain[0] > 25000 && gain[0] < 40000), "loaded gain outside its window", s.n);
    });
}
void run_gain_offset(Step &s) { coefficients_out(s, orv_k5216A_ReadGainOffset); }
void run_ma_gain_offset(Step &s) { coefficients_out(s, orv_k5216A_Read_mA_GainOffset); }

template <typename Op>
void coefficients_in(Step &s, Op op)
{
    const int16_t sel = pick<int16_t>(s.in, 0, 7);
    const uint16_t gain = s.in.ConsumeIntegral<uint16_t>();
    const int16_t offset = s.in.ConsumeIntegral<int16_t>();
    coded(s, word_writes(s.slot, 10), {0, -2, -3}, "coefficient store: result",
          [&] { return op(s.slot, sel, gain, offset); });
}
void run_set_gain_offset(Step &s) { coefficients_in(s, orv_k5216A_SetGainOffset_Info); }
void run_set_ma_gain_offset(Step &s) { coefficients_in(s, orv_k5216A_Set_mA_GainOffset_Info); }

void run_config_scan(Step &s)
{
    const int16_t count = pick_list_length(s.in);
    const size_t n = count > 0 ? static_cast<size_t>(count) : 1;
    auto channels = block_of<int16_t>(n);
    auto gains = block_of<int16_t>(n);
    for (size_t i = 0; i < n; ++i) {
        channels[i] = s.in.ConsumeIntegralInRange<uint8_t>(0, 31) < 31 ? s.in.ConsumeIntegralInRange<int16_t>(0, 15)
                                                                      : s.in.ConsumeIntegral<int16_t>();
        gains[i] = s.in.ConsumeIntegralInRange<uint8_t>(0, 31) < 31 ? s.in.ConsumeIntegralInRange<int16_t>(0, 4)
                                                                   : s.in.ConsumeIntegral<int16_t>();
    }
    const float rate = pick_rate(s.in);
    const int16_t mode = pick<int16_t>(s.in, 0, 3);
    const uint8_t source = pick<uint8_t>(s.in, 0, 3), option = s.in.ConsumeIntegral<uint8_t>();
    const uint64_t entries = count > 0 ? std::min<uint64_t>(static_cast<uint64_t>(count), 112) : 0;
    uncoded(s, kClear + 1 + (5 + entries) * s.cmd, [&] {
        auto achieved = block_of<float>(1);
        achieved[0] = -1.0f;
        orv_k5216A_ConfigBurstScan(s.slot, channels.get(), gains.get(), count, rate, mode, source, option,
                                   achieved.get());
        // Refused: 0 Hz stored (or nothing); else 125000 / d for d = 1..65535, or 250000.
        const float r = achieved[0];
        check(!valid_slot(s.slot) || r == -1.0f || r == 0.0f || r == 250000.0f || (r >= 1.9f && r <= 125000.0f),
              "ConfigBurstScan: achieved rate", s.n);
    });
}

void run_start_scan(Step &s)
{
    coded(s, 4 * s.cmd + 2 * (1 + kClear) + 2, {0, -2}, "StartBurstScan: result",
          [&] { return orv_k5216A_StartBurstScan(s.slot); });
}

void run_stop_scan(Step &s)
{
    coded(s, s.cmd + 1, {0, -2}, "StopBurstScan: result", [&] { return orv_k5216A_StopBurstScan(s.slot); });
}

void run_unlock(Step &s) { uncoded(s, s.cmd + 1, [&] { orv_k5216A_UnLockFIFO(s.slot); }); }

void run_read_fifo(Step &s)
{
    const int16_t limit = pick<int16_t>(s.in, 1, 600);
    const size_t n = limit > 0 ? static_cast<size_t>(limit) : 1;
    run_step(s.n, 1 + s.cmd + 4 * n + 8, s.slot, [&] {
        auto buf = block_of<uint8_t>(2 * n);
        auto count = block_of<int16_t>(1);
        count[0] = -1;
        const int32_t rc = orv_k5216A_ReadFIFO(s.slot, buf.get(), limit, count.get());
        check(one_of(rc, {0, -2, -5, -6}), "ReadFIFO: result", s.n);
        check(rc == -2 ? count[0] == -1 : count[0] >= 0 && count[0] <= limit, "ReadFIFO: count", s.n);
        check(rc != -5 || count[0] == 0, "ReadFIFO: count with an empty FIFO", s.n);
        return rc;
    });
}

void run_read_block(Step &s)
{
    const int32_t wanted = pick<int32_t>(s.in, 1, 3000);
    const bool sane = wanted >= 1 && wanted <= 4096;
    if (valid_slot(s.slot) && wanted > 4096)
        return;   // no buffer that large
    const uint64_t worst = valid_slot(s.slot) && sane ? block_mode_worst(s.slot, wanted) : 0;
    if (valid_slot(s.slot) && sane && worst == 0)
        return;   // no end of the wait in sight: skipped by design
    const size_t n = sane ? static_cast<size_t>(wanted) : 1;
    run_step(s.n, worst, s.slot, [&] {
        auto buf = block_of<uint8_t>(2 * n);
        auto count = block_of<int32_t>(1);
        count[0] = -1;
        const int32_t rc = orv_k5216A_ReadFIFO_BlockMode(s.slot, buf.get(), wanted, count.get());
        check(one_of(rc, {0, -2, -6}), "ReadFIFO_BlockMode: result", s.n);
        check(rc != 0 || count[0] == wanted, "ReadFIFO_BlockMode: count of a complete block", s.n);
        check(rc != -6 || (count[0] >= 0 && count[0] <= wanted), "ReadFIFO_BlockMode: count", s.n);
        return rc;
    });
}

void run_read_isr(Step &s)
{
    const int16_t code = pick<int16_t>(s.in, 0, 7);
    const bool known = code >= 0 && code < ORV_K5216A_BLOCK_CODES;
    const size_t n = known ? ORV_K5216A_BLOCK_SIZE(code) : 1;
    run_step(s.n, 1 + s.cmd + 2 + 2 * n, s.slot, [&] {
        auto buf = block_of<uint8_t>(2 * n);
        auto count = block_of<int16_t>(1);
        count[0] = -1;
        const int32_t rc = orv_k5216A_ReadFIFO_InISR(s.slot, buf.get(), code, count.get());
        check(one_of(rc, {0, -2, -5, -6, -9}), "ReadFIFO_InISR: result", s.n);
        if (rc == 0)
            check(count[0] == static_cast<int16_t>(n), "ReadFIFO_InISR: count of a block", s.n);
        else
            check(count[0] == (rc == -2 ? -1 : 0), "ReadFIFO_InISR: count without a block", s.n);
        return rc;
    });
}

void run_install(Step &s)
{
    const int32_t setting = pick<int32_t>(s.in, 0, 7);
    const bool null_callback = s.in.ConsumeIntegralInRange<uint8_t>(0, 15) == 0;
    const int16_t code = pick<int16_t>(s.in, 0, 7);
    if (valid_slot(s.slot))
        g_bench.isr_block_code[s.slot] = code;
    run_step(s.n, 3, s.slot, [&] {
        const int32_t rc = orv_k5216A_InstallBurstScanISR(s.slot, null_callback ? nullptr : scan_callback, setting);
        check(one_of(rc, {0, -2, -100}), "InstallBurstScanISR: result", s.n);
        check(!null_callback || rc == -2, "InstallBurstScanISR: null callback accepted", s.n);
        return rc;
    });
}

void run_uninstall(Step &s)
{
    run_step(s.n, s.cmd + 2 + kClear, s.slot, [&] {
        const int32_t rc = orv_k5216A_UnInstallBurstScanISR(s.slot);
        check(one_of(rc, {0, -2}), "UnInstallBurstScanISR: result", s.n);
        check(rc != 0 || !orvhost::interrupt_switched_on(s.slot), "UnInstallBurstScanISR: still on", s.n);
        return rc;
    });
}

void run_clear_int(Step &s) { uncoded(s, 1, [&] { orv_k5216A_ClearInt(s.slot); }); }

void run_eep_read(Step &s)
{
    const int32_t block = pick<int32_t>(s.in, 0, 8), address = pick<int32_t>(s.in, 0, 256);
    run_step(s.n, byte_reads(s.slot, 2), s.slot, [&] {
        const int32_t w = orv_k5216A_EEP_ReadWord(s.slot, block, address);
        check(w == -2 || (w >= 0 && w <= 0xFFFF), "EEP_ReadWord: word", s.n);
        return w;
    });
}

void run_eep_write(Step &s)
{
    const int32_t block = pick<int32_t>(s.in, 0, 8), address = pick<int32_t>(s.in, 0, 256);
    const int32_t value = s.in.ConsumeIntegral<int32_t>();
    coded(s, word_writes(s.slot, 1), {0, -2, -3}, "EEP_WriteWord: result",
          [&] { return orv_k5216A_EEP_WriteWord(s.slot, block, address, value); });
}

template <typename Op>
void default_store(Step &s, Op op, bool current)
{
    const int16_t sel = pick<int16_t>(s.in, 0, 7);
    const int32_t gain = s.in.ConsumeIntegral<int32_t>(), offset = s.in.ConsumeIntegral<int32_t>();
    const int32_t set = pick<int32_t>(s.in, 0, 6);
    run_step(s.n, word_writes(s.slot, 10), s.slot, [&] {
        const int32_t rc = op(s.slot, sel, gain, offset, set);
        // A current channel outside 0-7 comes back as the result.
        check(one_of(rc, {0, -2, -3}) || (current && rc == sel), "default store: result", s.n);
        return rc;
    });
}
void run_save_default(Step &s) { default_store(s, orv_k5216A_SaveDefaultSetting, false); }
void run_save_default_ma(Step &s) { default_store(s, orv_k5216A_SaveDefault_mA_Setting, true); }

template <typename Op>
void default_load(Step &s, Op op)
{
    const int16_t sel = pick<int16_t>(s.in, 0, 7);
    const int32_t set = pick<int32_t>(s.in, 0, 6);
    coded(s, byte_reads(s.slot, 4), {0, -2}, "default load: result", [&] {
        auto gain = block_of<uint16_t>(1);
        auto offset = block_of<int16_t>(1);
        return op(s.slot, sel, gain.get(), offset.get(), set);
    });
}
void run_load_default(Step &s) { default_load(s, orv_k5216A_LoadDefaultSetting); }
void run_load_default_ma(Step &s) { default_load(s, orv_k5216A_LoadDefault_mA_Setting); }

void run_recover(Step &s)
{
    const int32_t set = pick<int32_t>(s.in, 0, 6);
    coded(s, byte_reads(s.slot, 32) + word_writes(s.slot, 24), {0, -2, -3}, "RecoverDefaultSetting: result",
          [&] { return orv_k5216A_RecoverDefaultSetting(s.slot, set); });
}

template <typename Op>
void date_store(Step &s, Op op)
{
    const int32_t a = s.in.ConsumeIntegral<int32_t>(), b = s.in.ConsumeIntegral<int32_t>(),
                  c = s.in.ConsumeIntegral<int32_t>();
    coded(s, word_writes(s.slot, 3), {0, -2, -3}, "date store: result", [&] { return op(s.slot, a, b, c); });
}
void run_save_user_date(Step &s) { date_store(s, orv_k5216A_SaveUserDate); }
void run_save_default_date(Step &s) { date_store(s, orv_k5216A_SaveDefaultDate); }

template <typename Op>
void date_load(Step &s, Op op)
{
    uncoded(s, byte_reads(s.slot, 6), [&] {
        auto w = block_of<uint16_t>(3);
        w[0] = w[1] = w[2] = 0x1234;
        op(s.slot, &w[0], &w[1], &w[2]);
        check(valid_slot(s.slot) || (w[0] == 0x1234 && w[1] == 0x1234 && w[2] == 0x1234),
              "date load: refused call stored a word", s.n);
    });
}
void run_load_user_date(Step &s) { date_load(s, orv_k5216A_LoadUserDate); }
void run_load_default_date(Step &s) { date_load(s, orv_k5216A_LoadDefaultDate); }

void run_save_mark(Step &s)
{
    coded(s, word_writes(s.slot, 1), {0, -2, -3}, "SaveMark: result", [&] { return orv_k5216A_SaveMark(s.slot); });
}

void run_has_mark(Step &s)
{
    coded(s, byte_reads(s.slot, 2), {0, 1, -2}, "HasSaveMark: result",
          [&] { return orv_k5216A_HasSaveMark(s.slot); });
}

void run_dump(Step &s)
{
    coded(s, byte_reads(s.slot, 256), {0, -2}, "DumpEEP: result", [&] { return orv_k5216A_DumpEEP(s.slot); });
}

struct Operation {
    const char *name;
    void (*run)(Step &);
};

// The 43 operations, in the order of the header.
constexpr Operation kOperations[] = {
    {"Init", run_init},
    {"GetFirmwareVer_L1", run_firmware_l1},
    {"GetFirmwareVer_L2", run_firmware_l2},
    {"GetSingleEndJumper", run_jumper},
    {"GetLibVersion", run_lib_version},
    {"GetLibDate", run_lib_date},
    {"ClearFIFO", run_clear_fifo},
    {"Set_ChannelGain", run_channel_gain},
    {"ReadADRaw", run_raw},
    {"ReadAIHex", run_hex},
    {"ReadAI", run_volts},
    {"CalibrateDataHex", run_calibrate_hex},
    {"CalibrateData", run_calibrate},
    {"Calibrate_CH_mA_Hex", run_calibrate_ma_hex},
    {"Calibrate_CH_mA", run_calibrate_ma},
    {"ReadGainOffset", run_gain_offset},
    {"SetGainOffset_Info", run_set_gain_offset},
    {"Read_mA_GainOffset", run_ma_gain_offset},
    {"Set_mA_GainOffset_Info", run_set_ma_gain_offset},
    {"ConfigBurstScan", run_config_scan},
    {"StartBurstScan", run_start_scan},
    {"StopBurstScan", run_stop_scan},
    {"ReadFIFO", run_read_fifo},
    {"ReadFIFO_BlockMode", run_read_block},
    {"ReadFIFO_InISR", run_read_isr},
    {"UnLockFIFO", run_unlock},
    {"InstallBurstScanISR", run_install},
    {"UnInstallBurstScanISR", run_uninstall},
    {"ClearInt", run_clear_int},
    {"EEP_ReadWord", run_eep_read},
    {"EEP_WriteWord", run_eep_write},
    {"SaveDefaultSetting", run_save_default},
    {"LoadDefaultSetting", run_load_default},
    {"SaveDefault_mA_Setting", run_save_default_ma},
    {"LoadDefault_mA_Setting", run_load_default_ma},
    {"RecoverDefaultSetting", run_recover},
    {"SaveUserDate", run_save_user_date},
    {"LoadUserDate", run_load_user_date},
    {"SaveDefaultDate", run_save_default_date},
    {"LoadDefaultDate", run_load_default_date},
    {"SaveMark", run_save_mark},
    {"HasSaveMark", run_has_mark},
    {"DumpEEP", run_dump},
};
constexpr int kOperationCount = sizeof kOperations / sizeof kOperations[0];
static_assert(kOperationCount == 43, "every exported operation has a runner");

// ---- bench events ------------------------------------------------------------------------

Fault pick_fault(FuzzedDataProvider &in)
{
    return static_cast<Fault>(in.ConsumeIntegralInRange<unsigned>(0, kFaultKinds - 1));
}

bool eeprom_fault(Fault f) { return f == Fault::NoEeprom || f == Fault::LongWriteCycle; }

void set_fault(int32_t slot, Fault f, bool on)
{
    K5216AControl *m = g_bench.model(slot);
    if (!m)
        return;
    m->set_fault(f, on);
    if (eeprom_fault(f))
        g_bench.eeprom_unsure[slot] = true;   // sticky: a write cycle may still be running
}

void ev_advance(Step &s) { orvhost::advance(s.in.ConsumeIntegralInRange<uint64_t>(0, 40'000'000)); }

void ev_deliver(Step &s)
{
    run_step(s.n, delivery_worst(), 0, [] {
        orvhost::deliver_pending();
        return 0;
    });
}

// The same stubs on the host's dispatch thread, the context of a real
// interrupt; the harness waits until they have run.
void ev_deliver_on_thread(Step &s)
{
    run_step(s.n, delivery_worst(), 0, [] {
        orvhost::deliver_on_dispatch_thread();
        return 0;
    });
}

// An interrupt-driven scan in one step, so that the scan callback runs
// often: the callback installed for a block code, a one-entry list at
// 125 kS/s started at once, time for a few blocks, and the interrupts
// delivered in the caller's thread or on the dispatch thread.
void ev_interrupt_scan(Step &s)
{
    const int16_t code = s.in.ConsumeIntegralInRange<int16_t>(0, ORV_K5216A_BLOCK_CODES - 1);
    const uint64_t blocks = s.in.ConsumeIntegralInRange<uint64_t>(1, 4);
    const bool on_thread = s.in.ConsumeBool();
    g_bench.isr_block_code[s.slot] = code;
    Step install{s.in, s.n, s.slot, command_worst(s.slot)};
    coded(install, 3, {0, -2, -100}, "InstallBurstScanISR: result",
          [&] { return orv_k5216A_InstallBurstScanISR(s.slot, scan_callback, code); });
    const int16_t ch = 0, gain = 0;
    uncoded(install, kClear + 1 + 6 * install.cmd, [&] {
        float rate = 0.0f;
        orv_k5216A_ConfigBurstScan(s.slot, &ch, &gain, 1, 125000.0f, ORV_K5216A_SCAN_MODE_1,
                                   ORV_K5216A_START_NOW, 0, &rate);
    });
    run_start_scan(install);
    orvhost::advance(blocks * ORV_K5216A_BLOCK_SIZE(code) * K5216AModel::period_ns(1));
    if (on_thread)
        ev_deliver_on_thread(s);
    else
        ev_deliver(s);
}

void ev_fire_timer(Step &) { orvhost::fire_timer(); }

void ev_fire_trigger(Step &s)
{
    if (K5216AControl *m = g_bench.model(s.slot))
        m->fire_trigger();
}

void ev_overflow(Step &s)
{
    if (K5216AControl *m = g_bench.model(s.slot))
        m->force_overflow();
}

void ev_toggle_fault(Step &s)
{
    const Fault f = pick_fault(s.in);
    const K5216AControl *m = g_bench.model(s.slot);
    set_fault(s.slot, f, m && !m->fault(f));
}

// A fault that begins during one of the next operations, part-way through
// its register traffic.
void ev_fault_later(Step &s)
{
    const Fault f = pick_fault(s.in);
    const uint64_t after = s.in.ConsumeIntegralInRange<uint64_t>(1, 4000);
    if (K5216AControl *m = g_bench.model(s.slot)) {
        m->set_fault_after(f, after);
        g_bench.later[s.slot] |= 1u << static_cast<unsigned>(f);
        if (eeprom_fault(f))
            g_bench.eeprom_unsure[s.slot] = true;
    }
}

void ev_miss_ack(Step &s)
{
    if (K5216AControl *m = g_bench.model(s.slot))
        m->miss_eeprom_ack();
}

constexpr Operation kEvents[] = {
    {"advance", ev_advance},
    {"deliver", ev_deliver},
    {"deliver on the dispatch thread", ev_deliver_on_thread},
    {"fire the timer", ev_fire_timer},
    {"fire the trigger", ev_fire_trigger},
    {"overflow", ev_overflow},
    {"toggle a fault", ev_toggle_fault},
    {"a fault part-way", ev_fault_later},
    {"miss an acknowledge", ev_miss_ack},
    {"an interrupt-driven scan", ev_interrupt_scan},
};
constexpr int kEventCount = sizeof kEvents / sizeof kEvents[0];

// ---- the bench of one input ----------------------------------------------------------

// Brings the library's per-slot state back to one known state through its
// own operations: a healthy module in every slot, Init there (which stops
// the scan, forgets the selection, loads the coefficients and uninstalls
// the interrupt stub), then the host back to power-on. Whatever an earlier
// input left behind is gone.
void known_state()
{
    orvhost::reset();
    orvhost::set_clock(orvhost::ClockMode::Deterministic, kNsPerAccess);
    orvhost::set_delivery(orvhost::Delivery::Manual);
    for (int s = 0; s < orvhost::kSlots; ++s) {
        auto mod = orvsim::plug_module(s);
        mod->set_busy_reads(0);
        if (orv_k5216A_Init(s) != ORV_K5216A_OK)
            fail("Init of a healthy module failed while setting up the known state", -1);
    }
    orvhost::reset();
}

// Up to three modules with their faults, the scan callback's block code 0
// on every slot, interrupts delivered by hand.
void lay_out_bench(FuzzedDataProvider &in)
{
    known_state();
    orvhost::set_clock(orvhost::ClockMode::Deterministic, kNsPerAccess);
    orvhost::set_delivery(orvhost::Delivery::Manual);
    g_bench = Bench{};
    for (int s = 0; s < kModuleSlots; ++s) {
        const uint8_t kind = in.ConsumeIntegral<uint8_t>();
        if ((kind & 0x0F) == 0x0F && !(kSlowTarget && s == 0))
            continue;   // an empty slot
        orvsim::ModuleConfig cfg;
        cfg.type = kind & 0x01 ? orvsim::InputType::Current : orvsim::InputType::Voltage;
        cfg.single_ended = kind & 0x02;
        cfg.eeprom = kind & 0x04 ? orvsim::EepromContents::Erased : orvsim::EepromContents::Factory;
        cfg.serial = kind >> 4;
        auto mod = orvsim::plug_module(s, cfg);
        g_bench.counting[s] = kind & 0x08;
        mod->set_all_signals(g_bench.counting[s] ? orvsim::Signal::counting() : orvsim::Signal::dc(1.0));
        g_bench.mod[s] = mod;
        for (unsigned f = 0; f < kFaultKinds; ++f)
            if (in.ConsumeIntegralInRange<uint8_t>(0, kFaultOdds - 1) == 0)
                set_fault(s, static_cast<Fault>(f), true);
        const uint8_t identity = in.ConsumeIntegral<uint8_t>();
        if (identity < 16) {
            mod->set_identity(identity);
            g_bench.wrong_identity[s] = identity != 8;
        }
    }
    orvhost::refuse_attach(in.ConsumeIntegralInRange<int>(0, 7), in.ConsumeBool());
}

#if defined(K5216A_FUZZ_SLOW)
// The slow target: the module in slot 0 meets one slow fault from the
// start, or part-way through Init, which every input runs first.
void slow_start(FuzzedDataProvider &in)
{
    K5216AControl *m = g_bench.model(0);
    if (!m)
        return;
    const Fault f = pick_fault(in);
    if (in.ConsumeBool()) {
        set_fault(0, f, true);
    } else {
        m->set_fault_after(f, in.ConsumeIntegralInRange<uint64_t>(1, 4000));
        g_bench.later[0] |= 1u << static_cast<unsigned>(f);
        g_bench.eeprom_unsure[0] |= eeprom_fault(f);
    }
    Step step{in, -1, 0, command_worst(0)};
    run_init(step);
}
#endif

void run_input(FuzzedDataProvider &in)
{
    lay_out_bench(in);
#if defined(K5216A_FUZZ_SLOW)
    slow_start(in);
#endif
    for (int n = 0; n < kStepsPerInput && in.remaining_bytes() > 0; ++n) {
        const int pick = in.ConsumeIntegralInRange<int>(0, kOperationCount + kEventCount - 1);
        if (pick < kOperationCount) {
            const int32_t slot = pick_slot(in);
            Step step{in, n, slot, command_worst(slot)};
            kOperations[pick].run(step);
        } else {
            const int32_t slot = in.ConsumeIntegralInRange<int32_t>(0, kModuleSlots - 1);
            Step step{in, n, slot, 0};
            kEvents[pick - kOperationCount].run(step);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The dump and the leftover-sample message print to standard output.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    // A floating-point exception of the library (or the model) is a finding:
    // SIGFPE instead of a silent NaN or infinity. K5216A_FUZZ_FP_TRAPS=0
    // turns the traps off.
    const char *traps = std::getenv("K5216A_FUZZ_FP_TRAPS");
    if (!traps || std::string(traps) != "0")
        feenableexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    t_fuzzing = true;
    FuzzedDataProvider in(data, size);
    run_input(in);
    // The input's fingerprint (K5216A_FUZZ_FINGERPRINT set): its size and
    // the port accesses it made, for the replay check (fuzz/replay.sh).
    static const bool fingerprint = std::getenv("K5216A_FUZZ_FINGERPRINT") != nullptr;
    if (fingerprint)
        std::fprintf(stderr, "fingerprint %zu %llu %llu\n", size, static_cast<unsigned long long>(g_bench.accesses),
                     static_cast<unsigned long long>(orvhost::now_ns()));
    orvhost::reset();
    g_bench = Bench{};
    t_fuzzing = false;
    return 0;
}
