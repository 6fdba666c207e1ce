// test_tool_eeprom.cpp - the k5216a tool's EEPROM and calibration commands
// as a process: dump, backup and restore, bus recording, two-point
// calibration, default sets, and their persistence in the state folder.
#include <gtest/gtest.h>

#if defined(K5216A_TOOL)

#include "tool_runner.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <regex>

namespace {

using k5216a_tool_test::read_text;
using k5216a_tool_test::contains;
using k5216a_tool_test::Outcome;
using k5216a_tool_test::ToolRunner;

TEST(ToolEeprom, DumpPrintsTheLibrarysLines)
{
    ToolRunner tool;
    const Outcome r = tool.run({"eeprom", "dump", "--slot", "0"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines = r.out_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("# slot 0", 0), 0u) << lines[0];
    const std::regex line("\\[(\\d{3})\\]\\[(-?\\d+)\\]");
    int previous = -1;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
        const int address = std::stoi(m[1]);
        EXPECT_GT(address, previous);   // ascending, even addresses of block 0
        EXPECT_EQ(address % 2, 0);
        previous = address;
    }
    // The factory image: the save mark 0x5216 at 114, date stamps, no layout word.
    EXPECT_TRUE(contains(r.out, "[114][21014]\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "[100][2016]\n[102][9]\n[104][8]\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "[254]")) << r.out;
}

TEST(ToolEeprom, BackupAndRestoreRoundTrip)
{
    ToolRunner tool;
    const std::string a = tool.file("a.bin").string(), b = tool.file("b.bin").string(), c = tool.file("c.bin").string();
    ASSERT_EQ(tool.run({"eeprom", "backup", a, "--slot", "0"}).exit_code, 0);
    ASSERT_EQ(std::filesystem::file_size(a), 2048u);

    // A calibration with a new date stamp changes the EEPROM, and the next
    // run reads what this one stored.
    ASSERT_EQ(tool.run({"calibrate", "-s", "0", "-r", "5V", "--stamp-date", "--date", "2031-02-03"}).exit_code, 0);
    ASSERT_EQ(tool.run({"eeprom", "backup", b, "--slot", "0"}).exit_code, 0);
    EXPECT_NE(read_text(a), read_text(b));
    EXPECT_TRUE(contains(tool.run({"info", "-s", "0"}).out, "user date      2031-02-03"));

    const Outcome r = tool.run({"eeprom", "restore", a, "--slot", "0", "--verify"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "verified: the EEPROM holds the image")) << r.out;
    EXPECT_FALSE(contains(r.out, " 0 of 1024 words written")) << r.out;
    ASSERT_EQ(tool.run({"eeprom", "backup", c, "--slot", "0"}).exit_code, 0);
    EXPECT_EQ(read_text(a), read_text(c));
    EXPECT_TRUE(contains(tool.run({"info", "-s", "0"}).out, "user date      2016-09-08"));
}

TEST(ToolEeprom, RestoreRefusesAnImageOfTheWrongSize)
{
    ToolRunner tool;
    std::ofstream(tool.file("short.bin"), std::ios::binary) << std::string(100, '\xFF');
    const Outcome r = tool.run({"eeprom", "restore", tool.file("short.bin").string(), "--slot", "0"});
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, "100 bytes, not a 2048-byte EEPROM image")) << r.err;
}

TEST(ToolEeprom, RecordsTheBusAsVcd)
{
    ToolRunner tool;
    const std::string vcd = tool.file("bus.vcd").string();
    ASSERT_EQ(tool.run({"--record-bus", vcd, "eeprom", "dump", "--slot", "1"}).exit_code, 0);
    const std::string text = read_text(vcd);
    EXPECT_TRUE(contains(text, "$timescale")) << text.substr(0, 200);
    EXPECT_TRUE(contains(text, " scl $end")) << text.substr(0, 200);
    EXPECT_TRUE(contains(text, " sda $end")) << text.substr(0, 200);
    // 256 byte reads of 9 clocks each and more: thousands of clock edges.
    EXPECT_GT(std::count(text.begin(), text.end(), '#'), 5000);
}

// ---- calibration --------------------------------------------------------------------------

struct CalibrationCase {
    const char *name;
    std::vector<std::string> errors;      // bench set arguments that give the module its errors
    std::vector<std::string> calibrate;   // calibrate arguments
    std::vector<std::string> read;        // read arguments
    double truth;                         // the bench's signal on that input
};

class ToolCalibrate : public ::testing::TestWithParam<CalibrationCase> {};

TEST_P(ToolCalibrate, LowersTheErrorAndStoresTheCoefficients)
{
    ToolRunner tool;
    const CalibrationCase &c = GetParam();
    std::vector<std::string> set = {"bench", "set"};
    set.insert(set.end(), c.errors.begin(), c.errors.end());
    ASSERT_EQ(tool.run(set).exit_code, 0);

    const double before = std::fabs(tool.reading(c.read) - c.truth);
    std::vector<std::string> cal = {"calibrate"};
    cal.insert(cal.end(), c.calibrate.begin(), c.calibrate.end());
    const Outcome r = tool.run(cal);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    double worst_before = 0, worst_after = 0;
    const size_t at = r.out.find("largest error");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "largest error %lf %% of full scale before, %lf", &worst_before,
                          &worst_after),
              2)
        << r.out;
    EXPECT_GT(worst_before, 1.0);   // the bench's errors are percent-sized
    EXPECT_LT(worst_after, 0.01);

    // A later run reads the coefficients from the stored EEPROM.
    const double after = std::fabs(tool.reading(c.read) - c.truth);
    EXPECT_GT(before, 0.01 * c.truth);
    EXPECT_LT(after, before / 20) << "before " << before << ", after " << after;
}

INSTANTIATE_TEST_SUITE_P(
    Modules, ToolCalibrate,
    ::testing::Values(
        CalibrationCase{"VoltageRange",
                        {"--slot", "0", "--range", "5V", "--gain", "1.03", "--offset", "-60"},
                        {"--slot", "0", "--range", "5V"},
                        {"--slot", "0", "--channel", "0", "--range", "5V"},
                        1.25},
        CalibrationCase{"CurrentChannel",
                        {"--slot", "2", "--input", "1", "--gain", "0.96", "--offset", "45"},
                        {"--slot", "2", "--channel", "1"},
                        {"--slot", "2", "--channel", "1"},
                        12.0},
        CalibrationCase{"MilliampsOnAVoltageModule",
                        {"--slot", "0", "--range", "2.5V", "--gain", "1.05", "--offset", "30"},
                        {"--slot", "0", "--channel", "4", "--range", "20mA"},
                        {"--slot", "0", "--channel", "4", "--range", "20mA"},
                        12.0}),
    [](const ::testing::TestParamInfo<CalibrationCase> &p) { return std::string(p.param.name); });

TEST(ToolCalibrateDefaults, SavedSetRecoversAfterTheFactorySet)
{
    ToolRunner tool;
    ASSERT_EQ(tool.run({"bench", "set", "-s", "0", "--range", "10V", "--gain", "1.02", "--offset", "40"}).exit_code, 0);
    const std::vector<std::string> read = {"-s", "0", "-c", "0"};
    const double off = tool.reading(read);
    EXPECT_GT(std::fabs(off - 1.25), 0.02);
    const Outcome cal = tool.run({"calibrate", "-s", "0", "-r", "10V", "--save-default", "1", "--stamp-date", "--date",
                              "2030-05-06", "--mark"});
    ASSERT_EQ(cal.exit_code, 0) << cal.err;
    EXPECT_TRUE(contains(cal.out, "date stamp    2030-05-06 (user and default)")) << cal.out;
    EXPECT_TRUE(contains(cal.out, "save mark     set")) << cal.out;
    EXPECT_NEAR(tool.reading(read), 1.25, 0.001);

    // Default set 0 holds the factory's coefficients: the module's errors return.
    ASSERT_EQ(tool.run({"calibrate", "-s", "0", "--recover-default", "0"}).exit_code, 0);
    EXPECT_NEAR(tool.reading(read), off, 0.0005);
    // Set 1 holds the calibration.
    ASSERT_EQ(tool.run({"calibrate", "-s", "0", "--recover-default", "1"}).exit_code, 0);
    EXPECT_NEAR(tool.reading(read), 1.25, 0.001);
    EXPECT_TRUE(contains(tool.run({"info", "-s", "0"}).out, "default date   2030-05-06"));

    // bench reset: factory EEPROM images again.
    ASSERT_EQ(tool.run({"bench", "reset"}).exit_code, 0);
    ASSERT_EQ(tool.run({"bench", "set", "-s", "0", "--range", "10V", "--gain", "1.02", "--offset", "40"}).exit_code, 0);
    EXPECT_NEAR(tool.reading(read), off, 0.0005);
}

}  // namespace

#else

TEST(ToolEeprom, NotBuiltHere) { GTEST_SKIP() << "the k5216a tool is not built for this platform"; }

#endif
