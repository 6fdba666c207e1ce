// system_error.cpp - errno's text, or FormatMessageA's without its end.
#include "system_error.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <cerrno>
#  include <cstring>
#endif

namespace k5216a_files {

#if defined(_WIN32)

std::string system_error(unsigned long code)
{
    // Starts empty, so that when FormatMessageA finds no text the result falls back to "error N".
    char text[256] = "";
    ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                     nullptr);
    std::string s = text;
    // Windows ends its messages with a full stop and a line break; without them the text fits
    // inside a longer message.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s.empty() ? "error " + std::to_string(code) : s;
}

std::string system_error() { return system_error(::GetLastError()); }

#else

// Call it before anything else can change errno, as SharedLock::acquire does before closing its
// file.
std::string system_error() { return std::strerror(errno); }

#endif

}  // namespace k5216a_files
