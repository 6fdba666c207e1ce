// cli.h - option helpers shared by the commands (CLI11).
#ifndef K5216A_TOOL_CLI_H
#define K5216A_TOOL_CLI_H

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace k5216a_tool {

// A whole number from lo to hi, or a number (not NaN) from lo to hi. The
// help shows only the option's type name; a wrong value gets one plain line
// ("abc is not a whole number; give 0 to 15").
CLI::Validator whole_number(long long lo, long long hi);
CLI::Validator number_between(double lo, double hi);

// A 2h30m, 90s, 1.5h, 500ms duration in seconds, above 0; a plain number is
// seconds. A wrong one is a UsageError naming the option.
double parse_duration(const std::string &text, const std::string &option);

// A channel list option: "0,1,2", ranges "0-3" and both ("0-3,8"), each
// channel 0 to 15, in the order given (a channel may repeat).
CLI::Option *add_channel_list_option(CLI::App *cmd, std::vector<int> &channels, const std::string &help);
// A number with an SI suffix, as --rate takes it: 2k, 2.5k, 250k, 2kHz;
// the text becomes the plain number for the checks after it.
CLI::Validator si_number();

// A file that exists; the help shows FILE, nothing of the check.
CLI::Validator existing_file();

// --slot S, 0 to 7.
CLI::Option *add_slot_option(CLI::App *cmd, int &slot, bool required = true);
CLI::Option *add_slot_option(CLI::App *cmd, std::optional<int> &slot);
// --channel C, 0 to 15 (the module's wiring is checked once it is open).
CLI::Option *add_channel_option(CLI::App *cmd, int &channel, bool required = true);
// --range R: 10V, 5V, 2.5V, 1.25V or 20mA (or the gain code 0-4).
CLI::Option *add_range_option(CLI::App *cmd, std::optional<int> &gain_code);
// The same check for the items of a list option.
CLI::Validator range_validator();
// Names for numbers (or enumerators), case-insensitive: the option takes the
// number of the name given, and a wrong name gets one plain line.
CLI::Validator named(const std::vector<std::pair<std::string, int>> &names);

}  // namespace k5216a_tool

#endif
