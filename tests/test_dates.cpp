// Date stamps, the save mark and the dump, end to end on the module model.
#include "eeprom_slot.h"
#include "fixture.h"
#include "orv_k5216A.h"

#include <string>

using namespace k5216a_test;

namespace {

// With the 0x5A filler an untouched word reads 0x5A5A, which is neither an erased word nor the
// save mark, so the tests can tell unwritten bytes from both.
class Stamps : public EepromSlot {
protected:
    void SetUp() override
    {
        EepromSlot::SetUp();
        fill_eeprom(0x5A);
    }
};

// The three numbers are plain 16-bit words with no check that they form a date: 1000 is 0x03E8 and
// is stored as 0xE8, 0x03.
TEST_F(Stamps, UserDateIsStoredInTheOrderGivenLowByteFirst)
{
    const orvsim::EepromImage before = mod->eeprom_image();
    EXPECT_EQ(orv_k5216A_SaveUserDate(kSlot, 1000, 20, 3), 0);
    EXPECT_EQ(changed_since(before), bytes(100, 105));
    const uint8_t expected[6] = {0xE8, 0x03, 0x14, 0x00, 0x03, 0x00};
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(mod->eeprom().byte(100 + i), expected[i]) << i;
    uint16_t a = 0, b = 0, c = 0;
    orv_k5216A_LoadUserDate(kSlot, &a, &b, &c);
    EXPECT_EQ(a, 1000);
    EXPECT_EQ(b, 20);
    EXPECT_EQ(c, 3);
}

TEST_F(Stamps, DefaultDateHasItsOwnSixBytes)
{
    const orvsim::EepromImage before = mod->eeprom_image();
    EXPECT_EQ(orv_k5216A_SaveDefaultDate(kSlot, 2016, 0x10009, 8), 0);   // bits above 15 dropped
    EXPECT_EQ(changed_since(before), bytes(106, 111));
    uint16_t a = 0, b = 0, c = 0;
    orv_k5216A_LoadDefaultDate(kSlot, &a, &b, &c);
    EXPECT_EQ(a, 2016);
    EXPECT_EQ(b, 9);
    EXPECT_EQ(c, 8);
    // The user date at 100 to 105 sits directly before the default date at 106, so it must still
    // read as filler after the store.
    orv_k5216A_LoadUserDate(kSlot, &a, &b, &c);
    EXPECT_EQ(a, 0x5A5A);
    EXPECT_EQ(b, 0x5A5A);
    EXPECT_EQ(c, 0x5A5A);
}

TEST_F(Stamps, ErasedEepromHasErasedDatesAndNoMark)
{
    fill_eeprom(0xFF);
    uint16_t a = 0, b = 0, c = 0;
    orv_k5216A_LoadUserDate(kSlot, &a, &b, &c);
    // The AND is 0xFFFF only if all three words are. They are cleared before the second load so
    // that its result cannot be left over from the first.
    EXPECT_EQ(a & b & c, 0xFFFF);
    a = b = c = 0;
    orv_k5216A_LoadDefaultDate(kSlot, &a, &b, &c);
    EXPECT_EQ(a & b & c, 0xFFFF);
    EXPECT_EQ(orv_k5216A_HasSaveMark(kSlot), 0);
}

// The mark is the word 0x5216, low byte first. The whole word must match: 0x5217 differs in a
// single bit and counts as no mark.
TEST_F(Stamps, SaveMarkIs5216At114)
{
    EXPECT_EQ(orv_k5216A_HasSaveMark(kSlot), 0);
    const orvsim::EepromImage before = mod->eeprom_image();
    EXPECT_EQ(orv_k5216A_SaveMark(kSlot), 0);
    EXPECT_EQ(changed_since(before), bytes(114, 115));
    EXPECT_EQ(mod->eeprom().byte(114), 0x16);
    EXPECT_EQ(mod->eeprom().byte(115), 0x52);
    EXPECT_EQ(orv_k5216A_HasSaveMark(kSlot), 1);
    mod->set_eeprom_word(114, 0x5217);
    EXPECT_EQ(orv_k5216A_HasSaveMark(kSlot), 0);
}

// Returns the printed text and hands the status back through rc. The capture encloses just the one
// call, and GoogleTest allows one stdout capture at a time, so calls must not be nested.
std::string dump(int32_t slot, int32_t *rc)
{
    ::testing::internal::CaptureStdout();
    *rc = orv_k5216A_DumpEEP(slot);
    return ::testing::internal::GetCapturedStdout();
}

TEST_F(Stamps, DumpOfAnErasedEepromPrintsNothing)
{
    fill_eeprom(0xFF);
    int32_t rc = -1;
    EXPECT_EQ(dump(kSlot, &rc), "");
    EXPECT_EQ(rc, 0);
}

// Words up to 0xF000 print unsigned, as 61440; from 0xF001 they print as signed, 61441 - 65536 =
// -4095. Addresses are padded to three digits, a word of 0 is still printed, and 254 is the last
// word of the block.
TEST_F(Stamps, DumpPrintsEachWordOfBlock0ThatIsNotErased)
{
    fill_eeprom(0xFF);
    mod->set_eeprom_word(2, 0xF000);
    mod->set_eeprom_word(4, 0xF001);
    mod->set_eeprom_word(6, 0xFFFE);
    mod->set_eeprom_word(20, 0);
    mod->set_eeprom_word(100, 1234);
    mod->set_eeprom_word(254, 62);
    mod->set_eeprom_word(256, 7);   // block 1: not dumped
    int32_t rc = -1;
    EXPECT_EQ(dump(kSlot, &rc), "[002][61440]\n[004][-4095]\n[006][-2]\n[020][0]\n[100][1234]\n[254][62]\n");
    EXPECT_EQ(rc, 0);
}

TEST_F(Stamps, RefusedSlotTouchesNothing)
{
    orvhost::trace_enable(true);
    uint16_t a = 1, b = 2, c = 3;
    for (int32_t slot : {8, -1}) {
        EXPECT_EQ(orv_k5216A_SaveUserDate(slot, 0, 0, 0), ORV_K5216A_ERR_ARGUMENT);
        EXPECT_EQ(orv_k5216A_SaveDefaultDate(slot, 0, 0, 0), ORV_K5216A_ERR_ARGUMENT);
        orv_k5216A_LoadUserDate(slot, &a, &b, &c);
        orv_k5216A_LoadDefaultDate(slot, &a, &b, &c);
        EXPECT_EQ(orv_k5216A_SaveMark(slot), ORV_K5216A_ERR_ARGUMENT);
        EXPECT_EQ(orv_k5216A_HasSaveMark(slot), ORV_K5216A_ERR_ARGUMENT);
        // Starts at 0, the success value, so the error code checked below has to come from the
        // call.
        int32_t rc = 0;
        EXPECT_EQ(dump(slot, &rc), "");
        EXPECT_EQ(rc, ORV_K5216A_ERR_ARGUMENT);
    }
    // Stays 1 + 20 + 300 = 321 while the refused loads leave the three outputs alone.
    EXPECT_EQ(a + 10 * b + 100 * c, 321);
    EXPECT_TRUE(orvhost::trace().empty());
}

}  // namespace
