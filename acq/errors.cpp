// errors.cpp - the engine's errors, and the ranges as its files name them.
#include "errors.h"

#include <cerrno>
#include <cstring>

namespace k5216a_acq {

namespace {

constexpr const char *kRangeNames[] = ORV_K5216A_ACQ_RANGE_NAMES;
constexpr const char *kRangeUnits[] = ORV_K5216A_ACQ_RANGE_UNITS;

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

const char *range_name(int gain_code) { return kRangeNames[gain_code]; }
const char *range_unit(int gain_code) { return kRangeUnits[gain_code]; }

}  // namespace k5216a_acq
