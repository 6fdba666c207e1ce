// test_plot_envelope.cpp - the plot's min/max envelope: every row lands in
// exactly one column, the columns stay within their count for any length,
// and merging keeps each column's true extremes.
#include <gtest/gtest.h>

#include "plot.h"

#include <cmath>
#include <vector>

namespace {

using k5216a_tool::PlotChannel;
using k5216a_tool::PlotEnvelope;

PlotEnvelope two_channels(size_t columns) { return PlotEnvelope({{"ch0_V", "V"}, {"ch1_mA", "mA"}}, 0.5, columns); }

// Row r: channel 0 is r, channel 1 is -r.
void feed(PlotEnvelope &env, uint64_t rows)
{
    for (uint64_t r = 0; r < rows; ++r) {
        const float row[2] = {static_cast<float>(r), -static_cast<float>(r)};
        env.add(row);
    }
}

TEST(PlotEnvelope, ShortScansKeepEveryRowAsItsOwnColumn)
{
    PlotEnvelope env = two_channels(8);
    feed(env, 5);
    EXPECT_EQ(env.rows(), 5u);
    ASSERT_EQ(env.columns(), 5u);
    EXPECT_EQ(env.rows_per_column(), 1u);
    for (size_t i = 0; i < 5; ++i) {
        float lo = 0, hi = 0;
        ASSERT_TRUE(env.extremes(i, 1, lo, hi));
        EXPECT_EQ(lo, -static_cast<float>(i));
        EXPECT_EQ(hi, lo);
        EXPECT_DOUBLE_EQ(env.column_time(i), 0.5 * static_cast<double>(i));
    }
}

// Lengths around the points where the columns fill and merge: each column i
// covers rows [i*w, (i+1)*w), and its extremes are exactly those rows'.
TEST(PlotEnvelope, AnyLengthStaysWithinItsColumnsWithExactExtremes)
{
    const size_t columns = 8;
    for (uint64_t rows : {8u, 9u, 16u, 17u, 31u, 32u, 33u, 1000u, 4097u}) {
        PlotEnvelope env = two_channels(columns);
        feed(env, rows);
        const uint64_t w = env.rows_per_column();
        ASSERT_LE(env.columns(), columns) << rows;
        if (rows > columns) {
            ASSERT_GT(env.columns(), columns / 2) << rows;   // at least half the columns in use
        }
        ASSERT_EQ(env.columns(), (rows + w - 1) / w) << rows;
        for (size_t i = 0; i < env.columns(); ++i) {
            const float first = static_cast<float>(i * w);
            const float last = static_cast<float>(std::min<uint64_t>((i + 1) * w, rows) - 1);
            float lo = 0, hi = 0;
            ASSERT_TRUE(env.extremes(i, 0, lo, hi));
            EXPECT_EQ(lo, first) << rows << " column " << i;
            EXPECT_EQ(hi, last) << rows << " column " << i;
            ASSERT_TRUE(env.extremes(i, 1, lo, hi));
            EXPECT_EQ(lo, -last);
            EXPECT_EQ(hi, -first);
            EXPECT_DOUBLE_EQ(env.column_time(i), 0.5 * static_cast<double>(i * w));
        }
    }
}

TEST(PlotEnvelope, MissingValuesOfAPartialRowAreLeftOut)
{
    PlotEnvelope env = two_channels(4);
    const float full[2] = {1, 2}, partial[2] = {3, NAN};
    env.add(full);
    env.add(full);
    env.add(full);
    env.add(full);
    env.add(partial);   // the fifth row fills a new, merged column
    ASSERT_EQ(env.columns(), 3u);
    float lo = 0, hi = 0;
    ASSERT_TRUE(env.extremes(2, 0, lo, hi));
    EXPECT_EQ(lo, 3);
    EXPECT_FALSE(env.extremes(2, 1, lo, hi));
}

TEST(PlotEnvelope, RefusesAnOddColumnCount)
{
    EXPECT_THROW(PlotEnvelope({{"a", "V"}}, 1.0, 3), std::invalid_argument);
    EXPECT_THROW(PlotEnvelope({{"a", "V"}}, 1.0, 0), std::invalid_argument);
}

TEST(PlotTitle, NamesTheRateAndTheDate)
{
    EXPECT_EQ(k5216a_tool::plot_title("k5216A slot 0 BurstScan", 1984.127, 1, 1798069265),
              "k5216A slot 0 BurstScan, 1984.127 Hz, 2026-12-23 23:41:05 UTC");
    EXPECT_EQ(k5216a_tool::plot_title("k5216A slot 2 BurstScan", 3000, 3, 1798069265),
              "k5216A slot 2 BurstScan, 3000.000 Hz (1000.000 Hz per channel), 2026-12-23 23:41:05 UTC");
}

}  // namespace
