// test_channel_stats.cpp - the scan summary's statistics of each entry of a
// scan list: fed in blocks cut anywhere, they are, bit for bit, what one
// sample at a time in the order they came gives.
#include <gtest/gtest.h>

#include "channel_stats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using k5216a_tool::ListStats;
using k5216a_tool::Stats;

// One sample at a time, as a plain fold in arrival order.
struct Reference {
    double min = INFINITY, max = -INFINITY, sum = 0, sum_sq = 0;
    uint64_t n = 0, over = 0;
    void add(double v, int16_t raw)
    {
        min = std::min(min, v);
        max = std::max(max, v);
        sum += v;
        sum_sq += v * v;
        ++n;
        over += raw == -32768 || raw == 32767;
    }
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Samples {
    std::vector<int16_t> raw;
    std::vector<float> values;
};

// Values of many magnitudes, so that the sums' rounding depends on their
// order; every 37th at an end of the range.
Samples samples(size_t n)
{
    std::mt19937 gen(5216);
    std::uniform_real_distribution<float> value(-10.5f, 10.5f);
    std::uniform_int_distribution<int> shift(0, 20);
    Samples s;
    for (size_t k = 0; k < n; ++k) {
        s.values.push_back(std::ldexp(value(gen), -shift(gen)));
        s.raw.push_back(static_cast<int16_t>(k % 37 == 0 ? (k % 2 ? 32767 : -32768) : static_cast<int>(k % 1000)));
    }
    return s;
}

struct Case {
    size_t entries;
    std::vector<size_t> cuts;   // the blocks' lengths, repeated to the end
};

class ListStatsCuts : public ::testing::TestWithParam<Case> {};

TEST_P(ListStatsCuts, EqualTheSampleBySampleFoldBitForBit)
{
    const Case &c = GetParam();
    const size_t n = 4099 * c.entries + 3;   // a last pass the scan cut short
    const Samples s = samples(n);
    std::vector<Reference> ref(c.entries);
    for (size_t k = 0; k < n; ++k)
        ref[k % c.entries].add(s.values[k], s.raw[k]);

    ListStats stats(c.entries);
    for (size_t k = 0, i = 0; k < n; ++i) {
        const size_t len = std::min(c.cuts[i % c.cuts.size()], n - k);
        stats.add(s.raw.data() + k, s.values.data() + k, len);
        k += len;
    }
    EXPECT_EQ(stats.entry(), n % c.entries);
    for (size_t e = 0; e < c.entries; ++e) {
        const Stats &got = stats[e];
        const Reference &want = ref[e];
        EXPECT_TRUE(same_bits(got.min, want.min)) << "entry " << e;
        EXPECT_TRUE(same_bits(got.max, want.max)) << "entry " << e;
        EXPECT_TRUE(same_bits(got.sum, want.sum)) << "entry " << e;
        EXPECT_TRUE(same_bits(got.sum_sq, want.sum_sq)) << "entry " << e;
        EXPECT_EQ(got.n, want.n) << "entry " << e;
        EXPECT_EQ(got.over, want.over) << "entry " << e;
        EXPECT_TRUE(same_bits(got.mean(), want.sum / static_cast<double>(want.n)));
        EXPECT_TRUE(same_bits(got.rms(), std::sqrt(want.sum_sq / static_cast<double>(want.n))));
    }
}

// Lists of one to nine entries (four side by side, and what is left), in
// blocks of whole passes, of single samples, and cut inside passes.
INSTANTIATE_TEST_SUITE_P(Blocks, ListStatsCuts,
                         ::testing::Values(Case{1, {2048}}, Case{1, {1, 7, 300}}, Case{2, {4096}}, Case{3, {1}},
                                           Case{3, {1000, 2, 5}}, Case{4, {2048}}, Case{4, {3, 4096, 1}},
                                           Case{5, {2048, 7}}, Case{6, {6, 11}}, Case{7, {13, 4000}},
                                           Case{8, {4096}}, Case{9, {2, 2048, 9, 1}}));

TEST(ListStats, NothingFedIsNoSample)
{
    ListStats stats(3);
    stats.add(nullptr, nullptr, 0);
    EXPECT_EQ(stats[0].n, 0u);
    EXPECT_EQ(stats[0].mean(), 0);
    EXPECT_EQ(stats[0].rms(), 0);
    EXPECT_EQ(stats.entry(), 0u);
}

}  // namespace
