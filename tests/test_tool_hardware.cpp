// test_tool_hardware.cpp - the k5216a tool on a host library without a
// simulated bench, as on the controller: the tests' hardware-mode ORVSDK
// (the 11 host functions over simulated modules, nothing else) comes first
// on the library path, or on Windows lies beside the tool's copy in the
// hardware folder, as on a controller.
#include <gtest/gtest.h>

#if defined(K5216A_TOOL) && defined(K5216A_HARDWARE_HOST_DIR)

#include "tool_runner.h"

using k5216a_tool_test::Outcome;
using k5216a_tool_test::ToolRunner;

namespace {

// The tool with the hardware-mode host.
class HardwareTool : public ToolRunner {
public:
#ifdef _WIN32
    HardwareTool() : ToolRunner(K5216A_HARDWARE_TOOL) {}
#else
    HardwareTool() { set_env("LD_LIBRARY_PATH", K5216A_HARDWARE_HOST_DIR); }
#endif
};

const char kNoBench[] = "k5216a: this host library has no simulated bench (the modules are real)";

struct BenchCommand {
    const char *name;
    std::vector<std::string> args;
};

class ToolHardware : public ::testing::TestWithParam<BenchCommand> {};

// Every bench command says in one line that there is no bench.
TEST_P(ToolHardware, BenchCommandSaysThereIsNoSimulatedBench)
{
    HardwareTool tool;
    const Outcome r = tool.run(GetParam().args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_EQ(r.err_lines()[0], kNoBench);
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Commands, ToolHardware,
                         ::testing::Values(BenchCommand{"show", {"bench"}},
                                           BenchCommand{"set", {"bench", "set", "--slot", "4", "--module", "current"}},
                                           // the signal kinds and parameters are the bench's own
                                           BenchCommand{"set_signal", {"bench", "set", "--slot", "0", "--input", "1",
                                                                       "--signal", "sine", "--amplitude", "2", "--hz", "5"}},
                                           BenchCommand{"reset", {"bench", "reset"}},
                                           BenchCommand{"trigger", {"bench", "trigger", "--wire", "0,1"}}),
                         [](const auto &c) { return std::string(c.param.name); });

// The other commands work as on the bench: the tool learns each module
// from the library and the module (the default bench: a differential and a
// single-ended voltage module in slots 0 and 1, a current module in slot 2).
struct HardwareRun {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> out;   // lines or parts of them the output holds
};

class ToolOnHardware : public ::testing::TestWithParam<HardwareRun> {};

TEST_P(ToolOnHardware, CommandWorksAsOnTheBench)
{
    HardwareTool tool;
    std::vector<std::string> args = GetParam().args;
    for (std::string &a : args)   // @NAME: a file in the test's folder
        if (a[0] == '@')
            a = tool.file(a.substr(1)).string();
    const Outcome r = tool.run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    EXPECT_FALSE(k5216a_tool_test::contains(r.err, "simulated bench")) << r.err;
    const std::string said = r.out + r.err;   // a scan's summary goes to standard error
    for (const std::string &part : GetParam().out)
        EXPECT_TRUE(k5216a_tool_test::contains(said, part)) << part << "\n" << said;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ToolOnHardware,
    ::testing::Values(
        HardwareRun{"info",
                    {"info"},
                    {"slot 0: voltage module, 8 differential inputs\n", "slot 1: voltage module, 16 single-ended inputs\n",
                     "slot 2: current module, 8 differential inputs\n", "firmware       level 1: "}},
        HardwareRun{"read_voltage", {"read", "-s", "0", "-c", "0"}, {"slot 0 channel 0, ±10 V, calibrated", " V\n"}},
        HardwareRun{"read_current", {"read", "-s", "2", "-c", "1"}, {"slot 2 channel 1, ±20 mA, calibrated", " mA\n"}},
        HardwareRun{"scan",
                    {"scan", "-s", "1", "--channels", "8", "--rate", "1000", "--samples", "50"},
                    {"start now\n", "samples  50 per channel (50 in all)", "8        ±10 V        3.29"}},
        HardwareRun{"eeprom_backup",
                    {"eeprom", "backup", "-s", "2", "@image.bin"},
                    {"slot 2: 2048 bytes (8 blocks) saved to ", "image.bin\n"}}),
    [](const auto &c) { return std::string(c.param.name); });

// No simulated calibrator: the operator's procedure, here unattended with
// the reference values given. The default bench's input holds one DC level,
// so both points read alike, and the tool writes nothing.
TEST(ToolOnHardwareCalibrate, UnattendedRunMeasuresTheInputAsConnected)
{
    HardwareTool tool;
    const Outcome r = tool.run({"calibrate", "-s", "0", "-r", "5V", "--reference", "1,4", "--yes"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(k5216a_tool_test::contains(r.err, "the two references read the same raw count")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(tool.state() / "backups")) << r.out;
}

// An empty slot is named as such by the EEPROM commands too, which run
// without Init.
TEST(ToolOnHardwareEeprom, EmptySlotHoldsNoModule)
{
    HardwareTool tool;
    const Outcome r = tool.run({"eeprom", "backup", "-s", "5", tool.file("image.bin").string()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "k5216a: slot 5 holds no module\n");
    EXPECT_FALSE(std::filesystem::exists(tool.file("image.bin")));
}

// No simulated trigger: a scan started by the trigger waits for the
// module's start input until the scan's deadline, and keeps what came.
TEST(ToolOnHardwareTrigger, ScanWaitsForTheRealTriggerWithinItsDeadline)
{
    HardwareTool tool;
    const Outcome r = tool.run({"scan", "-s", "0", "--channels", "0", "--rate", "1000", "--samples", "20", "--start",
                                "trigger"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(k5216a_tool_test::contains(r.err, "start trigger (the module's start input)\n")) << r.err;
    EXPECT_TRUE(k5216a_tool_test::contains(r.err, "0 of 20 arrived before the deadline")) << r.err;
}

}  // namespace

#else

TEST(ToolHardware, NotBuiltHere) { GTEST_SKIP() << "the hardware-mode host is not built for this platform"; }

#endif
