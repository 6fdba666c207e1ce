// Calibrated counts and engineering values: the arithmetic through the
// coefficient tables loaded from the EEPROM, the coefficient choice by input
// type, and the polled calibrated reads on the module model.
#include "eeprom_slot.h"
#include "fixture.h"
#include "orv_k5216A.h"

using namespace k5216a_test;

namespace {

// Two ways to place coefficients: load_range writes a range pair and loads it at once, while
// set_channel_pair only writes the EEPROM, so a test must call Init afterwards for that pair to
// take effect.
class Calibration : public EepromSlot {
protected:
    // Put a pair into the user range coefficients of gain code g and load it.
    void load_range(int16_t g, uint16_t gain, int16_t offset)
    {
        // A pair takes four addresses, gain first and offset two further on, so gain code 4 sits
        // at 16 and 18.
        mod->set_eeprom_word(4 * g, gain);
        mod->set_eeprom_word(4 * g + 2, static_cast<uint16_t>(offset));
        uint16_t lg;
        int16_t lo;
        // This read also fills the table that the conversions use, so the call is needed even
        // apart from the two checks below.
        orv_k5216A_ReadGainOffset(kSlot, g, &lg, &lo);
        // A failed ASSERT here leaves only this helper; the calling test carries on with whatever
        // was loaded.
        ASSERT_EQ(lg, gain);
        ASSERT_EQ(lo, offset);
    }
    // The same for current channel k (1-7) in the user area.
    void set_channel_pair(int k, uint16_t gain, int16_t offset)
    {
        // k = 1 gives 120 and k = 7 gives 144. Channel 0 does not fit this formula: it takes its
        // pair from 16 and 18, shared with gain code 4.
        mod->set_eeprom_word(116 + 4 * k, gain);
        mod->set_eeprom_word(118 + 4 * k, static_cast<uint16_t>(offset));
    }
};

struct CountCase {
    uint16_t gain;
    int16_t offset;
    int16_t raw;
    int16_t count;
};

class CalibratedCount : public Calibration, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CalibratedCount, IsGainTimesRawShiftedPlusOffsetSaturated)
{
    const CountCase c = GetParam();
    for (int16_t g = 0; g <= 4; ++g) {
        load_range(g, c.gain, c.offset);
        // 23130 is not an expected count in the table, so a conversion that stores nothing fails.
        int16_t v = 0x5A5A;
        orv_k5216A_CalibrateDataHex(kSlot, g, c.raw, &v);
        EXPECT_EQ(v, c.count) << "gain code " << g;
    }
    // The last pass of the loop left the same pair in gain code 4, which is where the current
    // conversion gets its coefficients on this slot.
    int16_t v = 0x5A5A;
    orv_k5216A_Calibrate_CH_mA_Hex(kSlot, 0, c.raw, &v);
    EXPECT_EQ(v, c.count);
}

// A gain of 32768 is 2^15, so the shift by 15 cancels it and the raw count passes unchanged. The
// clamp applies to the sum: 32700 + 100 = 32800 becomes 32767.
INSTANTIATE_TEST_SUITE_P(
    Table, CalibratedCount,
    ::testing::Values(CountCase{32768, 0, 1234, 1234}, CountCase{32768, 0, -32768, -32768},
                      CountCase{32767, 0, 1, 0},          // rounds toward minus infinity
                      CountCase{32767, 0, -1, -1},
                      CountCase{25001, 7, -3, 4},         // -75003 >> 15 = -3
                      CountCase{32890, -12, 10000, 10025},  // 328900000 >> 15 = 10037
                      CountCase{32768, -5, 3, -2},        // the offset comes after the shift
                      CountCase{39999, 0, 32767, 32767},  // 39997 saturates
                      CountCase{39999, -10, -32768, -32768},  // -40009 saturates
                      CountCase{32768, 100, 32700, 32767}, CountCase{32768, -100, -32700, -32768}));

struct ValueCase {
    int16_t gain_code;
    int16_t raw;
    float value;
};

class EngineeringValue : public Calibration, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(EngineeringValue, IsTheCountOverTheSinglePrecisionCountsPerUnit)
{
    const ValueCase c = GetParam();
    // With this pair the count equals the raw value, so only the division by counts per unit is
    // under test.
    load_range(c.gain_code, 32768, 0);
    float v = -99.0f;
    orv_k5216A_CalibrateData(kSlot, c.gain_code, c.raw, &v);
    EXPECT_EQ(v, c.value);
}

// Counts per unit are 32768 over full scale: 3276.8 for gain code 0 and 1638.4 for code 4. Raw
// 16384 is therefore half scale, and 32767 stops one count short of it, at 10 - 10/32768.
INSTANTIATE_TEST_SUITE_P(Table, EngineeringValue,
                         ::testing::Values(ValueCase{0, 16384, 5.0f}, ValueCase{0, -32768, -10.0f},
                                           ValueCase{0, 32767, 9.99969482421875f}, ValueCase{1, 16384, 2.5f},
                                           ValueCase{1, -32768, -5.0f}, ValueCase{2, 16384, 1.25f},
                                           ValueCase{3, 16384, 0.625f}, ValueCase{3, -32768, -1.25f},
                                           ValueCase{4, 16384, 10.0f}, ValueCase{4, -32768, -20.0f},
                                           ValueCase{0, 0, 0.0f}));

TEST_F(Calibration, SaturatedCountsGiveTheLargestValues)
{
    // Raw 32767 scales to 39997 and is clamped to 32767 before the division, so the result stays
    // below 10 instead of reaching about 12.2.
    load_range(0, 39999, 0);
    float v = 0;
    orv_k5216A_CalibrateData(kSlot, 0, 32767, &v);
    EXPECT_EQ(v, 9.99969482421875f);
    orv_k5216A_CalibrateData(kSlot, 0, -32768, &v);
    EXPECT_EQ(v, -10.0f);
}

TEST_F(Calibration, TablesHoldZeroUntilLoaded)
{
    int16_t v = 0x5A5A;
    // Gain 0 and offset 0 turn 12345 into 0. The stored 0 replaces the start value, so an unloaded
    // table is not treated as an error.
    orv_k5216A_CalibrateDataHex(kSlot, 1, 12345, &v);
    EXPECT_EQ(v, 0);
}

TEST_F(Calibration, CalibrateDataStoresZeroForAGainCodeOutside0To4)
{
    // With range 0 loaded, a bad code wrongly treated as code 0 would give about 0.305 and be
    // noticed.
    load_range(0, 32768, 0);
    for (int16_t g : {5, -1, 100}) {
        float v = 1.5f;
        orv_k5216A_CalibrateData(kSlot, g, 1000, &v);
        EXPECT_EQ(v, 0.0f) << g;
    }
}

TEST_F(Calibration, RefusedArgumentsStoreNothing)
{
    load_range(0, 32768, 0);
    // Tracing starts after load_range, so the empty trace at the end speaks only for the refused
    // calls: they return before touching the hardware.
    orvhost::trace_enable(true);
    // Both variables are shared by all the loops and checked once at the end, so a changed value
    // there can come from any of the calls.
    int16_t hex = 0x5A5A;
    float f = 1.5f;
    for (int32_t slot : {-1, 8}) {
        orv_k5216A_CalibrateDataHex(slot, 0, 100, &hex);
        orv_k5216A_CalibrateData(slot, 0, 100, &f);
        orv_k5216A_Calibrate_CH_mA_Hex(slot, 0, 100, &hex);
        orv_k5216A_Calibrate_CH_mA(slot, 0, 100, &f);
        EXPECT_EQ(orv_k5216A_ReadAIHex(slot, 0, 0, &hex), ORV_K5216A_ERR_ARGUMENT);
        EXPECT_EQ(orv_k5216A_ReadAI(slot, 0, 0, &f), ORV_K5216A_ERR_ARGUMENT);
    }
    // CalibrateData is left out because it stores 0 for a bad gain code, whereas the Hex form
    // leaves its output alone.
    for (int16_t g : {5, -1})
        orv_k5216A_CalibrateDataHex(kSlot, g, 100, &hex);
    for (int16_t ch : {16, -1}) {
        EXPECT_EQ(orv_k5216A_ReadAIHex(kSlot, ch, 0, &hex), ORV_K5216A_ERR_ARGUMENT);
        EXPECT_EQ(orv_k5216A_ReadAI(kSlot, ch, 0, &f), ORV_K5216A_ERR_ARGUMENT);
    }
    for (int16_t g : {5, -1}) {
        EXPECT_EQ(orv_k5216A_ReadAIHex(kSlot, 0, g, &hex), ORV_K5216A_ERR_ARGUMENT);
        EXPECT_EQ(orv_k5216A_ReadAI(kSlot, 0, g, &f), ORV_K5216A_ERR_ARGUMENT);
    }
    EXPECT_EQ(hex, 0x5A5A);
    EXPECT_EQ(f, 1.5f);
    EXPECT_TRUE(orvhost::trace().empty());
}

TEST_F(Calibration, CurrentConversionOnAVoltageModuleUsesTheSlots20mARange)
{
    // The two pairs differ so the result shows which was used: raw 1000 gives 1010 with code 4 but
    // 915 + 50 = 965 with code 0.
    load_range(0, 30000, 50);
    load_range(4, 32768, 10);
    for (int32_t ch : {0, 3, 12}) {
        int16_t v = 0;
        orv_k5216A_Calibrate_CH_mA_Hex(kSlot, ch, 1000, &v);
        EXPECT_EQ(v, 1010);
        float f = 0;
        // 16374 + 10 = 16384, which is half of 20 mA.
        orv_k5216A_Calibrate_CH_mA(kSlot, ch, 16374, &f);
        EXPECT_EQ(f, 10.0f);
    }
}

// ---- by input type, after Init ------------------------------------------------------

TEST_F(Calibration, CurrentModuleConvertsWithEachChannelsOwnCoefficients)
{
    plug(orvsim::InputType::Current);
    // The coefficient words must be in place before Init, which loads them for this input type.
    mod->set_eeprom_word(16, 32768);   // channel 0: the gain code 4 pair
    mod->set_eeprom_word(18, 1);
    set_channel_pair(3, 32768, 30);
    set_channel_pair(7, 32768, 70);
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    const int expected[][2] = {{0, 1}, {3, 30}, {7, 70}};
    for (const auto &e : expected) {
        int16_t v = 0;
        orv_k5216A_Calibrate_CH_mA_Hex(kSlot, e[0], 1000, &v);
        EXPECT_EQ(v, 1000 + e[1]) << "channel " << e[0];
    }
    float f = 0;
    orv_k5216A_Calibrate_CH_mA(kSlot, 3, 16354, &f);
    EXPECT_EQ(f, 10.0f);
    // The range tables were never loaded on this slot: the range
    // conversions still see zeros.
    int16_t v = 0x5A5A;
    orv_k5216A_CalibrateDataHex(kSlot, 4, 1000, &v);
    EXPECT_EQ(v, 0);
}

TEST_F(Calibration, CurrentModuleRefusesAChannelWithoutCoefficients)
{
    plug(orvsim::InputType::Current);
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    // Enabled after Init so that its own accesses do not fill the trace.
    orvhost::trace_enable(true);
    int16_t hex = 0x5A5A;
    float f = 1.5f;
    // Channel 12 converts on a voltage module, but here the limit is 7, as only channels 0 to 7
    // have a pair.
    for (int16_t ch : {8, 15, -1}) {
        orv_k5216A_Calibrate_CH_mA_Hex(kSlot, ch, 100, &hex);
        orv_k5216A_Calibrate_CH_mA(kSlot, ch, 100, &f);
        EXPECT_EQ(orv_k5216A_ReadAIHex(kSlot, ch, 4, &hex), ORV_K5216A_ERR_ARGUMENT);
        EXPECT_EQ(orv_k5216A_ReadAI(kSlot, ch, 4, &f), ORV_K5216A_ERR_ARGUMENT);
    }
    EXPECT_EQ(hex, 0x5A5A);
    EXPECT_EQ(f, 1.5f);
    EXPECT_TRUE(orvhost::trace().empty());
}

// ---- polled calibrated reads on the model ---------------------------------------------

class PolledRead : public Calibration {
protected:
    void plug_ideal(orvsim::InputType type)
    {
        plug(type);
        // On the ideal module half scale reads as exactly 16384, so a difference from that in
        // these tests comes from the loaded pair.
        mod->set_ideal();
    }
};

TEST_F(PolledRead, VoltageModuleReadsWithTheRangeOfTheCallersGainCode)
{
    plug_ideal(orvsim::InputType::Voltage);
    mod->set_eeprom_word(0, 32768);    // gain code 0: offset +5
    mod->set_eeprom_word(2, 5);
    mod->set_eeprom_word(8, 32768);    // gain code 2: offset +100
    mod->set_eeprom_word(10, 100);
    mod->set_eeprom_word(16, 32768);   // gain code 4: offset 0
    mod->set_eeprom_word(18, 0);
    mod->set_eeprom_word(254, 62);     // layout word set: no store check
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    mod->set_signal(1, orvsim::Signal::dc(5.0));
    mod->set_signal(2, orvsim::Signal::dc(10.0).in_mA());   // 1.25 V on the shunt

    int16_t hex = 0;
    EXPECT_EQ(orv_k5216A_ReadAIHex(kSlot, 1, 0, &hex), 0);
    EXPECT_EQ(hex, 16384 + 5);
    float f = 0;
    EXPECT_EQ(orv_k5216A_ReadAI(kSlot, 1, 0, &f), 0);
    // The expected value repeats the library's arithmetic, a double division by the single
    // precision constant rounded to float last, so exact comparison works.
    EXPECT_EQ(f, static_cast<float>(16389 / static_cast<double>(3276.8f)));

    // Gain code 4 is converted on the +-2.5 V range with the +-20 mA pair.
    EXPECT_EQ(orv_k5216A_ReadAIHex(kSlot, 2, 4, &hex), 0);
    EXPECT_EQ(hex, 16384);
    EXPECT_EQ(orv_k5216A_ReadAI(kSlot, 2, 4, &f), 0);
    EXPECT_EQ(f, 10.0f);
    // This must come before the next read, which asks for gain code 2 itself and would hide a
    // wrong selection by code 4.
    EXPECT_EQ(mod->selection() >> 6, 2);
    // Same input and range as before, yet 100 is added: the pair follows the caller's gain code,
    // not the range selected on the module.
    EXPECT_EQ(orv_k5216A_ReadAIHex(kSlot, 2, 2, &hex), 0);
    EXPECT_EQ(hex, 16384 + 100);
}

TEST_F(PolledRead, CurrentModuleReadsWithTheChannelsCoefficients)
{
    plug_ideal(orvsim::InputType::Current);
    set_channel_pair(5, 32768, -20);
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    mod->set_signal(5, orvsim::Signal::dc(10.0));
    int16_t hex = 0;
    EXPECT_EQ(orv_k5216A_ReadAIHex(kSlot, 5, 4, &hex), 0);
    EXPECT_EQ(hex, 16384 - 20);
    float f = 0;
    EXPECT_EQ(orv_k5216A_ReadAI(kSlot, 5, 4, &f), 0);
    EXPECT_EQ(f, static_cast<float>(16364 / static_cast<double>(1638.4f)));
}

TEST_F(PolledRead, FactoryCalibrationCorrectsTheModulesErrors)
{
    // No set_ideal here, so the module keeps its errors and the coefficients loaded by Init have
    // to remove them.
    plug(orvsim::InputType::Voltage, orvsim::EepromContents::Factory);
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    mod->set_signal(0, orvsim::Signal::dc(-3.7));
    const float full_scale[4] = {10.0f, 5.0f, 2.5f, 1.25f};
    for (int16_t g = 0; g < 4; ++g) {
        float f = 0;
        ASSERT_EQ(orv_k5216A_ReadAI(kSlot, 0, g, &f), 0);
        // -3.7 V lies outside the ranges of codes 2 and 3, where the reading must stop at -2.5 and
        // -1.25.
        const float expected = -3.7f < -full_scale[g] ? -full_scale[g] : -3.7f;
        // The tolerance is two counts of the range, about 0.0006 V for gain code 0.
        EXPECT_NEAR(f, expected, 2.0 * full_scale[g] / 32768) << "gain code " << g;
    }
}

// An input type other than 0 and 1 has its channel coefficients loaded by
// Init, and every conversion of the slot uses them.
TEST_F(PolledRead, OtherInputTypesUseTheChannelCoefficientsInitLoaded)
{
    plug_ideal(static_cast<orvsim::InputType>(2));
    // The offsets 30, 9 and 7 are distinct, so each result below names the pair it came from.
    set_channel_pair(3, 32768, 30);
    mod->set_eeprom_word(0, 32768);    // range pairs, not loaded for this type
    mod->set_eeprom_word(2, 9);
    mod->set_eeprom_word(16, 32768);
    mod->set_eeprom_word(18, 7);
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    mod->set_signal(3, orvsim::Signal::dc(5.0));
    int16_t hex = 0;
    EXPECT_EQ(orv_k5216A_ReadAIHex(kSlot, 3, 0, &hex), 0);
    EXPECT_EQ(hex, 16384 + 30);
    float f = 0;
    EXPECT_EQ(orv_k5216A_ReadAI(kSlot, 3, 0, &f), 0);
    // Only the pair comes from the channel; the divisor still follows the gain code, here 3276.8
    // for code 0.
    EXPECT_EQ(f, static_cast<float>(16414 / static_cast<double>(3276.8f)));
    orv_k5216A_Calibrate_CH_mA_Hex(kSlot, 3, 1000, &hex);
    EXPECT_EQ(hex, 1030);
    orv_k5216A_Calibrate_CH_mA_Hex(kSlot, 0, 1000, &hex);
    EXPECT_EQ(hex, 1007);   // channel 0: the gain code 4 pair, as a channel
    EXPECT_EQ(orv_k5216A_ReadAIHex(kSlot, 8, 0, &hex), ORV_K5216A_ERR_ARGUMENT);
}

// The read's failure codes pass through, with 0 stored.
struct FailCase {
    uint8_t status;
    int16_t code;
};

// The test framework prints parameters through this operator. The cast matters because a uint8_t
// would be written as a character.
std::ostream &operator<<(std::ostream &os, const FailCase &c)
{
    return os << "status " << unsigned(c.status) << " code " << c.code;
}

// Uses a scripted device instead of the module model, so the status register can be held at a
// failing value.
class FailedRead : public ScriptedSlot, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailedRead, StoresZeroAndPassesTheCodeOn)
{
    dev->set_fallback(R_STATUS, GetParam().status);
    dev->set_fallback(R_FIFO, 0x40);
    int16_t hex = 0x5A5A;
    float f = 1.5f;
    EXPECT_EQ(orv_k5216A_ReadAIHex(kSlot, 0, 0, &hex), GetParam().code);
    EXPECT_EQ(orv_k5216A_ReadAI(kSlot, 0, 4, &f), GetParam().code);
    // Unlike a refused argument, which leaves the output untouched, a failed read overwrites it
    // with 0.
    EXPECT_EQ(hex, 0);
    EXPECT_EQ(f, 0.0f);
}

// Status 0 lacks the ready bit, so the read ends without data; ready together with overflow
// reports the overflow rather than a value.
INSTANTIATE_TEST_SUITE_P(Table, FailedRead,
                         ::testing::Values(FailCase{0, ORV_K5216A_ERR_NO_DATA},
                                           FailCase{ST_READY | ST_OVERFLOW, ORV_K5216A_ERR_OVERFLOW}));

}  // namespace
