// A null out-pointer or buffer is refused like any other caller mistake:
// nothing reaches the module, nothing is stored, and an operation with a
// result code returns ORV_K5216A_ERR_ARGUMENT.
#include "fixture.h"
#include "orv_k5216A.h"

#include <functional>
#include <optional>

using namespace k5216a_test;

namespace {

// The table's lambdas are written outside the fixture class, so they take the slot number from
// this constant.
constexpr int kSlot = 3;   // the scripted slot of ScriptedSlot

// One row of the table. Wrapping the call in an optional lets operations with and without a result
// code share one test body: a lambda around a void operation returns an empty optional, and the
// result check is then skipped. The name becomes the test's suffix, so it must be unique and hold
// just letters, digits and underscores.
struct NullCase {
    const char *name;
    // The call; its result code, or nothing for an operation without one.
    std::function<std::optional<int32_t>()> call;
};
// GoogleTest prints a parameter through this operator; without it a failure would show the struct
// as raw bytes.
std::ostream &operator<<(std::ostream &os, const NullCase &c) { return os << c.name; }

// WithParamInterface adds the parameter to the existing fixture, so the plain TEST_F cases further
// down can go on using ScriptedSlot without one.
class NullPointer : public ScriptedSlot, public ::testing::WithParamInterface<NullCase> {};

TEST_P(NullPointer, IsRefusedAndTouchesNothing)
{
    // With data reported as ready, a call that slipped past its null check would go on to
    // registers and leave entries in the trace.
    dev->set_fallback(R_STATUS, ST_READY);   // a module that would answer at once
    const std::optional<int32_t> rc = GetParam().call();
    if (rc) {
        EXPECT_EQ(*rc, ORV_K5216A_ERR_ARGUMENT);
    }
    // The trace also records slot base lookups, so the pointer check has to come before even that
    // step. For the void operations this is the sole evidence of a refusal.
    EXPECT_TRUE(orvhost::trace().empty());
}

// Valid targets for the pointers that are not under test. They have static storage, so the lambdas
// can name them without a capture. The rows share them, so no row may rely on their contents.
uint16_t u16;
int16_t i16;
int32_t i32;
float f32;
uint8_t bytes[4096];
// One list serves as both channels and gains: a single entry, channel 0 with gain 0, to go with a
// scan count of 1.
const int16_t kList[] = {0};

// Each row passes exactly one null pointer, and an operation with two or three pointers has a row
// for each one tested, so a check that covers just one of them is caught.
INSTANTIATE_TEST_SUITE_P(
    Table, NullPointer,
    ::testing::Values(
        NullCase{"ReadADRaw", [] { return std::optional<int32_t>(orv_k5216A_ReadADRaw(kSlot, 0, 0, nullptr)); }},
        NullCase{"ReadAIHex", [] { return std::optional<int32_t>(orv_k5216A_ReadAIHex(kSlot, 0, 0, nullptr)); }},
        NullCase{"ReadAI", [] { return std::optional<int32_t>(orv_k5216A_ReadAI(kSlot, 0, 0, nullptr)); }},
        NullCase{"CalibrateDataHex",
                 [] { orv_k5216A_CalibrateDataHex(kSlot, 0, 1, nullptr); return std::optional<int32_t>(); }},
        NullCase{"CalibrateData",
                 [] { orv_k5216A_CalibrateData(kSlot, 0, 1, nullptr); return std::optional<int32_t>(); }},
        NullCase{"CalibrateData_BadGain",
                 [] { orv_k5216A_CalibrateData(kSlot, 9, 1, nullptr); return std::optional<int32_t>(); }},
        NullCase{"Calibrate_CH_mA_Hex",
                 [] { orv_k5216A_Calibrate_CH_mA_Hex(kSlot, 0, 1, nullptr); return std::optional<int32_t>(); }},
        NullCase{"Calibrate_CH_mA",
                 [] { orv_k5216A_Calibrate_CH_mA(kSlot, 0, 1, nullptr); return std::optional<int32_t>(); }},
        NullCase{"ReadGainOffset_Gain",
                 [] { orv_k5216A_ReadGainOffset(kSlot, 0, nullptr, &i16); return std::optional<int32_t>(); }},
        NullCase{"ReadGainOffset_Offset",
                 [] { orv_k5216A_ReadGainOffset(kSlot, 0, &u16, nullptr); return std::optional<int32_t>(); }},
        NullCase{"Read_mA_GainOffset_Gain",
                 [] { orv_k5216A_Read_mA_GainOffset(kSlot, 1, nullptr, &i16); return std::optional<int32_t>(); }},
        NullCase{"Read_mA_GainOffset_Offset",
                 [] { orv_k5216A_Read_mA_GainOffset(kSlot, 1, &u16, nullptr); return std::optional<int32_t>(); }},
        NullCase{"ConfigBurstScan_Rate",
                 [] {
                     orv_k5216A_ConfigBurstScan(kSlot, kList, kList, 1, 1000.0f, 1, 0, 0, nullptr);
                     return std::optional<int32_t>();
                 }},
        NullCase{"ConfigBurstScan_BadSlotAndRate",
                 [] {
                     // Two mistakes at once: slot 8 is past the last slot, 7, and the rate pointer
                     // is null. Whichever is noticed first, the trace must stay empty.
                     orv_k5216A_ConfigBurstScan(8, kList, kList, 1, 1000.0f, 1, 0, 0, nullptr);
                     return std::optional<int32_t>();
                 }},
        NullCase{"ConfigBurstScan_Channels",
                 [] {
                     // The count of 1 matters here: it means the list would be read. With a count
                     // of 0 a null list is accepted, as the last test shows.
                     orv_k5216A_ConfigBurstScan(kSlot, nullptr, kList, 1, 1000.0f, 1, 0, 0, &f32);
                     return std::optional<int32_t>();
                 }},
        NullCase{"ConfigBurstScan_Gains",
                 [] {
                     orv_k5216A_ConfigBurstScan(kSlot, kList, nullptr, 1, 1000.0f, 1, 0, 0, &f32);
                     return std::optional<int32_t>();
                 }},
        NullCase{"ReadFIFO_Buffer",
                 [] { return std::optional<int32_t>(orv_k5216A_ReadFIFO(kSlot, nullptr, 10, &i16)); }},
        NullCase{"ReadFIFO_Count",
                 [] { return std::optional<int32_t>(orv_k5216A_ReadFIFO(kSlot, bytes, 10, nullptr)); }},
        NullCase{"ReadFIFO_BlockMode_Buffer",
                 [] { return std::optional<int32_t>(orv_k5216A_ReadFIFO_BlockMode(kSlot, nullptr, 10, &i32)); }},
        NullCase{"ReadFIFO_BlockMode_Count",
                 [] { return std::optional<int32_t>(orv_k5216A_ReadFIFO_BlockMode(kSlot, bytes, 10, nullptr)); }},
        NullCase{"ReadFIFO_InISR_Buffer",
                 [] { return std::optional<int32_t>(orv_k5216A_ReadFIFO_InISR(kSlot, nullptr, 0, &i16)); }},
        NullCase{"ReadFIFO_InISR_Count",
                 [] { return std::optional<int32_t>(orv_k5216A_ReadFIFO_InISR(kSlot, bytes, 0, nullptr)); }},
        NullCase{"LoadDefaultSetting_Gain",
                 [] { return std::optional<int32_t>(orv_k5216A_LoadDefaultSetting(kSlot, 0, nullptr, &i16, 0)); }},
        NullCase{"LoadDefaultSetting_Offset",
                 [] { return std::optional<int32_t>(orv_k5216A_LoadDefaultSetting(kSlot, 0, &u16, nullptr, 0)); }},
        NullCase{"LoadDefault_mA_Setting_Gain",
                 [] { return std::optional<int32_t>(orv_k5216A_LoadDefault_mA_Setting(kSlot, 1, nullptr, &i16, 0)); }},
        NullCase{"LoadDefault_mA_Setting_Offset",
                 [] { return std::optional<int32_t>(orv_k5216A_LoadDefault_mA_Setting(kSlot, 1, &u16, nullptr, 0)); }},
        NullCase{"LoadUserDate",
                 [] { orv_k5216A_LoadUserDate(kSlot, &u16, nullptr, &u16); return std::optional<int32_t>(); }},
        NullCase{"LoadDefaultDate",
                 [] { orv_k5216A_LoadDefaultDate(kSlot, &u16, &u16, nullptr); return std::optional<int32_t>(); }},
        NullCase{"GetLibDate", [] { orv_k5216A_GetLibDate(nullptr); return std::optional<int32_t>(); }}),
    [](const ::testing::TestParamInfo<NullCase> &i) { return std::string(i.param.name); });

// The out-values of a call refused for a null partner keep what they held.
TEST_F(ScriptedSlot, TheOtherOutPointerOfARefusedCallKeepsItsValue)
{
    // Recognisable start values, so that a zero or a reading stored before the refusal would show.
    uint16_t gain = 0xBEEF;
    int16_t offset = 0x1234;
    // The null is tried on both sides, so an implementation that stores one value before it checks
    // the other pointer fails in one of the two calls.
    orv_k5216A_ReadGainOffset(kSlot, 0, &gain, nullptr);
    orv_k5216A_ReadGainOffset(kSlot, 0, nullptr, &offset);
    EXPECT_EQ(gain, 0xBEEF);
    EXPECT_EQ(offset, 0x1234);
    uint16_t a = 1, b = 2;
    // The null comes last, so storing in argument order before checking would already have changed
    // a and b.
    orv_k5216A_LoadUserDate(kSlot, &a, &b, nullptr);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
}

// Empty lists are never read: a count of 0 configures with null lists.
TEST_F(ScriptedSlot, AnEmptyScanListMayBeNull)
{
    // Starting from 0 proves that the 1000 checked below was stored by the call, and so that it
    // was not refused.
    float rate = 0.0f;
    orv_k5216A_ConfigBurstScan(kSlot, nullptr, nullptr, 0, 1000.0f, 1, 0, 0, &rate);
    EXPECT_EQ(rate, 1000.0f);
    EXPECT_EQ(commands(kSlot).size(), 5u);   // stop, stop, pacer low and high, length
}

}  // namespace
