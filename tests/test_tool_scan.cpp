// test_tool_scan.cpp - the k5216a tool's scan command as a process: CSV,
// readouts, start sources, the summary, overflow and the plot's fallback.
#include <gtest/gtest.h>

#if defined(K5216A_TOOL)

#include "tool_runner.h"

#include <cmath>
#include <tuple>

namespace {

using k5216a_tool_test::csv_numbers;
using k5216a_tool_test::read_text;
using k5216a_tool_test::contains;
using k5216a_tool_test::Outcome;
using k5216a_tool_test::ToolRunner;

std::vector<std::string> csv_lines(const ToolRunner &tool, const std::string &name)
{
    return Outcome::lines(read_text(tool.file(name)));
}

// ---- every readout and start source delivers the bench's signals ------------------------

using ScanCase = std::tuple<const char *, const char *>;   // readout, start
class ToolScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ToolScan, CsvHoldsEveryRowNearTheSignals)
{
    ToolRunner tool;
    const auto [readout, start] = GetParam();
    // Slot 0: 1.25 V DC on input 0, -2 V with 5 mV of noise on input 3, a
    // 4 V sine on input 1.
    const Outcome r = tool.run({"scan", "--slot", "0", "--channels", "0,3,1", "--ranges", "10V,5V,10V", "--rate", "3125",
                            "--samples", "300", "--readout", readout, "--start", start, "--out",
                            tool.file("scan.csv").string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> lines = csv_lines(tool, "scan.csv");
    ASSERT_EQ(lines.size(), 301u);
    EXPECT_EQ(lines[0], "time_s,ch0_V,ch3_V,ch1_V");
    double previous_t = -1;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<double> v = csv_numbers(lines[i]);
        ASSERT_EQ(v.size(), 4u) << lines[i];
        EXPECT_GT(v[0], previous_t);
        previous_t = v[0];
        EXPECT_NEAR(v[1], 1.25, 0.001) << lines[i];
        EXPECT_NEAR(v[2], -2.0, 0.05) << lines[i];
        EXPECT_LE(std::fabs(v[3]), 4.001) << lines[i];
    }
    // Three entries share the pacer: 3125 Hz is divisor 40, exactly.
    EXPECT_NEAR(csv_numbers(lines[2])[0] - csv_numbers(lines[1])[0], 3.0 / 3125, 1e-6);
    EXPECT_TRUE(contains(r.out, "3125.000 Hz achieved, 1041.667 Hz per channel")) << r.out;
    EXPECT_TRUE(contains(r.out, "300 per channel (900 in all)")) << r.out;
    EXPECT_TRUE(contains(r.out, "lost     0")) << r.out;
    EXPECT_TRUE(contains(r.out, "1.25000     1.25000     1.25000     1.25000 V")) << r.out;   // min max mean rms
}

INSTANTIATE_TEST_SUITE_P(Readouts, ToolScan,
                         ::testing::Values(ScanCase{"poll", "now"}, ScanCase{"block", "now"}, ScanCase{"irq", "now"},
                                           ScanCase{"poll", "timer"}, ScanCase{"irq", "trigger"}),
                         [](const ::testing::TestParamInfo<ScanCase> &p) {
                             return std::string(std::get<0>(p.param)) + "_" + std::get<1>(p.param);
                         });

TEST(ToolScanCurrent, CurrentModuleScansInMilliamperes)
{
    ToolRunner tool;
    const Outcome r = tool.run({"scan", "--slot", "2", "--channels", "0,1", "--rate", "2000", "--samples", "100", "--out",
                            tool.file("mA.csv").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = csv_lines(tool, "mA.csv");
    ASSERT_EQ(lines.size(), 101u);
    EXPECT_EQ(lines[0], "time_s,ch0_mA,ch1_mA");
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_NEAR(csv_numbers(lines[i])[1], 4.0, 0.002);
        EXPECT_NEAR(csv_numbers(lines[i])[2], 12.0, 0.002);
    }
}

TEST(ToolScanOutput, CsvOnStdoutSummaryOnStderr)
{
    ToolRunner tool;
    const Outcome r = tool.run({"scan", "-s", "1", "--channels", "8", "--rate", "1000", "--samples", "50"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = r.out_lines();
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(lines[0], "time_s,ch8_V");
    EXPECT_NEAR(csv_numbers(lines[50])[1], 3.3, 0.001);
    EXPECT_TRUE(contains(r.err, "lost     0")) << r.err;
}

TEST(ToolScanOverflow, KeepsTheSamplesAndSaysSo)
{
    ToolRunner tool;
    // An 8-sample FIFO at 250 kHz fills in 32 us; the polling reader pauses
    // 1 ms whenever it has emptied it.
    ASSERT_EQ(tool.run({"bench", "set", "--slot", "1", "--fifo-depth", "8"}).exit_code, 0);
    const Outcome r = tool.run({"scan", "-s", "1", "--channels", "0,1", "--rate", "250000", "--samples", "100000",
                            "--readout", "poll", "--out", tool.file("ov.csv").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.out, "FIFO OVERFLOW")) << r.out;
    const std::vector<std::string> lines = csv_lines(tool, "ov.csv");
    ASSERT_GE(lines.size(), 5u);           // the header and what was read before the overflow
    EXPECT_LT(lines.size(), 100001u);
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_NEAR(csv_numbers(lines[i])[1], 0.5, 0.001) << lines[i];
}

// The plot is an extra: without gnuplot the scan keeps its data and its
// exit code, and a warning says how to get gnuplot.
TEST(ToolScanPlot, WithoutGnuplotWarnsAndKeepsTheScansExitCode)
{
    ToolRunner tool;
    std::filesystem::create_directories(tool.file("empty-path"));
    tool.set_env("PATH", tool.file("empty-path").string());
    const Outcome r = tool.run({"scan", "-s", "0", "--channels", "0", "--rate", "1000", "--samples", "20", "--out",
                            tool.file("p.csv").string(), "--plot", tool.file("p.png").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "warning: no plot: gnuplot is not installed; install it with: apt-get install gnuplot-nox"))
        << r.err;
    EXPECT_EQ(csv_lines(tool, "p.csv").size(), 21u);   // the data is written all the same
    EXPECT_FALSE(std::filesystem::exists(tool.file("p.png")));
}

// A PNG's size from its header chunk (IHDR: width, height, big-endian).
std::pair<uint32_t, uint32_t> png_size(const std::string &image)
{
    auto be32 = [&image](size_t at) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k)
            v = v << 8 | static_cast<unsigned char>(image[at + k]);
        return v;
    };
    return {be32(16), be32(20)};
}

// One panel per unit: a picture grows by a panel when a second unit joins.
// The file name's quotes reach no script. The rate leaves the FIFO a third
// of a second of slack, so a loaded machine (sanitizer builds) keeps up.
using PlotCase = std::tuple<const char *, const char *, const char *, uint32_t>;   // channels, ranges, samples, height
class ToolScanPlot : public ::testing::TestWithParam<PlotCase> {};

TEST_P(ToolScanPlot, DrawsOnePanelPerUnit)
{
    ToolRunner tool;
    const auto [channels, ranges, samples, height] = GetParam();
    const std::string png = tool.file("plot 'one'.png").string();
    const Outcome r = tool.run({"scan", "-s", "0", "--channels", channels, "--ranges", ranges, "--rate", "25000",
                                "--samples", samples, "--readout", "irq", "--out", tool.file("p.csv").string(), "--plot",
                                png});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "plot     " + png)) << r.out;
    EXPECT_FALSE(contains(r.err, "arning")) << r.err;   // neither the tool's nor gnuplot's
    const std::string image = read_text(png);
    ASSERT_GT(image.size(), 24u);
    EXPECT_EQ(image.substr(1, 3), "PNG");
    EXPECT_EQ(png_size(image), std::make_pair(1200u, height));
}

INSTANTIATE_TEST_SUITE_P(Units, ToolScanPlot,
                         ::testing::Values(PlotCase{"0,1", "10V", "100", 700},          // volts only
                                           PlotCase{"0,4", "10V,20mA", "100", 800},     // flat traces in V and mA
                                           PlotCase{"1,4", "10V,20mA", "20000", 800}));    // an envelope of many columns

}  // namespace

#else

TEST(ToolScan, NotBuiltHere) { GTEST_SKIP() << "the k5216a tool is not built for this platform"; }

#endif
