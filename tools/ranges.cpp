// ranges.cpp - the module's input ranges.
#include "ranges.h"

#include "orv_k5216A.h"

namespace k5216a_tool {

namespace {

constexpr Range kRangeTable[kRanges] = {
    {ORV_K5216A_GAIN_10V, "10V", "\u00b110 V", "V", 10.0},
    {ORV_K5216A_GAIN_5V, "5V", "\u00b15 V", "V", 5.0},
    {ORV_K5216A_GAIN_2V5, "2.5V", "\u00b12.5 V", "V", 2.5},
    {ORV_K5216A_GAIN_1V25, "1.25V", "\u00b11.25 V", "V", 1.25},
    {ORV_K5216A_GAIN_20MA, "20mA", "\u00b120 mA", "mA", 20.0},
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
    for (const Range &r : kRangeTable)
        if (name == r.name)
            return r.gain_code;
    return -1;
}

}  // namespace k5216a_tool
