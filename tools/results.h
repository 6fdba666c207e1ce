// results.h - the library's result codes by name and meaning, and the
// errors the tool reports.
#ifndef K5216A_TOOL_RESULTS_H
#define K5216A_TOOL_RESULTS_H

#include <stdexcept>
#include <string>

namespace k5216a_tool {

struct ResultCode {
    int code;
    const char *name;
    const char *meaning;
};

// Every result code of orv_k5216A.h; nullptr for a code the header lacks.
const ResultCode *find_result(int code);
// "ORV_K5216A_ERR_NO_DATA (-5): no sample came ..."
std::string describe_result(int code);

// A library operation returned a failure code.
class LibraryError : public std::runtime_error {
public:
    LibraryError(const std::string &operation, int code);
    int code() const { return code_; }

private:
    int code_;
};

// A wrong argument that the parser could not see (a channel beyond the
// module's wiring, a range the module does not have): exit code 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Anything else that stops a command: a file that cannot be read or
// written, a bad bench file, a measurement that went wrong: exit code 1.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws LibraryError when code is negative; returns it otherwise.
int check(const char *operation, int code);

}  // namespace k5216a_tool

#endif
