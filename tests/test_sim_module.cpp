// The k5216A model through its registers: identification, command timing,
// conversions, FIFO, scan pacing and start sources.
#include "sim_fixture.h"

#include <cmath>

using namespace k5216a_test;
using orvsim::Fault;
using orvsim::InputType;
using orvsim::K5216AModel;
using orvsim::ModuleConfig;
using orvsim::Signal;

namespace {

// Register reads and writes go to a simulated module and its answers are checked against
// worked-out values. A command is written and then polled through the busy bit of status register
// 3; conversions land in a FIFO that sample() empties two bytes at a time, low byte first. The
// tests move host time themselves with orvhost::advance(), so the number of samples a scan owes at
// a given moment is exact. The counting signal gives conversions a running number, which shows
// whether a sample was lost, repeated or taken out of order. Tests that need another module call
// plug() before their first command.
class Module : public SimSlot {};

TEST_F(Module, IdentityAndVersionRegister)
{
    EXPECT_EQ(rd(0), 8);
    EXPECT_EQ(rd(10), 0x01);
    ModuleConfig cfg;
    cfg.type = InputType::Current;
    cfg.firmware_l1 = 3;
    plug(cfg);
    // Bit 4 marks the current module and the low bits carry firmware level 1, so level 3 on a
    // current module reads 0x10 + 3 = 0x13.
    EXPECT_EQ(rd(10), 0x13);
    mod->set_identity(7);
    EXPECT_EQ(rd(0), 7);
}

TEST_F(Module, EmptySlotReadsFloatingBus)
{
    orvhost::remove(kSlot);
    EXPECT_EQ(rd(0), 0xFF);
}

class BusyReads : public SimSlot, public ::testing::WithParamInterface<unsigned> {};

TEST_P(BusyReads, BusyLastsTheSetNumberOfStatusReads)
{
    mod->set_busy_reads(GetParam());
    // command() returns how many status reads showed busy. With a setting of 2 it returns 2, and
    // the separate read below must already find bit 0 clear.
    EXPECT_EQ(command(5, 0x08), GetParam());
    EXPECT_EQ(rd(3) & 1, 0);
    EXPECT_EQ(mod->commands_run(), 1u);
}

// Zero is the edge case: the first status read after the strobe already shows the command
// finished.
INSTANTIATE_TEST_SUITE_P(Reads, BusyReads, ::testing::Values(0u, 1u, 2u, 7u));

TEST_F(Module, StuckBusyNeverClears)
{
    mod->set_fault(Fault::BusyStuck, true);
    // The third argument limits the polling, so a result equal to it means that command() gave up.
    // 70000 is more polls than a 16-bit counter can hold.
    EXPECT_EQ(command(5, 0x08, 70000), 70000u);
    mod->set_fault(Fault::BusyStuck, false);
    EXPECT_EQ(rd(3) & 1, 0);
}

// A fault that begins part-way: here the busy bit sticks from the strobe
// of the second command on, so the first command completes and the second
// never does; 0 cancels a fault that has not begun.
TEST_F(Module, FaultBeginsAfterTheGivenAccesses)
{
    // Each register access uses up one of the nine. The checks between the commands therefore ask
    // mod directly, because an extra rd() there would make the fault begin one access early,
    // before the second strobe.
    mod->set_fault_after(Fault::BusyStuck, 6 + 3);    // command 1: 3 writes, 3 status reads
    EXPECT_LT(command(5, 0x08, 100), 100u);
    EXPECT_FALSE(mod->fault(Fault::BusyStuck));
    EXPECT_EQ(command(5, 0x08, 100), 100u);
    EXPECT_TRUE(mod->fault(Fault::BusyStuck));
    mod->set_fault(Fault::BusyStuck, false);
    // The fault is armed for the very next access and cancelled before any access happens, so the
    // command below must complete normally.
    mod->set_fault_after(Fault::BusyStuck, 1);
    mod->set_fault_after(Fault::BusyStuck, 0);
    EXPECT_LT(command(5, 0x08, 100), 100u);
    EXPECT_FALSE(mod->fault(Fault::BusyStuck));
}

struct InfoCase {
    bool single_ended;
    uint8_t level2;
};
class InfoRequest : public SimSlot, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(InfoRequest, AnswersOneWordWithLevel2AndJumper)
{
    ModuleConfig cfg;
    cfg.single_ended = GetParam().single_ended;
    cfg.firmware_l2 = GetParam().level2;
    plug(cfg);
    command(2, 0x55);
    // Command 2 with data 0x55 only arms the request; the FIFO must stay empty until command 0x82
    // arrives.
    EXPECT_EQ(rd(3) & 0x10, 0);
    command(0x82, 0x55);
    ASSERT_EQ(fifo_bytes(), 2u);
    // Level 2 is the high byte and the jumper is bit 0: level 0x17 with single-ended inputs gives
    // 0x1701.
    EXPECT_EQ(sample(), GetParam().level2 << 8 | (GetParam().single_ended ? 1 : 0));
    EXPECT_EQ(rd(3) & 0x10, 0);
}

INSTANTIATE_TEST_SUITE_P(Jumper, InfoRequest,
                         ::testing::Values(InfoCase{false, 2}, InfoCase{true, 2},
                                           InfoCase{true, 0x17}));

// Three wrong sequences run before the FIFO is looked at, so one check covers them all: a single
// answer to any of them would leave two bytes.
TEST_F(Module, InfoRequestNeedsTheFlagClearCommandFirst)
{
    command(0x82, 0x55);                 // no arming command 2 before it
    command(2, 0x55);
    command(5, 0);                       // another command in between
    command(0x82, 0x55);
    command(2, 0x54);
    command(0x82, 0x55);                 // armed with the wrong data
    EXPECT_EQ(fifo_bytes(), 0u);
    // Here the sequence is correct and only the fault holds the answer back. The host sees the
    // same empty FIFO as after a wrong sequence.
    mod->set_fault(Fault::NoInfoAnswer, true);
    command(2, 0x55);
    command(0x82, 0x55);
    EXPECT_EQ(fifo_bytes(), 0u);
}

// ---- conversions ---------------------------------------------------------------------

struct ConvCase {
    // Used as the suffix of the test's name, so it must be unique within the list and contain only
    // letters, digits and underscores.
    const char *name;
    InputType type;
    Signal signal;
    // The terminal that carries the signal, numbered 0 to 15. It has to agree with the input that
    // the selection byte picks, or the conversion measures a different terminal.
    unsigned input;
    // Bits 7-6 are the range (10, 5, 2.5, 1.25 V), bits 5-3 the routing and bits 2-0 the channel.
    // 0x53 is 01 010 011: 5 V range, second bank, channel 3, which is input 3 + 8 = 11. Routing 1
    // is the first bank, 3 a differential pair, and 0 connects nothing.
    uint8_t selection;
    // Input divided by full scale, times 32768, held within 16 bits. -1.25 V in the 2.5 V range
    // gives -16384; +10 V in the 10 V range would give 32768 and stops at 32767.
    int16_t raw;
};

class Conversion : public SimSlot, public ::testing::WithParamInterface<ConvCase> {};

TEST_P(Conversion, OneSamplePerStartWithTheIdealValue)
{
    const ConvCase &c = GetParam();
    ModuleConfig cfg;
    cfg.type = c.type;
    cfg.single_ended = true;
    plug(cfg);
    mod->set_signal(c.input, c.signal);
    command(5, c.selection);
    command(6, 1);
    ASSERT_EQ(fifo_bytes(), 2u);
    EXPECT_EQ(static_cast<int16_t>(sample()), c.raw);
    EXPECT_EQ(fifo_bytes(), 0u);
}

// A current fed into a voltage module. It reads half scale in the 2.5 V range, so 10 mA appears as
// 1.25 V, which corresponds to 125 ohms.
const Signal mA10 = Signal::dc(10.0).in_mA();

INSTANTIATE_TEST_SUITE_P(
    Ranges, Conversion,
    ::testing::Values(
        ConvCase{"Plus5VOn10V", InputType::Voltage, Signal::dc(5.0), 2, 0x0A, 16384},
        ConvCase{"Minus10VOn10V", InputType::Voltage, Signal::dc(-10.0), 0, 0x08, -32768},
        ConvCase{"FullScaleSaturates", InputType::Voltage, Signal::dc(10.0), 0, 0x08, 32767},
        ConvCase{"Over2V5Saturates", InputType::Voltage, Signal::dc(3.0), 5, 0x8D, 32767},
        ConvCase{"Minus1V25On2V5", InputType::Voltage, Signal::dc(-1.25), 5, 0x8D, -16384},
        ConvCase{"Quarter1V25", InputType::Voltage, Signal::dc(0.3125), 1, 0xC9, 8192},
        ConvCase{"Input11SecondBank", InputType::Voltage, Signal::dc(2.5), 11, 0x53, 16384},
        ConvCase{"DifferentialPair6", InputType::Voltage, Signal::dc(-2.5), 6, 0x1E, -8192},
        ConvCase{"ShuntOnVoltageModule", InputType::Voltage, mA10, 3, 0x8B, 16384},
        ConvCase{"CurrentModule", InputType::Current, Signal::dc(-20.0), 7, 0x9F, -32768},
        ConvCase{"CurrentModuleHalfScale", InputType::Current, Signal::dc(10.0), 2, 0x9A, 16384},
        ConvCase{"NoRoutingReadsZero", InputType::Voltage, Signal::dc(5.0), 2, 0x02, 0},
        ConvCase{"CountingPattern", InputType::Voltage, Signal::counting(), 12, 0x54, static_cast<int16_t>(0xC000)}),
    [](const ::testing::TestParamInfo<ConvCase> &i) { return std::string(i.param.name); });

TEST_F(Module, CountingPatternNumbersEveryConversion)
{
    mod->set_signal(9, Signal::counting());
    command(5, 0x11);                    // input 9
    for (int i = 0; i < 5; ++i)
        command(6, 1);
    for (uint16_t k = 0; k < 5; ++k)
        EXPECT_EQ(sample(), K5216AModel::counting_word(9, k));
}

TEST_F(Module, NoConversionFaultStoresNothing)
{
    mod->set_fault(Fault::NoConversion, true);
    command(5, 0x08);
    command(6, 1);
    EXPECT_EQ(rd(3) & 0x10, 0);
}

TEST_F(Module, SignalIsTakenAtTheConversionTime)
{
    mod->set_signal(0, Signal::ramp(0.0, 10.0, 1.0));    // 10 V per second
    command(5, 0x08);
    orvhost::advance(250000000);                          // 0.25 s: 2.5 V
    command(6, 1);
    EXPECT_EQ(static_cast<int16_t>(sample()), 8192);
    // The clock stands at 0.25 s, so the first conversion sees -5 V. The second comes at exactly
    // 0.5 s, which already counts as after the step. Both samples are read only then, so the first
    // proves that the value was fixed at its conversion.
    mod->set_signal(0, Signal::step(-5.0, 5.0, 0.5));
    command(6, 1);
    orvhost::advance(250000000);
    command(6, 1);
    EXPECT_EQ(static_cast<int16_t>(sample()), -16384);
    EXPECT_EQ(static_cast<int16_t>(sample()), 16384);
}

// The module's own errors are those its factory coefficients correct:
// calibrated = (gain * raw >> 15) + offset comes out within a count and a
// quarter (raw counts are whole numbers, and a count of raw is 1.004 counts
// calibrated).
class FactoryErrors : public SimSlot, public ::testing::WithParamInterface<uint32_t> {};

// A gain of 32768 means 1.0: raw 1000 with offset -3 gives 997. The product fits in 32 bits even
// for gain 65535 and raw -32768 (-2147450880). The sum can leave the 16-bit range, so it is
// clamped rather than allowed to wrap.
int calibrate(uint16_t gain, int16_t offset, int16_t raw)
{
    int32_t c = ((static_cast<int32_t>(gain) * raw) >> 15) + offset;
    return std::clamp(c, -32768, 32767);
}

TEST_P(FactoryErrors, FactoryCoefficientsCorrectTheModule)
{
    ModuleConfig cfg;
    cfg.serial = GetParam();
    cfg.single_ended = true;
    plug(cfg, false);
    const orvsim::Coefficients c = mod->coefficients();
    const double volts[] = {-9.0, -1.0, 0.0, 0.6, 1.1};
    const double full[] = {10.0, 5.0, 2.5, 1.25};
    // Counts samples that are off before correction. Without it the test would also pass for a
    // module with no errors, where the coefficients have nothing to prove.
    unsigned differ = 0;
    for (unsigned range = 0; range < 4; ++range) {
        for (double v : volts) {
            // Each voltage is kept at the same fraction of every range: -9.0 becomes -4.5 V in the
            // 5 V range, ideally -29491.2 counts both times. No value comes near the limits, where
            // saturation would hide an error.
            double scaled = v / 10.0 * full[range];
            mod->set_signal(0, Signal::dc(scaled));
            command(5, sel(range, 1, 0));
            command(6, 1);
            int16_t raw = static_cast<int16_t>(sample());
            double ideal = scaled / full[range] * 32768.0;
            EXPECT_NEAR(calibrate(c.gain[range], c.offset[range], raw), ideal, 1.25)
                << "range " << range << " " << scaled << " V";
            differ += raw != std::lround(ideal);
        }
    }
    EXPECT_GT(differ, 10u) << "the module has errors to correct";
    // Current module: channel coefficients.
    cfg.type = InputType::Current;
    cfg.single_ended = false;
    plug(cfg, false);
    for (unsigned ch = 0; ch < 8; ++ch) {
        mod->set_signal(ch, Signal::dc(-13.0 + ch));
        command(5, sel(2, 3, ch));
        command(6, 1);
        int16_t raw = static_cast<int16_t>(sample());
        double ideal = (-13.0 + ch) / 20.0 * 32768.0;
        // The coefficients still come from the voltage module plugged in above, so this also
        // requires that the same serial yields the same channel coefficients for either type.
        EXPECT_NEAR(calibrate(c.ch_gain[ch], c.ch_offset[ch], raw), ideal, 1.25) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Serials, FactoryErrors, ::testing::Values(1u, 2u, 77u, 5216u));

// ---- FIFO ---------------------------------------------------------------------------

TEST_F(Module, FifoDataIsLowByteFirstAndCountsBytes)
{
    mod->set_signal(0, Signal::counting());
    command(5, 0x08);
    // Samples 0, 1 and 2 of input 0 lie in the FIFO as the bytes 00 00 01 00 02 00.
    for (int i = 0; i < 3; ++i)
        command(6, 1);
    EXPECT_EQ(fifo_bytes(), 6u);
    EXPECT_EQ(rd(6), 0x00);                                   // sample 0, low byte
    EXPECT_EQ(fifo_bytes(), 5u);
    EXPECT_EQ(rd(3) & 0x10, 0x10);
    EXPECT_EQ(rd(6), 0x00);                                   // high byte: input 0
    EXPECT_EQ(rd(6), 0x01);
    EXPECT_EQ(rd(6), 0x00);
    EXPECT_EQ(sample(), 0x0002);
    EXPECT_EQ(fifo_bytes(), 0u);
    EXPECT_EQ(rd(3) & 0x10, 0);
    EXPECT_EQ(rd(6), 0);                                      // empty reads 0
}

TEST_F(Module, ClearLineEmptiesTheFifoWhileHigh)
{
    command(5, 0x08);
    command(6, 1);
    wr(6, 0);
    wr(6, 1);
    EXPECT_EQ(fifo_bytes(), 0u);
    command(6, 1);                                            // refused while high
    EXPECT_EQ(fifo_bytes(), 0u);
    wr(6, 0);
    command(6, 1);
    EXPECT_EQ(fifo_bytes(), 2u);
}

TEST_F(Module, OverflowLocksTheFifoUntilUnlocked)
{
    mod->set_fifo_depth(4);
    mod->set_signal(0, Signal::counting());
    command(5, 0x08);
    for (int i = 0; i < 4; ++i)
        command(6, 1);
    EXPECT_EQ(rd(3) & 0x08, 0);
    command(6, 1);                                            // conversion 4 is lost
    EXPECT_EQ(rd(3), 0x18);
    EXPECT_EQ(sample(), 0x0000);                              // what it had is kept
    // Reading sample 0 has made room, yet conversion 5 is dropped because the lock holds, not
    // because the FIFO is full. Lost conversions still use up their numbers, so the first one
    // stored after the unlock is number 6.
    command(6, 1);                                            // locked: lost as well
    EXPECT_EQ(fifo_bytes(), 6u);
    wr(5, 1);
    EXPECT_EQ(rd(3) & 0x08, 0);
    command(6, 1);
    for (uint16_t k : {1, 2, 3, 6})
        EXPECT_EQ(sample(), k);
    EXPECT_EQ(mod->samples_lost(), 2u);
}

TEST_F(Module, ClearDoesNotUnlock)
{
    mod->force_overflow();
    wr(6, 1);
    wr(6, 0);
    // Only the overflow bit is left: the pulse on the clear line does not end the lock, and
    // conversions are dropped until register 5 is written.
    EXPECT_EQ(rd(3), 0x08);
    command(5, 0x08);
    command(6, 1);
    EXPECT_EQ(fifo_bytes(), 0u);
    wr(5, 1);
    command(6, 1);
    EXPECT_EQ(rd(3), 0x10);
}

TEST_F(Module, CountRegisterHighByteIsLatchedByTheLowByteRead)
{
    configure(0, {0x08});
    run();
    orvhost::advance(4000 * 127);                             // 127 samples: 254 bytes
    EXPECT_EQ(rd(4), 254);
    // The count moves from 0x00FE to 0x0102 between the two byte reads. Without the latch, low
    // byte 254 and high byte 1 would combine to 510, a count that never existed.
    orvhost::advance(4000 * 2);                               // now 258 bytes
    EXPECT_EQ(rd(5), 0);                                      // the latched high byte
    EXPECT_EQ(fifo_bytes(), 258u);
}

// ---- scan -------------------------------------------------------------------------

class ScanPacing : public SimSlot, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(ScanPacing, ProducesFloorOfElapsedOverPeriod)
{
    const uint16_t d = GetParam();
    const uint64_t period = K5216AModel::period_ns(d);
    EXPECT_EQ(period, d == 0 ? 4000u : 8000u * d);
    configure(d, {0x08, 0x49});
    EXPECT_EQ(mod->pacer_divisor(), d);
    EXPECT_EQ(mod->scan_length(), 2u);
    EXPECT_EQ(mod->scan_entry(1), 0x49);
    run();
    const uint64_t t0 = orvhost::now_ns();
    EXPECT_EQ(fifo_bytes(), 0u);
    for (uint64_t n : {1ull, 2ull, 100ull, 1000ull}) {
        // Stops 1 ns short of the n-th conversion and then steps onto it. The first conversion
        // comes one full period after the start, not at the start itself, so n periods give n
        // samples of two bytes.
        orvhost::advance(t0 + n * period - 1 - orvhost::now_ns());
        EXPECT_EQ(fifo_bytes(), 2 * (n - 1)) << n << " periods less 1 ns";
        orvhost::advance(1);
        EXPECT_EQ(fifo_bytes(), 2 * n) << n << " periods";
    }
    stop();
    orvhost::advance(10 * period);
    EXPECT_EQ(fifo_bytes(), 2000u);
}

INSTANTIATE_TEST_SUITE_P(Divisors, ScanPacing,
                         ::testing::Values(uint16_t(0), uint16_t(1), uint16_t(3), uint16_t(13),
                                           uint16_t(125), uint16_t(65535)));

TEST_F(Module, ScanCyclesTheListInOrder)
{
    for (unsigned i = 0; i < 16; ++i)
        mod->set_signal(i, Signal::counting());
    // 0x0B appears twice on purpose: a repeated entry is converted again in its own place. The
    // conversion number runs on across the whole list rather than separately for each input.
    const uint8_t list[] = {0x0B, 0x13, 0x08, 0x0B};         // inputs 3, 11, 0, 3
    const unsigned input[] = {3, 11, 0, 3};
    configure(13, {list[0], list[1], list[2], list[3]});
    run();
    for (unsigned k = 0; k < 5000; ++k) {
        orvhost::advance(K5216AModel::period_ns(13));
        ASSERT_EQ(sample(), K5216AModel::counting_word(input[k % 4], k)) << k;
    }
    EXPECT_EQ(fifo_bytes(), 0u);
}

TEST_F(Module, ScanValuesAreThoseOfTheirConversionTimes)
{
    // 1 kHz sine sampled at 125 kHz, read long after: each sample still has
    // the value of its own conversion time.
    mod->set_signal(0, Signal::sine(5.0, 1000.0));
    configure(1, {0x08});
    run();
    const uint64_t t0 = mod->scan_start_ns();
    orvhost::advance(8000 * 100);
    for (int k = 1; k <= 100; ++k) {
        double t = (t0 + k * 8000.0) * 1e-9;
        double expect = 5.0 * std::sin(2 * 3.14159265358979 * 1000.0 * t) / 10.0 * 32768.0;
        EXPECT_NEAR(static_cast<int16_t>(sample()), expect, 1.0) << k;
    }
}

TEST_F(Module, ScanOverflowLosesTheRestButKeepsCounting)
{
    mod->set_fifo_depth(100);
    mod->set_signal(0, Signal::counting());
    configure(0, {0x08});
    run();
    orvhost::advance(4000 * 1000000ull);                      // 4 s: a million periods
    EXPECT_EQ(rd(3), 0x18);
    EXPECT_EQ(mod->samples_lost(), 1000000u - 100u);
    EXPECT_TRUE(mod->scanning());
    for (uint16_t k = 0; k < 100; ++k)                        // what it had is kept
        ASSERT_EQ(sample(), K5216AModel::counting_word(0, k));
    wr(5, 1);                                                 // unlock: storing again
    orvhost::advance(4000);
    // Conversions 0 to 999999 have passed, of which 100 were stored, so the next one carries
    // number 1000000 although nearly all before it were lost.
    EXPECT_EQ(sample(), K5216AModel::counting_word(0, 1000000));
    EXPECT_EQ(rd(3), 0x00);
}

// FIFO data reads of a FIFO that holds data do not ask the host's time;
// the conversions due meanwhile are stored in their turn by the next status
// read, or by the 64th data read at the latest.
TEST_F(Module, DataReadsOfAFifoHoldingDataLeaveNoConversionOutOrTwice)
{
    mod->set_signal(0, Signal::counting());
    configure(0, {0x08});
    run();
    orvhost::advance(4000);
    orvhost::set_clock(orvhost::ClockMode::Deterministic, 2000);   // half a conversion period per access
    for (uint16_t k = 0; k < 2000; ++k) {                          // status, low, high
        ASSERT_TRUE(rd(hw::kRegStatus) & hw::kStatusReady) << k;
        ASSERT_EQ(sample(), K5216AModel::counting_word(0, k)) << k;
    }
    // The loop makes 3 * 2000 accesses and the low count byte is read by the next one, at 4000 +
    // 6001 * 2000 = 12006000 ns. That makes 3001 conversions due, less 2000 read: 1001 samples,
    // 2002 bytes.
    const uint64_t count_read_ns = 4000 + (3 * 2000 + 1) * 2000;
    EXPECT_EQ(fifo_bytes(), 2 * (count_read_ns / 4000 - 2000));    // every one due, none twice
}

// A status read always asks the time: after a stretch without accesses it
// shows the overflow that came meanwhile, though the FIFO held data.
TEST_F(Module, StatusReadAfterAnIdleStretchShowsTheOverflowAtOnce)
{
    mod->set_fifo_depth(100);
    mod->set_signal(0, Signal::counting());
    configure(0, {0x08});
    run();
    orvhost::advance(50 * 4000);
    // The status read falls 50 + 200 = 250 periods into the scan, well past the 100 samples the
    // FIFO holds. The data reads that follow advance time as well, but the lock keeps later
    // conversions out.
    orvhost::set_clock(orvhost::ClockMode::Deterministic, 200 * 4000);   // the next access 200 periods on
    EXPECT_EQ(rd(hw::kRegStatus), hw::kStatusReady | hw::kStatusOverflow);
    for (uint16_t k = 0; k < 100; ++k)                                  // the first hundred are kept
        ASSERT_EQ(sample(), K5216AModel::counting_word(0, k));
}

TEST_F(Module, StopEndsTheScanAndRunRestartsTheNumbering)
{
    mod->set_signal(0, Signal::counting());
    configure(0, {0x08});
    run();
    orvhost::advance(4000 * 3);
    command(0x84, 1);                                         // stop by number 4
    orvhost::advance(4000 * 10);
    EXPECT_EQ(fifo_bytes(), 6u);
    EXPECT_FALSE(mod->scanning());
    command(4, 1);                                            // run by number 4
    orvhost::advance(4000);
    // A new run does not empty the FIFO: the three unread samples come out first, followed by
    // number 0 of the second scan.
    for (uint16_t k : {0, 1, 2, 0})
        EXPECT_EQ(sample(), k);
}

TEST_F(Module, EmptyScanListProducesNothing)
{
    configure(0, {});
    run();
    orvhost::advance(4000 * 100);
    EXPECT_EQ(fifo_bytes(), 0u);
}

// ---- start sources --------------------------------------------------------------------

int32_t ORVSDK_CALL kill_timer() { return orv_KillBPTimer(0); }

TEST_F(Module, TimerArmedStartBeginsAtTheTick)
{
    mod->set_signal(0, Signal::counting());
    configure(0, {0x08});
    command(7, 0x05);                                         // start field in bits 2-0
    orvhost::set_delivery(orvhost::Delivery::Manual);
    orv_SetBPTimerOut(0x80, 0x80, kill_timer);
    // 128 * 128 microseconds, or 16384000 ns. The scan has to count from this instant and not from
    // when the host next looks, so ten periods beyond it give exactly ten samples.
    const uint64_t due = orvhost::now_ns() + 0x80 * 0x80 * 1000ull;
    orvhost::advance(0x80 * 0x80 * 1000ull - 1);
    EXPECT_FALSE(mod->scanning());
    orvhost::advance(1 + 4000 * 10);
    EXPECT_TRUE(mod->scanning());
    EXPECT_EQ(mod->scan_start_ns(), due);
    EXPECT_FALSE(orvhost::timer_running());
    EXPECT_EQ(fifo_bytes(), 20u);
}

TEST_F(Module, TriggerArmedStartWaitsForTheTrigger)
{
    configure(0, {0x08});
    mod->fire_trigger();                                      // not armed: nothing
    EXPECT_FALSE(mod->scanning());
    // The earlier trigger is not remembered: arming now must not start the scan by itself.
    command(7, 0x08);                                         // start field in bits 5-3
    orvhost::fire_timer();                                    // the timer does not start it
    orvhost::advance(4000 * 10);
    EXPECT_FALSE(mod->scanning());
    mod->fire_trigger();
    EXPECT_TRUE(mod->scanning());
    orvhost::advance(4000 * 10);
    EXPECT_EQ(fifo_bytes(), 20u);
    EXPECT_EQ(mod->start_source(), 0x08);
}

TEST_F(Module, StopDisarmsAndAnArmedStartFiresOnce)
{
    configure(0, {0x08});
    // 0x28 puts 5 in bits 5-3, another trigger start. Stop has to drop a pending start, or a late
    // trigger would begin a scan the program had already ended.
    command(7, 0x28);
    stop();
    mod->fire_trigger();
    EXPECT_FALSE(mod->scanning());
    command(7, 0x28);
    mod->fire_trigger();
    stop();
    mod->fire_trigger();
    EXPECT_FALSE(mod->scanning());
}

TEST_F(Module, RunStartsAtOnceEvenWhenArmed)
{
    configure(0, {0x08});
    command(7, 0x01);
    run();
    EXPECT_TRUE(mod->scanning());
}

// ---- EEPROM lines and faults --------------------------------------------------------

TEST_F(Module, EepromLineRegisterReadsTheDataLine)
{
    EXPECT_EQ(rd(7), 1);                                      // released: pulled high
    wr(7, 0x06);                                              // drive low, clock high
    EXPECT_EQ(rd(7), 0);
    wr(7, 0x07);
    EXPECT_EQ(rd(7), 1);
    // 0x05 differs from 0x07 only in bit 1, which switches the output on. With it off, the pull-up
    // sets the level.
    wr(7, 0x05);                                              // released
    EXPECT_EQ(rd(7), 1);
}

}  // namespace
