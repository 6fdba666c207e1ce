// format.h - text formatting for the tool's output.
#ifndef K5216A_TOOL_FORMAT_H
#define K5216A_TOOL_FORMAT_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ctime>
#include <string>

namespace k5216a_tool {

// Objects keep the order of their fields (info --json, the bench's edits).
using json = nlohmann::ordered_json;

std::string hex(uint32_t value, int digits);          // "0x2006"
std::string fixed(double value, int decimals);        // "%.*f"
std::string general(double value);                    // "%g"
// Padded to a width in characters (UTF-8 aware), on the right or the left.
std::string pad(const std::string &text, size_t width);
std::string right(const std::string &text, size_t width);
// A time in UTC by a strftime format: "%Y-%m-%d %H:%M:%S UTC" gives
// "2026-12-24 00:10:00 UTC"; "?" for a time the C library cannot break down.
std::string utc_text(std::time_t when, const char *format);
// A date stamp as the tool stores it (year, month, day): "2016-09-08";
// "not set" when erased; the three words otherwise.
std::string date_text(const json &words);

}  // namespace k5216a_tool

#endif
