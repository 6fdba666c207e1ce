// Register protocol, selection cache and raw conversion at register level.
#include "fixture.h"
#include "orv_k5216A.h"

#include <chrono>
#include <thread>

using namespace k5216a_test;
using orvhost::Call;

namespace {

// Adds a ready-made conversion to the scripted slot. Most tests here follow one pattern: script
// the status and FIFO bytes, make a call, then compare the commands and register accesses it
// caused.
class Protocol : public ScriptedSlot {
protected:
    // A FIFO that always holds the sample 0x1234.
    void sample_ready()
    {
        // Ready without busy satisfies both kinds of status read: a command's busy wait ends at
        // once, and the poll for a data byte succeeds.
        dev->set_fallback(R_STATUS, ST_READY);
        dev->set_reader(nullptr);
        // The low byte comes first, so 0x34 then 0x12 reads as 0x1234. Tests that read more than
        // once call this helper again before the next read.
        dev->queue(R_FIFO, {0x34, 0x12});
    }
};

TEST_F(Protocol, RegisterNIsAtSlotBasePlusN)
{
    sample_ready();
    uint16_t v = 0;
    ASSERT_EQ(orv_k5216A_ReadADRaw(kSlot, 2, 1, &v), 0);
    const uint32_t base = orvhost::slot_base(kSlot);
    // Port accesses carry an address in offset, while a slot lookup carries the slot number there,
    // so the range check must leave lookups out.
    for (const orvhost::TraceEntry &e : orvhost::trace())
        if (e.call == Call::Inp || e.call == Call::Outp) {
            EXPECT_GE(e.offset, base);
            EXPECT_LE(e.offset, base + 10);
        }
    EXPECT_EQ(orvhost::trace_of(Call::GetSlotOffset).front().offset, uint32_t(kSlot));
}

TEST_F(Protocol, CommandWritesCommandDataStrobeThenPollsBusy)
{
    sample_ready();
    // Queued values are served before the fallback. The first busy wait therefore sees busy, busy,
    // clear, and later status reads get the ready value set above.
    dev->queue(R_STATUS, {ST_BUSY, ST_BUSY, 0});     // start command: busy twice
    uint16_t v = 0;
    // Slot 0's cache before Init matches channel 0 / gain 0 only on slot 0,
    // so this read selects first: clear, select (5), start (6).
    ASSERT_EQ(orv_k5216A_ReadADRaw(kSlot, 0, 0, &v), 0);
    EXPECT_EQ(v, 0x1234);
    std::vector<orvhost::TraceEntry> io;
    // Keeps the command, data and strobe writes. The three FIFO clear pulses go to a higher
    // register and drop out, which leaves two commands of three writes, six in all.
    for (const orvhost::TraceEntry &e : orvhost::trace())
        if (e.call == Call::Outp && e.reg() <= R_CMD)
            io.push_back(e);
    ASSERT_EQ(io.size(), 6u);
    const unsigned regs[] = {R_CMD, R_DATA, R_STROBE, R_CMD, R_DATA, R_STROBE};
    const int32_t vals[] = {0x05, 0x00, 0, 0x06, 1, 0};
    for (size_t i = 0; i < io.size(); ++i) {
        EXPECT_EQ(io[i].reg(), regs[i]) << i;
        EXPECT_EQ(io[i].value, vals[i]) << i;
    }
}

// A command that times out is not reported: the selection still returns 0, and the cost shows just
// in the count of status reads, 2 * 65,535 = 131,070.
TEST_F(Protocol, BusyThatNeverClearsCostsExactly65535StatusReads)
{
    dev->set_fallback(R_STATUS, ST_BUSY);
    ASSERT_EQ(orv_k5216A_Set_ChannelGain(kSlot, 1, 0), 0);
    // Two commands (select, start), each giving up after 65,535 busy reads.
    EXPECT_EQ(dev->reads_of(R_STATUS), 2u * 65535u);
}

TEST_F(Protocol, SampleWordWithoutDataGivesUpAfter3001PollsAndReadsNoData)
{
    uint16_t v = 0xAAAA;
    // Selecting beforehand makes the read below find its channel and gain in the cache, so it
    // sends the start command alone and the status reads can be counted exactly.
    ASSERT_EQ(orv_k5216A_Set_ChannelGain(kSlot, 1, 0), 0);
    dev->clear_record();
    EXPECT_EQ(orv_k5216A_ReadADRaw(kSlot, 1, 0, &v), ORV_K5216A_ERR_NO_DATA);
    // A failed conversion stores 0 over the old value, unlike a refused argument, which leaves the
    // variable as it was.
    EXPECT_EQ(v, 0);
    // One status read for the start command's busy wait, then 3,001 polls.
    EXPECT_EQ(dev->reads_of(R_STATUS), 1u + 3001u);
    EXPECT_EQ(dev->reads_of(R_FIFO), 0u);
}

// The budget counts failed polls over the whole word: 1,000 before the low byte and 2,001 after it
// make 3,001. The successful poll between them is not charged. A fresh budget for the high byte
// would give 3,001 failures after the low byte instead.
TEST_F(Protocol, PollBudgetIsSharedByBothBytes)
{
    ASSERT_EQ(orv_k5216A_Set_ChannelGain(kSlot, 1, 0), 0);
    dev->clear_record();
    dev->queue(R_STATUS, 0, 1);           // start command: not busy
    dev->queue(R_STATUS, 0, 1000);        // 1,000 failed polls
    dev->queue(R_STATUS, {ST_READY});     // low byte ready, then never again
    uint16_t v = 0;
    EXPECT_EQ(orv_k5216A_ReadADRaw(kSlot, 1, 0, &v), ORV_K5216A_ERR_NO_DATA);
    EXPECT_EQ(dev->reads_of(R_STATUS), 1u + 1000u + 1u + 2001u);
    EXPECT_EQ(dev->reads_of(R_FIFO), 1u);
}

TEST_F(Protocol, OverflowSeenWhileReadingGivesMinus6AndZero)
{
    // Ready is set along with overflow so that both bytes can be fetched; the error then comes
    // from the overflow bit and not from a timeout.
    dev->set_fallback(R_STATUS, ST_READY | ST_OVERFLOW);
    dev->queue(R_FIFO, {0x34, 0x12});
    uint16_t v = 0xAAAA;
    EXPECT_EQ(orv_k5216A_ReadADRaw(kSlot, 1, 0, &v), ORV_K5216A_ERR_OVERFLOW);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(dev->reads_of(R_FIFO), 2u);    // the word was read, then discarded
}

TEST_F(Protocol, FifoClearPulsesZeroOneZeroTenMillisecondsApart)
{
    std::vector<std::chrono::steady_clock::time_point> at;
    // The callback notes the time of each FIFO write as it happens. The checks set just a lower
    // limit on the gaps, so a slow host cannot make them fail.
    dev->set_writer([&](unsigned reg, uint8_t) {
        if (reg == R_FIFO)
            at.push_back(std::chrono::steady_clock::now());
    });
    orv_k5216A_ClearFIFO(kSlot);
    EXPECT_EQ(dev->writes_to(R_FIFO), (std::vector<uint8_t>{0, 1, 0}));
    ASSERT_EQ(at.size(), 3u);
    EXPECT_GE(at[1] - at[0], std::chrono::milliseconds(10));
    EXPECT_GE(at[2] - at[1], std::chrono::milliseconds(10));
    // One slot lookup serves the three pulses.
    EXPECT_EQ(orvhost::count_of(Call::GetSlotOffset), 1u);
}

TEST_F(Protocol, RepeatedReadIsServedFromTheSelectionCache)
{
    sample_ready();
    uint16_t v;
    ASSERT_EQ(orv_k5216A_ReadADRaw(kSlot, 2, 1, &v), 0);
    sample_ready();
    ASSERT_EQ(orv_k5216A_ReadADRaw(kSlot, 2, 1, &v), 0);
    // 0x42 is gain 1 in bits 7-6 (0x40) plus channel 2. The first read sends selection and start;
    // the second sends just the start, because a cached selection does not spare the module its
    // new conversion.
    EXPECT_EQ(commands(kSlot), (std::vector<Cmd>{{0x05, 0x42}, {0x06, 1}, {0x06, 1}}));
    EXPECT_EQ(dev->writes_to(R_FIFO).size(), 3u);   // one FIFO clear only
}

// The cache has to hold the gain code sent to the module, not the one the caller passed. Otherwise
// reading with 4, 2 and 4 in turn would select three times instead of once.
TEST_F(Protocol, GainCode4IsSelectedAsGainCode2AndSharesItsSelection)
{
    sample_ready();
    uint16_t v;
    ASSERT_EQ(orv_k5216A_ReadADRaw(kSlot, 1, 4, &v), 0);
    sample_ready();
    ASSERT_EQ(orv_k5216A_ReadADRaw(kSlot, 1, 2, &v), 0);
    sample_ready();
    ASSERT_EQ(orv_k5216A_ReadADRaw(kSlot, 1, 4, &v), 0);
    // Selection byte: gain 2 in bits 7-6, routing 0 (no Init), bank 1.
    EXPECT_EQ(commands(kSlot), (std::vector<Cmd>{{0x05, 0x81}, {0x06, 1}, {0x06, 1}, {0x06, 1}}));
}

TEST_F(Protocol, SelectionByteCarriesGainRoutingAndBank)
{
    // Before Init the routing code is 0: gain 3, channel 13 -> bank 5.
    ASSERT_EQ(orv_k5216A_Set_ChannelGain(kSlot, 13, 3), 0);
    // Gain 3 in bits 7-6 gives 0xC0, and bank 5 added to it gives 0xC5.
    EXPECT_EQ(commands(kSlot).front(), (Cmd{0x05, 0xC5}));
}

// The steps change the channel alone, then the gain alone, then nothing. The first two need a new
// selection byte, 0x02 and then 0x42; the last sends just the start command.
TEST_F(Protocol, SelectionOfAnotherChannelOrGainIsSentAgain)
{
    ASSERT_EQ(orv_k5216A_Set_ChannelGain(kSlot, 1, 0), 0);
    ASSERT_EQ(orv_k5216A_Set_ChannelGain(kSlot, 2, 0), 0);
    ASSERT_EQ(orv_k5216A_Set_ChannelGain(kSlot, 2, 1), 0);
    ASSERT_EQ(orv_k5216A_Set_ChannelGain(kSlot, 2, 1), 0);
    EXPECT_EQ(commands(kSlot), (std::vector<Cmd>{{0x05, 0x01}, {0x06, 1}, {0x05, 0x02}, {0x06, 1},
                                                 {0x05, 0x42}, {0x06, 1}, {0x06, 1}}));
}

// Uses its own device because the fixture scripts another slot. As the selection counts as already
// made, the FIFO clear that goes with a new selection is left out too.
TEST(SelectionCacheBeforeInit, Slot0Channel0Gain0SendsOnlyTheStartCommand)
{
    orvhost::reset();
    auto dev = std::make_shared<orvhost::ScriptedDevice>();
    orvhost::insert(0, dev);
    orvhost::trace_enable(true);
    ASSERT_EQ(orv_k5216A_Set_ChannelGain(0, 0, 0), 0);
    EXPECT_EQ(commands(0), (std::vector<Cmd>{{0x06, 1}}));
    EXPECT_TRUE(dev->writes_to(R_FIFO).empty());
    orvhost::reset();
}

// The selection byte here is 0x00, yet it must still be sent: an unused slot's cache may not pass
// for channel 0 with gain 0.
TEST(SelectionCacheBeforeInit, OtherSlotsAlwaysSelectFirst)
{
    orvhost::reset();
    auto dev = std::make_shared<orvhost::ScriptedDevice>();
    orvhost::insert(1, dev);
    orvhost::trace_enable(true);
    ASSERT_EQ(orv_k5216A_Set_ChannelGain(1, 0, 0), 0);
    EXPECT_EQ(commands(1), (std::vector<Cmd>{{0x05, 0x00}, {0x06, 1}}));
    orvhost::reset();
}

TEST_F(Protocol, TimeoutAfterTheLowByteForgetsTheSelection)
{
    ASSERT_EQ(orv_k5216A_Set_ChannelGain(kSlot, 1, 0), 0);
    // The script in order: one idle status for the start command, one ready status for the low
    // byte, then no more data until the poll budget runs out.
    dev->queue(R_STATUS, 0, 1);
    dev->queue(R_STATUS, {ST_READY});    // low byte only
    dev->queue(R_FIFO, {0x34});
    uint16_t v;
    EXPECT_EQ(orv_k5216A_ReadADRaw(kSlot, 1, 0, &v), ORV_K5216A_ERR_NO_DATA);
    // The FIFO is a byte out of step: the next read clears it and selects again.
    orvhost::trace_clear();
    // Two records are emptied, since commands() is checked from the trace and the FIFO writes from
    // the device's own record.
    dev->clear_record();
    sample_ready();
    EXPECT_EQ(orv_k5216A_ReadADRaw(kSlot, 1, 0, &v), 0);
    EXPECT_EQ(dev->writes_to(R_FIFO), (std::vector<uint8_t>{0, 1, 0}));
    EXPECT_EQ(commands(kSlot), (std::vector<Cmd>{{0x05, 0x01}, {0x06, 1}}));
}

// No byte was taken, so the FIFO is still in step and the selection stays valid. The next read
// needs just the start command, in contrast to the timeout halfway through a word.
TEST_F(Protocol, TimeoutBeforeAnyByteKeepsTheSelection)
{
    ASSERT_EQ(orv_k5216A_Set_ChannelGain(kSlot, 1, 0), 0);
    uint16_t v;
    EXPECT_EQ(orv_k5216A_ReadADRaw(kSlot, 1, 0, &v), ORV_K5216A_ERR_NO_DATA);
    orvhost::trace_clear();
    sample_ready();
    EXPECT_EQ(orv_k5216A_ReadADRaw(kSlot, 1, 0, &v), 0);
    EXPECT_EQ(commands(kSlot), (std::vector<Cmd>{{0x06, 1}}));
}

// One set of arguments with a single value out of range, so a refusal can be traced to that value.
struct BadArgs { int32_t slot; int16_t channel; int16_t gain; };

class RefusedArguments : public ScriptedSlot, public ::testing::WithParamInterface<BadArgs> {};

TEST_P(RefusedArguments, TouchNothingAndReturnMinus2)
{
    const BadArgs a = GetParam();
    uint16_t v = 0xBEEF;
    EXPECT_EQ(orv_k5216A_ReadADRaw(a.slot, a.channel, a.gain, &v), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_EQ(v, 0xBEEF);
    // A read accepts gain code 4 and selects it as 2, while Set_ChannelGain takes the module's
    // codes 0 to 3. The mapping keeps a row with gain 4 from being refused here for its gain.
    int16_t module_gain = a.gain == 4 ? 2 : a.gain;
    EXPECT_EQ(orv_k5216A_Set_ChannelGain(a.slot, a.channel, module_gain), ORV_K5216A_ERR_ARGUMENT);
    // ClearFIFO has no channel or gain to get wrong, so a row with a good slot passes 99 instead:
    // {3, 16, 0} gives 99, {8, 0, 0} keeps 8.
    orv_k5216A_ClearFIFO(a.slot < 0 || a.slot > 7 ? a.slot : 99);
    EXPECT_TRUE(orvhost::trace().empty());
}

// The values lie just outside the limits: slots 0 to 7, channels 0 to 15, gain codes 0 to 4.
INSTANTIATE_TEST_SUITE_P(Table, RefusedArguments,
                         ::testing::Values(BadArgs{8, 0, 0}, BadArgs{-1, 0, 0}, BadArgs{3, 16, 0},
                                           BadArgs{3, -1, 0}, BadArgs{3, 0, 5}, BadArgs{3, 0, -1}));

TEST_F(Protocol, SetChannelGainRefusesAModuleGainCodeAbove3)
{
    EXPECT_EQ(orv_k5216A_Set_ChannelGain(kSlot, 0, 4), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_TRUE(orvhost::trace().empty());
}

// The library lock: polled reads on two slots from two threads never
// interleave their register sequences.
TEST(LibraryLock, PolledReadsOnTwoSlotsDoNotInterleave)
{
    orvhost::reset();
    for (int s : {1, 6}) {
        auto d = std::make_shared<orvhost::ScriptedDevice>();
        d->set_fallback(R_STATUS, ST_READY);
        orvhost::insert(s, d);
    }
    // Both slots are selected before tracing starts, so every traced read is a cached one with the
    // same number of entries. The check below depends on that fixed length.
    ASSERT_EQ(orv_k5216A_Set_ChannelGain(1, 0, 0), 0);
    ASSERT_EQ(orv_k5216A_Set_ChannelGain(6, 0, 0), 0);
    orvhost::trace_enable(true);
    constexpr int kReads = 300;
    auto reader = [](int slot) {
        uint16_t v;
        for (int i = 0; i < kReads; ++i)
            orv_k5216A_ReadADRaw(slot, 0, 0, &v);
    };
    std::thread a(reader, 1), b(reader, 6);
    a.join();
    b.join();
    // A cached read is: slot base, start command (3 writes, 1 busy read),
    // slot base, status, data, status, data.
    std::vector<orvhost::TraceEntry> t = orvhost::trace();
    // 1 lookup, 4 command accesses, 1 lookup and 4 accesses for the two bytes make 10 entries a
    // read: 2 * 300 * 10 = 6,000.
    ASSERT_EQ(t.size(), 2u * kReads * 10u);
    // Steps from read to read. If the lock were released between the command and the data, entries
    // of the other slot would fall inside a block of ten.
    for (size_t i = 0; i < t.size(); i += 10) {
        EXPECT_EQ(t[i].call, Call::GetSlotOffset);
        for (size_t k = 1; k < 10; ++k)
            ASSERT_EQ(t[i + k].slot, t[i].slot) << "read at " << i << " interleaved";
    }
    orvhost::reset();
}

}  // namespace
