// ranges.h - the module's input ranges as the tool names them.
#ifndef K5216A_TOOL_RANGES_H
#define K5216A_TOOL_RANGES_H

#include "orv_k5216A.h"

#include <cstdint>
#include <string>

namespace k5216a_tool {

struct Range {
    int16_t gain_code;      // ORV_K5216A_GAIN_*
    const char *name;       // on the command line and in files: "10V"
    const char *label;      // for people: "±10 V"
    const char *unit;       // "V" or "mA"
    double full_scale;      // in the unit; 32768 counts
};

constexpr int kRanges = ORV_K5216A_GAIN_CODES;
const Range &range(int gain_code);   // gain code 0-4
bool is_current_range(int gain_code);
// Calibrated counts per volt or milliampere, as the library divides by them.
double counts_per_unit(int gain_code);
// The gain code of a range name ("10V" -> 0); -1 for no range.
int gain_code_of(const std::string &name);

}  // namespace k5216a_tool

#endif
