// channel_stats.h - the running statistics of each entry of a scan list,
// fed whole blocks of interleaved samples on a slot's reader thread.
//
// Each entry's samples are folded in the order they came, so the sums are
// the same, bit for bit, however the blocks are cut; a block's whole passes
// are folded a few entries at a time with the accumulators in registers.
#ifndef K5216A_TOOL_CHANNEL_STATS_H
#define K5216A_TOOL_CHANNEL_STATS_H

#include "orv_k5216A_acq.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace k5216a_tool {

struct Stats {
    double min = INFINITY, max = -INFINITY, sum = 0, sum_sq = 0;
    uint64_t n = 0, over = 0;  // samples, and those at an end of their range

    void add(float value, int16_t raw)
    {
        const double v = value;
        min = v < min ? v : min;
        max = max < v ? v : max;
        sum += v;
        sum_sq += v * v;
        ++n;
        over += ORV_K5216A_ACQ_OVER_RANGE(raw);
    }
    double mean() const { return n ? sum / static_cast<double>(n) : 0; }
    double rms() const { return n ? std::sqrt(sum_sq / static_cast<double>(n)) : 0; }
};

namespace detail {

// Whole passes of a list of `stride` entries into the statistics of the
// entries I..., counted from stats[0] and raw[0] / values[0]: copies in
// registers, one fold each, side by side.
template <size_t... I>
void add_passes(Stats *stats, size_t stride, const int16_t *raw, const float *values, size_t passes,
                std::index_sequence<I...>)
{
    Stats s[] = {stats[I]...};
    for (size_t p = 0; p < passes; ++p, raw += stride, values += stride)
        (s[I].add(values[I], raw[I]), ...);
    ((stats[I] = s[I]), ...);
}

}  // namespace detail

// Folds `passes` whole passes through a list of `entries` (raw counts and
// calibrated values, interleaved as the scan made them) into stats[0 ..
// entries-1].
inline void add_passes(Stats *stats, size_t entries, const int16_t *raw, const float *values, size_t passes)
{
    if (passes == 0)
        return;
    constexpr size_t kAtOnce = 4;   // entries folded side by side: independent sums
    size_t e = 0;
    for (; e + kAtOnce <= entries; e += kAtOnce)
        detail::add_passes(stats + e, entries, raw + e, values + e, passes, std::make_index_sequence<kAtOnce>());
    const auto rest = [&](auto sequence) { detail::add_passes(stats + e, entries, raw + e, values + e, passes, sequence); };
    switch (entries - e) {
    case 3: rest(std::make_index_sequence<3>()); break;
    case 2: rest(std::make_index_sequence<2>()); break;
    case 1: rest(std::make_index_sequence<1>()); break;
    default: break;
    }
}

// The statistics of every entry of a scan list, fed samples in blocks cut
// anywhere, as the engine hands them over.
class ListStats {
public:
    explicit ListStats(size_t entries) : stats_(entries) {}

    void add(const int16_t *raw, const float *values, size_t n)
    {
        size_t k = 0;
        for (; k < n && entry_ != 0; ++k)   // the rest of a pass the last block began
            add_one(raw[k], values[k]);
        const size_t passes = (n - k) / stats_.size();
        add_passes(stats_.data(), stats_.size(), raw + k, values + k, passes);
        for (k += passes * stats_.size(); k < n; ++k)   // a pass the next block ends
            add_one(raw[k], values[k]);
    }

    size_t size() const { return stats_.size(); }
    // The list's entry of the next sample.
    size_t entry() const { return entry_; }
    const Stats &operator[](size_t e) const { return stats_[e]; }

private:
    void add_one(int16_t raw, float value)
    {
        stats_[entry_].add(value, raw);
        entry_ = entry_ + 1 == stats_.size() ? 0 : entry_ + 1;
    }

    std::vector<Stats> stats_;
    size_t entry_ = 0;
};

}  // namespace k5216a_tool

#endif
