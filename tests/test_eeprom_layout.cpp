// The store check that Init runs on a voltage module whose layout word is
// erased.
#include "eeprom_slot.h"
#include "fixture.h"
#include "orv_k5216A.h"

using namespace k5216a_test;

namespace {

// Runs Init against a module with a prepared EEPROM and compares byte images taken before and
// after. Word 62 is filled from word 70 only when 62 holds zero, 70 holds neither zero nor 0xFFFF,
// and word 254 is erased; 254 then records 62. Each test must set its words before taking the
// snapshot, or its own setup would count as a change.
class StoreCheck : public EepromSlot {
protected:
    void SetUp() override
    {
        EepromSlot::SetUp();
        fill_eeprom(0xFF);
    }
};

TEST_F(StoreCheck, FillsAnEmptyOffsetOnceAndRecordsIt)
{
    mod->set_eeprom_word(62, 0);
    mod->set_eeprom_word(70, 0x0123);
    const orvsim::EepromImage before = mod->eeprom_image();
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    // Words lie low byte first: 0x0123 alters both zero bytes at 62 and 63, and FF FF at 254
    // becomes 3E 00, which is 62.
    EXPECT_EQ(changed_since(before), bytes(62, 63) + bytes(254, 255));
    EXPECT_EQ(mod->eeprom_word(62), 0x0123);
    EXPECT_EQ(mod->eeprom().byte(254), 0x3E);
    EXPECT_EQ(mod->eeprom().byte(255), 0x00);
    // Recorded: the next Init neither runs nor repeats the repair.
    mod->set_eeprom_word(62, 0);
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    EXPECT_EQ(mod->eeprom_word(62), 0);
}

struct Untouched {
    uint16_t at62, at70, layout;
};

class StoreCheckWritesNothing : public StoreCheck, public ::testing::WithParamInterface<Untouched> {};

TEST_P(StoreCheckWritesNothing, AndLeavesTheWordsAsTheyAre)
{
    mod->set_eeprom_word(62, GetParam().at62);
    mod->set_eeprom_word(70, GetParam().at70);
    mod->set_eeprom_word(254, GetParam().layout);
    const orvsim::EepromImage before = mod->eeprom_image();
    // Both passes compare with the same snapshot, so a write delayed until the second Init also
    // fails.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
        EXPECT_TRUE(changed_since(before).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreCheckWritesNothing,
                         ::testing::Values(Untouched{0x0040, 0x0123, 0xFFFF},   // target not empty
                                           Untouched{0, 0, 0xFFFF},             // nothing to copy
                                           Untouched{0xFFFF, 0xFFFF, 0xFFFF},   // erased EEPROM
                                           Untouched{0, 0x0123, 62},            // already repaired
                                           Untouched{0, 0x0123, 0x00FF}));      // any other layout word

TEST_F(StoreCheck, CurrentModuleNeverReadsTheLayoutWord)
{
    plug(orvsim::InputType::Current);
    // Repeats the fixture's fill after plugging, so only the input type differs from the repairing
    // case.
    fill_eeprom(0xFF);
    mod->set_eeprom_word(62, 0);
    mod->set_eeprom_word(70, 0x0123);
    const orvsim::EepromImage before = mod->eeprom_image();
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    EXPECT_TRUE(changed_since(before).empty());
}

}  // namespace
