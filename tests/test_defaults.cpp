// Default sets end to end: their addresses, nothing written outside the
// addressed pairs, and the recovery of the user coefficients.
#include "eeprom_slot.h"
#include "fixture.h"
#include "orv_k5216A.h"

using namespace k5216a_test;

namespace {

// The filler differs from the bytes the tests store, so a comparison with an earlier image shows
// exactly which bytes a call wrote. The two address helpers restate the layout of the default sets
// independently of the functions under test.
class DefaultSets : public EepromSlot {
protected:
    void SetUp() override
    {
        EepromSlot::SetUp();
        fill_eeprom(0x5A);
    }
    // Each set holds five pairs of four bytes, hence the step of 20. Set 1, gain code 2 is at 32 +
    // 20 + 8 = 60, and set 2 ends at byte 91, below the date stamps at 100.
    unsigned range_gain(int set, int g) const { return 32 + 20 * set + 4 * g; }
    // Channel 0 has no place of its own and uses the set's gain code 4 pair, 48 in set 0. The
    // other seven pairs need 28 bytes but sets are 20 apart, so channel 1 of set 1 falls on 172,
    // the address of channel 6 of set 0.
    unsigned channel_gain(int set, int k) const { return k == 0 ? range_gain(set, 4) : 148 + 20 * set + 4 * k; }
    uint16_t word(unsigned a) const { return mod->eeprom_word(a); }
};

// The default sets follow the same rule as the user area: gain code 2 is also copied to gain code
// 4, here at 52 + 16 = 68.
TEST_F(DefaultSets, GainCode2OfSet1IsStoredAt60AndAlsoIntoGainCode4)
{
    const orvsim::EepromImage before = mod->eeprom_image();
    EXPECT_EQ(orv_k5216A_SaveDefaultSetting(kSlot, 2, 32800, 5, 1), 0);
    EXPECT_EQ(changed_since(before), bytes(60, 63) + bytes(68, 71));
    EXPECT_EQ(word(60), 32800);
    EXPECT_EQ(word(62), 5);
    EXPECT_EQ(word(68), 32800);
    EXPECT_EQ(word(70), 5);
}

// Gain code 2 is left out because its store also changes gain code 4. Each pair gets values of its
// own, such as 30024 and -25 for set 2, gain code 4, and loading starts only after all stores, so
// a pair overwritten by a later one would show.
TEST_F(DefaultSets, EachRangePairOfSets0To2HasItsOwnBytes)
{
    for (int s = 0; s < 3; ++s)
        for (int16_t g : {0, 1, 3, 4}) {
            const orvsim::EepromImage before = mod->eeprom_image();
            const int32_t gain = 30000 + 10 * s + g, offset = -(10 * s + g) - 1;
            EXPECT_EQ(orv_k5216A_SaveDefaultSetting(kSlot, g, gain, offset, s), 0);
            EXPECT_EQ(changed_since(before), bytes(range_gain(s, g), range_gain(s, g) + 3))
                << "set " << s << " gain code " << g;
        }
    for (int s = 0; s < 3; ++s)
        for (int16_t g : {0, 1, 3, 4}) {
            uint16_t gain = 0;
            int16_t offset = 0;
            EXPECT_EQ(orv_k5216A_LoadDefaultSetting(kSlot, g, &gain, &offset, s), 0);
            EXPECT_EQ(gain, 30000 + 10 * s + g);
            EXPECT_EQ(offset, -(10 * s + g) - 1);
        }
}

// Arguments are cut to their low 16 bits: 0x1FFFF becomes 0xFFFF and 0x18000 becomes 0x8000, which
// loads as -32768. A user gain of 0xFFFF would be replaced on loading; here it comes back
// unchanged.
TEST_F(DefaultSets, WordsAreStoredAndLoadedWithoutAValidityWindow)
{
    EXPECT_EQ(orv_k5216A_SaveDefaultSetting(kSlot, 0, 0x1FFFF, 0x18000, 0), 0);
    EXPECT_EQ(word(32), 0xFFFF);
    EXPECT_EQ(word(34), 0x8000);
    uint16_t gain = 0;
    int16_t offset = 0;
    EXPECT_EQ(orv_k5216A_LoadDefaultSetting(kSlot, 0, &gain, &offset, 0), 0);
    EXPECT_EQ(gain, 0xFFFF);
    EXPECT_EQ(offset, -32768);
    // Loading a default set leaves the coefficient tables alone.
    int16_t v = 0x1234;
    // The pair just loaded would turn 1000 counts into 1999 - 32768 = -30769. The 0 shows that it
    // did not reach the table, and the initial 0x1234 that the call did write a result.
    orv_k5216A_CalibrateDataHex(kSlot, 0, 1000, &v);
    EXPECT_EQ(v, 0);
}

// No nominal gain steps in here, so a caller can recognise an erased set by its gain of 0xFFFF.
TEST_F(DefaultSets, ErasedSetsLoadAsFFFF)
{
    fill_eeprom(0xFF);
    uint16_t gain = 0;
    int16_t offset = 0;
    EXPECT_EQ(orv_k5216A_LoadDefaultSetting(kSlot, 3, &gain, &offset, 2), 0);
    EXPECT_EQ(gain, 0xFFFF);
    EXPECT_EQ(offset, -1);
    EXPECT_EQ(orv_k5216A_LoadDefault_mA_Setting(kSlot, 5, &gain, &offset, 0), 0);
    EXPECT_EQ(gain, 0xFFFF);
    EXPECT_EQ(offset, -1);
}

// The store fills all of bytes 32 to 51, which replaces the set's range pairs too. The load takes
// its pair from 48.
TEST_F(DefaultSets, CurrentChannel0FillsAllFiveRangePairsOfTheSet)
{
    const orvsim::EepromImage before = mod->eeprom_image();
    EXPECT_EQ(orv_k5216A_SaveDefault_mA_Setting(kSlot, 0, 32770, 3, 0), 0);
    EXPECT_EQ(changed_since(before), bytes(32, 51));
    for (unsigned a = 32; a <= 48; a += 4) {
        EXPECT_EQ(word(a), 32770);
        EXPECT_EQ(word(a + 2), 3);
    }
    uint16_t gain = 0;
    int16_t offset = 0;
    EXPECT_EQ(orv_k5216A_LoadDefault_mA_Setting(kSlot, 0, &gain, &offset, 0), 0);
    EXPECT_EQ(gain, 32770);
    EXPECT_EQ(offset, 3);
}

// Sets 0 and 2 use 152 to 179 and 192 to 219, with no byte in common. Set 1 would overlap both,
// and its channel 1 would replace 31006 (0x791E) by 31001 (0x7919): the high byte stays the same,
// so the list of changed bytes would come up short.
TEST_F(DefaultSets, CurrentChannels1To7HaveTheirOwnPairs)
{
    // (The current part of set s + 1 overlaps channels 6 and 7 of set s.)
    for (int s : {0, 2})
        for (int16_t k = 1; k < 8; ++k) {
            const orvsim::EepromImage before = mod->eeprom_image();
            EXPECT_EQ(orv_k5216A_SaveDefault_mA_Setting(kSlot, k, 31000 + k, -k, s), 0);
            EXPECT_EQ(changed_since(before), bytes(channel_gain(s, k), channel_gain(s, k) + 3))
                << "set " << s << " channel " << k;
        }
    // Channel 3 of set 0 lives at 160 to 163.
    mod->set_eeprom_word(160, 0x4321);
    mod->set_eeprom_word(162, 0x0102);
    uint16_t gain = 0;
    int16_t offset = 0;
    EXPECT_EQ(orv_k5216A_LoadDefault_mA_Setting(kSlot, 3, &gain, &offset, 0), 0);
    EXPECT_EQ(gain, 0x4321);
    EXPECT_EQ(offset, 0x0102);
}

// This store answers a bad channel with the channel number itself, so a refusal can be a positive
// value such as 8. A bad slot, and a bad channel on loading, give ORV_K5216A_ERR_ARGUMENT instead.
TEST_F(DefaultSets, ChannelOutside0To7IsReturnedAndNothingStored)
{
    orvhost::trace_enable(true);
    EXPECT_EQ(orv_k5216A_SaveDefault_mA_Setting(kSlot, 8, 1, 1, 0), 8);
    EXPECT_EQ(orv_k5216A_SaveDefault_mA_Setting(kSlot, -1, 1, 1, 0), -1);
    EXPECT_TRUE(orvhost::trace().empty());
}

// A set number that leads past byte 255 is not refused: both calls return 0. Set 12 puts gain code
// 0 at 32 + 240 = 272, and set 5 puts channel 7 at 148 + 100 + 28 = 276. A caller can tell only
// from the 0xF7F7 words that nothing was there to load.
TEST_F(DefaultSets, AddressesAbove255StoreNothingAndLoadAsF7F7)
{
    const orvsim::EepromImage before = mod->eeprom_image();
    EXPECT_EQ(orv_k5216A_SaveDefaultSetting(kSlot, 0, 1234, 5, 12), 0);   // 272
    EXPECT_EQ(orv_k5216A_SaveDefault_mA_Setting(kSlot, 7, 1234, 5, 5), 0);   // 276
    EXPECT_TRUE(changed_since(before).empty());
    uint16_t gain = 0;
    int16_t offset = 0;
    EXPECT_EQ(orv_k5216A_LoadDefaultSetting(kSlot, 0, &gain, &offset, 12), 0);
    EXPECT_EQ(gain, 0xF7F7);
    EXPECT_EQ(offset, static_cast<int16_t>(0xF7F7));
}

TEST_F(DefaultSets, RefusedArgumentsTouchNothing)
{
    orvhost::trace_enable(true);
    // Recognisable patterns, checked at the end, show that a refused load leaves both outputs as
    // they were.
    uint16_t gain = 0xAAAA;
    int16_t offset = 0x5555;
    for (int32_t slot : {8, -1}) {
        EXPECT_EQ(orv_k5216A_SaveDefaultSetting(slot, 0, 1, 1, 0), ORV_K5216A_ERR_ARGUMENT);
        EXPECT_EQ(orv_k5216A_LoadDefaultSetting(slot, 0, &gain, &offset, 0), ORV_K5216A_ERR_ARGUMENT);
        EXPECT_EQ(orv_k5216A_SaveDefault_mA_Setting(slot, 0, 1, 1, 0), ORV_K5216A_ERR_ARGUMENT);
        EXPECT_EQ(orv_k5216A_LoadDefault_mA_Setting(slot, 0, &gain, &offset, 0), ORV_K5216A_ERR_ARGUMENT);
        EXPECT_EQ(orv_k5216A_RecoverDefaultSetting(slot, 0), ORV_K5216A_ERR_ARGUMENT);
    }
    for (int16_t g : {5, -1}) {
        EXPECT_EQ(orv_k5216A_SaveDefaultSetting(kSlot, g, 1, 1, 0), ORV_K5216A_ERR_ARGUMENT);
        EXPECT_EQ(orv_k5216A_LoadDefaultSetting(kSlot, g, &gain, &offset, 0), ORV_K5216A_ERR_ARGUMENT);
    }
    for (int32_t k : {8, -1})
        EXPECT_EQ(orv_k5216A_LoadDefault_mA_Setting(kSlot, k, &gain, &offset, 0), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_TRUE(orvhost::trace().empty());
    EXPECT_EQ(gain, 0xAAAA);
    EXPECT_EQ(offset, 0x5555);
}

// ---- recovery ----------------------------------------------------------------------

TEST_F(DefaultSets, RecoveryOnAVoltageModuleCopiesTheSetsRangePart)
{
    // The ascending order matters: storing gain code 2 also writes gain code 4, and the last pass
    // then gives gain code 4 its own 30104 and 14.
    for (int16_t g = 0; g < 5; ++g)   // gain code 4 differs from gain code 2
        orv_k5216A_SaveDefaultSetting(kSlot, g, 30100 + g, 10 + g, 1);
    // Fills the tables from the user area before the recovery. The filler gain is replaced by
    // 32900 and the filler offset 23130 is kept, so 1000 counts give 1004 + 23130 = 24134, far
    // from the 929 expected after the recovery.
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    int16_t before_count = 0;
    orv_k5216A_CalibrateDataHex(kSlot, 1, 1000, &before_count);
    const orvsim::EepromImage before = mod->eeprom_image();
    EXPECT_EQ(orv_k5216A_RecoverDefaultSetting(kSlot, 1), 0);
    // Set 1 starts at 52, and its 20 bytes go to the start of the user area unchanged. The current
    // channels' pairs from 120 on are not touched on this module.
    EXPECT_EQ(changed_since(before), bytes(0, 19));
    for (unsigned a = 0; a < 20; ++a)
        EXPECT_EQ(mod->eeprom().byte(a), mod->eeprom().byte(52 + a)) << a;
    // The tables take the recovered pairs when they are loaded again.
    int16_t v = 0;
    orv_k5216A_CalibrateDataHex(kSlot, 1, 1000, &v);
    EXPECT_EQ(v, before_count);
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    orv_k5216A_CalibrateDataHex(kSlot, 1, 1000, &v);
    EXPECT_EQ(v, (30101 * 1000 >> 15) + 11);
}

// Channel 0 supplies all five range pairs, and channels 1 to 7 are copied as a block from 152 to
// 179 into 120 to 147.
TEST_F(DefaultSets, RecoveryOnACurrentModuleCopiesChannel0IntoEveryRangePair)
{
    plug(orvsim::InputType::Current);
    // Filled again after the plug, so that the bytes the recovery writes start out different from
    // the set's.
    fill_eeprom(0x5A);
    for (int16_t k = 0; k < 8; ++k)
        orv_k5216A_SaveDefault_mA_Setting(kSlot, k, 30200 + k, 20 + k, 0);
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    const orvsim::EepromImage before = mod->eeprom_image();
    EXPECT_EQ(orv_k5216A_RecoverDefaultSetting(kSlot, 0), 0);
    EXPECT_EQ(changed_since(before), bytes(0, 19) + bytes(120, 147));
    for (unsigned a = 0; a < 20; a += 4) {
        EXPECT_EQ(word(a), word(48));
        EXPECT_EQ(word(a + 2), word(50));
    }
    // The distance between a channel's default pair in set 0 and its user pair is 152 - 120 = 32.
    for (unsigned a = 120; a < 148; ++a)
        EXPECT_EQ(mod->eeprom().byte(a), mod->eeprom().byte(a + 32)) << a;
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    int16_t v = 0;
    orv_k5216A_Calibrate_CH_mA_Hex(kSlot, 6, 1000, &v);
    // Channel 6 was stored as 30206 and 26, so the result is 921 + 26 = 947. It appears only
    // because Init ran again after the recovery.
    EXPECT_EQ(v, (30206 * 1000 >> 15) + 26);
}

}  // namespace
