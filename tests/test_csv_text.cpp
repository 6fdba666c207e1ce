// The CSV writer's numbers as text (acq/csv_text.h): the values' five
// decimals and the time column's six, rounded half away from zero and
// never "-0.00000", byte for byte what the CSV files have always held; and
// printf's "%.*f" wherever a value is neither a tie nor a negative zero.
#include "csv_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

using k5216a_acq::put_digits;
using k5216a_acq::put_fixed;
using k5216a_acq::round_half_away;

namespace {

template <int Decimals>
std::string fixed(double v)
{
    char text[64];
    char *end = put_fixed<Decimals>(text, v);
    return std::string(text, end);
}

template <int Decimals>
std::string printf_fixed(double v)
{
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", Decimals, v);
    return text;
}

std::string digits(uint64_t v)
{
    char text[32];
    return std::string(text, put_digits(text, v));
}

TEST(CsvText, RoundsHalfAwayFromZeroAsLlroundDoes)
{
    for (double x : {0.0, -0.0, 0.49999999999999994, -0.49999999999999994, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5,
                     2.4999999999999996, 1e15 + 0.5, -1e15 - 0.5, 4503599627370495.5, 9007199254740993.0,
                     1e18, -1e18})
        EXPECT_EQ(round_half_away(x), std::llround(x)) << x;
}

TEST(CsvText, ValuesWithFiveDecimals)
{
    struct Case {
        double value;
        const char *text;
    };
    const Case cases[] = {
        {0.0, "0.00000"},
        {-0.0, "0.00000"},                 // printf: "-0.00000"
        {-0.000004, "0.00000"},            // rounds to zero: no sign
        {0.000004, "0.00000"},
        {-0.000005, "-0.00001"},
        {0.000005, "0.00001"},
        {0.015625, "0.01563"},             // an exact tie goes away from zero (printf: "0.01562")
        {-0.015625, "-0.01563"},
        {0.999994, "0.99999"},             // just below one
        {0.9999949, "0.99999"},
        {0.999995, "1.00000"},             // the scaled value rounds to a tie (printf: "0.99999")
        {-0.999995, "-1.00000"},
        {1.25, "1.25000"},
        {-4.0f / 3, "-1.33333"},
        {9.999995, "10.00000"},            // a digit more for the whole part
        {10.0, "10.00000"},
        {-20.0, "-20.00000"},
        {99.999995, "100.00000"},
        {12345.678905, "12345.67891"},
        {1e9, "1000000000.00000"},
        {-1e13, "-10000000000000.00000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fixed<5>(c.value), c.text) << c.value;
}

TEST(CsvText, TimeColumnWithSixDecimals)
{
    struct Case {
        uint64_t row;
        uint64_t entries;
        double rate;
        const char *text;
    };
    const Case cases[] = {
        {0, 4, 250000, "0.000000"},
        {1, 4, 250000, "0.000016"},
        {1, 3, 1000.0 / 3, "0.009000"},
        {62500, 4, 250000, "1.000000"},
        {6249999, 4, 250000, "99.999984"},
        {6250000, 4, 250000, "100.000000"},
        {uint64_t{1} << 40, 4, 250000, "17592186.044416"},   // 203 days of rows
        {uint64_t{1} << 42, 1, 1, "4398046511104.000000"},   // at one row a second
        {1000000000000, 1, 1, "1000000000000.000000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fixed<6>(static_cast<double>(c.row * c.entries) / c.rate), c.text) << c.row;
}

// Every value a voltage or current module's calibration gives (counts over
// counts per unit, 32768 counts full scale), and the time column's rows,
// as printf prints them; ties and negative zeros are the table's above.
TEST(CsvText, PrintfTextAwayFromTiesAndNegativeZero)
{
    for (double counts_per_unit : {26214.4, 13107.2, 6553.6, 3276.8, 1638.4}) {
        for (int count = -32768; count <= 32767; ++count) {
            const double v = static_cast<float>(count / counts_per_unit);
            const double scaled = v * 1e5;
            if (scaled - std::floor(scaled) == 0.5 || std::llround(scaled) == 0)
                continue;
            ASSERT_EQ(fixed<5>(v), printf_fixed<5>(v)) << count << " / " << counts_per_unit;
        }
    }
    for (double rate : {250000.0, 1000.0 / 3, 97.65625}) {
        for (uint64_t row = 0; row < 200000; ++row) {
            const double t = static_cast<double>(row * 3) / rate;
            ASSERT_EQ(fixed<6>(t), printf_fixed<6>(t)) << row << " at " << rate;
        }
    }
}

TEST(CsvText, Digits)
{
    for (uint64_t v : {uint64_t{0}, uint64_t{7}, uint64_t{9}, uint64_t{10}, uint64_t{42}, uint64_t{99},
                       uint64_t{100}, uint64_t{65535}, UINT64_MAX})
        EXPECT_EQ(digits(v), std::to_string(v));
}

}  // namespace
