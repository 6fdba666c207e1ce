// errors.h - what goes wrong inside the engine: a result code of the
// engine's header and the reason in words.
#ifndef K5216A_ACQ_ERRORS_H
#define K5216A_ACQ_ERRORS_H

#include "orv_k5216A_acq.h"

#include <stdexcept>
#include <string>

namespace k5216a_acq {

class AcqError : public std::runtime_error {
public:
    AcqError(int32_t code, const std::string &what, int32_t result = 0)
        : std::runtime_error(what), code_(code), result_(result)
    {
    }
    int32_t code() const { return code_; }
    int32_t result() const { return result_; }   // the library operation's, where one failed

private:
    int32_t code_, result_;
};

// A failed file: ORV_K5216A_ACQ_ERR_OUTPUT.
inline AcqError output_error(const std::string &what) { return AcqError(ORV_K5216A_ACQ_ERR_OUTPUT, what); }

// A library operation's negative result: ORV_K5216A_ACQ_ERR_LIBRARY, with
// the operation's name and the result. Returns a code that is not negative.
int32_t check(const char *operation, int32_t result);

// "No such file or directory": the reason of the last failed C library call.
std::string last_error();

// The gain code's range as files name it ("10V") and its unit ("V", "mA").
const char *range_name(int gain_code);
const char *range_unit(int gain_code);

}  // namespace k5216a_acq

#endif
