// Coefficient access end to end: loads with the validity window and the
// nominal gains, stores into the user area, and when the tables change.
#include "eeprom_slot.h"
#include "fixture.h"
#include "orv_k5216A.h"

using namespace k5216a_test;

namespace {

// Indexed by gain code 0 to 4. The current channels have one fallback for all eight, 32880, which
// equals the entry for gain code 4.
constexpr uint16_t kNominal[5] = {32890, 32900, 32880, 32890, 32880};

// The filler makes every word read 0x5A5A = 23130, which lies below the validity window, so a gain
// that a test did not store loads as a nominal one. Values stored by the tests need bytes other
// than 0x5A, or the comparison with the earlier image misses them.
class CoefficientAccess : public EepromSlot {
protected:
    void SetUp() override
    {
        EepromSlot::SetUp();
        fill_eeprom(0x5A);
    }
};

struct WindowCase {
    uint16_t word;
    bool accepted;
};

// GoogleTest prints the parameter with this operator, and without it would show the raw bytes of
// the struct. It has to stay in the namespace of WindowCase to be found.
std::ostream &operator<<(std::ostream &os, const WindowCase &c)
{
    return os << c.word << (c.accepted ? " accepted" : " replaced");
}

class GainWindow : public EepromSlot, public ::testing::WithParamInterface<WindowCase> {};

// Only the gain is subject to the window: the offset comes back as stored, even when the gain
// beside it is replaced.
TEST_P(GainWindow, RangeGainOutsideTheWindowLoadsAsTheNominalGain)
{
    for (int16_t g = 0; g <= 4; ++g) {
        mod->set_eeprom_word(4 * g, GetParam().word);
        mod->set_eeprom_word(4 * g + 2, static_cast<uint16_t>(-7 - g));
        uint16_t gain = 0;
        int16_t offset = 0;
        orv_k5216A_ReadGainOffset(kSlot, g, &gain, &offset);
        EXPECT_EQ(gain, GetParam().accepted ? GetParam().word : kNominal[g]) << "gain code " << g;
        EXPECT_EQ(offset, -7 - g);
        // The table holds the pair: 16384 counts give gain / 2 + offset.
        int16_t v = 0;
        orv_k5216A_CalibrateDataHex(kSlot, g, 16384, &v);
        // Half of 32768 counts takes half the gain, rounded down: a stored 39999 at gain code 0
        // gives 19999 - 7 = 19992. As the expected value uses the gain just returned, this also
        // shows that a replaced gain went into the table.
        EXPECT_EQ(v, gain / 2 + offset);
    }
}

// Each channel falls back to the same gain, unlike the range pairs, whose nominal gain depends on
// the gain code.
TEST_P(GainWindow, ChannelGainOutsideTheWindowLoadsAs32880)
{
    plug(orvsim::InputType::Current);
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    for (int16_t k = 0; k < 8; ++k) {
        // Channel 0 shares the pair of gain code 4 at 16. Channels 1 to 7 follow one another from
        // 120 (116 + 4) to 144 (116 + 28).
        const unsigned at = k == 0 ? 16 : 116 + 4 * k;
        mod->set_eeprom_word(at, GetParam().word);
        mod->set_eeprom_word(at + 2, static_cast<uint16_t>(k));
        uint16_t gain = 0;
        // Starts at -1 because channel 0 expects an offset of 0, which must come from the load and
        // not from the initial value.
        int16_t offset = -1;
        orv_k5216A_Read_mA_GainOffset(kSlot, k, &gain, &offset);
        EXPECT_EQ(gain, GetParam().accepted ? GetParam().word : 32880) << "channel " << k;
        EXPECT_EQ(offset, k);
        int16_t v = 0;
        orv_k5216A_Calibrate_CH_mA_Hex(kSlot, k, 16384, &v);
        EXPECT_EQ(v, gain / 2 + offset);
    }
}

// Both limits are exclusive: 25001 and 39999 are the outermost gains kept, 25000 and 40000 the
// nearest ones replaced. 0xFFFF is what an erased word reads.
INSTANTIATE_TEST_SUITE_P(Edges, GainWindow,
                         ::testing::Values(WindowCase{25000, false}, WindowCase{25001, true},
                                           WindowCase{32768, true}, WindowCase{39999, true},
                                           WindowCase{40000, false}, WindowCase{0, false},
                                           WindowCase{0xFFFF, false}));

// The erased gain word, 65535, is above the window and gives way to the nominal gain. The offset
// word has no such check, so 0xFFFF is taken as the signed value -1.
TEST_F(CoefficientAccess, ErasedEepromLoadsNominalGainsAndOffsetMinus1)
{
    fill_eeprom(0xFF);
    uint16_t gain = 0;
    int16_t offset = 0;
    orv_k5216A_ReadGainOffset(kSlot, 1, &gain, &offset);
    EXPECT_EQ(gain, 32900);
    EXPECT_EQ(offset, -1);
}

TEST_F(CoefficientAccess, StoringGainCode2AlsoStoresTheRange20mAPair)
{
    const orvsim::EepromImage before = mod->eeprom_image();
    EXPECT_EQ(orv_k5216A_SetGainOffset_Info(kSlot, 2, 33000, -3), 0);
    // Gain code 2 lies at 4 * 2 = 8 and its copy at 4 * 4 = 16. The copy is the pair current
    // channel 0 reads, so the loads below find the same values through both functions.
    EXPECT_EQ(changed_since(before), bytes(8, 11) + bytes(16, 19));
    uint16_t gain = 0;
    int16_t offset = 0;
    orv_k5216A_ReadGainOffset(kSlot, 4, &gain, &offset);
    EXPECT_EQ(gain, 33000);
    EXPECT_EQ(offset, -3);
    orv_k5216A_Read_mA_GainOffset(kSlot, 0, &gain, &offset);
    EXPECT_EQ(gain, 33000);
    EXPECT_EQ(offset, -3);
}

// Gain code 2 is left out because it writes a second pair. The copying goes one way: a store to
// gain code 4 leaves the pair at 8 alone.
TEST_F(CoefficientAccess, StoringAnotherGainCodeWritesItsPairOnly)
{
    for (int16_t g : {0, 1, 3, 4}) {
        const orvsim::EepromImage before = mod->eeprom_image();
        EXPECT_EQ(orv_k5216A_SetGainOffset_Info(kSlot, g, 31000 + g, static_cast<int16_t>(g - 9)), 0);
        EXPECT_EQ(changed_since(before), bytes(4 * g, 4 * g + 3)) << "gain code " << g;
        EXPECT_EQ(mod->eeprom_word(4 * g), 31000 + g);
        // The EEPROM word is unsigned, so the negative offset is compared as its 16-bit pattern:
        // -9 is stored as 65527.
        EXPECT_EQ(mod->eeprom_word(4 * g + 2), static_cast<uint16_t>(g - 9));
    }
}

// One store writes 20 bytes, so it replaces whatever was stored for each of the gain codes, not
// just the pair at 16 that channel 0 loads from.
TEST_F(CoefficientAccess, StoringCurrentChannel0FillsAllFiveRangePairs)
{
    const orvsim::EepromImage before = mod->eeprom_image();
    EXPECT_EQ(orv_k5216A_Set_mA_GainOffset_Info(kSlot, 0, 32999, 4), 0);
    EXPECT_EQ(changed_since(before), bytes(0, 19));
    for (unsigned g = 0; g < 5; ++g) {
        EXPECT_EQ(mod->eeprom_word(4 * g), 32999);
        EXPECT_EQ(mod->eeprom_word(4 * g + 2), 4);
    }
    uint16_t gain = 0;
    int16_t offset = 0;
    orv_k5216A_Read_mA_GainOffset(kSlot, 0, &gain, &offset);
    EXPECT_EQ(gain, 32999);
    EXPECT_EQ(offset, 4);
}

// The seven pairs take bytes 120 to 147, clear of the range pairs at 0 to 19.
TEST_F(CoefficientAccess, StoringCurrentChannels1To7WritesTheirOwnPairs)
{
    for (int16_t k = 1; k < 8; ++k) {
        const orvsim::EepromImage before = mod->eeprom_image();
        EXPECT_EQ(orv_k5216A_Set_mA_GainOffset_Info(kSlot, k, 32000 + k, static_cast<int16_t>(-k)), 0);
        EXPECT_EQ(changed_since(before), bytes(116 + 4 * k, 119 + 4 * k)) << "channel " << k;
        uint16_t gain = 0;
        int16_t offset = 0;
        orv_k5216A_Read_mA_GainOffset(kSlot, k, &gain, &offset);
        EXPECT_EQ(gain, 32000 + k);
        EXPECT_EQ(offset, -k);
    }
}

// A store goes to the EEPROM alone, and a conversion uses the table in memory. A gain of 32768
// leaves counts as they are, so the result shows just which offset is in use.
TEST_F(CoefficientAccess, StoresChangeTheTablesOnlyWhenLoadedAgain)
{
    mod->set_eeprom_word(0, 32768);
    mod->set_eeprom_word(2, 10);
    uint16_t gain;
    int16_t offset;
    orv_k5216A_ReadGainOffset(kSlot, 0, &gain, &offset);
    ASSERT_EQ(orv_k5216A_SetGainOffset_Info(kSlot, 0, 32768, 20), 0);
    int16_t v = 0;
    orv_k5216A_CalibrateDataHex(kSlot, 0, 100, &v);
    // 100 counts plus the old offset 10, although the EEPROM already holds 20. The read that
    // follows brings the new offset into the table and the result becomes 120.
    EXPECT_EQ(v, 110);
    orv_k5216A_ReadGainOffset(kSlot, 0, &gain, &offset);
    orv_k5216A_CalibrateDataHex(kSlot, 0, 100, &v);
    EXPECT_EQ(v, 120);
}

// Init reads the user area itself, so no separate read is needed before converting: 16384 counts
// give 16666 + 3 = 16669.
TEST_F(CoefficientAccess, InitLoadsWhatWasStoredBeforeIt)
{
    ASSERT_EQ(orv_k5216A_SetGainOffset_Info(kSlot, 3, 33333, 3), 0);
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    int16_t v = 0;
    orv_k5216A_CalibrateDataHex(kSlot, 3, 16384, &v);
    EXPECT_EQ(v, 33333 / 2 + 3);
}

// A known pair, gain 32768 and offset 10, is loaded first. The closing conversion to 110 then
// proves that none of the refused calls changed the table.
TEST_F(CoefficientAccess, RefusedArgumentsTouchNeitherTheModuleNorTheTables)
{
    mod->set_eeprom_word(0, 32768);
    mod->set_eeprom_word(2, 10);
    uint16_t gain = 0xAAAA;
    int16_t offset = 0x5555;
    orv_k5216A_ReadGainOffset(kSlot, 0, &gain, &offset);
    gain = 0xAAAA;
    offset = 0x5555;
    // Tracing starts after the valid load, so any entry in the trace would come from a refused
    // call.
    orvhost::trace_enable(true);
    for (int16_t g : {5, -1})
        orv_k5216A_ReadGainOffset(kSlot, g, &gain, &offset);
    for (int16_t k : {8, -1})
        orv_k5216A_Read_mA_GainOffset(kSlot, k, &gain, &offset);
    for (int32_t slot : {8, -1}) {
        orv_k5216A_ReadGainOffset(slot, 0, &gain, &offset);
        orv_k5216A_Read_mA_GainOffset(slot, 0, &gain, &offset);
        EXPECT_EQ(orv_k5216A_SetGainOffset_Info(slot, 0, 1, 1), ORV_K5216A_ERR_ARGUMENT);
        EXPECT_EQ(orv_k5216A_Set_mA_GainOffset_Info(slot, 0, 1, 1), ORV_K5216A_ERR_ARGUMENT);
    }
    EXPECT_EQ(orv_k5216A_SetGainOffset_Info(kSlot, 5, 1, 1), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_EQ(orv_k5216A_SetGainOffset_Info(kSlot, -1, 1, 1), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_EQ(orv_k5216A_Set_mA_GainOffset_Info(kSlot, 8, 1, 1), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_EQ(orv_k5216A_Set_mA_GainOffset_Info(kSlot, -1, 1, 1), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_TRUE(orvhost::trace().empty());
    EXPECT_EQ(gain, 0xAAAA);
    EXPECT_EQ(offset, 0x5555);
    int16_t v = 0;
    orv_k5216A_CalibrateDataHex(kSlot, 0, 100, &v);
    EXPECT_EQ(v, 110);
}

}  // namespace
