// The library's floating-point arithmetic with the divide-by-zero, invalid
// and overflow exceptions unmasked, as an application built with another
// compiler may run it (Linux: feenableexcept; Windows: the x87 control word
// through _controlfp). A trapped exception kills the test program; every
// result must be the one the masked arithmetic gives.
#include "fixture.h"
#include "k5216a_model.h"
#include "orv_k5216A.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(_WIN32)
#include <float.h>
#include <windows.h>
#else
#include <fenv.h>
#include <sys/wait.h>
#endif

using namespace k5216a_test;

namespace {

// Unmasks the three exceptions for its scope; assertions run outside it.
class Traps {
public:
    Traps()
    {
#if defined(_WIN32)
        _clearfp();
        saved_ = _controlfp(0, 0);
        _controlfp(_EM_INEXACT | _EM_UNDERFLOW | _EM_DENORMAL, _MCW_EM);
#else
        feclearexcept(FE_ALL_EXCEPT);
        feenableexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
#endif
    }
    ~Traps()
    {
#if defined(_WIN32)
        _clearfp();
        _controlfp(saved_, _MCW_EM);
#else
        fedisableexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
        feclearexcept(FE_ALL_EXCEPT);
#endif
    }
    Traps(const Traps &) = delete;
    Traps &operator=(const Traps &) = delete;

private:
#if defined(_WIN32)
    unsigned saved_ = 0;
#endif
};

uint32_t bits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

float from_bits(uint32_t b)
{
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

#if defined(_WIN32)
// Under wine an unhandled exception counts as a crash of the whole test run,
// so the trapped child ends itself with a code of its own instead.
constexpr int kTrapped = 77;
LONG WINAPI exit_trapped(EXCEPTION_POINTERS *info)
{
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    const bool fp = code == EXCEPTION_FLT_DIVIDE_BY_ZERO || code == EXCEPTION_FLT_INVALID_OPERATION ||
                    code == EXCEPTION_FLT_OVERFLOW || code == STATUS_FLOAT_MULTIPLE_TRAPS;
    ExitProcess(fp ? kTrapped : 1);
}
void catch_trap() { SetUnhandledExceptionFilter(exit_trapped); }
const auto died_of_the_trap = ::testing::ExitedWithCode(kTrapped);
#else
void catch_trap() {}
// SIGFPE itself, or a sanitizer's report of it and its abort.
bool died_of_the_trap(int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }
#endif

TEST(FpTraps, AreRealInTheseTests)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            catch_trap();
            Traps on;
            volatile float zero = 0.0f;
            volatile float q = 1.0f / zero;
            (void)q;
        },
        died_of_the_trap, "");
}

// ---- pacer divisor and achieved rate ---------------------------------------------------

struct TrapRate { const char *name; float requested; uint16_t divisor; float achieved; };
std::ostream &operator<<(std::ostream &os, const TrapRate &c) { return os << c.name; }

class PacerUnderTraps : public ScriptedSlot, public ::testing::WithParamInterface<TrapRate> {};

TEST_P(PacerUnderTraps, GivesTheDivisorAndRateOfTheMaskedArithmetic)
{
    const TrapRate c = GetParam();
    const int16_t channels[] = {0};
    const int16_t gains[] = {0};
    float achieved = -1.0f;
    {
        Traps on;
        orv_k5216A_ConfigBurstScan(kSlot, channels, gains, 1, c.requested, ORV_K5216A_SCAN_MODE_1,
                                   ORV_K5216A_START_NOW, 0, &achieved);
    }
    std::vector<Cmd> cmds = commands(kSlot);
    ASSERT_GE(cmds.size(), 4u);
    EXPECT_EQ(cmds[2], (Cmd{0x00, static_cast<uint8_t>(c.divisor & 0xFF)}));
    EXPECT_EQ(cmds[3], (Cmd{0x01, static_cast<uint8_t>(c.divisor >> 8)}));
    EXPECT_EQ(bits(achieved), bits(c.achieved)) << achieved;
}

constexpr float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Rates, PacerUnderTraps,
    ::testing::Values(TrapRate{"10000", 10000.0f, 13, 9615.3848f}, TrapRate{"44100", 44100.0f, 3, 41666.668f},
                      TrapRate{"1000", 1000.0f, 125, 1000.0f}, TrapRate{"100000", 100000.0f, 1, 125000.0f},
                      TrapRate{"125000", 125000.0f, 1, 125000.0f}, TrapRate{"125001", 125001.0f, 0, 250000.0f},
                      TrapRate{"minus50", -50.0f, 0, 250000.0f}, TrapRate{"one", 1.0f, 65535, 1.9073777f},
                      TrapRate{"zero", 0.0f, 65535, 1.9073777f}, TrapRate{"minus_zero", -0.0f, 0, 250000.0f},
                      TrapRate{"smallest_subnormal", from_bits(1), 65535, 1.9073777f},
                      TrapRate{"smallest_normal", FLT_MIN, 65535, 1.9073777f},
                      TrapRate{"quotient_overflows", 1e-30f, 65535, 1.9073777f},
                      TrapRate{"half", 0.5f, 65535, 1.9073777f},
                      TrapRate{"just_above_one", 1.0000001f, 65535, 1.9073777f},
                      TrapRate{"two", 2.0f, 62500, 2.0f},
                      TrapRate{"minus_subnormal", -from_bits(1), 0, 250000.0f},
                      TrapRate{"minus_tiny", -1e-30f, 0, 250000.0f},
                      TrapRate{"largest", FLT_MAX, 0, 250000.0f}, TrapRate{"minus_largest", -FLT_MAX, 0, 250000.0f},
                      TrapRate{"infinity", kInf, 0, 250000.0f}, TrapRate{"minus_infinity", -kInf, 0, 250000.0f}),
    [](const ::testing::TestParamInfo<TrapRate> &i) { return std::string(i.param.name); });

TEST_F(ScriptedSlot, ANotANumberRateIsRefusedUnderTraps)
{
    const int16_t channels[] = {0};
    const int16_t gains[] = {0};
    const float nans[] = {std::numeric_limits<float>::quiet_NaN(), from_bits(0x7FA00000u),   // signalling
                          from_bits(0xFFC00001u)};
    for (float nan : nans) {
        float achieved = -1.0f;
        {
            Traps on;
            orv_k5216A_ConfigBurstScan(kSlot, channels, gains, 1, nan, ORV_K5216A_SCAN_MODE_1,
                                       ORV_K5216A_START_NOW, 0, &achieved);
        }
        EXPECT_EQ(bits(achieved), bits(-1.0f));   // refused: nothing stored
        EXPECT_TRUE(commands(kSlot).empty());
    }
}

// ---- calibration arithmetic ----------------------------------------------------------

// The documented arithmetic, computed with the exceptions masked.
int16_t expected_count(uint16_t gain, int16_t offset, int16_t raw)
{
    int32_t sum = ((static_cast<int32_t>(gain) * raw) >> 15) + offset;
    return static_cast<int16_t>(sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum);
}
float expected_value(int16_t count, int gain_code)
{
    const float per_unit[] = {3276.8f, 6553.6f, 13107.2f, 26214.4f, 1638.4f};
    return static_cast<float>(static_cast<double>(count) / static_cast<double>(per_unit[gain_code]));
}

constexpr int16_t kRaws[] = {-32768, -32767, -16384, -1, 0, 1, 16384, 32767};

// Before any load every coefficient is 0: gain 0 reaches no division.
TEST(CalibrationUnderTraps, ZeroCoefficientsGiveZeroForEveryRangeAndRaw)
{
    orvhost::reset();
    for (int16_t g = -1; g <= 5; ++g)
        for (int16_t raw : kRaws) {
            int16_t count = 99;
            float value = 99.0f, ma = 99.0f;
            {
                Traps on;
                orv_k5216A_CalibrateDataHex(0, g, raw, &count);
                orv_k5216A_CalibrateData(0, g, raw, &value);
                orv_k5216A_Calibrate_CH_mA(0, 3, raw, &ma);
            }
            const bool known = g >= 0 && g <= 4;
            EXPECT_EQ(count, known ? 0 : 99) << g << " " << raw;
            EXPECT_EQ(bits(value), bits(0.0f)) << g << " " << raw;
            EXPECT_EQ(bits(ma), bits(0.0f)) << raw;
        }
}

// Loaded coefficients, the extremes of the raw range and the saturation.
TEST(CalibrationUnderTraps, LoadedCoefficientsGiveTheMaskedResultsBitForBit)
{
    orvhost::reset();
    auto mod = orvsim::plug_module(1, {});
    ASSERT_EQ(orv_k5216A_Init(1), 0);
    ASSERT_EQ(orv_k5216A_SetGainOffset_Info(1, 0, 39999, -32768), 0);
    ASSERT_EQ(orv_k5216A_SetGainOffset_Info(1, 1, 25001, 32767), 0);
    for (int16_t g = 0; g <= 4; ++g) {
        uint16_t gain = 0;
        int16_t offset = 0;
        orv_k5216A_ReadGainOffset(1, g, &gain, &offset);
        for (int16_t raw : kRaws) {
            int16_t count = 0;
            float value = 0.0f, ma = 0.0f;
            int16_t ma_count = 0;
            {
                Traps on;
                orv_k5216A_CalibrateDataHex(1, g, raw, &count);
                orv_k5216A_CalibrateData(1, g, raw, &value);
                orv_k5216A_Calibrate_CH_mA_Hex(1, 0, raw, &ma_count);
                orv_k5216A_Calibrate_CH_mA(1, 0, raw, &ma);
            }
            const int16_t want = expected_count(gain, offset, raw);
            EXPECT_EQ(count, want) << g << " " << raw;
            EXPECT_EQ(bits(value), bits(expected_value(want, g))) << g << " " << raw;
            if (g == 4) {
                EXPECT_EQ(ma_count, want) << raw;
                EXPECT_EQ(bits(ma), bits(expected_value(want, 4))) << raw;
            }
        }
    }
    orvhost::reset();
}

// The polled reads end to end on the module model, every range.
TEST(CalibrationUnderTraps, PolledReadsOnTheModelMatchTheirCountsBitForBit)
{
    orvhost::reset();
    auto mod = orvsim::plug_module(2, {});
    mod->set_ideal();
    mod->set_signal(0, orvsim::Signal::dc(-1.1));
    ASSERT_EQ(orv_k5216A_Init(2), 0);
    for (int16_t g = 0; g <= 3; ++g) {
        int16_t count = 0;
        float value = 0.0f;
        uint16_t raw = 0;
        int16_t rc_hex = 0, rc_ai = 0, rc_raw = 0;
        {
            Traps on;
            rc_raw = orv_k5216A_ReadADRaw(2, 0, g, &raw);
            rc_hex = orv_k5216A_ReadAIHex(2, 0, g, &count);
            rc_ai = orv_k5216A_ReadAI(2, 0, g, &value);
        }
        ASSERT_EQ(rc_raw, 0);
        ASSERT_EQ(rc_hex, 0);
        ASSERT_EQ(rc_ai, 0);
        int16_t from_raw = 0;
        orv_k5216A_CalibrateDataHex(2, g, static_cast<int16_t>(raw), &from_raw);
        EXPECT_EQ(count, from_raw) << g;
        EXPECT_EQ(bits(value), bits(expected_value(count, g))) << g;
    }
    orvhost::reset();
}

}  // namespace
