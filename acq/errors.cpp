// errors.cpp - the engine's errors, and the ranges as its files name them.
#include "errors.h"

#include <cerrno>
#include <cstring>

namespace k5216a_acq {

namespace {

struct RangeName {
    const char *name;
    const char *unit;
};
// By gain code (ORV_K5216A_GAIN_10V ... ORV_K5216A_GAIN_20MA).
constexpr RangeName kRangeNames[] = {{"10V", "V"}, {"5V", "V"}, {"2.5V", "V"}, {"1.25V", "V"}, {"20mA", "mA"}};

}  // namespace

int32_t check(const char *operation, int32_t result)
{
    if (result < 0)
        throw AcqError(ORV_K5216A_ACQ_ERR_LIBRARY, std::string(operation) + " returned " + std::to_string(result),
                       result);
    return result;
}

std::string last_error()
{
    const int e = errno;
    return e ? std::strerror(e) : "unknown error";
}

const char *range_name(int gain_code) { return kRangeNames[gain_code].name; }
const char *range_unit(int gain_code) { return kRangeNames[gain_code].unit; }

}  // namespace k5216a_acq
