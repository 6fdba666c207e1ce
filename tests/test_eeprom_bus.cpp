// The serial EEPROM bus on register 7 at register level, against the
// scripted device.
#include "fixture.h"
#include "orv_k5216A.h"

#include "../driver/eeprom/eeprom.h"

#include <cstdio>
#include <string>

using namespace k5216a_test;
using orvhost::Call;

namespace {

// The register-7 traffic of a slot as the EEPROM sees it, one token per
// event: "S" start, "P" stop, "A0" a byte the library drove (8 clocks),
// "r5A" a byte it read, then for the ninth clock "a" (released, read 0: an
// acknowledge), "n" (released, read non-zero) or "m0"/"m1" (driven).
// Clocks before a start condition that complete no frame are dropped.
std::string transcript(int slot)
{
    std::string out;
    bool clk = false, drive = false, data = false;
    struct Bit { bool driven; bool value; };
    std::vector<Bit> frame;
    auto emit = [&](const std::string &tok) { out += (out.empty() ? "" : " ") + tok; };
    auto close_frame = [&]() {
        bool all_driven = true, all_released = true;
        unsigned byte = 0;
        for (int i = 0; i < 8; ++i) {
            all_driven &= frame[i].driven;
            all_released &= !frame[i].driven;
            byte = byte * 2 + frame[i].value;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, all_driven ? "%02X" : all_released ? "r%02X" : "?%02X", byte);
        emit(buf);
        const Bit &ninth = frame[8];
        emit(!ninth.driven ? (ninth.value ? "n" : "a") : (ninth.value ? "m1" : "m0"));
        frame.clear();
    };
    for (const orvhost::TraceEntry &e : orvhost::trace()) {
        if (e.slot != slot || e.reg() != R_EEP)
            continue;
        if (e.call == Call::Inp) {
            if (!frame.empty() && !frame.back().driven)
                frame.back().value = (e.result & 0xFF) != 0;
            continue;
        }
        if (e.call != Call::Outp)
            continue;
        if (frame.size() == 9)   // the ninth clock's read, if any, has come
            close_frame();
        const bool nclk = e.value & 4, ndrive = e.value & 2, ndata = e.value & 1;
        if (clk && nclk && drive && ndrive && data != ndata) {
            frame.clear();
            emit(ndata ? "P" : "S");
        } else if (!clk && nclk) {
            frame.push_back({ndrive, ndrive && ndata});
        }
        clk = nclk;
        drive = ndrive;
        data = ndata;
    }
    if (frame.size() == 9)
        close_frame();
    return out;
}

std::vector<uint8_t> reg7_writes(int slot)
{
    std::vector<uint8_t> v;
    for (int32_t x : orvhost::writes_to(slot, R_EEP))
        v.push_back(static_cast<uint8_t>(x));
    return v;
}

// Register values of the protocol steps (control line 0).
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<uint8_t> bits(uint8_t byte)
{
    std::vector<uint8_t> v;
    for (int i = 7; i >= 0; --i) {
        uint8_t b = (byte >> i) & 1;
        v = v + std::vector<uint8_t>{uint8_t(0x2 + b), uint8_t(0x6 + b), uint8_t(0x2 + b)};
    }
    return v;
}
std::vector<uint8_t> ack_clock(uint8_t last_bit) { return {uint8_t(0x4 + last_bit), uint8_t(0x0 + last_bit)}; }

using EepromBus = ScriptedSlot;

TEST_F(EepromBus, OneByteReadAtAnAddressIsTheRandomReadSequence)
{
    // Acknowledges 0 at the three ninth clocks, then the data bits of 0x5A.
    dev->queue(R_EEP, {0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0});
    EXPECT_EQ(orv_k5216A_EEP_ReadWord(kSlot, 0, 0x0A) & 0xFF, 0x5A);
    EXPECT_EQ(transcript(kSlot), "S A0 a 0A a S A1 a r5A m0 P S A0 a 0B a S A1 a r00 m0 P");

    // Exact register values of the first read, from shadows all at 0.
    std::vector<uint8_t> read_bits;
    for (int i = 0; i < 8; ++i)
        read_bits = read_bits + std::vector<uint8_t>{0x5, 0x1};
    const std::vector<uint8_t> first = std::vector<uint8_t>{0x3, 0x7, 0x6, 0x2} + bits(0xA0) + ack_clock(0) +
                                       bits(0x0A) + ack_clock(0) + std::vector<uint8_t>{0x3, 0x7} +
                                       std::vector<uint8_t>{0x7, 0x7, 0x6, 0x2} + bits(0xA1) + ack_clock(1) +
                                       read_bits + std::vector<uint8_t>{0x2, 0x6, 0x7};
    const std::vector<uint8_t> all = reg7_writes(kSlot);
    ASSERT_EQ(all.size(), 2 * first.size());
    EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + first.size()), first);
    // The second byte's start follows a stop: the clock is already high.
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + first.size(), all.begin() + first.size() + 4),
              (std::vector<uint8_t>{0x7, 0x7, 0x6, 0x2}));
}

TEST_F(EepromBus, OneByteReadCosts107WritesAnd11ReadsEachBehindItsOwnSlotBase)
{
    EXPECT_EQ(orv_k5216A_EEP_ReadWord(kSlot, 0, 0), 0);
    EXPECT_EQ(reg7_writes(kSlot).size(), 2u * 107u);
    EXPECT_EQ(orvhost::reads_of(kSlot, R_EEP), 2u * 11u);
    const std::vector<orvhost::TraceEntry> t = orvhost::trace();
    ASSERT_EQ(t.size(), 2u * 2u * (107u + 11u));
    for (size_t i = 0; i < t.size(); i += 2) {
        EXPECT_EQ(t[i].call, Call::GetSlotOffset);
        EXPECT_EQ(t[i].offset, uint32_t(kSlot));
        EXPECT_EQ(t[i + 1].offset, orvhost::slot_base(kSlot) + R_EEP);
    }
}

TEST_F(EepromBus, WordWriteIsTwoByteWritesEachWithItsWriteCycleAndOneMorePoll)
{
    EXPECT_EQ(orv_k5216A_EEP_WriteWord(kSlot, 2, 10, 0x1234), 0);
    EXPECT_EQ(transcript(kSlot), "S A4 a 0A a 34 a P S A0 a S A4 a 0B a 12 a P S A0 a S A0 a");
}

TEST_F(EepromBus, NoWrittenByteHasTheControlBitOrAHighBitSet)
{
    orv_k5216A_EEP_WriteWord(kSlot, 1, 7, 0xFFFF);
    orv_k5216A_EEP_ReadWord(kSlot, 1, 7);
    orv_k5216A_EEP_WriteWord(kSlot, 8, 7, 0);
    const std::vector<uint8_t> w = reg7_writes(kSlot);
    ASSERT_FALSE(w.empty());
    for (uint8_t v : w)
        EXPECT_EQ(v & 0xF8, 0) << int(v);
}

TEST_F(EepromBus, WriteCyclePollThatSucceedsAtTheFifthAttemptStopsThere)
{
    // Byte write acknowledged; the poll finds the EEPROM busy four times.
    dev->queue(R_EEP, {0, 0, 0, 1, 1, 1, 1, 0});
    EXPECT_EQ(orv_k5216A_EEP_WriteWord(kSlot, 0, 10, 0x1234), 0);
    EXPECT_EQ(transcript(kSlot),
              "S A0 a 0A a 34 a P S A0 n S A0 n S A0 n S A0 n S A0 a S A0 a 0B a 12 a P S A0 a S A0 a");
}

TEST_F(EepromBus, ByteAddress255ReadsTheByteThereAndF7Above)
{
    dev->queue(R_EEP, {0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0});
    EXPECT_EQ(orv_k5216A_EEP_ReadWord(kSlot, 0, 255), 0xF75A);
    EXPECT_EQ(transcript(kSlot), "S A0 a FF a S A1 a r5A m0 P");
}

TEST_F(EepromBus, WordWriteAtByteAddress255WritesOnlyTheLowByte)
{
    EXPECT_EQ(orv_k5216A_EEP_WriteWord(kSlot, 0, 255, 0x1234), 0);
    EXPECT_EQ(transcript(kSlot), "S A0 a FF a 34 a P S A0 a S A0 a S A0 a");
}

struct OutOfRange { int32_t block, address; int32_t word; };

class EepromOutOfRange : public ScriptedSlot, public ::testing::WithParamInterface<OutOfRange> {};

TEST_P(EepromOutOfRange, ReadReturnsErrorBytesWithoutTouchingTheRegister)
{
    EXPECT_EQ(orv_k5216A_EEP_ReadWord(kSlot, GetParam().block, GetParam().address), GetParam().word);
    EXPECT_TRUE(orvhost::trace().empty());
}

TEST_P(EepromOutOfRange, WriteSendsNothingButStillWaitsThreeTimes)
{
    EXPECT_EQ(orv_k5216A_EEP_WriteWord(kSlot, GetParam().block, GetParam().address, 0x1234), 0);
    EXPECT_EQ(transcript(kSlot), "S A0 a S A0 a S A0 a");
}

// Block and byte address are tested as 16-bit unsigned values.
INSTANTIATE_TEST_SUITE_P(Table, EepromOutOfRange,
                         ::testing::Values(OutOfRange{8, 0, 0xF6F6}, OutOfRange{-1, 0, 0xF6F6},
                                           OutOfRange{8, 300, 0xF6F6}, OutOfRange{0, 256, 0xF7F7},
                                           OutOfRange{0, 300, 0xF7F7}, OutOfRange{7, 0x10100, 0xF7F7}));

TEST_F(EepromBus, SlotOutsideTheBackplaneIsRefused)
{
    for (int32_t slot : {-1, 8}) {
        EXPECT_EQ(orv_k5216A_EEP_ReadWord(slot, 0, 0), ORV_K5216A_ERR_ARGUMENT);
        EXPECT_EQ(orv_k5216A_EEP_WriteWord(slot, 0, 0, 0), ORV_K5216A_ERR_ARGUMENT);
    }
    EXPECT_TRUE(orvhost::trace().empty());
}

TEST_F(EepromBus, SlotWithoutAnEepromPollsOnceThenSkipsTheSelection)
{
    orvhost::trace_enable(false);
    dev->set_fallback(R_EEP, 0x01);   // nothing ever pulls the data line low
    EXPECT_EQ(orv_k5216A_EEP_ReadWord(kSlot, 0, 0), 0xFFFF);
    // First byte: 10,000 unanswered selections, then the address, read
    // address and data bits. Second byte: the selection is skipped.
    EXPECT_EQ(dev->reads_of(R_EEP), (10000u + 1u + 1u + 8u) + (1u + 1u + 8u));
    dev->clear_record();
    EXPECT_EQ(orv_k5216A_EEP_WriteWord(kSlot, 0, 4, 0x1234), ORV_K5216A_ERR_EEPROM_WRITE);
    // Selections and write-cycle polls send nothing: per byte the control
    // line, address and data with their acknowledge clocks, the stop and the
    // control line after the poll; plus the control line before and after.
    EXPECT_EQ(dev->writes_to(R_EEP).size(), 1u + 2u * (1u + 26u + 26u + 3u + 1u) + 1u);
    EXPECT_EQ(dev->reads_of(R_EEP), 4u);
}

// A stale unanswered acknowledge from an earlier transfer must not turn the
// next transfer into one without its device address.
TEST_F(EepromBus, StaleMissedAcknowledgeDoesNotSkipTheNextSelection)
{
    ASSERT_EQ(orv_k5216A_EEP_ReadWord(kSlot, 0, 0x20), 0);   // the EEPROM answers
    orvhost::trace_clear();
    // A glitch: the read-address acknowledge of the next byte reads high.
    dev->queue(R_EEP, {0, 0, 1});
    orv_k5216A_EEP_ReadWord(kSlot, 0, 0x30);
    EXPECT_EQ(transcript(kSlot), "S A0 a 30 a S A1 n r00 m0 P S A0 a 31 a S A1 a r00 m0 P");
    orvhost::trace_clear();
    dev->queue(R_EEP, {0, 0, 1});
    orv_k5216A_EEP_WriteWord(kSlot, 0, 0x40, 0x1234);   // data byte unacknowledged
    EXPECT_EQ(transcript(kSlot), "S A0 a 40 a 34 n P S A0 a S A0 a 41 a 12 a P S A0 a S A0 a");
}

TEST(EepromDelay, RunsItsIterationsUntilTheDoubledCountWraps)
{
    EXPECT_EQ(k5216a::EEP_Delay(1500), 30u);
    EXPECT_EQ(k5216a::EEP_Delay(0), 0u);
    EXPECT_EQ(k5216a::EEP_Delay(1), 32u);
    EXPECT_EQ(k5216a::EEP_Delay(0x80000000u), 1u);
}

}  // namespace
