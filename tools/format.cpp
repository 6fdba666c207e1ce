// format.cpp - text formatting.
#include "format.h"

#include <cstdio>
#include <cstring>

namespace k5216a_tool {

std::string utc_text(std::time_t when, const char *format)
{
    std::tm utc{};
#ifdef _WIN32
    // The two functions take their arguments in opposite order and report success differently:
    // zero here, a non-null pointer in the POSIX one.
    const bool broken_down = gmtime_s(&utc, &when) == 0;
#else
    const bool broken_down = gmtime_r(&when, &utc) != nullptr;
#endif
    // The "?" survives when the time cannot be broken down. A format may yield at most 63
    // characters.
    char text[64] = "?";
    if (broken_down)
        std::strftime(text, sizeof text, format, &utc);
    return text;
}

namespace {

size_t columns(const std::string &text)
{
    // Counts code points, not bytes: "±10" is four bytes but three columns.
    size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;   // UTF-8 continuation bytes take no column
    return n;
}

}  // namespace

std::string hex(uint32_t value, int digits)
{
    char buf[16];
    // digits is a minimum, so a larger value is not cut: hex(0x2006, 2) still gives "0x2006".
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
    return buf;
}

std::string fixed(double value, int decimals)
{
    char buf[64];
    // With three decimals -0.0004 prints as "-0.000" and is returned as "0.000"; -0.0006 keeps its
    // sign as "-0.001".
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    // No "-0.000" for a value that rounds to zero.
    if (buf[0] == '-' && std::strspn(buf + 1, "0.") == std::strlen(buf + 1))
        return buf + 1;
    return buf;
}

std::string general(double value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

std::string pad(const std::string &text, size_t width)
{
    size_t n = columns(text);
    // The comparison also keeps width - n from wrapping round, as both are unsigned.
    return n >= width ? text : text + std::string(width - n, ' ');
}

std::string right(const std::string &text, size_t width)
{
    size_t n = columns(text);
    return n >= width ? text : std::string(width - n, ' ') + text;
}

std::string date_text(const nlohmann::ordered_json &words)
{
    // words must hold at least three numbers, as the indexing does not check.
    const unsigned y = words[0], m = words[1], d = words[2];
    if (y == 0xFFFF && m == 0xFFFF && d == 0xFFFF)
        return "not set";
    // The year's upper bound keeps the text at ten characters, well within buf.
    if (y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= 31) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", y, m, d);
        return buf;
    }
    return "words " + std::to_string(y) + ", " + std::to_string(m) + ", " + std::to_string(d);
}

}  // namespace k5216a_tool
