// test_state_folder.cpp - the state folder is found by one rule
// (fileio/state_folder.cpp) in two programs: the k5216a tool, which has to
// find it on any host, and the stand-in host for a plain program. Both are
// asked the same question for every case of the environment, and must give
// the same folder, or fail with the same message.
#include "bench_state.h"
#include "results.h"
#include "state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <stdlib.h>

namespace {

// Unset for an empty value.
void set_env(const char *name, const std::string &value)
{
#if defined(_WIN32)
    ::_putenv_s(name, value.c_str());
#else
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
#endif
}

struct FolderCase {
    const char *name;
    std::string option;                              // --state
    std::map<std::string, std::string> env;          // the variables of the rule; others unset
    std::optional<std::string> folder;               // nullopt: no folder, a message
};

class StateFolderRule : public ::testing::TestWithParam<FolderCase> {};

TEST_P(StateFolderRule, TheToolAndTheHostFindTheSameFolder)
{
    const FolderCase &c = GetParam();
    for (const char *name : {"K5216A_STATE", "XDG_STATE_HOME", "HOME", "LOCALAPPDATA"})
        set_env(name, c.env.count(name) ? c.env.at(name) : "");
    std::string tool, host;
    try {
        tool = k5216a_tool::State::resolve(c.option).string();
    } catch (const k5216a_tool::ToolError &e) {
        tool = std::string("error: ") + e.what();
    }
    try {
        host = orvsim::state_folder(c.option).string();
    } catch (const orvsim::BenchError &e) {
        host = std::string("error: ") + e.what();
    }
    EXPECT_EQ(tool, host);
    if (c.folder)
        EXPECT_EQ(tool, std::filesystem::path(*c.folder).string());
    else
        EXPECT_EQ(tool.rfind("error: no state folder", 0), 0u) << tool;
}

#if defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(
    Cases, StateFolderRule,
    ::testing::Values(FolderCase{"option", "D:\\mine", {{"K5216A_STATE", "C:\\env"}}, "D:\\mine"},
                      FolderCase{"variable", "", {{"K5216A_STATE", "C:\\env"}, {"LOCALAPPDATA", "C:\\L"}}, "C:\\env"},
                      FolderCase{"local_app_data", "", {{"LOCALAPPDATA", "C:\\L"}}, "C:\\L\\k5216a"},
                      // named with the other separator: shown with Windows' own
                      FolderCase{"slashes", "D:/data/k5216a", {}, "D:\\data\\k5216a"},
                      FolderCase{"slashes_variable", "", {{"K5216A_STATE", "Z:/tmp/st"}}, "Z:\\tmp\\st"},
                      FolderCase{"slashes_local_app_data", "", {{"LOCALAPPDATA", "C:/L"}}, "C:\\L\\k5216a"},
                      FolderCase{"none", "", {}, std::nullopt}),
    [](const auto &c) { return std::string(c.param.name); });
#else
INSTANTIATE_TEST_SUITE_P(
    Cases, StateFolderRule,
    ::testing::Values(FolderCase{"option", "rel/mine", {{"K5216A_STATE", "/env"}}, "rel/mine"},
                      FolderCase{"variable", "", {{"K5216A_STATE", "/env"}, {"XDG_STATE_HOME", "/x"}}, "/env"},
                      FolderCase{"xdg", "", {{"XDG_STATE_HOME", "/x"}, {"HOME", "/h"}}, "/x/k5216a"},
                      FolderCase{"relative_xdg", "", {{"XDG_STATE_HOME", "x"}, {"HOME", "/h"}},
                                 "/h/.local/state/k5216a"},
                      FolderCase{"home", "", {{"HOME", "/h"}}, "/h/.local/state/k5216a"},
                      FolderCase{"none", "", {{"XDG_STATE_HOME", "x"}}, std::nullopt}),
    [](const auto &c) { return std::string(c.param.name); });
#endif

}  // namespace
