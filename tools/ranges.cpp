// ranges.cpp - the module's input ranges.
#include "ranges.h"

#include "orv_k5216A.h"
#include "orv_k5216A_acq.h"

namespace k5216a_tool {

namespace {

// Keeps the input ranges in one table and looks them up by gain code or by name. Codes are used as
// array indexes unchecked, so callers must pass 0 to kRanges - 1. A name is turned into such a
// code by gain_code_of, whose -1 must be caught first.
constexpr const char *kNames[kRanges] = ORV_K5216A_ACQ_RANGE_NAMES;
constexpr const char *kUnits[kRanges] = ORV_K5216A_ACQ_RANGE_UNITS;
// The rows must stay in gain code order, because range() finds them by position.
constexpr Range kRangeTable[kRanges] = {
    {ORV_K5216A_GAIN_10V, kNames[0], "\u00b110 V", kUnits[0], 10.0},
    {ORV_K5216A_GAIN_5V, kNames[1], "\u00b15 V", kUnits[1], 5.0},
    {ORV_K5216A_GAIN_2V5, kNames[2], "\u00b12.5 V", kUnits[2], 2.5},
    {ORV_K5216A_GAIN_1V25, kNames[3], "\u00b11.25 V", kUnits[3], 1.25},
    {ORV_K5216A_GAIN_20MA, kNames[4], "\u00b120 mA", kUnits[4], 20.0},
};

}  // namespace

const Range &range(int gain_code) { return kRangeTable[gain_code]; }

bool is_current_range(int gain_code) { return gain_code == ORV_K5216A_GAIN_20MA; }

double counts_per_unit(int gain_code)
{
    static constexpr float kCountsPerUnit[kRanges] = ORV_K5216A_COUNTS_PER_UNIT;
    return static_cast<double>(kCountsPerUnit[gain_code]);
}

int gain_code_of(const std::string &name)
{
    // The match is exact, so "10V" is found and "10v" is not.
    for (const Range &r : kRangeTable)
        if (name == r.name)
            return r.gain_code;
    return -1;
}

}  // namespace k5216a_tool
