// The library's floating-point arithmetic with the divide-by-zero, invalid
// and overflow exceptions unmasked, as an application built with another
// compiler may run it (Linux: feenableexcept; Windows: the x87 control word
// through _controlfp). A trapped exception kills the test program; every
// result must be the one the masked arithmetic gives.
#include "bench_spec.h"
#include "fixture.h"
#include "k5216a_model.h"
#include "orv_k5216A.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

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
    // Old exception flags are cleared first, since on the x87 a pending flag traps at the next
    // floating-point instruction once its exception is unmasked.
    Traps()
    {
#if defined(_WIN32)
        _clearfp();
        // A mask of 0 changes nothing and only returns the present control word, kept for the
        // destructor.
        saved_ = _controlfp(0, 0);
        // A set bit masks its exception, so inexact, underflow and denormal stay quiet while
        // invalid, divide-by-zero and overflow trap. Inexact has to stay masked, as ordinary
        // rounding raises it.
        _controlfp(_EM_INEXACT | _EM_UNDERFLOW | _EM_DENORMAL, _MCW_EM);
#else
        feclearexcept(FE_ALL_EXCEPT);
        feenableexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
#endif
    }
    // Runs on every way out of the scope, a C++ exception included, so the test framework's own
    // arithmetic never runs with traps on.
    ~Traps()
    {
#if defined(_WIN32)
        // Flags go before the mask is restored, so nothing raised inside the scope is left pending
        // for the code after it.
        _clearfp();
        _controlfp(saved_, _MCW_EM);
#else
        // Masks the three exceptions again without regard to their earlier state, so these scopes
        // must not be nested: the inner one would end the outer one's traps.
        fedisableexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
        feclearexcept(FE_ALL_EXCEPT);
#endif
    }
    // A copy would mask the exceptions in its own destructor, while the original scope is still
    // running.
    Traps(const Traps &) = delete;
    Traps &operator=(const Traps &) = delete;

private:
#if defined(_WIN32)
    unsigned saved_ = 0;
#endif
};

// Compares floats exactly, which == does not: 0.0f and -0.0f are equal as numbers but differ here
// as 0x00000000 and 0x80000000. The copy through memcpy keeps the conversion free of
// floating-point arithmetic.
uint32_t bits(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Makes values that are awkward to write as literals, such as from_bits(1), the smallest subnormal
// float, or a NaN with a chosen payload.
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
    // Several exceptions raised by one SSE instruction can arrive as a single multiple-traps code,
    // so it counts as well. Any other exception ends with 1, so that a plain crash cannot pass for
    // a trap.
    const bool fp = code == EXCEPTION_FLT_DIVIDE_BY_ZERO || code == EXCEPTION_FLT_INVALID_OPERATION ||
                    code == EXCEPTION_FLT_OVERFLOW || code == STATUS_FLOAT_MULTIPLE_TRAPS;
    ExitProcess(fp ? kTrapped : 1);
}
void catch_trap() { SetUnhandledExceptionFilter(exit_trapped); }
const auto died_of_the_trap = ::testing::ExitedWithCode(kTrapped);
#else
// Nothing to install here: an unhandled SIGFPE ends the child by itself. The empty function lets
// the death test share one body on both platforms.
void catch_trap() {}
// SIGFPE itself, or a sanitizer's report of it and its abort.
bool died_of_the_trap(int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }
#endif

// The guard for all other tests here: if unmasking had no effect, they would pass without proving
// anything. A child that survives the division fails this test.
TEST(FpTraps, AreRealInTheseTests)
{
    // In this style the child runs the test program afresh instead of going on from a bare fork,
    // which is the sounder choice if other threads exist.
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

// A row gives the requested rate, the divisor that must reach the module and the achieved rate to
// the last bit.
class PacerUnderTraps : public ScriptedSlot, public ::testing::WithParamInterface<TrapRate> {};

TEST_P(PacerUnderTraps, GivesTheDivisorAndRateOfTheMaskedArithmetic)
{
    const TrapRate c = GetParam();
    const int16_t channels[] = {0};
    const int16_t gains[] = {0};
    float achieved = -1.0f;
    {
        // Only the library call is inside the scope. Reading back the commands and comparing
        // happens after the exceptions are masked again.
        Traps on;
        orv_k5216A_ConfigBurstScan(kSlot, channels, gains, 1, c.requested, ORV_K5216A_SCAN_MODE_1,
                                   ORV_K5216A_START_NOW, 0, &achieved);
    }
    std::vector<Cmd> cmds = commands(kSlot);
    // Stops the test before the indexing below could run past the end of a shorter list.
    ASSERT_GE(cmds.size(), 4u);
    // The divisor travels as two commands, low byte first: 62500 is 0xF424, so 0x24 goes with
    // command 0x00 and 0xF4 with command 0x01.
    EXPECT_EQ(cmds[2], (Cmd{0x00, static_cast<uint8_t>(c.divisor & 0xFF)}));
    EXPECT_EQ(cmds[3], (Cmd{0x01, static_cast<uint8_t>(c.divisor >> 8)}));
    EXPECT_EQ(bits(achieved), bits(c.achieved)) << achieved;
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// The divisor is 125000 / rate, rounded to nearest: 10000 gives 12.5, so 13, and 125000 / 13 =
// 9615.3848. Rates above 125000 and negative ones, -0.0 included, give divisor 0 and 250000. Rates
// too low for 16 bits stop at 65535, which is 1.9073777. The tiny rates matter most under traps:
// 125000 / FLT_MIN is about 1e43, beyond a float.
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

// An ordered comparison such as < raises the invalid exception for every NaN, quiet ones too, so
// the refusal has to come about without one.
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
        // The command list grows over the whole test, so each round also confirms that the earlier
        // NaNs sent nothing.
        EXPECT_TRUE(commands(kSlot).empty());
    }
}

// ---- calibration arithmetic ----------------------------------------------------------

// The documented arithmetic, computed with the exceptions masked.
int16_t expected_count(uint16_t gain, int16_t offset, int16_t raw)
{
    // The product fits 32 bits, since 65535 * 32768 is 2147450880. The shift rounds down, not
    // toward zero: gain 39999 with raw -1 gives -39999 >> 15 = -2.
    int32_t sum = ((static_cast<int32_t>(gain) * raw) >> 15) + offset;
    // Saturates instead of wrapping: gain 39999, offset -32768 and raw -32768 give -39999 - 32768
    // = -72767, which becomes -32768.
    return static_cast<int16_t>(sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum);
}
float expected_value(int16_t count, int gain_code)
{
    // Counts per unit, which is 32768 divided by a full scale of 10, 5, 2.5, 1.25 and 20. The
    // index is not checked, so the code must be 0 to 4.
    const float per_unit[] = {3276.8f, 6553.6f, 13107.2f, 26214.4f, 1638.4f};
    // The float constant is widened and the division done in double, with one rounding to float at
    // the end. A division in float could differ in the last bit and break the exact comparisons.
    return static_cast<float>(static_cast<double>(count) / static_cast<double>(per_unit[gain_code]));
}

// Both ends of the raw range, the values next to zero for the rounding of the shift, and half
// scale on either side.
constexpr int16_t kRaws[] = {-32768, -32767, -16384, -1, 0, 1, 16384, 32767};

// Before any load every coefficient is 0: gain 0 reaches no division.
TEST(CalibrationUnderTraps, ZeroCoefficientsGiveZeroForEveryRangeAndRaw)
{
    orvhost::reset();
    // Codes -1 and 5 lie just outside the known ranges 0 to 4, so the refusal is run under traps
    // as well.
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
            // For an unknown range the count is left alone and keeps its 99, whereas the float
            // result is still set to 0.0.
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
    // These replace what Init loaded from the EEPROM, so they must follow it. The first pair
    // drives negative raws below -32768. The second drives positive ones above 32767: raw 32767
    // gives 25000 + 32767 = 57767.
    ASSERT_EQ(orv_k5216A_SetGainOffset_Info(1, 0, 39999, -32768), 0);
    ASSERT_EQ(orv_k5216A_SetGainOffset_Info(1, 1, 25001, 32767), 0);
    for (int16_t g = 0; g <= 4; ++g) {
        uint16_t gain = 0;
        int16_t offset = 0;
        // The coefficients are read back, so the expected values also hold for ranges 2 to 4,
        // which keep what Init loaded.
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
            // The mA calls take a channel and no range. They use the coefficients of range 4, so
            // only in that round is there a matching expected count.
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
    // A constant level is needed because the three reads below are separate conversions that must
    // agree. -1.1 fits even the narrowest range used, where it is about -28836 counts.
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
        // Calibrating the raw word by hand must give the count that the one-step read returned.
        // The cast restores the sign, as the raw word arrives unsigned.
        int16_t from_raw = 0;
        orv_k5216A_CalibrateDataHex(2, g, static_cast<int16_t>(raw), &from_raw);
        EXPECT_EQ(count, from_raw) << g;
        EXPECT_EQ(bits(value), bits(expected_value(count, g))) << g;
    }
    orvhost::reset();
}

// ---- the bench's signals ------------------------------------------------------
// Every signal the bench accepts, at the extremes of its checks, computed and
// converted with the exceptions unmasked, at times from 0 to the end of the
// host clock; and what lies beyond them (numbers that overflow, non-finite
// waveform values) refused with its field or line, under traps too.

std::filesystem::path waveform_file(const std::string &name, const std::string &text)
{
    const std::filesystem::path file = std::filesystem::temp_directory_path() / name;
    // Binary mode keeps the line ends as written on Windows too. The temporary stream closes at
    // the end of the statement, so the file is complete before its path is returned. Removing it
    // is left to the caller.
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

orvsim::json signal(std::initializer_list<std::pair<const std::string, orvsim::json>> fields)
{
    // Starting from an explicit object turns the pairs into named fields and lets one list mix
    // numbers, strings and booleans.
    orvsim::json s = orvsim::json::object();
    for (const auto &[key, value] : fields)
        s[key] = value;
    return s;
}

TEST(BenchSignalsUnderTraps, AcceptedExtremesComputeAndConvertWithoutATrap)
{
    using orvsim::Signal;
    const double L = Signal::kMaxLevel, S = Signal::kMaxSeconds, tiny = std::numeric_limits<double>::denorm_min();
    // The first two points are only 1e-300 s apart while the value jumps from one limit to the
    // other, so the slope between them is near 2e303, still inside the range of a double.
    const std::string timed =
        waveform_file("k5216a-traps-timed.csv", "0," + std::to_string(-L) + "\n1e-300,1000\n" + std::to_string(S) +
                                                    ",-1000\n")
            .string();
    const std::string spaced = waveform_file("k5216a-traps-spaced.csv", "1000\n-1000\n1000\n").string();
    // The smallest subnormal used as period or spacing is the hard case: a plain 1 / 4.9e-324
    // overflows a double and would trap.
    const std::vector<orvsim::json> accepted = {
        signal({{"kind", "dc"}, {"level", L}, {"noise_sigma", L}, {"noise_seed", UINT64_MAX}}),
        signal({{"kind", "dc"}, {"level", -L}, {"unit", "mA"}}),
        signal({{"kind", "sine"}, {"amplitude", L}, {"hz", Signal::kMaxHz}, {"level", -L}, {"phase_deg", 360}}),
        signal({{"kind", "sine"}, {"amplitude", -L}, {"hz", tiny}, {"phase_deg", -360}}),
        signal({{"kind", "ramp"}, {"low", -L}, {"high", L}, {"period_s", S}}),
        signal({{"kind", "ramp"}, {"low", L}, {"high", -L}, {"period_s", tiny}}),
        signal({{"kind", "step"}, {"before", -L}, {"after", L}, {"at_s", S}}),
        signal({{"kind", "noise"}, {"mean", L}, {"sigma", L}, {"seed", 0}}),
        signal({{"kind", "waveform"}, {"file", timed}}),
        signal({{"kind", "waveform"}, {"file", timed}, {"loop", false}}),
        signal({{"kind", "waveform"}, {"file", spaced}, {"dt_s", S}}),
        signal({{"kind", "waveform"}, {"file", spaced}, {"dt_s", tiny}, {"noise_sigma", L}}),
    };
    // Nanoseconds: the start, one tick, just short of a second, the longest accepted time, and the
    // middle and end of the 64-bit clock, which is about 584 years.
    const uint64_t times[] = {0, 1, 999'999'999, static_cast<uint64_t>(S * 1e9), UINT64_MAX / 2, UINT64_MAX};
    orvhost::reset();
    auto mod = orvsim::plug_module(2, {});
    ASSERT_EQ(orv_k5216A_Init(2), 0);
    for (const orvsim::json &s : accepted) {
        SCOPED_TRACE(s.dump());
        // Shows first that the bench really accepts the signal, since only then does the promise
        // of no trap apply to it.
        ASSERT_NO_THROW(orvsim::validate_signal(s, "signal"));
        const Signal sig = orvsim::make_signal(s);
        mod->set_signal(0, sig);
        std::vector<double> values;
        int16_t rc = 0;
        {
            Traps on;
            for (uint64_t t : times)
                values.push_back(sig.value(t));
            for (int16_t g = 0; g <= 4 && rc == 0; ++g) {
                uint16_t raw = 0;
                float value = 0.0f;
                // The two results are joined with OR, so rc stays 0 only if both reads succeed.
                // The loop then stops at the first failing range.
                rc = static_cast<int16_t>(orv_k5216A_ReadADRaw(2, 0, g, &raw) | orv_k5216A_ReadAI(2, 0, g, &value));
            }
        }
        EXPECT_EQ(rc, 0);
        for (double v : values)
            EXPECT_TRUE(std::isfinite(v)) << v;
    }
    orvhost::reset();
    std::filesystem::remove(timed);
    std::filesystem::remove(spaced);
}

struct Refused {
    const char *name;
    std::string json;    // one input's signal
    std::string says;    // in the message, after the field
};

class BenchCheckUnderTraps : public ::testing::TestWithParam<Refused> {};

TEST_P(BenchCheckUnderTraps, RefusesNamingTheFieldAndItsRange)
{
    const Refused &c = GetParam();
    // The case text is spliced in after the input number, so it holds bare fields without braces
    // of its own.
    const std::string text =
        R"({"version": 1, "modules": [{"slot": 0, "serial": 1, "inputs": [{"input": 0, )" + c.json + "}]}]}";
    std::string why;
    {
        Traps on;
        // The error is caught inside the scope, so throwing and building the message run under
        // traps as well. If nothing is thrown, why stays empty and the search below fails.
        try {
            orvsim::bench_from_json(orvsim::parse_bench_json(text));
        } catch (const orvsim::BenchError &e) {
            why = e.what();
        }
    }
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
}

// 1e308 and 1e300 are valid doubles and must be turned away by the range checks, before any
// arithmetic could overflow on them. 1e400 fits no double, so it is already refused as JSON,
// without a field name.
INSTANTIATE_TEST_SUITE_P(
    Cases, BenchCheckUnderTraps,
    ::testing::Values(
        Refused{"level", R"("kind": "dc", "level": 1e308)", "inputs[0].level: must be a number from -1000 to 1000"},
        Refused{"amplitude", R"("kind": "sine", "amplitude": 1e308, "hz": 1)",
                "inputs[0].amplitude: must be a number from -1000 to 1000"},
        Refused{"hz", R"("kind": "sine", "amplitude": 1, "hz": 1e308)",
                "inputs[0].hz: must be above 0 and at most 1000000"},
        Refused{"noise", R"("kind": "noise", "sigma": 1e308)", "inputs[0].sigma: must be a number from 0 to 1000"},
        Refused{"ramp", R"("kind": "ramp", "low": 0, "high": 1e308, "period_s": 1)",
                "inputs[0].high: must be a number from -1000 to 1000"},
        Refused{"period", R"("kind": "ramp", "low": 0, "high": 1, "period_s": 1e300)",
                "inputs[0].period_s: must be above 0 and at most 10000000"},
        Refused{"overflow", R"("kind": "dc", "level": 1e400)", "not valid JSON: a number beyond the range of a double"}),
    [](const auto &c) { return std::string(c.param.name); });

// The first case pins the line number in the message, the others the reason. Rows with one column
// hold values, rows with two a time and a value.
TEST(BenchSignalsUnderTraps, WaveformValuesBeyondTheChecksAreRefusedByLine)
{
    const struct {
        const char *text;
        const char *says;
    } cases[] = {
        {"1\nnan\n", "line 2 of "},      {"1\ninf\n", "the value is not a finite number"},
        {"1\n1e308\n", "the value 1e+308 is outside -1000 to 1000"},
        {"1\n-1e400\n", "the value is not a finite number (the bench takes -1000 to 1000)"},
        {"0,1\n1e300,2\n", "the time 1e+300 is outside 0 to 10000000"},
        {"0,1\n1,nan\n", "the value is not a finite number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::filesystem::path file = waveform_file("k5216a-traps-bad.csv", c.text);
        std::string why;
        // Starts as true, so that only a load that really ran and was refused can pass.
        bool loaded = true;
        {
            Traps on;
            loaded = orvsim::Signal::from_csv(file.string(), 0.001, true, &why).has_value();
        }
        EXPECT_FALSE(loaded);
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        std::filesystem::remove(file);
    }
}

}  // namespace
