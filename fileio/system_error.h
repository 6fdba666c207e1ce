// system_error.h - the operating system's own words for a failed call.
#ifndef K5216A_SYSTEM_ERROR_H
#define K5216A_SYSTEM_ERROR_H

#include <string>

namespace k5216a_files {

// The reason the last system call failed ("Permission denied"): errno's
// text, on Windows GetLastError()'s.
std::string system_error();

#if defined(_WIN32)
// Windows' text for an error code kept from a failed call; "error N" where
// it has none.
std::string system_error(unsigned long code);
#endif

}  // namespace k5216a_files

#endif
