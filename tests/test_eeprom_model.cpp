// EEPROM words end to end on the module model's 24C16.
#include "eeprom_slot.h"
#include "fixture.h"
#include "orv_k5216A.h"

using namespace k5216a_test;

namespace {

using EepromWords = EepromSlot;

TEST_F(EepromWords, WordsWrittenAreReadBackInEveryBlockLowByteFirst)
{
    for (int32_t block : {0, 1, 5, 7}) {
        const int32_t value = 0x1200 + 0x11 * block;
        EXPECT_EQ(orv_k5216A_EEP_WriteWord(kSlot, block, 0x40, value), 0);
        EXPECT_EQ(orv_k5216A_EEP_ReadWord(kSlot, block, 0x40), value);
        EXPECT_EQ(mod->eeprom().byte(256 * block + 0x40), value & 0xFF);
        EXPECT_EQ(mod->eeprom().byte(256 * block + 0x41), value >> 8);
    }
    // Each block kept its own word; bits above 15 of the value are not stored.
    EXPECT_EQ(orv_k5216A_EEP_ReadWord(kSlot, 1, 0x40), 0x1211);
    EXPECT_EQ(orv_k5216A_EEP_WriteWord(kSlot, 0, 0x10, 0x7ABCD), 0);
    EXPECT_EQ(orv_k5216A_EEP_ReadWord(kSlot, 0, 0x10), 0xABCD);
}

TEST_F(EepromWords, AWordWriteChangesItsTwoBytesOnly)
{
    const orvsim::EepromImage before = mod->eeprom_image();
    EXPECT_EQ(orv_k5216A_EEP_WriteWord(kSlot, 3, 200, 0x0102), 0);
    EXPECT_EQ(changed_since(before), bytes(3 * 256 + 200, 3 * 256 + 201));
}

TEST_F(EepromWords, ByteAddress255HoldsTheLowByteAndReadsF7Above)
{
    mod->set_eeprom_word(0, 0x5555);
    EXPECT_EQ(orv_k5216A_EEP_WriteWord(kSlot, 0, 255, 0x1234), 0);
    EXPECT_EQ(mod->eeprom().byte(255), 0x34);
    EXPECT_EQ(mod->eeprom_word(0), 0x5555);
    EXPECT_EQ(orv_k5216A_EEP_ReadWord(kSlot, 0, 255), 0xF734);
}

TEST_F(EepromWords, WithoutAnEepromWordsReadErasedAndNothingHangs)
{
    mod->set_fault(orvsim::Fault::NoEeprom, true);
    EXPECT_EQ(orv_k5216A_EEP_WriteWord(kSlot, 0, 0, 0x1234), 0);
    EXPECT_EQ(orv_k5216A_EEP_ReadWord(kSlot, 0, 0), 0xFFFF);
    mod->set_fault(orvsim::Fault::NoEeprom, false);
    EXPECT_EQ(mod->eeprom_word(0), 0xFFFF);
}

// A write cycle that outlasts one selection's 10,000 polls leaves the
// acknowledge of the last poll unanswered. The next byte of the word must
// still be addressed and written, and a later read must come from its own
// address.
TEST_F(EepromWords, WriteCycleLongerThanThePollsLosesNoByte)
{
    mod->set_eeprom_word(0x80, 0xBEEF);
    mod->set_eeprom_write_cycle(10003);
    EXPECT_EQ(orv_k5216A_EEP_WriteWord(kSlot, 0, 0x40, 0x1234), 0);
    EXPECT_EQ(mod->eeprom_word(0x40), 0x1234);
    EXPECT_EQ(orv_k5216A_EEP_ReadWord(kSlot, 0, 0x80), 0xBEEF);
}

// The EEPROM misses the acknowledge of a random read's read address: that
// byte fails (the EEPROM sends nothing), but the next byte is a full random
// read of its own address, not a current-address read.
TEST(EepromMissedAck, ReadAfterAnUnansweredReadAddressReturnsItsOwnByte)
{
    orvhost::reset();
    orvhost::set_clock(orvhost::ClockMode::Deterministic);
    auto ctl = orvsim::make_module();
    auto mod = ctl->device();
    ctl->set_eeprom_word(0x20, 0x2211);
    ctl->set_eeprom_word(0x60, 0x6666);
    // The model behind a scripted device that injects the missed acknowledge
    // once the byte address of a read has been acknowledged.
    auto dev = std::make_shared<orvhost::ScriptedDevice>();
    bool inject = false;
    unsigned acks = 0;
    dev->set_reader([&](unsigned reg) {
        uint8_t v = mod->read(reg);
        if (inject && reg == R_EEP && ++acks == 2) {
            ctl->miss_eeprom_ack();
            inject = false;
        }
        return v;
    });
    dev->set_writer([&](unsigned reg, uint8_t v) { mod->write(reg, v); });
    orvhost::insert(4, dev);

    ASSERT_EQ(orv_k5216A_EEP_ReadWord(4, 0, 0x20), 0x2211);
    inject = true;
    // The low byte fails (the line stays high); the high byte is read from
    // 0x21, not from where the EEPROM's address counter was left (0x20).
    EXPECT_EQ(orv_k5216A_EEP_ReadWord(4, 0, 0x20), 0x22FF);
    EXPECT_EQ(orv_k5216A_EEP_ReadWord(4, 0, 0x60), 0x6666);
    orvhost::reset();
}

}  // namespace
