// BurstScan configuration, start and stop at host-call level.
#include "fixture.h"
#include "orv_k5216A.h"
#include "test_scan_support.h"

#include <cmath>
#include <limits>
#include <optional>

using namespace k5216a_test;
using Events = std::vector<std::string>;

namespace {

// Fixture for the tests below. A test usually calls config() and then start or stop, and checks
// what reached the module through commands() or events(). Both read the host-call trace, so a test
// clears the trace between steps when it wants only the later calls.
class Scan : public ScriptedSlot {
protected:
    // Receives the achieved rate from config(). The negative start value cannot be mistaken for a
    // pacer result, as those are positive.
    float rate = -1.0f;
    // Init on a scripted single-ended module, then a clean trace.
    void init_single_ended()
    {
        ScriptedFifo fifo;
        fifo.push_samples(0x0101, 1);   // the info word: jumper 1
        // ScriptedFifo answers 0 for the identity register, so R_ID is served here and everything
        // else goes to the FIFO. The lambda owns a copy and is mutable because each data read pops
        // a byte.
        dev->set_reader([fifo](unsigned reg) mutable { return reg == R_ID ? 8 : fifo.read(reg); });
        ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
        dev->set_reader(nullptr);
        orvhost::trace_clear();
    }
    // The count defaults to the length of the channel list. Passing it separately lets a test give
    // a count that disagrees with the list, such as -3 with one entry.
    void config(std::vector<int16_t> ch, std::vector<int16_t> gain, float hz, int16_t mode = 0,
                uint8_t source = 0, uint8_t option = 0, std::optional<int16_t> count = {})
    {
        orv_k5216A_ConfigBurstScan(kSlot, ch.data(), gain.data(),
                                   count.value_or(static_cast<int16_t>(ch.size())), hz, mode, source,
                                   option, &rate);
    }
    // Keeps only the scan list commands, where entry i is command 0x10 + i. Pacer and length
    // commands lie below that range, stop commands (0x83, 0x84) above it.
    static std::vector<Cmd> entries(const std::vector<Cmd> &cmds)
    {
        std::vector<Cmd> out;
        for (const Cmd &c : cmds)
            if (c.command >= 0x10 && c.command < 0x80)
                out.push_back(c);
        return out;
    }
};

// ---- configuration -------------------------------------------------------------------

TEST_F(Scan, ConfigurationStopsClearsUnlocksThenProgramsPacerAndList)
{
    init_single_ended();
    config({11, 2}, {1, 4}, 10000.0f);
    // 125000 / 10000 = 12.5 rounds to divisor 13, sent as low byte 0d and high byte 00, then the
    // length 2. An entry holds the gain code in bits 6-7: channel 11 at gain 1 is 0x40 | 0x10 | 3
    // = 0x53, and channel 2 at gain 4 is 0x80 | 0x08 | 2 = 0x8a. Bit 4 goes with the upper channel
    // and bit 3 with the lower one.
    EXPECT_EQ(events(kSlot), (Events{"cmd 83 01", "clear", "cmd 83 01", "w5=01", "cmd 00 0d", "cmd 01 00",
                                     "cmd 02 02", "cmd 10 53", "cmd 11 8a"}));
}

// Two bits hold the gain code, so 4 would not fit. It shares code 2 in the list: 0x80 | 0x13 =
// 0x93 for channel 11.
TEST_F(Scan, GainCode4IsListedAsGainCode2)
{
    init_single_ended();
    config({11}, {4}, 1000.0f);
    const std::vector<Cmd> e = entries(commands(kSlot));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].data >> 6, 2);
    EXPECT_EQ(e[0].data, 0x93);
}

// The achieved rate is 125000 / divisor, except that divisor 0 gives 250000 Hz. For example, 44100
// Hz needs 2.83, becomes 3 and runs at 41666.668 Hz.
struct RateCase { float requested; uint16_t divisor; float achieved; };
std::ostream &operator<<(std::ostream &os, const RateCase &c) { return os << c.requested << " Hz"; }
class PacerRate : public Scan, public ::testing::WithParamInterface<RateCase> {};

// The first two commands are the stops that open each configuration, so the divisor bytes are at
// index 2 (low) and 3 (high). The size check must abort the test before those indexes are used.
TEST_P(PacerRate, DivisorAndAchievedRate)
{
    const RateCase c = GetParam();
    config({0}, {0}, c.requested);
    const std::vector<Cmd> cmds = commands(kSlot);
    ASSERT_GE(cmds.size(), 4u);
    EXPECT_EQ(cmds[2], (Cmd{0x00, static_cast<uint8_t>(c.divisor & 0xFF)}));
    EXPECT_EQ(cmds[3], (Cmd{0x01, static_cast<uint8_t>(c.divisor >> 8)}));
    EXPECT_EQ(rate, c.achieved);
}

// The edges matter most. 125001 Hz would still round to 1, yet anything above 125000 Hz takes
// divisor 0, and so do negative rates and infinity. Rates of 1 Hz and 0 Hz are held at 65535, the
// largest divisor two bytes can carry.
INSTANTIATE_TEST_SUITE_P(
    Table, PacerRate,
    ::testing::Values(RateCase{10000.0f, 13, 9615.3848f},   // 12.5: the half rounds up
                      RateCase{44100.0f, 3, 41666.668f}, RateCase{1000.0f, 125, 1000.0f},
                      RateCase{100000.0f, 1, 125000.0f}, RateCase{125000.0f, 1, 125000.0f},
                      RateCase{125001.0f, 0, 250000.0f}, RateCase{-50.0f, 0, 250000.0f},
                      RateCase{1.0f, 65535, 1.9073777f}, RateCase{0.0f, 65535, 1.9073777f},
                      RateCase{std::numeric_limits<float>::infinity(), 0, 250000.0f}));

// With count 0 no entry command is sent, but the scan mode, start source and option are still
// stored. The start afterwards proves it.
TEST_F(Scan, EmptyListStillProgramsPacerLengthAndState)
{
    config({}, {}, 1000.0f, ORV_K5216A_SCAN_MODE_1, 2, 1, 0);
    EXPECT_EQ(commands(kSlot), (std::vector<Cmd>{{0x83, 1}, {0x83, 1}, {0x00, 125}, {0x01, 0}, {0x02, 0}}));
    EXPECT_EQ(rate, 1000.0f);
    orvhost::trace_clear();
    orv_k5216A_StartBurstScan(kSlot);   // start source 2, option 1, code 2
    // 0x30 is 0x10 for scan mode code 2 plus 0x20 for option 1. With code 1 the same source sends
    // 0x08 in place of 0x10.
    EXPECT_EQ(commands(kSlot).back(), (Cmd{0x07, 0x30}));
}

// A negative count would send its low byte as the list length (0xFD: 253
// entries the caller never gave); it is refused like a count above 112.
TEST_F(Scan, NegativeCountIsRefused)
{
    config({0}, {0}, 1000.0f, 0, 0, 0, -3);
    EXPECT_TRUE(commands(kSlot).empty());
}

// 112 is the longest list accepted: its last entry is command 0x10 + 111 = 0x7F, the end of the
// entry range.
TEST_F(Scan, FullListOf112Entries)
{
    std::vector<int16_t> ch(112), gain(112, 3);
    for (size_t i = 0; i < ch.size(); ++i)
        ch[i] = static_cast<int16_t>(i % 16);
    config(ch, gain, 1000.0f);
    const std::vector<Cmd> e = entries(commands(kSlot));
    ASSERT_EQ(e.size(), 112u);
    EXPECT_EQ(e.back().command, 0x7F);
}

// Stop numbers follow the scan mode code the slot has when they are sent.
struct ModeCase { int16_t first, second; uint8_t stops_of_second, stop_after; };
std::ostream &operator<<(std::ostream &os, const ModeCase &c)
{
    return os << "scan mode " << c.first << " then " << c.second;
}
class ScanModeCode : public Scan, public ::testing::WithParamInterface<ModeCase> {};

// A configuration stops the old scan before it stores the new mode, so its two stops carry the
// number of the first mode. Only a later stop shows the second. For modes 1 then 2, the second
// configuration sends 0x84 and the stop after it 0x83.
TEST_P(ScanModeCode, StopNumbersBeforeAndAfterTheChange)
{
    const ModeCase c = GetParam();
    config({0}, {0}, 1000.0f, c.first);
    orvhost::trace_clear();
    config({0}, {0}, 1000.0f, c.second);
    const std::vector<Cmd> cmds = commands(kSlot);
    EXPECT_EQ(cmds[0], (Cmd{c.stops_of_second, 1}));
    EXPECT_EQ(cmds[1], (Cmd{c.stops_of_second, 1}));
    orvhost::trace_clear();
    orv_k5216A_StopBurstScan(kSlot);
    EXPECT_EQ(commands(kSlot), (std::vector<Cmd>{{c.stop_after, 1}}));
}

INSTANTIATE_TEST_SUITE_P(Table, ScanModeCode,
                         ::testing::Values(ModeCase{0, 1, 0x83, 0x84},    // code 1 -> 2
                                           ModeCase{1, 2, 0x84, 0x83},    // code 2 -> 1
                                           ModeCase{1, 3, 0x84, 0x84},    // other modes keep it
                                           ModeCase{2, 0, 0x83, 0x83}));

struct BadList { int32_t slot; int16_t channel; int16_t gain; int16_t count; float rate; };
std::ostream &operator<<(std::ostream &os, const BadList &b)
{
    return os << "slot " << b.slot << " channel " << b.channel << " gain " << b.gain << " count " << b.count
              << " rate " << b.rate;
}
class RefusedConfiguration : public Scan, public ::testing::WithParamInterface<BadList> {};

// The bad value goes to index 1 when the count allows, so checking just the first entry would not
// pass. The arrays hold 120 entries to keep a count of 113 inside them. Scan mode 1 is requested
// because accepting it would turn the final stop into 0x84.
TEST_P(RefusedConfiguration, SendsNothingAndStoresNoRate)
{
    const BadList b = GetParam();
    std::vector<int16_t> ch(120, 0), gain(120, 0);
    ch[b.count > 1 ? 1 : 0] = b.channel;
    gain[b.count > 1 ? 1 : 0] = b.gain;
    rate = 1234.0f;
    orv_k5216A_ConfigBurstScan(b.slot, ch.data(), gain.data(), b.count, b.rate, 1, 0, 0, &rate);
    EXPECT_EQ(rate, 1234.0f);
    EXPECT_TRUE(orvhost::trace().empty());
    // The scan state is untouched: the stop still uses number 3.
    orv_k5216A_StopBurstScan(kSlot);
    EXPECT_EQ(commands(kSlot), (std::vector<Cmd>{{0x83, 1}}));
}

// Each row breaks one argument, mostly just past its limit: slot 8, channel 16, gain 5, count 113.
// NaN is refused, unlike zero, negative or infinite rates, which are clamped to a divisor.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedConfiguration,
    ::testing::Values(BadList{8, 0, 0, 1, 1000.0f}, BadList{-1, 0, 0, 1, 1000.0f},
                      BadList{3, 16, 0, 2, 1000.0f}, BadList{3, -1, 0, 1, 1000.0f},
                      BadList{3, 0, 5, 2, 1000.0f}, BadList{3, 0, -1, 1, 1000.0f},
                      BadList{3, 0, 0, 113, 1000.0f}, BadList{3, 0, 0, -1, 1000.0f},
                      BadList{3, 0, 0, -32768, 1000.0f},
                      BadList{3, 0, 0, 1, std::numeric_limits<float>::quiet_NaN()}));

// Index 1 holds an invalid channel and an invalid gain, but a count of 1 keeps it out of the scan,
// so the call succeeds.
TEST_F(Scan, EntriesBeyondTheCountAreNotChecked)
{
    const int16_t ch[2] = {1, 99}, gain[2] = {0, 9};
    orv_k5216A_ConfigBurstScan(kSlot, ch, gain, 1, 1000.0f, 0, 0, 0, &rate);
    EXPECT_EQ(rate, 1000.0f);
    EXPECT_EQ(entries(commands(kSlot)).size(), 1u);
}

// ---- start and stop ------------------------------------------------------------------

const Events kStartPrefix = {"cmd %s 01", "w5=01", "clear", "cmd %s 01", "w5=01", "clear", "r4", "r5"};

struct StartCase {
    int16_t scan_mode;
    uint8_t source, option;
    Events tail;     // after the two stop-unlock-clears and the count
};
std::ostream &operator<<(std::ostream &os, const StartCase &c)
{
    return os << "scan mode " << c.scan_mode << " source " << int(c.source) << " option " << int(c.option);
}
class StartSource : public Scan, public ::testing::WithParamInterface<StartCase> {};

// The expected list is the common prefix with the stop number filled in, followed by the tail of
// the case. Prefix items without %s pass through the same snprintf, which ignores the surplus
// argument.
TEST_P(StartSource, CommandsAndHostCalls)
{
    const StartCase c = GetParam();
    config({0}, {0}, 1000.0f, c.scan_mode, c.source, c.option);
    const char *stop = c.scan_mode == ORV_K5216A_SCAN_MODE_1 ? "84" : "83";
    orvhost::trace_clear();
    EXPECT_EQ(orv_k5216A_StartBurstScan(kSlot), 0);
    Events expected;
    for (const std::string &e : kStartPrefix) {
        char buf[32];
        std::snprintf(buf, sizeof buf, e.c_str(), stop);
        expected.push_back(buf);
    }
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(events(kSlot), expected);
}

// Source 0 follows command 07 with the run command, 03 or 04 by scan mode code. Source 1 sets up
// the backplane timer instead, and source 2 sends command 07 alone. An unknown source such as 5
// gets the prefix only, yet the call still returns 0.
INSTANTIATE_TEST_SUITE_P(
    Table, StartSource,
    ::testing::Values(
        StartCase{ORV_K5216A_SCAN_MODE_2, 0, 0, {"cmd 07 00", "cmd 03 01"}},
        StartCase{ORV_K5216A_SCAN_MODE_1, 0, 0, {"cmd 07 00", "cmd 04 01"}},
        StartCase{ORV_K5216A_SCAN_MODE_1, 1, 1,
                  {"cmd 07 06", "SetBPTimerOut(128,128)", "SetBPTimerInterruptPriority(0,5)"}},
        StartCase{ORV_K5216A_SCAN_MODE_2, 1, 2,
                  {"cmd 07 01", "SetBPTimerOut(128,128)", "SetBPTimerInterruptPriority(0,5)"}},
        StartCase{ORV_K5216A_SCAN_MODE_2, 2, 0, {"cmd 07 08"}},
        StartCase{ORV_K5216A_SCAN_MODE_2, 2, 1, {"cmd 07 28"}},
        StartCase{ORV_K5216A_SCAN_MODE_2, 5, 0, {}}));

// Manual delivery keeps the timer from firing until fire_timer(), so the test can see it running
// with no kill yet. The single tick must then kill timer 0 exactly once.
TEST_F(Scan, TimerStopCallbackKillsTheTimerWhenItFires)
{
    orvhost::set_delivery(orvhost::Delivery::Manual);
    config({0}, {0}, 1000.0f, 0, ORV_K5216A_START_TIMER);
    ASSERT_EQ(orv_k5216A_StartBurstScan(kSlot), 0);
    EXPECT_TRUE(orvhost::timer_running());
    EXPECT_EQ(orvhost::count_of(orvhost::Call::KillBPTimer), 0u);
    orvhost::fire_timer();
    EXPECT_FALSE(orvhost::timer_running());
    const std::vector<orvhost::TraceEntry> kills = orvhost::trace_of(orvhost::Call::KillBPTimer);
    ASSERT_EQ(kills.size(), 1u);
    EXPECT_EQ(kills[0].offset, 0u);
}

// events() also lists FIFO clears and timer calls, so the exact match shows that a stop is one
// command and nothing else. A timer that is still armed keeps running.
TEST_F(Scan, StopDoesNotTouchFifoOrTimer)
{
    orvhost::set_delivery(orvhost::Delivery::Manual);
    config({0}, {0}, 1000.0f, ORV_K5216A_SCAN_MODE_1, ORV_K5216A_START_TIMER);
    orv_k5216A_StartBurstScan(kSlot);
    orvhost::trace_clear();
    EXPECT_EQ(orv_k5216A_StopBurstScan(kSlot), 0);
    EXPECT_EQ(events(kSlot), (Events{"cmd 84 01"}));
    EXPECT_TRUE(orvhost::timer_running());
}

// The two registers give a byte count and the message prints samples, two bytes each: 10 bytes
// print 5, and 0x0200 = 512 bytes print 256. A single left-over byte is no whole sample and prints
// nothing.
struct CountCase { uint8_t low, high; const char *printed; };
std::ostream &operator<<(std::ostream &os, const CountCase &c)
{
    return os << "count " << int(c.low) << ", " << int(c.high);
}
class FifoCountMessage : public Scan, public ::testing::WithParamInterface<CountCase> {};

// Nothing is configured here, so the start uses the slot's initial state: source 0 and scan mode
// code 1, hence run command 03.
TEST_P(FifoCountMessage, PrintedOnlyWhenSamplesAreLeft)
{
    dev->queue(R_CNT_LO, {GetParam().low});
    dev->queue(R_CNT_HI, {GetParam().high});
    testing::internal::CaptureStdout();
    EXPECT_EQ(orv_k5216A_StartBurstScan(kSlot), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().printed);
    EXPECT_EQ(commands(kSlot).back(), (Cmd{0x03, 1}));   // the start went on
}

INSTANTIATE_TEST_SUITE_P(Table, FifoCountMessage,
                         ::testing::Values(CountCase{10, 0, "Error FIFOCnt 5 \n"}, CountCase{1, 0, ""},
                                           CountCase{0, 0, ""}, CountCase{0x00, 0x02, "Error FIFOCnt 256 \n"}));

// The raw trace also records slot base lookups, so an empty one means the slot number is refused
// before any host call is made.
TEST_F(Scan, StartAndStopRefuseABadSlot)
{
    EXPECT_EQ(orv_k5216A_StartBurstScan(8), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_EQ(orv_k5216A_StopBurstScan(-1), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_TRUE(orvhost::trace().empty());
}

}  // namespace
