// test_tool_hardware.cpp - the k5216a tool on a host library without a
// simulated bench, as on the controller: the tests' hardware-mode ORVSDK
// (the 11 host functions over simulated modules, nothing else) comes first
// on the library path.
#include <gtest/gtest.h>

#if defined(K5216A_TOOL) && defined(K5216A_HARDWARE_HOST_DIR)

#include "tool_runner.h"

using k5216a_tool_test::Outcome;
using k5216a_tool_test::ToolRunner;

namespace {

const char kNoBench[] = "k5216a: this host library has no simulated bench (the modules are real)";

struct BenchCommand {
    const char *name;
    std::vector<std::string> args;
};

class ToolHardware : public ::testing::TestWithParam<BenchCommand> {};

// Every bench command says in one line that there is no bench.
TEST_P(ToolHardware, BenchCommandSaysThereIsNoSimulatedBench)
{
    ToolRunner tool;
    tool.set_env("LD_LIBRARY_PATH", K5216A_HARDWARE_HOST_DIR);
    const Outcome r = tool.run(GetParam().args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_EQ(r.err_lines()[0], kNoBench);
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Commands, ToolHardware,
                         ::testing::Values(BenchCommand{"show", {"bench"}},
                                           BenchCommand{"set", {"bench", "set", "--slot", "4", "--module", "current"}},
                                           BenchCommand{"reset", {"bench", "reset"}}),
                         [](const auto &c) { return std::string(c.param.name); });

}  // namespace

#else

TEST(ToolHardware, NotBuiltHere) { GTEST_SKIP() << "the hardware-mode host is not built for this platform"; }

#endif
