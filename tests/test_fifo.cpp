// FIFO readers at register level: each reader's loop on scripted status
// sequences and FIFO contents.
#include "fixture.h"
#include "orv_k5216A.h"
#include "test_scan_support.h"

#include <vector>

using namespace k5216a_test;

namespace {

// Common ground of the reader tests. Each call writes from the start of one buffer, so a second
// read overwrites the samples of the first. The 0xEEEE fill and the counts of -7 are marks: a
// value still in place shows that the reader never stored there.
class Fifo : public ScriptedSlot {
protected:
    ScriptedFifo fifo;
    std::vector<uint16_t> buf = std::vector<uint16_t>(4096, 0xEEEE);
    int16_t count16 = -7;
    int32_t count32 = -7;

    // Only tests that work on real FIFO contents call this. The others queue status and data bytes
    // one by one, to fix exactly what each poll sees.
    void use_fifo() { fifo.attach(*dev); }
    int32_t read_fifo(int16_t limit) { return orv_k5216A_ReadFIFO(kSlot, buf.data(), limit, &count16); }
    int32_t read_block(int32_t wanted)
    {
        return orv_k5216A_ReadFIFO_BlockMode(kSlot, buf.data(), wanted, &count32);
    }
    int32_t read_isr(int16_t code) { return orv_k5216A_ReadFIFO_InISR(kSlot, buf.data(), code, &count16); }
    // Samples first, first + 1, ... at the start of the buffer.
    void expect_samples(uint16_t first, size_t n)
    {
        // A failed ASSERT leaves only this helper, so a wrong sample is reported once and the
        // calling test goes on.
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(buf[i], static_cast<uint16_t>(first + i)) << i;
        // The slot after the last expected sample must still hold the fill, which catches a reader
        // that stores one sample too many. This needs n below the buffer size of 4096.
        EXPECT_EQ(buf[n], 0xEEEE);
    }
};

// One status read per reader is enough to give up: two calls, two status reads. An empty FIFO is
// not a fault of the scan, so no stop command may go out.
TEST_F(Fifo, EmptyFifoReturnsMinus5WithoutReadingData)
{
    EXPECT_EQ(read_fifo(10), ORV_K5216A_ERR_NO_DATA);
    EXPECT_EQ(count16, 0);
    EXPECT_EQ(read_isr(3), ORV_K5216A_ERR_NO_DATA);
    EXPECT_EQ(count16, 0);
    EXPECT_EQ(dev->reads_of(R_STATUS), 2u);
    EXPECT_EQ(dev->reads_of(R_FIFO), 0u);
    EXPECT_TRUE(commands(kSlot).empty());
}

TEST_F(Fifo, ReadFifoTakesWhatIsThereBelowTheLimit)
{
    use_fifo();
    fifo.push_samples(0x1000, 3);
    EXPECT_EQ(read_fifo(10), 0);
    EXPECT_EQ(count16, 3);
    expect_samples(0x1000, 3);
    // One status read to start, then two per sample.
    EXPECT_EQ(dev->reads_of(R_STATUS), 1u + 2u * 3u);
}

// Ten samples are 20 bytes. Four are taken, 8 bytes, and the other 12 must stay for the next call.
TEST_F(Fifo, ReadFifoStopsAtTheLimit)
{
    use_fifo();
    fifo.push_samples(0x2000, 10);
    EXPECT_EQ(read_fifo(4), 0);
    EXPECT_EQ(count16, 4);
    expect_samples(0x2000, 4);
    EXPECT_EQ(fifo.bytes.size(), 12u);   // six samples stay
}

// Looks at the buffer as bytes in memory, not as a uint16_t value, so it pins the stored byte
// order itself.
TEST_F(Fifo, LowByteFirstIntoTheBuffer)
{
    use_fifo();
    fifo.bytes = {0x34, 0x12};
    ASSERT_EQ(read_fifo(1), 0);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(buf.data());
    EXPECT_EQ(bytes[0], 0x34);
    EXPECT_EQ(bytes[1], 0x12);
}

TEST_F(Fifo, ReadLoopEndsAtTheFirstStatusWithoutData)
{
    // Entry: ready. Loop: ready, sample, not ready -> the loop ends though the
    // next status would show data again.
    dev->queue(R_STATUS, {ST_READY, ST_READY, 0, ST_READY});
    // The second sample is there to be left alone: a loop that polled once more would take it and
    // report 2.
    dev->queue(R_FIFO, {0x01, 0x00, 0x02, 0x00});
    EXPECT_EQ(read_fifo(10), 0);
    EXPECT_EQ(count16, 1);
    EXPECT_EQ(dev->reads_of(R_STATUS), 3u);
}

TEST_F(Fifo, DrainEndsOnlyAfterTwoStatusReadsWithoutData)
{
    // Entry: overflow and ready. Stop command (one busy read). Drain: ready,
    // sample; not ready, ready (back), ready, sample; not ready, not ready:
    // the end.
    dev->queue(R_STATUS, {ST_READY | ST_OVERFLOW, 0, ST_READY, 0, ST_READY, ST_READY, 0, 0, ST_READY});
    dev->queue(R_FIFO, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00});
    EXPECT_EQ(read_fifo(10), ORV_K5216A_ERR_OVERFLOW);
    EXPECT_EQ(count16, 2);
    // Three samples are queued and only two may arrive. The third would need the ninth status,
    // which a drain that ends on two empty reads in a row never reaches.
    expect_samples(1, 2);
    EXPECT_EQ(dev->reads_of(R_STATUS), 8u);
}

class OverflowStop : public Fifo, public ::testing::WithParamInterface<bool> {};

TEST_P(OverflowStop, ReadFifoStopsWithTheScanModeNumberAndDrainsToTheLimit)
{
    const bool mode2 = GetParam();
    // Has to come before the read, because the number of the stop command, 0x84 here and 0x83
    // otherwise, follows the scan mode in force when the overflow is met.
    if (mode2)
        set_scan_mode_code_2(kSlot);
    use_fifo();
    fifo.push_samples(0x3000, 20);
    fifo.overflow = true;
    EXPECT_EQ(read_fifo(8), ORV_K5216A_ERR_OVERFLOW);
    EXPECT_EQ(count16, 8);
    expect_samples(0x3000, 8);
    EXPECT_EQ(commands(kSlot), (std::vector<Cmd>{{static_cast<uint8_t>(mode2 ? 0x84 : 0x83), 1}}));
    // Until the unlock every reader reports the overflow again.
    EXPECT_EQ(read_fifo(100), ORV_K5216A_ERR_OVERFLOW);
    // The first call took 8 of the 20 samples, so 12 are left and the limit of 100 is not reached.
    // They start at 0x3008, which shows that none was lost between the calls.
    EXPECT_EQ(count16, 12);
    expect_samples(0x3008, 12);
}

INSTANTIATE_TEST_SUITE_P(ModeCodes, OverflowStop, ::testing::Bool());

// Each reader that meets the overflow sends a stop of its own, hence two equal commands for two
// calls.
TEST_F(Fifo, OverflowWithoutDataStopsAndReturnsMinus6)
{
    use_fifo();
    fifo.overflow = true;
    EXPECT_EQ(read_fifo(8), ORV_K5216A_ERR_OVERFLOW);
    EXPECT_EQ(count16, 0);
    EXPECT_EQ(read_block(8), ORV_K5216A_ERR_OVERFLOW);
    EXPECT_EQ(count32, 0);
    EXPECT_EQ(commands(kSlot), (std::vector<Cmd>{{0x83, 1}, {0x83, 1}}));
    EXPECT_EQ(dev->reads_of(R_FIFO), 0u);
}

TEST_F(Fifo, BlockModeWaitsThroughEmptyStatusReads)
{
    // Two empty polls and a ready one give the first sample, three empty and a ready one the
    // second, and a single ready one the third: 3 + 4 + 1 = 8 status reads.
    dev->queue(R_STATUS, {0, 0, ST_READY, 0, 0, 0, ST_READY, ST_READY});
    dev->queue(R_FIFO, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00});
    EXPECT_EQ(read_block(3), 0);
    EXPECT_EQ(count32, 3);
    expect_samples(1, 3);
    EXPECT_EQ(dev->reads_of(R_STATUS), 8u);   // one per poll, none after the last sample
}

// The read asks for 100 samples and gets 60 before the overflow, so the expected count is the
// smaller of 100 and 60 + left_in_fifo: 100, 70 and 60 for the three cases.
struct BlockOverflowCase { size_t left_in_fifo; int32_t expected; };
std::ostream &operator<<(std::ostream &os, const BlockOverflowCase &c)
{
    return os << c.left_in_fifo << " left";
}
class BlockModeOverflow : public Fifo, public ::testing::WithParamInterface<BlockOverflowCase> {};

TEST_P(BlockModeOverflow, KeepsTheSamplesBeforeAndDrainsUpToTheWantedCount)
{
    use_fifo();
    fifo.push_samples(0, 60);
    // Once the 60th sample is read the overflow bit rises, with more samples
    // in the FIFO.
    int data_reads = 0;
    dev->set_reader([&](unsigned reg) {
        // The byte is fetched before the FIFO is changed, so the 60th sample is still delivered
        // whole. The overflow first shows in the status read that follows it.
        uint8_t v = fifo.read(reg);
        // A sample takes two data reads, so the 120th read is the high byte of the 60th sample.
        // The new samples go on from 60, and one unbroken sequence proves that the drain continues
        // where the normal loop stopped.
        if (reg == R_FIFO && ++data_reads == 120) {
            fifo.overflow = true;
            fifo.push_samples(60, GetParam().left_in_fifo);
        }
        return v;
    });
    EXPECT_EQ(read_block(100), ORV_K5216A_ERR_OVERFLOW);
    EXPECT_EQ(count32, GetParam().expected);
    expect_samples(0, static_cast<size_t>(GetParam().expected));
    EXPECT_EQ(commands(kSlot), (std::vector<Cmd>{{0x83, 1}}));
}

INSTANTIATE_TEST_SUITE_P(Table, BlockModeOverflow,
                         ::testing::Values(BlockOverflowCase{100, 100}, BlockOverflowCase{10, 70},
                                           BlockOverflowCase{0, 60}));

struct IsrBlockCase { int16_t code; size_t in_fifo; int32_t result; int16_t count; };
std::ostream &operator<<(std::ostream &os, const IsrBlockCase &c)
{
    return os << "code " << c.code << " with " << c.in_fifo << " in the FIFO";
}
class IsrBlock : public Fifo, public ::testing::WithParamInterface<IsrBlockCase> {};

// The byte count, read once, decides whether a whole block is there. A short block leaves the FIFO
// as it was: 63 samples for code 3 read nothing. Surplus stays too: 100 samples leave 36, which is
// 72 bytes.
TEST_P(IsrBlock, ReadsExactlyOneCompleteBlockWithoutStatusReadsBetweenSamples)
{
    const IsrBlockCase c = GetParam();
    use_fifo();
    fifo.push_samples(0x4000, c.in_fifo);
    EXPECT_EQ(read_isr(c.code), c.result);
    EXPECT_EQ(count16, c.count);
    expect_samples(0x4000, static_cast<size_t>(c.count));
    EXPECT_EQ(dev->reads_of(R_STATUS), 1u);
    EXPECT_EQ(dev->reads_of(R_CNT_LO), 1u);
    EXPECT_EQ(dev->reads_of(R_FIFO), 2u * static_cast<size_t>(c.count));
    EXPECT_EQ(fifo.bytes.size(), 2 * (c.in_fifo - static_cast<size_t>(c.count)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, IsrBlock,
    ::testing::Values(IsrBlockCase{3, 64, 0, 64},                          // count 0x80, 0x00
                      IsrBlockCase{3, 63, ORV_K5216A_ERR_BLOCK_PENDING, 0}, // count 0x7E, 0x00
                      IsrBlockCase{3, 100, 0, 64}, IsrBlockCase{0, 8, 0, 8},
                      IsrBlockCase{6, 600, 0, 512},
                      IsrBlockCase{7, 2048, 0, 2048},                       // not 1024
                      IsrBlockCase{7, 2047, ORV_K5216A_ERR_BLOCK_PENDING, 0}));

extern "C" int k5216a_header_c_block_size(int code);   // header_c_check.c

// 8 << code gives 8 to 512 for codes 0 to 6, but would give 1024 for code 7, where the size is
// 2048. Table, macro and the C build of the header are checked separately, as each could differ.
TEST(BlockSizes, ThePublishedTableAndMacroGiveEightTimesTwoToTheCodeAndLast2048)
{
    constexpr uint16_t kTable[ORV_K5216A_BLOCK_CODES] = ORV_K5216A_BLOCK_SIZES;
    const uint16_t expected[ORV_K5216A_BLOCK_CODES] = {8, 16, 32, 64, 128, 256, 512, 2048};
    for (int code = 0; code < ORV_K5216A_BLOCK_CODES; ++code) {
        EXPECT_EQ(kTable[code], expected[code]) << "code " << code;
        EXPECT_EQ(ORV_K5216A_BLOCK_SIZE(code), expected[code]) << "code " << code;
        EXPECT_EQ(k5216a_header_c_block_size(code), expected[code]) << "code " << code << " in C";
    }
}

// An odd count means that half a sample is in the FIFO. 129 / 2 rounds down to 64, just enough for
// the block of code 3.
TEST_F(Fifo, IsrBlockCountsWholeSamplesOfTheByteCount)
{
    dev->set_fallback(R_STATUS, ST_READY);
    dev->queue(R_CNT_LO, {0x81});   // 129 bytes: 64 samples
    dev->queue(R_CNT_HI, {0x00});
    EXPECT_EQ(read_isr(3), 0);
    EXPECT_EQ(count16, 64);
}

class IsrOverflow : public Fifo, public ::testing::WithParamInterface<uint8_t> {};

// The overflow is judged before the byte count and the ready bit, so neither the count register
// nor the data register may be read, even when data is waiting.
TEST_P(IsrOverflow, StopsAndReadsNothing)
{
    dev->set_fallback(R_STATUS, GetParam());
    EXPECT_EQ(read_isr(0), ORV_K5216A_ERR_OVERFLOW);
    EXPECT_EQ(count16, 0);
    EXPECT_EQ(commands(kSlot), (std::vector<Cmd>{{0x83, 1}}));
    EXPECT_EQ(dev->reads_of(R_FIFO), 0u);
    EXPECT_EQ(dev->reads_of(R_CNT_LO), 0u);
}

INSTANTIATE_TEST_SUITE_P(Status, IsrOverflow, ::testing::Values(ST_OVERFLOW, ST_OVERFLOW | ST_READY));

// The order matters: the stop command must be complete before register 5 is written.
TEST_F(Fifo, UnlockStopsThenUnlocks)
{
    orv_k5216A_UnLockFIFO(kSlot);
    EXPECT_EQ(events(kSlot), (std::vector<std::string>{"cmd 83 01", "w5=01"}));
}

TEST_F(Fifo, RefusedArgumentsTouchNothing)
{
    EXPECT_EQ(read_fifo(0), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_EQ(read_fifo(-1), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_EQ(read_block(0), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_EQ(read_isr(8), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_EQ(read_isr(-1), ORV_K5216A_ERR_ARGUMENT);
    // The arguments are checked before any output is stored, so both counts keep their mark.
    EXPECT_EQ(count16, -7);
    EXPECT_EQ(count32, -7);
    EXPECT_EQ(orv_k5216A_ReadFIFO(8, buf.data(), 1, &count16), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_EQ(orv_k5216A_ReadFIFO_BlockMode(-1, buf.data(), 1, &count32), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_EQ(orv_k5216A_ReadFIFO_InISR(8, buf.data(), 0, &count16), ORV_K5216A_ERR_ARGUMENT);
    orv_k5216A_UnLockFIFO(8);
    // Covers all the calls above, including the unlock, which has no result to check. It must stay
    // last.
    EXPECT_TRUE(orvhost::trace().empty());
}

}  // namespace
