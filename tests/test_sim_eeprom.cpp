// The 24C16 EEPROM model on its own behind the bit-level I2C bus, driven by
// a small bit-level I2C master.
#include "eeprom_24c16.h"
#include "i2c_master.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using k5216a_test::I2cMaster;
using orvsim::Eeprom24C16;

namespace {

class Eeprom : public ::testing::Test {
protected:
    Eeprom24C16 e;
    orvsim::I2cBus bus{&e};
    uint64_t t = 0;
    // Each line change costs 1 us of bus time.
    I2cMaster m{[this](bool scl, bool sda) { bus.set_lines(scl, sda, t += 1000); },
                [this] { return bus.sda(); }};
};

TEST_F(Eeprom, StartsErased)
{
    for (unsigned a = 0; a < Eeprom24C16::kSize; ++a)
        ASSERT_EQ(e.byte(a), 0xFF);
    EXPECT_TRUE(bus.sda());
}

// The bus decoder's view of the traffic: every byte with its acknowledge,
// also the ones the EEPROM refuses.
TEST_F(Eeprom, TranscriptShowsEveryByteAndAcknowledge)
{
    orvsim::I2cTranscript transcript;
    bus.set_monitor(&transcript);
    ASSERT_TRUE(m.write(2, 0x05, {0x42}));
    EXPECT_EQ(transcript.text(), "S A4+ 05+ 42+ P");
    transcript.clear();
    EXPECT_EQ(m.poll(), Eeprom24C16::kDefaultWritePolls);
    EXPECT_EQ(transcript.text(), "S A0- S A0- S A0- S A0+ P");
    transcript.clear();
    EXPECT_EQ(m.read(2, 0x05, 2), (std::vector<uint8_t>{0x42, 0xFF}));
    EXPECT_EQ(transcript.text(), "S A4+ 05+ S A5+ 42+ FF- P");
    transcript.clear();
    EXPECT_FALSE(m.select(0x30));                // not an EEPROM address
    m.stop();
    EXPECT_EQ(transcript.text(), "S 30- P");
}

class EepromBlocks : public Eeprom, public ::testing::WithParamInterface<unsigned> {};

TEST_P(EepromBlocks, ByteWriteThenRandomReadInEachBlock)
{
    const unsigned block = GetParam();
    ASSERT_TRUE(m.write(block, 0x5A, {0xC3}));
    EXPECT_EQ(e.byte(block * 256 + 0x5A), 0xC3);
    m.poll();
    EXPECT_EQ(m.read(block, 0x5A, 1), std::vector<uint8_t>{0xC3});
    // No other block saw the write.
    for (unsigned b = 0; b < 8; ++b) {
        if (b != block) {
            EXPECT_EQ(e.byte(b * 256 + 0x5A), 0xFF) << "block " << b;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, EepromBlocks, ::testing::Range(0u, 8u));

TEST_F(Eeprom, PageWriteWrapsWithinItsPage)
{
    // 20 bytes from offset 10 of the page at 0x30: 6 fill 0x3A-0x3F, then the
    // counter wraps to 0x30; the last 4 overwrite 0x3A-0x3D.
    std::vector<uint8_t> data;
    for (uint8_t i = 0; i < 20; ++i)
        data.push_back(static_cast<uint8_t>(0x80 + i));
    ASSERT_TRUE(m.write(2, 0x3A, data));
    const unsigned base = 2 * 256 + 0x30;
    for (unsigned i = 0; i < 10; ++i)
        EXPECT_EQ(e.byte(base + i), 0x86 + i) << i;   // 0x30.. got bytes 6..15
    for (unsigned i = 10; i < 14; ++i)
        EXPECT_EQ(e.byte(base + i), 0x90 + (i - 10)) << i;   // bytes 16..19
    for (unsigned i = 14; i < 16; ++i)
        EXPECT_EQ(e.byte(base + i), 0x80 + (i - 10)) << i;   // bytes 4, 5
    EXPECT_EQ(e.byte(base + 16), 0xFF);
    EXPECT_EQ(e.byte(base - 1), 0xFF);
    EXPECT_EQ(e.write_cycles(), 1u);
    EXPECT_EQ(e.bytes_written(), 16u);
}

class EepromWriteCycle : public Eeprom, public ::testing::WithParamInterface<unsigned> {};

TEST_P(EepromWriteCycle, AcknowledgePollingSeesTheCycleLength)
{
    e.set_write_cycle(GetParam());
    ASSERT_TRUE(m.write(0, 7, {0x11}));
    EXPECT_EQ(m.poll(), GetParam());
    EXPECT_FALSE(e.write_cycle_running(t));
    // The next write starts a new cycle of the same length.
    ASSERT_TRUE(m.write(0, 8, {0x22}));
    EXPECT_EQ(m.poll(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Polls, EepromWriteCycle, ::testing::Values(0u, 1u, 3u, 4u, 50u));

TEST_F(Eeprom, WriteCycleInTime)
{
    // 200 us of host time, whatever the number of polls. A selection takes
    // 4 + 27 line changes of 1 us.
    e.set_write_cycle(0, 200000);
    ASSERT_TRUE(m.write(0, 1, {0x42}));
    const uint64_t stop_t = t;
    unsigned nacks = m.poll();
    EXPECT_GE(t - stop_t, 200000u);
    EXPECT_GT(nacks, 3u);
    EXPECT_LT(t - stop_t, 200000u + 40000u);
}

TEST_F(Eeprom, NothingIsAcknowledgedDuringTheCycle)
{
    e.set_write_cycle(5);
    ASSERT_TRUE(m.write(0, 1, {0x42}));
    // A write during the cycle is refused and changes nothing.
    EXPECT_FALSE(m.write(0, 2, {0x43}));
    EXPECT_EQ(e.byte(2), 0xFF);
    EXPECT_EQ(m.poll(), 4u);   // the refused write used one of the five
}

TEST_F(Eeprom, SequentialReadCrossesBlocksAndWrapsAtTheEnd)
{
    for (unsigned a = 0; a < Eeprom24C16::kSize; ++a)
        e.set_byte(a, static_cast<uint8_t>(a * 7 + 3));
    std::vector<uint8_t> got = m.read(3, 254, 4);
    EXPECT_EQ(got, (std::vector<uint8_t>{e.byte(3 * 256 + 254), e.byte(3 * 256 + 255),
                                         e.byte(4 * 256), e.byte(4 * 256 + 1)}));
    got = m.read(7, 255, 2);
    EXPECT_EQ(got, (std::vector<uint8_t>{e.byte(2047), e.byte(0)}));
}

TEST_F(Eeprom, CurrentAddressReadFollowsTheLastAccess)
{
    for (unsigned a = 0; a < 256; ++a)
        e.set_byte(a, static_cast<uint8_t>(a));
    m.read(0, 40, 1);
    EXPECT_EQ(m.current(0), 41);
    EXPECT_EQ(m.current(0), 42);
    ASSERT_TRUE(m.write(0, 100, {0xEE}));
    m.poll();
    EXPECT_EQ(m.current(0), 101);
    // The block bits of a read device address select the block.
    e.set_byte(5 * 256 + 102, 0x5B);
    EXPECT_EQ(m.current(5), 0x5B);
}

TEST_F(Eeprom, RepeatedStartAbandonsAnUnfinishedWrite)
{
    ASSERT_TRUE(m.select(I2cMaster::dev(0)));
    ASSERT_TRUE(m.write_byte(9));
    ASSERT_TRUE(m.write_byte(0x99));
    m.start();   // no stop: the page buffer is dropped
    m.write_byte(I2cMaster::dev(0));
    m.stop();
    EXPECT_EQ(e.byte(9), 0xFF);
    EXPECT_EQ(e.write_cycles(), 0u);
    EXPECT_EQ(m.poll(), 0u);
}

TEST_F(Eeprom, StopAfterTheByteAddressOnlySetsTheCounter)
{
    e.set_byte(77, 0x77);
    ASSERT_TRUE(m.write(0, 77, {}));
    EXPECT_EQ(e.write_cycles(), 0u);
    EXPECT_EQ(m.current(0), 0x77);
}

TEST_F(Eeprom, OtherDeviceAddressesAreIgnored)
{
    EXPECT_FALSE(m.select(0x90));
    // Off the bus until the next start: a byte of zeros is not acknowledged.
    EXPECT_FALSE(m.write_byte(0x00));
    m.stop();
    EXPECT_TRUE(m.select(I2cMaster::dev(0)));
    m.stop();
}

TEST_F(Eeprom, AbsentEepromNeverPullsTheLine)
{
    e.set_absent(true);
    EXPECT_FALSE(m.write(0, 1, {2}));
    EXPECT_EQ(e.byte(1), 0xFF);
    EXPECT_EQ(m.read(0, 0, 1), std::vector<uint8_t>{});
    EXPECT_EQ(m.poll(20), 20u);
    e.set_absent(false);
    EXPECT_TRUE(m.write(0, 1, {2}));
}

TEST_F(Eeprom, MissedAcknowledgeIsOneShot)
{
    e.miss_next_ack();
    EXPECT_FALSE(m.select(I2cMaster::dev(1)));
    m.stop();
    EXPECT_TRUE(m.write(1, 3, {0x33}));
    EXPECT_EQ(e.byte(256 + 3), 0x33);
}

// The library's master: clock never released, no not-acknowledge after a
// read byte (the stop's clock pulse with data low is the ninth clock),
// acknowledge polling without a stop, the next start being a repeated start.
// Register byte: bit 2 clock, bit 1 drive, bit 0 data.
class LibraryStyleMaster {
public:
    explicit LibraryStyleMaster(orvsim::I2cBus &bus) : bus_(bus) {}

    uint8_t read_byte_at(unsigned block, uint8_t addr)
    {
        select(static_cast<uint8_t>(0xA0 + 2 * block));
        write_byte(addr);
        clock_ack();
        data_ = 1;
        put();
        set_clock(1);
        start();
        write_byte(static_cast<uint8_t>(0xA1 + 2 * block));
        clock_ack();
        uint8_t v = read_byte();
        stop();
        return v;
    }
    void write_byte_at(unsigned block, uint8_t addr, uint8_t v)
    {
        select(static_cast<uint8_t>(0xA0 + 2 * block));
        write_byte(addr);
        clock_ack();
        write_byte(v);
        clock_ack();
        stop();
        selections = 0;
        select(0xA0);   // wait for the write cycle, no stop
    }
    unsigned selections = 0;
    bool acked() const { return ack_ == 0; }

private:
    void put() { bus_.set_lines(clock_, drive_ ? data_ != 0 : true, t_ += 250); }
    void set_clock(int c) { clock_ = c; put(); }
    void start()
    {
        drive_ = 1;
        data_ = 1;
        put();
        set_clock(1);
        ack_ = 0;
        data_ = 0;
        put();
        set_clock(0);
    }
    void stop()
    {
        data_ = 0;
        put();
        set_clock(1);
        data_ = 1;
        put();
    }
    void clock_ack()
    {
        drive_ = 0;
        set_clock(1);
        ack_ = bus_.sda() ? 1 : 0;
        set_clock(0);
        drive_ = 1;
    }
    void write_byte(uint8_t b)
    {
        for (int i = 7; i >= 0; --i) {
            data_ = (b >> i) & 1;
            put();
            clock_ = 1;
            put();
            clock_ = 0;
            put();
        }
    }
    uint8_t read_byte()
    {
        drive_ = 0;
        uint8_t v = 0;
        for (int i = 0; i < 8; ++i) {
            clock_ = 1;
            put();
            v = static_cast<uint8_t>(v << 1 | (bus_.sda() ? 1 : 0));
            clock_ = 0;
            put();
        }
        drive_ = 1;
        return v;
    }
    void select(uint8_t device)
    {
        if (ack_ != 0)
            return;
        for (unsigned n = 0; n < 10000; ++n) {
            ack_ = 0;
            start();
            write_byte(device);
            clock_ack();
            ++selections;
            if (ack_ == 0)
                return;
        }
    }

    orvsim::I2cBus &bus_;
    uint64_t t_ = 0;
    int clock_ = 0, drive_ = 0, data_ = 0, ack_ = 0;
};

TEST_F(Eeprom, WorksWithTheLibrarysBusHabits)
{
    e.set_write_cycle(4);
    LibraryStyleMaster lib(bus);
    for (unsigned block : {0u, 3u, 7u}) {
        for (uint8_t a : {uint8_t(0), uint8_t(15), uint8_t(16), uint8_t(255)}) {
            uint8_t v = static_cast<uint8_t>(block * 31 + a);
            lib.write_byte_at(block, a, v);
            EXPECT_EQ(lib.selections, 5u) << "four polls refused, the fifth answered";
            EXPECT_EQ(e.byte(block * 256 + a), v);
            EXPECT_EQ(lib.read_byte_at(block, a), v);
            EXPECT_TRUE(lib.acked());
        }
    }
    // Sequential habits leave no trace: a fresh textbook transfer still works.
    EXPECT_EQ(m.read(7, 255, 1), std::vector<uint8_t>{e.byte(7 * 256 + 255)});
}

TEST_F(Eeprom, ImageFileRoundTrip)
{
    const std::string path = ::testing::TempDir() + "eeprom_roundtrip.bin";
    for (unsigned a = 0; a < Eeprom24C16::kSize; ++a)
        e.set_byte(a, static_cast<uint8_t>(a ^ (a >> 8)));
    ASSERT_TRUE(e.save(path));
    Eeprom24C16 other;
    ASSERT_TRUE(other.load(path));
    EXPECT_EQ(other.image(), e.image());
    std::remove(path.c_str());
}

TEST_F(Eeprom, ShortOrMissingFileLeavesTheImage)
{
    const std::string path = ::testing::TempDir() + "eeprom_short.bin";
    std::ofstream(path, std::ios::binary) << "too short";
    e.set_word(0, 0x1234);
    std::string err;
    EXPECT_FALSE(e.load(path, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(e.load(path + ".missing"));
    EXPECT_EQ(e.word(0), 0x1234);
    std::remove(path.c_str());
}

}  // namespace
