// EEPROM words end to end on the module model's 24C16.
#include "eeprom_slot.h"
#include "fixture.h"
#include "orv_k5216A.h"

#include <memory>
#include <utility>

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
    EXPECT_EQ(orv_k5216A_EEP_WriteWord(kSlot, 0, 0, 0x1234), ORV_K5216A_ERR_EEPROM_WRITE);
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

// ---- the bus lost part-way through a word write ------------------------------------

// The module model behind a register 7 that goes dead after a number of
// accesses: from then on the EEPROM sees nothing and its data line reads high.
class LosesTheEepromBus : public orvhost::Device {
public:
    LosesTheEepromBus(std::shared_ptr<orvsim::K5216AModel> model, unsigned live_accesses)
        : model_(std::move(model)), left_(live_accesses) {}
    uint8_t read(unsigned reg) override { return lost(reg) ? 0x01 : model_->read(reg); }
    void write(unsigned reg, uint8_t value) override
    {
        if (!lost(reg))
            model_->write(reg, value);
    }
    void timer_tick() override { model_->timer_tick(); }
    void service() override { model_->service(); }
    void plugged(orvhost::Backplane *backplane, int slot) override { model_->plugged(backplane, slot); }
    bool interrupt_asserted() override { return model_->interrupt_asserted(); }
    unsigned accesses = 0;   // of register 7

private:
    bool lost(unsigned reg)
    {
        if (reg != 7)
            return false;
        ++accesses;
        if (left_ == 0)
            return true;
        --left_;
        return false;
    }
    std::shared_ptr<orvsim::K5216AModel> model_;
    unsigned left_;
};

constexpr unsigned kNever = ~0u;

// A word write, the bus dying after `accesses` register 7 accesses of it.
// Returns the result and whether the word is stored; *total counts the accesses.
std::pair<int32_t, bool> write_losing_the_bus(unsigned accesses, unsigned *total = nullptr)
{
    orvhost::reset();
    auto model = std::make_shared<orvsim::K5216AModel>(orvsim::ModuleConfig{});
    orvsim::K5216AControl control(model);
    auto dev = std::make_shared<LosesTheEepromBus>(model, kNever);
    orvhost::insert(1, dev);
    orv_k5216A_EEP_ReadWord(1, 0, 0);   // the EEPROM answers: a known bus state
    auto cut = std::make_shared<LosesTheEepromBus>(model, accesses);
    orvhost::insert(1, cut);
    const int32_t rc = orv_k5216A_EEP_WriteWord(1, 0, 0x40, 0x1234);
    if (total)
        *total = cut->accesses;
    const bool stored = control.eeprom_word(0x40) == 0x1234;
    orvhost::reset();
    return {rc, stored};
}

// Wherever the bus goes, a write that returns 0 has stored its word; one that
// did not store it reports ORV_K5216A_ERR_EEPROM_WRITE.
TEST(EepromBusLost, AWordThatIsNotStoredIsNeverReportedAsWritten)
{
    unsigned total = 0;
    ASSERT_EQ(write_losing_the_bus(kNever, &total), std::make_pair(int32_t{0}, true));
    ASSERT_GT(total, 100u);
    unsigned refused = 0;
    for (unsigned at = 0; at < total; at += total / 16) {
        const auto [rc, stored] = write_losing_the_bus(at);
        if (rc == ORV_K5216A_OK)
            EXPECT_TRUE(stored) << "bus lost after " << at << " of " << total << " accesses";
        else
            EXPECT_EQ(rc, ORV_K5216A_ERR_EEPROM_WRITE) << at;
        EXPECT_TRUE(stored || rc != ORV_K5216A_OK) << at;
        refused += rc != ORV_K5216A_OK;
    }
    EXPECT_GT(refused, 0u);
}

// The multi-word writers report the first failure and still make every write.
TEST(EepromBusLost, MultiWordWritersReportTheFailure)
{
    constexpr int32_t kFresh = 2;   // a slot whose EEPROM never answered: one full selection, then quick
    orvhost::reset();
    auto model = orvsim::plug_module(kFresh, {});
    model->set_fault(orvsim::Fault::NoEeprom, true);
    EXPECT_EQ(orv_k5216A_SetGainOffset_Info(kFresh, 2, 32768, 0), ORV_K5216A_ERR_EEPROM_WRITE);
    EXPECT_EQ(orv_k5216A_Set_mA_GainOffset_Info(kFresh, 0, 32768, 0), ORV_K5216A_ERR_EEPROM_WRITE);
    EXPECT_EQ(orv_k5216A_SaveDefaultSetting(kFresh, 1, 32768, 0, 0), ORV_K5216A_ERR_EEPROM_WRITE);
    EXPECT_EQ(orv_k5216A_SaveDefault_mA_Setting(kFresh, 3, 32768, 0, 0), ORV_K5216A_ERR_EEPROM_WRITE);
    EXPECT_EQ(orv_k5216A_SaveUserDate(kFresh, 2026, 12, 24), ORV_K5216A_ERR_EEPROM_WRITE);
    EXPECT_EQ(orv_k5216A_SaveDefaultDate(kFresh, 2026, 12, 24), ORV_K5216A_ERR_EEPROM_WRITE);
    EXPECT_EQ(orv_k5216A_SaveMark(1), ORV_K5216A_ERR_EEPROM_WRITE);
    // Out of range: nothing is sent, as before, and nothing is reported.
    EXPECT_EQ(orv_k5216A_EEP_WriteWord(kFresh, 8, 0, 0x1234), 0);
    orvhost::reset();
}

// Write cycles longer than the polls: every word of a run is written, and a
// result of 0 means all three are stored.
TEST(EepromBusLost, ALongWriteCycleNeverReportsALostWordAsWritten)
{
    orvhost::reset();
    auto model = orvsim::plug_module(3, {});
    orv_k5216A_EEP_ReadWord(3, 0, 0);   // the EEPROM answers
    model->set_fault(orvsim::Fault::LongWriteCycle, true);
    const int32_t rc = orv_k5216A_SaveUserDate(3, 1000, 20, 3);
    model->set_fault(orvsim::Fault::LongWriteCycle, false);
    uint16_t first = 0, second = 0, third = 0;
    orv_k5216A_LoadUserDate(3, &first, &second, &third);
    EXPECT_TRUE(rc == ORV_K5216A_OK ? first == 1000 && second == 20 && third == 3 : rc == ORV_K5216A_ERR_EEPROM_WRITE);
    EXPECT_EQ(third, 3);
    orvhost::reset();
}

}  // namespace
