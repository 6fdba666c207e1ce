// test_tool_scan.cpp - the k5216a tool's scan command as a process: CSV and
// HDF5, readouts, start sources, the summary, overflow, scans of any length
// and their end by Ctrl-C or a kill, the checks before a scan, and the
// plot's fallback.
#include <gtest/gtest.h>

#if defined(K5216A_TOOL)

#include "tool_runner.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <fstream>
#include <tuple>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using k5216a_tool_test::csv_numbers;
using k5216a_tool_test::pause_ms;
using k5216a_tool_test::Process;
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
    EXPECT_EQ(lines[0], "time_s,ch0_V,ch3_V,ch1_V,over_range");
    double previous_t = -1;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<double> v = csv_numbers(lines[i]);
        ASSERT_EQ(v.size(), 5u) << lines[i];
        EXPECT_EQ(v[4], 0) << lines[i];   // the 4 V sine stays inside the 10 V range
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
    EXPECT_EQ(lines[0], "time_s,ch0_mA,ch1_mA,over_range");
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
    EXPECT_EQ(lines[0], "time_s,ch8_V,over_range");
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

// ---- scans of any length, to CSV and HDF5 ---------------------------------------------

// Rows of a CSV file that are complete: as many cells as the header.
size_t whole_rows(const std::vector<std::string> &lines)
{
    if (lines.empty())
        return 0;
    const auto count = [](const std::string &l) { return std::count(l.begin(), l.end(), ','); };
    size_t n = 0;
    for (size_t i = 1; i < lines.size(); ++i)
        n += count(lines[i]) == count(lines[0]);
    return n;
}

struct LengthCase {
    const char *name;
    std::vector<std::string> length;   // the options that say how long
    size_t rows;                       // at 1000 Hz (divisor 125) over two channels: 500 rows a second
};

class ToolScanLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ToolScanLength, WholePassesForTheLengthAsked)
{
    ToolRunner tool;
    std::vector<std::string> args = {"scan", "-s", "0", "--channels", "0,3", "--rate", "1000", "--out",
                                     tool.file("n.csv").string()};
    args.insert(args.end(), GetParam().length.begin(), GetParam().length.end());
    const Outcome r = tool.run(args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> lines = csv_lines(tool, "n.csv");
    EXPECT_EQ(lines.size(), GetParam().rows + 1);
    EXPECT_EQ(whole_rows(lines), GetParam().rows);
    EXPECT_TRUE(contains(r.out, std::to_string(GetParam().rows) + " per channel")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Lengths, ToolScanLength,
                         ::testing::Values(LengthCase{"samples", {"--samples", "150"}, 150},
                                           LengthCase{"duration_ms", {"--duration", "250ms"}, 125},
                                           LengthCase{"duration_s", {"--duration", "0.1s"}, 50},
                                           LengthCase{"duration_plain", {"--duration", "0.05"}, 25},
                                           LengthCase{"duration_sum", {"--duration", "0m0.2s"}, 100},
                                           LengthCase{"duration_rounds_up", {"--duration", "0.101s"}, 51}),
                         [](const ::testing::TestParamInfo<LengthCase> &p) { return std::string(p.param.name); });

// The same scan to CSV and HDF5, read back with h5py: the values, the raw
// counts and the attributes match the CSV and the scan.
const char kCompareScript[] = R"(
import csv, math, os, sys
import h5py
f = h5py.File(sys.argv[1], 'r')
rows = list(csv.reader(open(sys.argv[2])))
header, body = rows[0], rows[1:]
a = f.attrs
def check(ok, what):
    if not ok:
        print('mismatch:', what); sys.exit(1)
check(list(a['columns']) == header[1:-1], 'columns %s' % list(a['columns']))
check(list(a['channels']) == [0, 1, 4], 'channels')
check(list(a['ranges']) == ['10V', '1.25V', '20mA'] and list(a['units']) == ['V', 'V', 'mA'], 'ranges/units')
check(abs(a['achieved_rate_hz'] - 3125.0) < 1e-3 and a['requested_rate_hz'] == 3125.0, 'rate')
check(a['module'] == 'voltage module, 8 differential inputs' and a['serial'] == 1001 and a['slot'] == 0, 'module')
check(a['library_version'].startswith('0x2006'), 'library version')
check(a['start_time_utc'].endswith('Z') and len(a['start_time_utc']) == 20, 'start time')
check('i * row_period_s' in a['time'], 'time attribute')
for i, row in enumerate(body):   # the time attribute's rule gives the CSV's time column
    check(abs(i * a['row_period_s'] - float(row[0])) <= 1e-6, 'time of row %d' % i)
check(a['stop_reason'] == 'complete' and a['samples_lost'] == 0, 'stop')
check(len(a['coefficient_gain']) == 3 and len(a['coefficient_offset']) == 3, 'coefficients')
raw, val, over = f['raw'], f['values'], f['over_range']
check(raw.dtype == 'int16' and val.dtype == 'float32' and over.dtype == 'uint8', 'types')
check(raw.chunks is not None and raw.maxshape[0] is None, 'chunked, growing')
check(raw.shape == (len(body), 3) and a['samples'] == 3 * len(body), 'shape %s' % (raw.shape,))
# A short scan: chunks no longer than its rows, and no disk space left reserved at the end.
check(raw.chunks[0] <= len(body), 'chunk of %d rows' % raw.chunks[0])
check(os.path.getsize(sys.argv[1]) < 65536, 'file of %d bytes' % os.path.getsize(sys.argv[1]))
n_over = 0
for i, row in enumerate(body):
    for e in range(3):
        check(abs(float(row[1 + e]) - float(val[i, e])) <= 0.6e-5, 'value row %d entry %d' % (i, e))
        n_over += int(over[i, e])
        check(bool(over[i, e]) == (raw[i, e] in (-32768, 32767)), 'over-range flag row %d' % i)
    check(int(row[-1]) == int(over[i].sum()), 'over_range column row %d' % i)
check(n_over == a['over_range_samples'] and n_over > 0, 'over-range count %d' % n_over)
print('ok', len(body), n_over)
)";

// Why the HDF5 files cannot be read back here ("" when they can).
std::string no_hdf5()
{
#ifdef _WIN32
    return "the Windows build writes no HDF5";
#else
    return std::system("/usr/bin/python3 -c 'import h5py' >/dev/null 2>&1") == 0 ? "" : "python3-h5py is not installed";
#endif
}

// Runs the script (the one above unless told) on the two files; "" when
// they match, else what differs.
std::string compare_hdf5_with_csv(const ToolRunner &tool, const std::string &h5, const std::string &csv,
                                  const char *script = kCompareScript)
{
    {
        std::ofstream(tool.file("compare.py")) << script;
    }
    const std::string cmd = "/usr/bin/python3 '" + tool.file("compare.py").string() + "' '" + h5 + "' '" + csv +
                            "' > '" + tool.file("compare.txt").string() + "' 2>&1";
    const int code = std::system(cmd.c_str());
    const std::string said = read_text(tool.file("compare.txt"));
    return code == 0 ? "" : said;
}

// A scan of 1.25 V DC, the 4 V sine on 1.25 V (over range most of the
// time), and 12 mA through the shunt of input 4, into NAME.csv and NAME.h5.
Outcome scan_to_csv_and_hdf5(const ToolRunner &tool, const char *rate, const char *rows, const std::string &name)
{
    return tool.run({"scan", "-s", "0", "--channels", "0,1,4", "--ranges", "10V,1.25V,20mA", "--rate", rate,
                     "--samples", rows, "--out", tool.file(name + ".csv").string(), "--out",
                     tool.file(name + ".h5").string()});
}

TEST(ToolScanHdf5, SameScanAsTheCsvWithItsAttributes)
{
    if (!no_hdf5().empty())
        GTEST_SKIP() << no_hdf5();
    ToolRunner tool;
    const Outcome r = scan_to_csv_and_hdf5(tool, "3125", "700", "s");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "hdf5     " + tool.file("s.h5").string())) << r.out;
    EXPECT_EQ(compare_hdf5_with_csv(tool, tool.file("s.h5").string(), tool.file("s.csv").string()), "");
}

// Rows over several chunks (each written whole once full, the one begun at
// each flush and again once it fills) read back as the CSV has them.
const char kChunksScript[] = R"(
import sys, numpy, h5py
f = h5py.File(sys.argv[1], 'r')
body = numpy.loadtxt(sys.argv[2], delimiter=',', skiprows=1, ndmin=2)
raw, val, over = f['raw'][...], f['values'][...], f['over_range'][...]
n, e = len(body), raw.shape[1]
assert raw.shape == (n, e) and val.shape == (n, e) and over.shape == (n, e), (raw.shape, n)
assert n > 2 * f['raw'].chunks[0], 'several chunks'
assert f.attrs['samples'] == n * e and f.attrs['stop_reason'] == 'complete'
assert numpy.all(numpy.abs(body[:, 1:1 + e] - val) <= 0.6e-5), 'values'
assert numpy.array_equal(over, ((raw == -32768) | (raw == 32767)).astype('uint8')), 'over-range flags'
assert numpy.array_equal(over.sum(axis=1), body[:, -1].astype(int)), 'over_range column'
assert f.attrs['over_range_samples'] == over.sum() > 0
print('ok', n)
)";

TEST(ToolScanHdf5, SeveralChunksSameAsTheCsv)
{
    if (!no_hdf5().empty())
        GTEST_SKIP() << no_hdf5();
    ToolRunner tool;
    const Outcome r = scan_to_csv_and_hdf5(tool, "100000", "50000", "c");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(compare_hdf5_with_csv(tool, tool.file("c.h5").string(), tool.file("c.csv").string(), kChunksScript), "");
}

// ---- the end of a scan: Ctrl-C, a kill ------------------------------------------------

// Waits (boundedly) until a started run's file holds at least `rows` rows.
bool wait_for_rows(const ToolRunner &tool, const std::string &name, size_t rows)
{
    for (int i = 0; i < 3000; ++i) {   // 30 s at most: a sign the scan did not run
        if (csv_lines(tool, name).size() > rows)
            return true;
        pause_ms(10);
    }
    return false;
}

bool wait_for_text(const ToolRunner &tool, const std::string &text)
{
    for (int i = 0; i < 3000; ++i) {
        if (contains(read_text(tool.file("stdout.txt")), text))
            return true;
        pause_ms(10);
    }
    return false;
}

// How a run is ended from outside.
enum class End { CtrlC, Terminate, Kill };

// Why `end` cannot be tried here ("" when it can).
std::string cannot_end(End end)
{
#ifdef _WIN32
    if (end == End::Terminate)
        return "Windows has no SIGTERM, and a console's close event cannot be sent to one program";
#endif
    (void)end;
    return "";
}

const char *end_name(End end)
{
    switch (end) {
    case End::CtrlC:
        return "CtrlC";
    case End::Terminate:
        return "SIGTERM";
    case End::Kill:
        break;
    }
    return "kill";
}

void end_run(const ToolRunner &tool, Process p, End end)
{
    switch (end) {
    case End::CtrlC:
        tool.ctrl_c(p);
        break;
    case End::Kill:
        tool.kill(p);
        break;
    case End::Terminate:
#ifndef _WIN32
        ::kill(p, SIGTERM);
#endif
        break;
    }
}

using EndCase = std::tuple<const char *, End>;   // readout, how the run is ended
class ToolScanEnd : public ::testing::TestWithParam<EndCase> {};

// A continuous scan ended by Ctrl-C, SIGTERM or a kill: the CSV holds only
// whole rows, near the signals; after Ctrl-C or SIGTERM it holds every
// sample the summary counts, and the tool exits 130.
TEST_P(ToolScanEnd, TheFileHoldsWholeRowsOfEverySampleWritten)
{
    const auto [readout, end] = GetParam();
    if (!cannot_end(end).empty())
        GTEST_SKIP() << cannot_end(end);
    ToolRunner tool;
    const Process pid = tool.start({"scan", "-s", "0", "--channels", "0,3", "--rate", "20000", "--continuous",
                                    "--readout", readout, "--out", tool.file("c.csv").string()});
    ASSERT_TRUE(wait_for_rows(tool, "c.csv", 100)) << "no rows were flushed";
    end_run(tool, pid, end);
    const Outcome r = tool.finish(pid);
    const std::vector<std::string> lines = csv_lines(tool, "c.csv");
    ASSERT_GT(lines.size(), 100u);
    EXPECT_EQ(lines[0], "time_s,ch0_V,ch3_V,over_range");
    EXPECT_EQ(whole_rows(lines), lines.size() - 1);
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<double> v = csv_numbers(lines[i]);
        EXPECT_NEAR(v[1], 1.25, 0.001) << lines[i];
        if (v[2] != 0) {   // the empty cell of a last, partial row reads 0
            EXPECT_NEAR(v[2], -2.0, 0.05) << lines[i];
        }
    }
    if (end == End::Kill) {
        EXPECT_EQ(r.exit_code, k5216a_tool_test::kKilledExit);
        return;
    }
    EXPECT_EQ(r.exit_code, 130) << r.out << r.err;
    const size_t per_channel = lines.size() - 1;
    EXPECT_TRUE(contains(r.out, end == End::Terminate ? "stopped  by SIGTERM after" : "stopped  by Ctrl-C after"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "samples  " + std::to_string(per_channel) + " per channel") ||
                contains(r.out, "samples  " + std::to_string(per_channel - 1) + " per channel"))
        << r.out << per_channel;
    EXPECT_TRUE(contains(r.out, "lost     0")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Ends, ToolScanEnd,
                         ::testing::Values(EndCase{"poll", End::CtrlC}, EndCase{"irq", End::CtrlC},
                                           EndCase{"block", End::CtrlC}, EndCase{"block", End::Terminate},
                                           EndCase{"poll", End::Kill}, EndCase{"irq", End::Kill}),
                         [](const ::testing::TestParamInfo<EndCase> &p) {
                             return std::string(std::get<0>(p.param)) + "_" + end_name(std::get<1>(p.param));
                         });

const char kKilledScript[] = R"(
import os, sys
import h5py, numpy
f = h5py.File(sys.argv[1], 'r')
n = int(f.attrs['samples'])
v = f['values'][:]
# Whole rows, and after Ctrl-C perhaps a last, partial one with NaN for the missing value.
assert n > 0 and f['raw'].shape[0] == (n + 1) // 2 and numpy.isnan(v).sum() == v.size - n, (n, v.shape)
assert numpy.nanmax(abs(v[:, 0] - 1.25)) < 1e-3, v[:, 0].min()
assert numpy.nanmax(abs(v[:, 1] + 2.0)) < 0.05
print(sys.argv[2], f.attrs['stop_reason'], n)
assert f.attrs['stop_reason'].startswith(sys.argv[2]), f.attrs['stop_reason']
# Closed after Ctrl-C: the data, the chunk begun (a quarter second of this
# slow scan) and the file's records, not a chunk sized for the top rate.
if sys.argv[2] == 'interrupted':
    assert os.path.getsize(sys.argv[1]) < 7 * v.size + 65536, (os.path.getsize(sys.argv[1]), v.size)
)";

// An HDF5 file reads as valid after Ctrl-C (its last word written) and after
// a kill (as of its last flush).
TEST(ToolScanEndHdf5, ReadsAfterCtrlCAndAfterAKill)
{
    if (!no_hdf5().empty())
        GTEST_SKIP() << no_hdf5();
    ToolRunner tool;
    {
        std::ofstream(tool.file("killed.py")) << kKilledScript;
    }
    for (const auto &[end, stop] : {std::pair<End, const char *>{End::CtrlC, "interrupted"}, {End::Kill, "running"}}) {
        const std::string name = std::string("c") + stop, h5 = tool.file(name + ".h5").string();
        // The HDF5 file is flushed first: once the CSV shows rows, it holds them too.
        const Process pid = tool.start({"scan", "-s", "0", "--channels", "0,3", "--rate", "4000", "--continuous",
                                        "--out", h5, "--out", tool.file(name + ".csv").string()});
        ASSERT_TRUE(wait_for_rows(tool, name + ".csv", 1000)) << "no rows were flushed";
        end_run(tool, pid, end);
        tool.finish(pid);
        const std::string cmd = "/usr/bin/python3 '" + tool.file("killed.py").string() + "' '" + h5 + "' " + stop +
                                " > '" + tool.file("k.txt").string() + "' 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << stop << ": " << read_text(tool.file("k.txt"));
    }
}

// A slow scan killed after its first flushes: its file keeps the disk space
// taken ahead of its next writes, which is a few chunks of this scan's rows
// and one allowance for the file's records, not five of them (about 365 KB
// around a few hundred samples).
TEST(ToolScanEndHdf5, ASlowScanKilledKeepsLittleSpaceAhead)
{
    if (!no_hdf5().empty())
        GTEST_SKIP() << no_hdf5();
    ToolRunner tool;
    const std::string h5 = tool.file("slow.h5").string();
    const Process pid = tool.start({"scan", "-s", "0", "--channels", "0,3", "--rate", "100", "--continuous", "--out",
                                    h5, "--out", tool.file("slow.csv").string()});
    ASSERT_TRUE(wait_for_rows(tool, "slow.csv", 20)) << "no rows were flushed";
    tool.kill(pid);
    tool.finish(pid);
    // Its chunks hold 1024 values of 7 bytes (raw, value, over-range mark):
    // five writes' worth of rows, the records' 64 KiB, the records themselves.
    const uintmax_t size = std::filesystem::file_size(h5);
    EXPECT_LT(size, 5u * 2 * 1024 * 7 + 2 * 65536) << size;
}

// A long scan says how long before it starts; --samples has no upper limit.
TEST(ToolScanEndDuration, SaysHowLongAndStopsAtCtrlC)
{
    ToolRunner tool;
    const Process pid = tool.start({"scan", "-s", "0", "--channels", "0", "--rate", "1000", "--samples", "10000000",
                                    "--out", tool.file("long.csv").string()});
    const bool said = wait_for_text(tool, "duration about 2 h 46 min");
    tool.ctrl_c(pid);
    const Outcome r = tool.finish(pid);
    EXPECT_TRUE(said) << r.out;
    EXPECT_EQ(r.exit_code, 130) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "stopped  by Ctrl-C")) << r.out;
}

// ---- what is said before a scan, and what stops it from starting ------------------------

struct RateCase {
    const char *rate;
    const char *runs_at;     // in the pacer line
    bool warned;
};

class ToolScanRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(ToolScanRate, SaysTheModulesRateAndWarnsWhenItDiffers)
{
    ToolRunner tool;
    const Outcome r = tool.run({"scan", "-s", "0", "--channels", "0", "--rate", GetParam().rate, "--samples", "1",
                                "--out", tool.file("r.csv").string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, std::string("the module runs at ") + GetParam().runs_at)) << r.out;
    EXPECT_EQ(contains(r.out, "warning  the module runs"), GetParam().warned) << r.out;
    // Said before the scan: ahead of the summary.
    EXPECT_LT(r.out.find("pacer"), r.out.find("scan     slot")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Rates, ToolScanRate,
                         ::testing::Values(RateCase{"1", "1.907 Hz (125000 / divisor 65535", true},
                                           RateCase{"100000", "125000.000 Hz (125000 / divisor 1;", true},
                                           RateCase{"3125", "3125.000 Hz (125000 / divisor 40;", false},
                                           RateCase{"1010", "1008.065 Hz (125000 / divisor 124;", false},
                                           RateCase{"250000", "250000.000 Hz (divisor 0, its top rate", false}),
                         [](const ::testing::TestParamInfo<RateCase> &p) { return std::string("rate_") + p.param.rate; });

// Wrong arguments: exit 2, nothing scanned.
TEST(ToolScanArguments, WrongOnesExitTwo)
{
    ToolRunner tool;
    const std::vector<std::vector<std::string>> cases = {
        {"--rate", "nan", "--samples", "3"},       {"--rate", "inf", "--samples", "3"},
        {"--rate", "-nan", "--samples", "3"},      {"--rate", "1000"},   // no length
        {"--rate", "1000", "--samples", "3", "--continuous"},
        {"--rate", "1000", "--duration", "1s", "--samples", "3"},
        {"--rate", "1000", "--duration", "abc"},   {"--rate", "1000", "--duration", "-5s"},
        {"--rate", "1000", "--duration", "0"},     {"--rate", "1000", "--duration", "5x"},
        {"--rate", "1000", "--samples", "0"},
        // longer than a scan of known length may last (366 days): no
        // overflow of the length or the deadline, one line
        {"--rate", "1000", "--duration", "1e9h"},  {"--rate", "1000", "--duration", "1e15s"},
        {"--rate", "1000", "--duration", "1e300s"}, {"--rate", "1000", "--duration", "99999999999999999999h"},
        {"--rate", "1000", "--duration", "3e15h"}, {"--rate", "1000", "--duration", "8785h"},
        {"--rate", "1000", "--samples", "9223372036854775807"},
        {"--rate", "250000", "--samples", "7906000000000"},   // 366 days at the top rate and a little more
        {"--rate", "2q", "--samples", "3"},       {"--rate", "300k", "--samples", "3"},
    };
    for (const std::vector<std::string> &c : cases) {
        std::vector<std::string> args = {"scan", "-s", "0", "--channels", "0", "--out", tool.file("a.csv").string()};
        args.insert(args.end(), c.begin(), c.end());
        const Outcome r = tool.run(args);
        EXPECT_EQ(r.exit_code, 2) << c[1] << " " << (c.size() > 3 ? c[3] : "") << ": " << r.err;
        EXPECT_FALSE(contains(r.out, "pacer")) << r.out;
        EXPECT_EQ(Outcome::lines(r.err).size(), 1u) << r.err;
    }
    for (const char *channels : {"3-1", "0-16", "-1", "0-", "a-b", "1-2-3"}) {
        const Outcome r = tool.run({"scan", "-s", "0", "--channels", channels, "--rate", "1000", "--samples", "3"});
        EXPECT_EQ(r.exit_code, 2) << channels << ": " << r.err;
    }
}

// Channel lists take ranges and rates SI suffixes, as a person writes them.
TEST(ToolScanArguments, ChannelRangesAndRateSuffixes)
{
    ToolRunner tool;
    const Outcome r = tool.run({"scan", "-s", "1", "--channels", "0-2,8", "--rate", "2.5kHz", "--samples", "2", "--out",
                                tool.file("a.csv").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "2500 Hz requested")) << r.out;
    EXPECT_EQ(Outcome::lines(read_text(tool.file("a.csv")))[0], "time_s,ch0_V,ch1_V,ch2_V,ch8_V,over_range");
    EXPECT_EQ(tool.run({"scan", "-s", "0", "--channels", "0", "--rate", "2k", "--samples", "2", "--out",
                        tool.file("b.csv").string()})
                  .exit_code,
              0);
}

#ifdef _WIN32
const char kNoHdf5File[] = "x.h5: this build of k5216a writes CSV only (no HDF5)";
#else
const char kNoHdf5File[] = "x.h5: cannot be written: No such file or directory";
#endif

struct OutputCase {
    const char *name;
    std::vector<std::string> global, scan;   // options before and after "scan"
    const char *says;
};

class ToolScanOutputs : public ::testing::TestWithParam<OutputCase> {};

// Every output is checked before the scan starts, with the reason.
TEST_P(ToolScanOutputs, UnwritableOnesStopTheScanBeforeItStarts)
{
    ToolRunner tool;
    std::vector<std::string> args = GetParam().global;
    for (const char *a : {"scan", "-s", "0", "--channels", "0", "--rate", "1000", "--samples", "20"})
        args.push_back(a);
    args.insert(args.end(), GetParam().scan.begin(), GetParam().scan.end());
    const Outcome r = tool.run(args);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, GetParam().says)) << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "pacer")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ToolScanOutputs,
    ::testing::Values(
        OutputCase{"csv", {}, {"--out", "/nonexistent/dir/x.csv"}, "/nonexistent/dir/x.csv: cannot be written: No such file or directory"},
        OutputCase{"hdf5", {}, {"--out", "/nonexistent/dir/x.h5"}, kNoHdf5File},
        OutputCase{"folder", {}, {"--out", "/tmp"}, "--out /tmp: is a folder"},
        OutputCase{"plot", {}, {"--out", "/dev/null", "--plot", "/nonexistent/p.png"}, "p.png: cannot be written: No such file"},
        OutputCase{"vcd", {"--record-bus", "/nonexistent/x.vcd"}, {"--out", "/dev/null"}, "x.vcd: No such file or directory"}),
    [](const ::testing::TestParamInfo<OutputCase> &p) { return std::string(p.param.name); });

// A failed write to standard output fails the command: a full device, or
// on Windows (which has none) a pipe nobody reads any more.
TEST(ToolScanOutputs, FullStandardOutputFails)
{
    ToolRunner tool;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"scan", "-s", "0", "--channels", "0", "--rate", "1000", "--samples", "20"},
          std::vector<std::string>{"info", "--slot", "0"}}) {
#ifdef _WIN32
        k5216a_tool_test::Handle ends[2];
        ASSERT_TRUE(k5216a_tool_test::make_pipe(ends, 1));
        k5216a_tool_test::close_handle(ends[0]);
        const Outcome r = tool.finish(tool.start(args, k5216a_tool_test::kNoHandle, ends[1]));
        k5216a_tool_test::close_handle(ends[1]);
        const char *why = "cannot write standard output: ";
#else
        const int full = ::open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        const Outcome r = tool.finish(tool.start(args, -1, full));
        ::close(full);
        const char *why = "cannot write standard output: No space left on device";
#endif
        EXPECT_EQ(r.exit_code, 1) << args[0] << ": " << r.err;
        EXPECT_TRUE(contains(r.err, why)) << r.err;
    }
}

#ifndef _WIN32
// A disk that fills during the scan: writes beyond a file size limit fail
// (EFBIG) as on a full disk (ENOSPC), for the tool only. SIGXFSZ is ignored,
// so the write returns the error; both are inherited by the tool.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit l = old_;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
};

// A scan into `name` that fills the `room` it has within seconds (at a rate
// any machine reads without an overflow): the tool fails with one line
// (returned), which names the file and the error.
std::string fill(const ToolRunner &tool, const std::string &name, rlim_t room)
{
    Outcome r;
    {
        const FileSizeLimit limit(room);
        r = tool.run({"scan", "-s", "0", "--channels", "0,3", "--rate", "20000", "--continuous", "--out",
                      tool.file(name).string()});
    }
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::vector<std::string> err = Outcome::lines(r.err);
    EXPECT_EQ(err.size(), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, "cannot write " + tool.file(name).string() + ": File too large")) << r.err;
    return err.empty() ? "" : err[0];
}

// The CSV never ends in a part of a row: a write that fails is cut back to
// the last whole row, and the one line says how many rows the file keeps.
TEST(ToolScanFullDisk, CsvEndsWithAWholeRow)
{
    ToolRunner tool;
    const std::string said = fill(tool, "full.csv", 600 << 10);
    const std::string text = read_text(tool.file("full.csv"));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = csv_lines(tool, "full.csv");
    ASSERT_GT(lines.size(), 1000u);
    EXPECT_EQ(whole_rows(lines), lines.size() - 1);
    EXPECT_TRUE(contains(said, "keeps its first " + std::to_string(lines.size() - 1) + " rows")) << said;
    for (size_t i = 1; i < lines.size(); i += 997)
        EXPECT_NEAR(csv_numbers(lines[i])[1], 1.25, 0.001) << lines[i];
}

const char kFullScript[] = R"(
import sys
import h5py, numpy
f = h5py.File(sys.argv[1], 'r')
n = int(f.attrs['samples'])
raw, v = f['raw'][:], f['values'][:]
# Only rows that were written: as many as the samples say, none of them zeros.
assert n > 0 and raw.shape == (n // 2, 2) and n % 2 == 0, (n, raw.shape)
assert not (raw == 0).all(axis=1).any() and numpy.abs(v[:, 0] - 1.25).max() < 1e-3
assert numpy.abs(v[:, 1] + 2.0).max() < 0.05
assert f.attrs['stop_reason'].startswith('failed: cannot write'), f.attrs['stop_reason']
print(n)
)";

// HDF5 keeps only rows that reached the disk, counts them, and the HDF5
// library's own diagnostics stay silent: one line says what happened.
TEST(ToolScanFullDisk, Hdf5HoldsOnlyWhatWasWritten)
{
    if (!no_hdf5().empty())
        GTEST_SKIP() << no_hdf5();
    ToolRunner tool;
    {
        std::ofstream(tool.file("full.py")) << kFullScript;
    }
    const std::string said = fill(tool, "full.h5", 1200 << 10);
    const std::string cmd = "/usr/bin/python3 '" + tool.file("full.py").string() + "' '" +
                            tool.file("full.h5").string() + "' > '" + tool.file("f.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_text(tool.file("f.txt"));
    const std::vector<std::string> samples = Outcome::lines(read_text(tool.file("f.txt")));
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_TRUE(contains(said, "keeps its first " + samples[0] + " samples")) << said;
}
#endif

// ---- over range and overflow advice -----------------------------------------------------

TEST(ToolScanOverRange, CountsAtTheEndsAreMarkedAndCounted)
{
    ToolRunner tool;
    // The 4 V sine on the 1.25 V range: at either end most of the time.
    const Outcome r = tool.run({"scan", "-s", "0", "--channels", "1,0", "--ranges", "1.25V,10V", "--rate", "2000",
                                "--samples", "200", "--out", tool.file("o.csv").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = csv_lines(tool, "o.csv");
    size_t marked = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        // A marked row reads the range's end; the raw counts behind the
        // marks are checked against the HDF5 file above.
        const std::vector<double> v = csv_numbers(lines[i]);
        if (v[3] != 0) {
            EXPECT_EQ(v[3], 1) << lines[i];
            EXPECT_GT(std::fabs(v[1]), 1.249) << lines[i];
        }
        marked += v[3] != 0;
    }
    EXPECT_GT(marked, 50u);
    EXPECT_TRUE(contains(r.out, "over     " + std::to_string(marked) + " samples at an end of their range")) << r.out;
    EXPECT_TRUE(contains(r.out, std::to_string(marked) + " over range")) << r.out;
}

TEST(ToolScanOverRange, ReadMarksReadingsAtTheEnds)
{
    ToolRunner tool;
    for (const char *form : {"", "--counts", "--raw"}) {
        std::vector<std::string> args = {"read", "-s", "0", "-c", "1", "--range", "1.25V", "-n", "40", "-i", "3"};
        if (*form)
            args.push_back(form);
        const Outcome r = tool.run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        size_t marked = 0;
        for (const std::string &line : r.out_lines()) {
            if (!contains(line, "OVER RANGE"))
                continue;
            ++marked;
            if (std::string(form) == "--raw") {
                EXPECT_TRUE(contains(line, "32767") || contains(line, "-32768")) << line;
            }
        }
        EXPECT_GT(marked, 10u) << r.out;   // the 4 V sine is beyond 1.25 V most of the time
    }
    const Outcome dc = tool.run({"read", "-s", "0", "-c", "0", "-n", "5"});
    EXPECT_FALSE(contains(dc.out, "OVER")) << dc.out;
}

TEST(ToolScanOverflow, AdviceFitsTheReadout)
{
    ToolRunner tool;
    ASSERT_EQ(tool.run({"bench", "set", "--slot", "1", "--fifo-depth", "8"}).exit_code, 0);
    for (const char *readout : {"poll", "irq"}) {
        const Outcome r = tool.run({"scan", "-s", "1", "--channels", "0,1", "--rate", "250000", "--samples", "100000",
                                    "--readout", readout, "--out", tool.file("ov.csv").string()});
        EXPECT_EQ(r.exit_code, 1) << readout;
        EXPECT_TRUE(contains(r.out, "FIFO OVERFLOW")) << r.out;
        EXPECT_EQ(contains(r.out, "--readout irq"), std::string(readout) != "irq") << r.out;
    }
}

// A locked FIFO raises no interrupt: here the FIFO is smaller than the
// smallest block, as it is after an overflow that came between the
// callback's status read and its count read. At the deadline the irq
// readout names the overflow, not a stall.
TEST(ToolScanOverflow, IrqReadoutTellsALockedFifoFromAStall)
{
    ToolRunner tool;
    ASSERT_EQ(tool.run({"bench", "set", "--slot", "1", "--fifo-depth", "4"}).exit_code, 0);
    const Outcome r = tool.run({"scan", "-s", "1", "--channels", "0", "--rate", "250000", "--samples", "1000",
                                "--readout", "irq", "--out", tool.file("locked.csv").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.out, "FIFO OVERFLOW after 0 samples")) << r.out;
    EXPECT_FALSE(contains(r.out, "stopped coming")) << r.out;
}

// The plot is an extra: without gnuplot, or with one that fails, the scan
// keeps its data and its exit code, a warning says why, and a picture from
// before is left alone.
using NoPlotCase = std::pair<bool, const char *>;   // a failing gnuplot on the PATH (else none), warning
class ToolScanNoPlot : public ::testing::TestWithParam<NoPlotCase> {};

TEST_P(ToolScanNoPlot, WarnsAndKeepsTheScansExitCode)
{
    namespace fs = std::filesystem;
    ToolRunner tool;
    const fs::path bin = tool.file("bin");
    fs::create_directories(bin);
    if (GetParam().first) {
        const fs::path broken = K5216A_BROKEN_GNUPLOT;
        fs::copy_file(broken, bin / ("gnuplot" + broken.extension().string()));
    }
    tool.set_env("PATH", bin.string());
    std::ofstream(tool.file("p.png")) << "earlier picture";
    const Outcome r = tool.run({"scan", "-s", "0", "--channels", "0", "--rate", "1000", "--samples", "20", "--out",
                                tool.file("p.csv").string(), "--plot", tool.file("p.png").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, std::string("warning: no plot: ") + GetParam().second)) << r.err;
    EXPECT_EQ(csv_lines(tool, "p.csv").size(), 21u);   // the data is written all the same
    EXPECT_EQ(read_text(tool.file("p.png")), "earlier picture");
    for (const auto &e : fs::directory_iterator(tool.dir()))
        EXPECT_EQ(e.path().filename().string().find("p.png.tmp"), std::string::npos) << e.path();
}

#ifdef _WIN32
const char kNoGnuplot[] = "gnuplot is not on the PATH; install it from gnuplot.info and add its bin folder to the PATH";
#else
const char kNoGnuplot[] = "gnuplot is not installed; install it with: apt-get install gnuplot-nox";
#endif

INSTANTIATE_TEST_SUITE_P(Gnuplots, ToolScanNoPlot,
                         ::testing::Values(NoPlotCase{false, kNoGnuplot}, NoPlotCase{true, "gnuplot could not draw"}),
                         [](const ::testing::TestParamInfo<NoPlotCase> &p) {
                             return std::string(p.param.first ? "Failing" : "Missing");
                         });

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
#ifdef _WIN32
    GTEST_SKIP() << "no Windows gnuplot is installed for the tests under wine";
#endif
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
                                           PlotCase{"1,4", "10V,20mA", "20000", 800}),     // an envelope of many columns
                         [](const ::testing::TestParamInfo<PlotCase> &p) {
                             const std::string name = std::string(std::get<1>(p.param)) + "_" + std::get<2>(p.param);
                             std::string id;
                             for (char c : name)
                                 id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return id;
                         });

}  // namespace

#else

TEST(ToolScan, NotBuiltHere) { GTEST_SKIP() << K5216A_TOOL_SKIP; }

#endif
