// k5216a scan and monitor over several slots: one list for all or a list
// per slot, one HDF5 file with a group per slot or a CSV file per slot, a
// trigger start fired once every slot is armed, one slot's overflow kept to
// itself (or ending all with --stop-all) and told by the exit code.
#include <gtest/gtest.h>

#if defined(K5216A_TOOL)

#include "tool_runner.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using k5216a_tool_test::contains;
using k5216a_tool_test::Outcome;
using k5216a_tool_test::read_text;
using k5216a_tool_test::ToolRunner;

size_t rows_of(const ToolRunner &tool, const std::string &name)
{
    const std::vector<std::string> lines = Outcome::lines(read_text(tool.file(name)));
    return lines.empty() ? 0 : lines.size() - 1;
}

// Slot 0 and 1 with the shared list, slot 2 (the current module) with its own.
TEST(ToolSlots, SharedAndOwnListsOneCsvPerSlot)
{
    ToolRunner tool;
    for (const char *start : {"now", "trigger"}) {
        const Outcome r = tool.run({"scan", "--slot", "0,1", "--slot", "2:0,1,3:20mA", "--channels", "0,1", "--rate",
                                    "12500", "--samples", "500", "--start", start, "--readout", "irq", "--out",
                                    tool.file("run.csv").string()});
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(rows_of(tool, "run-slot0.csv"), 500u);
        EXPECT_EQ(rows_of(tool, "run-slot1.csv"), 500u);
        EXPECT_EQ(rows_of(tool, "run-slot2.csv"), 500u);
        EXPECT_TRUE(contains(read_text(tool.file("run-slot2.csv")), "time_s,ch0_mA,ch1_mA,ch3_mA,over_range"));
        EXPECT_TRUE(contains(r.out, "scan     slot 2, 3 channels")) << r.out;
        if (std::string(start) == "trigger") {
            EXPECT_TRUE(contains(r.out, "start trigger (fired by the bench, all slots armed)")) << r.out;
        } else {
            EXPECT_TRUE(contains(r.out, "ms after the first slot to start")) << r.out;
        }
    }
}

const char kGroups[] = R"(
import sys
import h5py
f = h5py.File(sys.argv[1], 'r')
assert list(f) == ['slot0', 'slot1'], list(f)
assert list(f.attrs['slots']) == [0, 1] and f.attrs['start_source'] == 'trigger', dict(f.attrs)
assert f.attrs['start_time_utc'].endswith('Z') and len(f.attrs['start_skew_s']) == 2
for s in (0, 1):
    g = f['slot%d' % s]
    assert g['raw'].shape == (300, 2) and g['values'].shape == (300, 2) and g['over_range'].shape == (300, 2)
    assert g.attrs['slot'] == s and g.attrs['stop_reason'] == 'complete' and g.attrs['samples'] == 600, dict(g.attrs)
# Input 0 of both modules carries a steady level of its own: the values are the slots'.
assert abs(f['slot0']['values'][:, 0].mean() - 1.25) < 1e-3
assert abs(f['slot1']['values'][:, 0].mean() - 0.5) < 1e-3
)";

TEST(ToolSlots, OneHdf5FileWithAGroupPerSlot)
{
#ifdef _WIN32
    GTEST_SKIP() << "the Windows build writes no HDF5";
#else
    if (std::system("/usr/bin/python3 -c 'import h5py' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-h5py is not installed";
    ToolRunner tool;
    const Outcome r = tool.run({"scan", "--slot", "0,1", "--channels", "0,1", "--rate", "5000", "--samples", "300",
                                "--start", "trigger", "--out", tool.file("run.h5").string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "hdf5     " + tool.file("run.h5").string())) << r.out;
    std::ofstream(tool.file("groups.py")) << kGroups;
    const std::string cmd = "/usr/bin/python3 '" + tool.file("groups.py").string() + "' '" +
                            tool.file("run.h5").string() + "' > '" + tool.file("g.txt").string() + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_text(tool.file("g.txt"));
#endif
}

// Slot 1's FIFO holds 8 samples: it overflows at once. Slot 0 (its FIFO
// holds 0.16 s) goes on to its end unless --stop-all; the exit code says
// samples were lost.
TEST(ToolSlots, OneSlotsOverflowIsItsOwn)
{
    ToolRunner tool;
    ASSERT_EQ(tool.run({"bench", "set", "--slot", "1", "--fifo-depth", "8"}).exit_code, 0);
    for (const bool stop_all : {false, true}) {
        // With --stop-all slot 0 is long enough (20 s) to be running when slot 1 overflows.
        std::vector<std::string> args = {"scan", "--slot", "0,1", "--channels", "0", "--rate", "50000", "--samples",
                                         stop_all ? "1000000" : "10000", "--out", tool.file("ov.csv").string()};
        if (stop_all)
            args.push_back("--stop-all");
        const Outcome r = tool.run(args);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "FIFO OVERFLOW")) << r.out;
        if (stop_all) {
            EXPECT_TRUE(contains(r.out, "stopped  with the slot that ended early (--stop-all)")) << r.out;
            EXPECT_LT(rows_of(tool, "ov-slot0.csv"), 1000000u);
        } else {
            EXPECT_EQ(rows_of(tool, "ov-slot0.csv"), 10000u) << r.out;
        }
        EXPECT_TRUE(contains(read_text(tool.file("ov-slot1.csv")), "time_s,ch0_V,over_range"));
    }
}

// --rate gives each slot its own rate, in the order --slot names them: each
// slot's file has its rate's rows and time step for the one duration, and
// the rates go with the slots, not with the slot numbers.
TEST(ToolSlots, EachSlotAtItsOwnRate)
{
    ToolRunner tool;
    const Outcome r = tool.run({"scan", "--slot", "2:0", "--slot", "0,1", "--channels", "0", "--rate", "250,1k,2.5k",
                                "--duration", "0.4s", "--out", tool.file("r.csv").string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    struct Expected {
        int slot;
        const char *rate;
        size_t rows;
        const char *second_row;   // the time of row 1: one pass at the slot's rate
    };
    for (const Expected &e : {Expected{2, "250", 100, "0.004000,"}, Expected{0, "1000", 400, "0.001000,"},
                              Expected{1, "2500", 1000, "0.000400,"}}) {
        const std::string name = "r-slot" + std::to_string(e.slot) + ".csv";
        EXPECT_EQ(rows_of(tool, name), e.rows) << name;
        const std::vector<std::string> lines = Outcome::lines(read_text(tool.file(name)));
        ASSERT_GT(lines.size(), 2u) << name;
        EXPECT_EQ(lines[2].rfind(e.second_row, 0), 0u) << name << ": " << lines[2];
        const size_t summary = r.out.find("scan     slot " + std::to_string(e.slot));
        ASSERT_NE(summary, std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(std::string("rate     ") + e.rate + " Hz requested", summary),
                  r.out.find("rate     ", summary))
            << r.out;
    }
    // One rate for all slots, or one each: any other count is refused in one line.
    for (const char *rates : {"10,20", "10,20,30,40"}) {
        const Outcome w = tool.run({"scan", "--slot", "0,1,2", "--channels", "0", "--rate", rates, "--samples", "5",
                                    "--out", tool.file("w.csv").string()});
        EXPECT_EQ(w.exit_code, 2) << rates << ": " << w.out << w.err;
        EXPECT_EQ(Outcome::lines(w.err).size(), 1u) << w.err;
        EXPECT_FALSE(contains(w.out, "pacer")) << w.out;
    }
}

// A continuous scan of several slots says when one ends early, while the
// others go on: its summary may be hours away.
TEST(ToolSlots, OneSlotsEarlyEndIsSaidWhenItHappens)
{
    ToolRunner tool;
    ASSERT_EQ(tool.run({"bench", "set", "--slot", "1", "--fifo-depth", "8"}).exit_code, 0);
    const k5216a_tool_test::Process pid = tool.start({"scan", "--slot", "0,1", "--channels", "0", "--rate", "50000",
                                                      "--continuous", "--out", tool.file("ov.csv").string()});
    const std::string said = "slot 1   ended early after 8 samples (FIFO overflow: the module stopped the scan; the "
                             "samples read are kept, the rest is lost); the other slots go on";
    bool seen = false;
    for (int i = 0; i < 3000 && !seen; ++i) {   // 30 s at most: a sign the scan did not run
        seen = contains(read_text(tool.file("stdout.txt")), said);
        if (!seen)
            k5216a_tool_test::pause_ms(10);
    }
    tool.ctrl_c(pid);
    const Outcome r = tool.finish(pid);
    EXPECT_TRUE(seen) << r.out << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;   // samples were lost
    // Said once, before the summary.
    EXPECT_EQ(r.out.find(said), r.out.rfind(said)) << r.out;
    EXPECT_LT(r.out.find(said), r.out.find("scan     slot 0")) << r.out;
    EXPECT_TRUE(contains(r.out, "stopped  by Ctrl-C")) << r.out;
}

TEST(ToolSlots, WrongSlotListsExitTwo)
{
    ToolRunner tool;
    for (const std::vector<std::string> &slot :
         {std::vector<std::string>{"--slot", "0,0"}, {"--slot", "0", "--slot", "0:1"}, {"--slot", "8"},
          {"--slot", "1:0,1:3V"}, {"--slot", "1:x"}, {"--slot", "1:0:10V:5"}}) {
        std::vector<std::string> args = {"scan"};
        args.insert(args.end(), slot.begin(), slot.end());
        for (const char *a : {"--channels", "0", "--rate", "1000", "--samples", "5", "--out", "/dev/null"})
            args.push_back(a);
        const Outcome r = tool.run(args);
        EXPECT_EQ(r.exit_code, 2) << slot.back() << ": " << r.out << r.err;
        EXPECT_FALSE(contains(r.out, "pacer")) << r.out;
    }
}

TEST(ToolSlots, MonitorShowsEverySlot)
{
    ToolRunner tool;
    const Outcome r = tool.run({"monitor", "--slot", "0", "--slot", "2:1", "--channels", "0", "--refreshes", "10"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> lines = r.out_lines();
    ASSERT_EQ(lines.size(), 20u) << r.out;   // a line per slot and refresh, in the slots' order
    bool slot0 = false, slot2 = false;       // (a slot started later may show no sample at first)
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(contains(lines[i], i % 2 ? "slot 2 " : "slot 0 ")) << lines[i];
        slot0 = slot0 || (i % 2 == 0 && contains(lines[i], "| ch0 1.25000 V"));
        slot2 = slot2 || (i % 2 == 1 && contains(lines[i], "| ch1 11.9995"));
    }
    EXPECT_TRUE(slot0 && slot2) << r.out;
}

}  // namespace

#else

TEST(ToolSlots, NotBuiltHere) { GTEST_SKIP() << K5216A_TOOL_SKIP; }

#endif

// At the controller's pace (1 us per port access) the default readout is the
// scan interrupt for one fast slot, and three slots at the top rate, which no
// readout sustains on the one bus, are refused before they start, with the
// figures, unless --force.
TEST(ToolSlots, AutoReadoutFollowsTheBusAndRefusesWhatItCannotCarry)
{
    ToolRunner tool;
    tool.set_env("K5216A_PORT_NS", "1000");
    const Outcome one = tool.run({"scan", "--slot", "0", "--channels", "0,1", "--rate", "250000", "--samples", "2000",
                                  "--out", tool.file("one.csv").string()});
    ASSERT_EQ(one.exit_code, 0) << one.out << one.err;
    EXPECT_TRUE(contains(one.out, "readout  auto: irq, at ")) << one.out;
    const std::vector<std::string> three = {"scan", "--slot", "0,1,2", "--channels", "0,1", "--rate", "250000",
                                            "--samples", "2000", "--out", tool.file("three.csv").string()};
    const Outcome refused = tool.run(three);
    EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
    EXPECT_TRUE(contains(refused.err, "the bus cannot sustain this scan: at ")) << refused.err;
    EXPECT_TRUE(contains(refused.err, " ns per port access even the irq readout needs ")) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(tool.file("three-slot0.csv")));
    std::vector<std::string> forced = three;
    forced.push_back("--force");
    const Outcome ran = tool.run(forced);
    EXPECT_TRUE(contains(ran.out, "readout  auto: irq")) << ran.out << ran.err;
    EXPECT_TRUE(std::filesystem::exists(tool.file("three-slot0.csv")));
}
