// cli.cpp - option helpers shared by the commands.
#include "cli.h"

#include "ranges.h"

namespace k5216a_tool {

CLI::Option *add_slot_option(CLI::App *cmd, int &slot, bool required)
{
    CLI::Option *o = cmd->add_option("--slot,-s", slot, "slot of the module, 0 to 7")->check(CLI::Range(0, 7));
    if (required)
        o->required();
    return o;
}

CLI::Option *add_slot_option(CLI::App *cmd, std::optional<int> &slot)
{
    return cmd->add_option("--slot,-s", slot, "slot of the module, 0 to 7")->check(CLI::Range(0, 7));
}

CLI::Option *add_channel_option(CLI::App *cmd, int &channel, bool required)
{
    CLI::Option *o = cmd->add_option("--channel,-c", channel, "input channel: 0-7, or 0-15 with single-ended wiring")
                         ->check(CLI::Range(0, 15));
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
            for (const auto &n : names) {
                if (CLI::detail::to_lower(text) == CLI::detail::to_lower(n.first)) {
                    text = std::to_string(n.second);
                    return {};
                }
            }
            return text + " is not one of " + list;
        },
        list);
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
    return cmd->add_option("--range,-r", gain_code,
                           "input range: 10V, 5V, 2.5V, 1.25V or 20mA (default 10V; 20mA on a current module)")
        ->transform(range_validator());
}

}  // namespace k5216a_tool
