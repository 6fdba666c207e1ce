// cli.cpp - option helpers shared by the commands.
#include "cli.h"

#include "ranges.h"
#include "results.h"

#include <cctype>
#include <cmath>
#include <sstream>

namespace k5216a_tool {

namespace {

// Builds the CLI11 options and validators that the commands share, so that a wrong value is
// refused while the command line is parsed. A validator returns an empty string to let a value
// pass and a message to refuse it; named and si_number also rewrite the text that is then
// converted for the option. The option builders join these validators to variables taken by
// reference, which must live until parsing ends. parse_duration stands apart: it works on plain
// text and throws UsageError.
std::string between(const std::string &lo, const std::string &hi) { return "give " + lo + " to " + hi; }

std::string number_text(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

}  // namespace

CLI::Validator whole_number(long long lo, long long hi)
{
    const std::string range = between(std::to_string(lo), std::to_string(hi));
    return CLI::Validator(
        [lo, hi, range](std::string &text) -> std::string {
            long long v = 0;
            size_t used = 0;
            try {
                v = std::stoll(text, &used);
            } catch (const std::exception &) {
                used = 0;
            }
            // used counts the characters stoll took: 2 of the 5 in 12abc, so trailing text is
            // refused. Empty text and overflow throw, and the 0 set in the handler brings them
            // here too.
            if (used == 0 || used != text.size())
                return text + " is not a whole number; " + range;
            if (v < lo || v > hi)
                return text + " is out of range; " + range;
            return {};
        },
        "");
}

CLI::Validator number_between(double lo, double hi)
{
    const std::string range = between(number_text(lo), number_text(hi));
    return CLI::Validator(
        [lo, hi, range](std::string &text) -> std::string {
            double v = 0;
            size_t used = 0;
            try {
                v = std::stod(text, &used);
            } catch (const std::exception &) {
                used = 0;
            }
            // NaN needs its own test: both comparisons below are false for it, so it would pass as
            // in range.
            if (used == 0 || used != text.size() || std::isnan(v))
                return text + " is not a number; " + range;
            if (v < lo || v > hi)
                return text + " is out of range; " + range;
            return {};
        },
        "");
}

// A 2h30m, 90s, 1.5h, 500ms duration in seconds; a plain number is seconds.
double parse_duration(const std::string &text, const std::string &option)
{
    double total = 0;
    size_t at = 0;
    const auto wrong = [&text, &option] { return UsageError(option + " " + text + ": give e.g. 90s, 2h30m, 1.5h or 500ms"); };
    if (text.empty())
        throw wrong();
    // Each turn takes one number and its unit: 2h30m adds 2 * 3600 and then 30 * 60, 9000 seconds
    // in all.
    while (at < text.size()) {
        size_t used = 0;
        double v = 0;
        try {
            v = std::stod(text.substr(at), &used);
        } catch (const std::exception &) {
            throw wrong();
        }
        // stod accepts a sign, inf and nan. The sign is tested on the text as well, because -0 is
        // not below zero and +5 is an ordinary positive number.
        if (!std::isfinite(v) || v < 0 || text[at] == '-' || text[at] == '+')
            throw wrong();
        at += used;
        std::string unit;
        // Takes all the letters before comparing, so ms is not read as m with an s left over.
        while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at])))
            unit += text[at++];
        if (unit == "h")
            v *= 3600;
        else if (unit == "m" || unit == "min")
            v *= 60;
        else if (unit == "ms")
            v /= 1000;
        else if (!unit.empty() && unit != "s")
            throw wrong();
        else if (unit.empty() && at < text.size())
            throw wrong();
        // A number without a unit gets here only at the end of the text, as seconds: 1h30 is 3630
        // seconds, while "90 s" with a space is refused above.
        total += v;
    }
    if (!(total > 0) || !std::isfinite(total))
        throw wrong();
    return total;
}

CLI::Option *add_channel_list_option(CLI::App *cmd, std::vector<int> &channels, const std::string &help)
{
    const auto channel = [](std::string text) {
        if (std::string wrong = whole_number(0, 15)(text); !wrong.empty())
            throw CLI::ValidationError("--channels", wrong);
        return std::stoi(text);
    };
    return cmd
        ->add_option_function<std::vector<std::string>>(
            "--channels",
            [&channels, channel](const std::vector<std::string> &items) {
                // The list given replaces whatever the vector held before.
                channels.clear();
                for (const std::string &item : items) {
                    if (item.empty())
                        throw CLI::ValidationError("--channels", "an empty entry; give e.g. 0,1,2 or 0-3");
                    // The search starts at the second character, so the minus of -1 is a sign and
                    // not a range; whole_number then reports it as out of range.
                    const size_t dash = item.find('-', 1);
                    if (dash != std::string::npos && dash + 1 == item.size())
                        throw CLI::ValidationError("--channels", item + ": a range has two ends, e.g. 0-3");
                    if (dash == std::string::npos) {
                        channels.push_back(channel(item));
                        continue;
                    }
                    // 0-3 splits into 0 and 3 and adds 0, 1, 2, 3; both ends are included, so 5-5
                    // adds channel 5 once.
                    const int first = channel(item.substr(0, dash)), last = channel(item.substr(dash + 1));
                    if (last < first)
                        throw CLI::ValidationError("--channels", item + ": a range goes up, e.g. 0-3");
                    for (int c = first; c <= last; ++c)
                        channels.push_back(c);
                }
            },
            help)
        ->delimiter(',')
        ->type_name("LIST");
}

CLI::Validator si_number()
{
    return CLI::Validator(
        [](std::string &text) -> std::string {
            std::string t = text;
            // 2.5kHz loses Hz, then k, and the 2.5 left is multiplied by 1000, so the text becomes
            // 2500. Only a capital M means a million; with a small m the text stays unchanged.
            if (t.size() > 2 && (t.compare(t.size() - 2, 2, "Hz") == 0 || t.compare(t.size() - 2, 2, "hz") == 0))
                t.resize(t.size() - 2);
            double scale = 1;
            if (!t.empty() && (t.back() == 'k' || t.back() == 'K'))
                scale = 1e3;
            else if (!t.empty() && t.back() == 'M')
                scale = 1e6;
            if (scale != 1)
                t.pop_back();
            size_t used = 0;
            double v = 0;
            try {
                v = std::stod(t, &used);
            } catch (const std::exception &) {
                used = 0;
            }
            if (used != 0 && used == t.size() && std::isfinite(v))
                text = number_text(v * scale);
            return {};   // the checks after it name a wrong one
        },
        "");
}

CLI::Validator existing_file() { return CLI::Validator(CLI::ExistingFile).description(""); }

CLI::Option *add_slot_option(CLI::App *cmd, int &slot, bool required)
{
    CLI::Option *o = cmd->add_option("--slot,-s", slot, "slot of the module, 0 to 7")
                         ->check(whole_number(0, 7))->type_name("SLOT");
    if (required)
        o->required();
    return o;
}

// With an optional, a command can tell a missing --slot from slot 0.
CLI::Option *add_slot_option(CLI::App *cmd, std::optional<int> &slot)
{
    return cmd->add_option("--slot,-s", slot, "slot of the module, 0 to 7")->check(whole_number(0, 7))->type_name("SLOT");
}

CLI::Option *add_channel_option(CLI::App *cmd, int &channel, bool required)
{
    CLI::Option *o = cmd->add_option("--channel,-c", channel, "input channel: 0-7, or 0-15 with single-ended wiring")
                         ->check(whole_number(0, 15))->type_name("CHANNEL");
    if (required)
        o->required();
    return o;
}

CLI::Validator named(const std::vector<std::pair<std::string, int>> &names)
{
    std::string list;
    for (const auto &n : names)
        list += (list.empty() ? "" : ", ") + n.first;
    return CLI::Validator(
        [names, list](std::string &text) -> std::string {
            // Case is ignored on both sides and the first match wins. The name is replaced by its
            // number in text, so an int option converts it like typed digits.
            for (const auto &n : names) {
                if (CLI::detail::to_lower(text) == CLI::detail::to_lower(n.first)) {
                    text = std::to_string(n.second);
                    return {};
                }
            }
            return text + " is not one of " + list;
        },
        "");
}

CLI::Validator range_validator()
{
    std::vector<std::pair<std::string, int>> names;
    for (int g = 0; g < kRanges; ++g)
        names.emplace_back(range(g).name, g);
    return named(names);
}

CLI::Option *add_range_option(CLI::App *cmd, std::optional<int> &gain_code)
{
    // transform and not check: CLI11 discards changes a check makes to the text, and the name
    // itself would reach the int conversion.
    return cmd->add_option("--range,-r", gain_code,
                           "input range: 10V, 5V, 2.5V, 1.25V or 20mA (default 10V; 20mA on a current module)")
        ->transform(range_validator())->type_name("RANGE");
}

}  // namespace k5216a_tool
