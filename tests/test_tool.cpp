// test_tool.cpp - the k5216a tool as a process: info, read, bench and state
// folder, wrong arguments and bad bench files.
#include <gtest/gtest.h>

#if defined(K5216A_TOOL)

#include "tool_runner.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

using k5216a_tool_test::contains;
using k5216a_tool_test::Outcome;
using k5216a_tool_test::ToolRunner;
using nlohmann::json;

TEST(ToolDemo, RunsOnTheDefaultBenchAndLeavesTheStateAlone)
{
    ToolRunner tool;
    ASSERT_EQ(tool.run({"bench", "set", "--slot", "0", "--input", "0", "--signal", "dc", "--level", "3"}).exit_code, 0);
    const Outcome r = tool.run({"demo"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "slot 2: current module")) << r.out;
    EXPECT_TRUE(contains(r.out, "1.25000 V")) << r.out;   // the default bench, not the changed one
    EXPECT_TRUE(contains(r.out, "500 per channel (1500 in all)")) << r.out;
    EXPECT_TRUE(contains(r.out, "lost     0")) << r.out;
    // The scan it shows in part is an example, not a file it made.
    EXPECT_TRUE(contains(r.out, "== an example to try: k5216a scan --slot 0")) << r.out;
    EXPECT_TRUE(contains(r.out, "the demo shows its summary and writes no file")) << r.out;
    EXPECT_FALSE(contains(r.out, "> scan.csv")) << r.out;
    EXPECT_NEAR(tool.reading({"-s", "0", "-c", "0"}), 3.0, 0.001);
}

TEST(ToolInfo, ListsTheDefaultBench)
{
    ToolRunner tool;
    const Outcome r = tool.run({"info"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "orv_k5216A library version 0x2006, Sep  8 2016")) << r.out;
    EXPECT_TRUE(contains(r.out, "slot 0: voltage module, 8 differential inputs (serial 1001)")) << r.out;
    EXPECT_TRUE(contains(r.out, "slot 1: voltage module, 16 single-ended inputs (serial 1002)")) << r.out;
    EXPECT_TRUE(contains(r.out, "slot 2: current module, 8 differential inputs (serial 1003)")) << r.out;
    EXPECT_FALSE(contains(r.out, "slot 3")) << r.out;
    EXPECT_TRUE(contains(r.out, "user date      2016-09-08")) << r.out;
    EXPECT_TRUE(contains(r.out, "save mark      set")) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
    // The first run writes the default bench into the state folder.
    EXPECT_TRUE(std::filesystem::exists(tool.state() / "bench.json"));
}

// info measures the port access time through the library: at the
// controller's pace it is the access time the bench holds, or more (less
// only by the 0.1% that the host clock may run fast).
TEST(ToolInfo, MeasuresThePortAccessTime)
{
    ToolRunner tool;
    tool.set_env("K5216A_PORT_NS", "20000");
    const Outcome r = tool.run({"info", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json access = json::parse(r.out)["port_access"];
    EXPECT_EQ(access["operation"], "orv_k5216A_GetFirmwareVer_L1");
    EXPECT_EQ(access["slot"], 0);
    EXPECT_EQ(access["calls"], 4000);
    EXPECT_GE(access["ns"].get<double>(), 20000.0 * 0.999);
    EXPECT_TRUE(contains(tool.run({"info"}).out, " µs (4000 calls of orv_k5216A_GetFirmwareVer_L1 on slot 0"));
}

TEST(ToolInfo, JsonCarriesFirmwareCoefficientsAndStamps)
{
    ToolRunner tool;
    const Outcome r = tool.run({"info", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json j = json::parse(r.out);
    EXPECT_EQ(j["library"]["version"], 0x2006);
    EXPECT_EQ(j["library"]["date"], "Sep  8 2016");
    ASSERT_EQ(j["slots"].size(), 3u);
    EXPECT_EQ(j["slots"][1]["inputs"], 16);
    EXPECT_EQ(j["slots"][1]["wiring"], "single-ended");
    EXPECT_EQ(j["slots"][0]["firmware"]["level1"], 1);
    EXPECT_EQ(j["slots"][0]["firmware"]["level2"], 2);
    EXPECT_EQ(j["slots"][0]["coefficients"].size(), 5u);   // one pair per range
    EXPECT_EQ(j["slots"][2]["coefficients"].size(), 8u);   // one pair per current channel
    for (const json &slot : j["slots"]) {
        EXPECT_EQ(slot["user_date"], json::array({2016, 9, 8}));
        EXPECT_EQ(slot["save_mark"], true);
        for (const json &c : slot["coefficients"])
            EXPECT_NEAR(c["gain"].get<int>(), 32885, 40);   // the factory's, near the nominal gains
    }
}

TEST(ToolRead, ReadingsMatchTheBenchSignals)
{
    ToolRunner tool;
    struct Case {
        std::vector<std::string> args;
        double value;
        const char *unit;
    };
    const Case cases[] = {
        {{"read", "--slot", "0", "--channel", "0", "--count", "3", "--interval", "20"}, 1.25, "V"},
        {{"read", "--slot", "0", "--channel", "4", "--range", "20mA"}, 12.0, "mA"},   // through the shunt
        {{"read", "--slot", "1", "--channel", "8", "--range", "5V"}, 3.3, "V"},
        {{"read", "--slot", "2", "--channel", "1"}, 12.0, "mA"},
    };
    for (const Case &c : cases) {
        const Outcome r = tool.run(c.args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::vector<std::string> lines = r.out_lines();
        ASSERT_GE(lines.size(), 2u) << r.out;
        for (size_t i = 1; i < lines.size(); ++i) {
            double t = 0, v = 0;
            char unit[8] = {};
            ASSERT_EQ(std::sscanf(lines[i].c_str(), "%lf s %lf %7s", &t, &v, unit), 3) << lines[i];
            EXPECT_NEAR(v, c.value, 0.002) << lines[i];
            EXPECT_STREQ(unit, c.unit);
        }
    }
    const Outcome three = tool.run(cases[0].args);
    EXPECT_EQ(three.out_lines().size(), 4u) << three.out;   // heading and three readings
}

TEST(ToolRead, RawAndCalibratedCounts)
{
    ToolRunner tool;
    const Outcome raw = tool.run({"read", "-s", "0", "-c", "0", "--raw"});
    const Outcome counts = tool.run({"read", "-s", "0", "-c", "0", "--counts"});
    ASSERT_EQ(raw.exit_code, 0) << raw.err;
    ASSERT_EQ(counts.exit_code, 0) << counts.err;
    int r = 0, c = 0;
    double t = 0;
    ASSERT_EQ(std::sscanf(raw.out_lines().at(1).c_str(), "%lf s %d", &t, &r), 2) << raw.out;
    ASSERT_EQ(std::sscanf(counts.out_lines().at(1).c_str(), "%lf s %d", &t, &c), 2) << counts.out;
    EXPECT_NEAR(c, 4096, 1);   // 1.25 V on the 10 V range, calibrated
    EXPECT_NE(r, c);      // the module's own errors are in the raw count
    EXPECT_NEAR(r, c, 30);
}

// ---- wrong arguments: one line on stderr, exit code 2 ------------------------------

class ToolWrongArguments : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ToolWrongArguments, OneLineAndExitCode2)
{
    ToolRunner tool;
    const Outcome r = tool.run(GetParam());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(contains(r.err, "--help")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolWrongArguments,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"frobnicate"},
                      std::vector<std::string>{"read", "--channel", "0"},                           // no slot
                      std::vector<std::string>{"read", "--slot", "8", "--channel", "0"},            // no such slot
                      std::vector<std::string>{"read", "--slot", "0", "--channel", "8"},            // differential: 0-7
                      std::vector<std::string>{"read", "--slot", "0", "--channel", "0", "--range", "3V"},
                      std::vector<std::string>{"read", "--slot", "2", "--channel", "0", "--range", "10V"},
                      std::vector<std::string>{"read", "--slot", "0", "--channel", "0", "--bogus"},
                      std::vector<std::string>{"scan", "--slot", "0", "--channels", "0", "--rate", "0", "--samples", "5"},
                      std::vector<std::string>{"scan", "--slot", "0", "--channels", "0,1", "--ranges", "10V,5V,1.25V",
                                               "--rate", "100", "--samples", "5"},
                      std::vector<std::string>{"scan", "--slot", "0", "--channels", "0", "--rate", "100", "--samples",
                                               "5", "--readout", "dma"},
                      std::vector<std::string>{"eeprom"}, std::vector<std::string>{"eeprom", "backup", "--slot", "0"},
                      std::vector<std::string>{"calibrate", "--slot", "0", "--range", "10V", "--recover-default", "0"},
                      std::vector<std::string>{"calibrate", "--slot", "0", "--stamp-date", "--date", "2024-13-01"},
                      std::vector<std::string>{"bench", "set", "--slot", "0", "--input", "1", "--signal", "sine"},
                      std::vector<std::string>{"bench", "set", "--slot", "0", "--range", "10V", "--gain", "5"}));

// Option values are shown by a plain name (SLOT, RANGE, N), never by the
// parser's checks ("INT:INT in [0 - 7]", "INT:10V, 5V, ...").
TEST(ToolHelp, EveryCommandHasReadableHelp)
{
    ToolRunner tool;
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--help"}, {"demo", "--help"}, {"info", "--help"}, {"read", "--help"},
          {"scan", "--help"}, {"eeprom", "--help"}, {"eeprom", "dump", "--help"}, {"eeprom", "backup", "--help"},
          {"eeprom", "restore", "--help"}, {"calibrate", "--help"}, {"bench", "--help"}, {"bench", "set", "--help"},
          {"bench", "reset", "--help"}}) {
        const Outcome r = tool.run(args);
        EXPECT_EQ(r.exit_code, 0) << args[0];
        EXPECT_TRUE(contains(r.out, "Usage")) << r.out;
        for (const char *checks : {"INT:", "FLOAT:", " in [", "FILE:FILE", "TEXT:YYYY"})
            EXPECT_FALSE(contains(r.out, checks)) << checks << "\n" << r.out;
    }
    const std::string scan = tool.run({"scan", "--help"}).out;
    EXPECT_TRUE(contains(scan, "--start SOURCE              now (the default)")) << scan;
    EXPECT_TRUE(contains(scan, "--readout MODE              auto (the default")) << scan;
    EXPECT_TRUE(contains(tool.run({"read", "--help"}).out, "-r,--range RANGE            input range: 10V, 5V"));
#ifdef _WIN32
    // The Windows build writes CSV only, and its help says so throughout.
    for (const std::string &help : {scan, tool.run({"--help"}).out}) {
        EXPECT_TRUE(contains(help, "written to CSV (this build has no HDF5) as it is read")) << help;
        EXPECT_FALSE(contains(help, "CSV or HDF5")) << help;
    }
    // The monitor writes a line per refresh on a Windows console, never the panel.
    const std::string monitor = tool.run({"monitor", "--help"}).out;
    EXPECT_TRUE(contains(monitor, "ten times a second, a line per refresh; q or Ctrl-C ends it")) << monitor;
    EXPECT_FALSE(contains(monitor, "terminal")) << monitor;
#endif
}

// The tool builds only the command it runs: the options before it, with
// their values in either form, are skipped to find it, a value that is a
// command's name included; help and a word that names no command see every
// command.
TEST(ToolCommandLine, TheCommandIsFoundAfterTheAppsOwnOptions)
{
    ToolRunner tool;
    const std::string state = tool.state().string();
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--state", state, "read", "-s", "0", "-c", "0"},
          {"--state=" + state, "read", "-s", "0", "-c", "0"},
          {"--wait", "1s", "--state=" + state, "read", "-s", "0", "-c", "0"},
          {"--wait=2s", "--state", state, "read", "-s", "0", "-c", "0"},
          {"--record-bus", tool.file("info").string(), "read", "-s", "0", "-c", "0"}}) {
        const Outcome r = tool.run(args);
        EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
        EXPECT_TRUE(contains(r.out, "1.25000 V")) << r.out;
    }
    const Outcome value_named_scan = tool.run({"--wait", "scan", "read", "-s", "0", "-c", "0"});
    EXPECT_EQ(value_named_scan.exit_code, 2);
    EXPECT_TRUE(contains(value_named_scan.err, "k5216a read: --wait scan:")) << value_named_scan.err;
    const std::string help = tool.run({"--help"}).out;
    for (const char *command : {"demo", "info", "read", "scan", "monitor", "eeprom", "calibrate", "bench", "trace"})
        EXPECT_TRUE(contains(help, std::string("  ") + command + " ")) << command << "\n" << help;
    EXPECT_TRUE(contains(tool.run({"--version"}).out, "k5216a ")) << "--version";
}

// A wrong value is named, with what the option takes.
using WrongValueCase = std::pair<std::vector<std::string>, const char *>;   // arguments, message
class ToolWrongValues : public ::testing::TestWithParam<WrongValueCase> {};

TEST_P(ToolWrongValues, SayWhatTheOptionTakes)
{
    ToolRunner tool;
    const Outcome r = tool.run(GetParam().first);
    EXPECT_EQ(r.exit_code, 2);
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, GetParam().second)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolWrongValues,
    ::testing::Values(
        WrongValueCase{{"read", "--slot", "0", "--channel", "abc"}, "--channel: abc is not a whole number; give 0 to 15"},
        WrongValueCase{{"read", "--slot", "9", "--channel", "0"}, "--slot: 9 is out of range; give 0 to 7"},
        WrongValueCase{{"read", "--slot", "0", "--channel", "1.5"}, "--channel: 1.5 is not a whole number"},
        WrongValueCase{{"scan", "-s", "0", "--channels", "0,x", "--rate", "10", "--samples", "3"},
                       "--channels: x is not a whole number; give 0 to 15"},
        WrongValueCase{{"scan", "-s", "0", "--channels", "0", "--rate", "nan", "--samples", "3"},
                       "--rate: nan is not a number; give 1 to 250000"},
        WrongValueCase{{"calibrate", "-s", "0", "--reference", "1"}, "--reference: 1 is not two values LOW,HIGH"},
        WrongValueCase{{"calibrate", "-s", "0", "--reference=5,-5"},
                       "--reference (or --low and --high): two values inside ±10 V, the low one first"},
        WrongValueCase{{"calibrate", "-s", "0", "--reference=-8,12"}, "two values inside ±10 V"},
        WrongValueCase{{"calibrate", "-s", "0", "--average", "0"}, "--average: 0 is out of range; give 1 to 100000"},
        WrongValueCase{{"bench", "trigger", "--wire", "0,8"}, "--wire: 8 is not a slot (0 to 7), all or none"},
        WrongValueCase{{"scan", "-s", "0", "--channels", "0-", "--rate", "10", "--samples", "3"},
                       "--channels: 0-: a range has two ends, e.g. 0-3"},
        WrongValueCase{{"scan", "-s", "0", "--channels", "", "--rate", "10", "--samples", "3"},
                       "--channels: an empty entry; give e.g. 0,1,2 or 0-3"},
        // A word that names no command, at the top or under a command of commands.
        WrongValueCase{{"bogus"}, "k5216a: no command bogus (see k5216a --help)"},
        WrongValueCase{{"trace", "replay", "x.k5t"}, "k5216a trace: no command replay (see k5216a trace --help)"},
        WrongValueCase{{"eeprom", "bogus"}, "k5216a eeprom: no command bogus (see k5216a eeprom --help)"},
        WrongValueCase{{"bench", "bogus"}, "k5216a bench: no command bogus (see k5216a bench --help)"}));

// ---- the library's result codes reach the user by name ---------------------------------

TEST(ToolErrors, AnEmptySlotIsReportedByTheLibrarysCode)
{
    ToolRunner tool;
    const Outcome r = tool.run({"read", "--slot", "5", "--channel", "0"});
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, "ORV_K5216A_ERR_NOT_MODULE (-1)")) << r.err;
}

// ---- the bench and the state folder ---------------------------------------------------------

TEST(ToolBench, ChangesPersistAndResetRestoresTheDefault)
{
    ToolRunner tool;
    Outcome r = tool.run({"bench", "set", "--slot", "0", "--input", "0", "--signal", "dc", "--level", "-3.5"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "in 0   dc -3.5 V")) << r.out;
    r = tool.run({"bench", "set", "--slot", "4", "--module", "voltage", "--wiring", "single-ended"});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    EXPECT_NEAR(tool.reading({"-s", "0", "-c", "0"}), -3.5, 0.001);
    r = tool.run({"info", "--json"});
    const json j = json::parse(r.out);
    ASSERT_EQ(j["slots"].size(), 4u);
    EXPECT_EQ(j["slots"][3]["slot"], 4);
    EXPECT_EQ(j["slots"][3]["inputs"], 16);

    r = tool.run({"bench", "reset"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NEAR(tool.reading({"-s", "0", "-c", "0"}), 1.25, 0.001);
    EXPECT_EQ(tool.run({"read", "-s", "4", "-c", "0"}).exit_code, 1);
}

// `bench trigger` shows the bench's trigger line and wires it; the wiring
// is kept in the bench file, and reset gives every slot again.
TEST(ToolBench, TriggerLineIsShownAndWired)
{
    ToolRunner tool;
    const std::vector<std::pair<std::vector<std::string>, std::string>> steps = {
        {{"bench", "trigger"}, "trigger line  start inputs of every slot\n"},
        {{"bench", "trigger", "--wire", "2,0"}, "trigger line  start inputs of slots 0, 2\n"},
        {{"bench", "trigger"}, "trigger line  start inputs of slots 0, 2\n"},
        {{"bench", "trigger", "--wire", "none"}, "trigger line  no start input\n"},
        {{"bench", "trigger", "--wire", "all"}, "trigger line  start inputs of every slot\n"},
    };
    for (const auto &[args, out] : steps) {
        const Outcome r = tool.run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, out);
    }
    tool.run({"bench", "trigger", "--wire", "1"});
    EXPECT_EQ(json::parse(tool.run({"bench", "show", "--json"}).out)["trigger_line"], json::array({1}));
    EXPECT_TRUE(contains(tool.run({"bench", "show"}).out, "\ntrigger line  start inputs of slot 1\nslot 0  "));
    tool.run({"bench", "reset"});
    EXPECT_EQ(tool.run({"bench", "trigger"}).out, "trigger line  start inputs of every slot\n");
}

// A trigger start of several slots on the bench fires its trigger line once
// all are armed; a slot whose start input the line does not reach stays
// armed, is named, and ends at its deadline.
TEST(ToolBench, TriggerStartFiresTheLineOfTheArmedSlots)
{
    ToolRunner tool;
    const std::vector<std::string> scan = {"scan", "--slot", "0,1", "--channels", "0", "--rate", "10000",
                                           "--samples", "20", "--start", "trigger", "--out",
                                           tool.file("run.csv").string()};
    Outcome r = tool.run(scan);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "trigger line")) << r.err;
    ASSERT_EQ(tool.run({"bench", "trigger", "--wire", "0"}).exit_code, 0);
    r = tool.run(scan);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(contains(r.err, "slot 1: its start input is not on the bench's trigger line")) << r.err;
    EXPECT_FALSE(contains(r.err, "slot 0: its start input")) << r.err;
}

TEST(ToolBench, StateFolderFromOptionOverEnvironment)
{
    ToolRunner tool;
    const std::filesystem::path other = tool.file("other state");
    Outcome r = tool.run({"--state", other.string(), "bench", "set", "--slot", "0", "--input", "0", "--signal", "dc",
                      "--level", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(other / "bench.json"));
    EXPECT_FALSE(std::filesystem::exists(tool.state() / "bench.json"));
    EXPECT_NEAR(tool.reading({"-s", "0", "-c", "0", "--state", other.string()}), 2.0, 0.001);
}

// The tool plugs the bench as every program does: the file K5216A_BENCH
// names wins over the state folder's; `bench` says which is in force, and
// an edit of the folder's file, which would not be, is refused.
TEST(ToolBench, FollowsTheBenchThatKBenchNames)
{
    ToolRunner tool;
    Outcome r = tool.run({"bench", "set", "--slot", "4", "--module", "voltage"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = tool.run({"bench", "show", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    json named = json::parse(r.out);
    named["modules"].erase(0);   // slot 0 stays empty on the named bench
    const std::filesystem::path file = tool.file("named.json");
    std::ofstream(file) << named.dump();
    r = tool.run({"bench", "remove", "--slot", "4"});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    tool.set_env("K5216A_BENCH", file.string());
    EXPECT_EQ(tool.run({"read", "--slot", "4", "--channel", "0"}).exit_code, 0);
    EXPECT_EQ(tool.run({"read", "--slot", "0", "--channel", "0"}).exit_code, 1);
    r = tool.run({"bench"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("bench " + file.string() + "\n        in force: named by K5216A_BENCH", 0), 0u) << r.out;
    EXPECT_TRUE(contains(r.out, "slot 0  empty")) << r.out;
    r = tool.run({"bench", "set", "--slot", "1", "--fifo-depth", "64"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(contains(r.err, "K5216A_BENCH names " + file.string())) << r.err;

    tool.set_env("K5216A_BENCH", "");
    EXPECT_EQ(tool.run({"read", "--slot", "4", "--channel", "0"}).exit_code, 1);
    r = tool.run({"bench"});
    EXPECT_TRUE(contains(r.out, "in force: the state folder's bench file")) << r.out;
}

// Runs on one state folder take turns only where they share a module or
// the bench file: a monitor of slot 0 leaves the other slots free; a run
// that wants slot 0 waits at most --wait, then names the holder; info
// leaves the busy slot out and shows the others.
TEST(ToolState, RunsOnOtherSlotsGoSideBySideAndAWaitIsBounded)
{
    ToolRunner holder, other;
    other.set_env("K5216A_STATE", holder.state().string());
    const k5216a_tool_test::Process monitor =
        holder.start({"monitor", "--slot", "0", "--channels", "0", "--refreshes", "100000"});
    ASSERT_TRUE(holder.wait_for_output(monitor, " s | ch0")) << holder.finish(monitor).err;

    Outcome r = other.run({"read", "--slot", "2", "--channel", "0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    r = other.run({"--wait", "200ms", "read", "--slot", "0", "--channel", "0"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "slot 0 is in use by k5216a monitor --slot 0 --channels 0 --refreshes 100000 (pid "))
        << r.err;
    EXPECT_TRUE(contains(r.err, "--wait TIME")) << r.err;
    r = other.run({"--wait", "0", "info"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "slot 1: voltage module")) << r.out;
    EXPECT_FALSE(contains(r.out, "slot 0: voltage module")) << r.out;
    EXPECT_TRUE(contains(r.err, "slot 0 is in use by k5216a monitor")) << r.err;
    r = other.run({"--wait", "0", "bench", "set", "--slot", "0", "--fifo-depth", "64"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "slot 0 is in use by k5216a monitor")) << r.err;
    EXPECT_EQ(other.run({"--wait", "0", "bench", "set", "--slot", "1", "--fifo-depth", "64"}).exit_code, 0);
    EXPECT_EQ(other.run({"--wait", "soon", "info"}).exit_code, 2);

    holder.kill(monitor);
    holder.finish(monitor);
    r = other.run({"--wait", "0", "read", "--slot", "0", "--channel", "0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

#if defined(__linux__)
// The read-only commands run on a state folder that cannot be written (a
// read-only mount: the tests may run as root, whom file modes do not stop).
TEST(ToolState, ReadOnlyCommandsRunOnAReadOnlyFolder)
{
    ToolRunner tool;
    ASSERT_EQ(tool.run({"info"}).exit_code, 0);   // the bench file and the locks are there
    const std::string state = tool.state().string();
    const std::string mount = "mount --bind '" + state + "' '" + state + "' && mount -o remount,ro,bind '" + state +
                              "' '" + state + "'";
    if (std::system(("unshare -m sh -c \"" + mount + "\" 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no read-only mount here (unshare -m needs the right to mount)";
    const std::string tool_path = K5216A_TOOL;
    const std::string runs = mount + " && touch '" + state + "/x' 2>/dev/null; test ! -e '" + state + "/x'" +
                             " && K5216A_STATE='" + state + "' '" + tool_path + "' info" +
                             " && K5216A_STATE='" + state + "' '" + tool_path + "' read --slot 0 --channel 0" +
                             " && K5216A_STATE='" + state + "' '" + tool_path + "' bench" +
                             " && K5216A_STATE='" + state + "' '" + tool_path + "' eeprom dump --slot 0";
    const std::filesystem::path said = tool.file("said.txt");
    const int rc = std::system(("unshare -m sh -c \"" + runs + "\" >'" + said.string() + "' 2>&1").c_str());
    EXPECT_EQ(rc, 0) << k5216a_tool_test::read_text(said);
}
#endif

// A full bench (eight modules of sixteen signals) is shown whole: its
// description is longer than the first buffer the tool offers the host.
TEST(ToolBench, AFullBenchIsShownWhole)
{
    ToolRunner tool;
    json modules = json::array();
    for (int slot = 0; slot < 8; ++slot) {
        json inputs = json::array();
        for (int input = 0; input < 16; ++input)
            inputs.push_back({{"input", input}, {"kind", "sine"}, {"amplitude", 0.125 * input}, {"hz", 1 + slot},
                              {"level", -1.5}, {"noise_sigma", 0.0625}});
        modules.push_back({{"slot", slot}, {"serial", 100 + slot}, {"wiring", "single-ended"}, {"inputs", inputs}});
    }
    const std::filesystem::path file = tool.file("full.json");
    std::ofstream(file) << json{{"version", 1}, {"modules", modules}}.dump();
    const Outcome r = tool.run({"bench", "load", file.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // the file and the line saying why it is in force, then every slot whole
    EXPECT_GT(r.out.size(), 4096u);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2 + 8 * (3 + 16 + 1)) << r.out;
    EXPECT_TRUE(contains(r.out, "slot 7  voltage module, 16 single-ended inputs, serial 107")) << r.out;
    EXPECT_TRUE(contains(r.out, "        in 15  sine 1.875 V amplitude, 8 Hz, around -1.5 V, noise sigma 0.0625 V"))
        << r.out;
    const json shown = json::parse(tool.run({"bench", "show", "--json"}).out);
    ASSERT_EQ(shown["modules"].size(), 8u);
    EXPECT_EQ(shown["modules"][7]["inputs"], modules[7]["inputs"]);
}

class ToolBadBenchFile : public ::testing::TestWithParam<std::pair<const char *, const char *>> {};

TEST_P(ToolBadBenchFile, OneClearLine)
{
    ToolRunner tool;
    std::filesystem::create_directories(tool.state());
    std::ofstream(tool.state() / "bench.json") << GetParam().first;
    const Outcome r = tool.run({"info"});
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, "bench.json")) << r.err;
    EXPECT_TRUE(contains(r.err, GetParam().second)) << r.err;
    EXPECT_TRUE(contains(r.err, "k5216a bench reset")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolBadBenchFile,
    ::testing::Values(
        std::make_pair("{\"version\": 1, \"modules\": [", "not valid JSON"),
        std::make_pair("{\"version\": 2, \"modules\": []}", "version: must be 1"),
        std::make_pair("{\"version\": 1, \"modules\": [{\"slot\": 0, \"serial\": 5, \"wiring\": \"star\"}]}",
                       "modules[0] (slot 0).wiring: must be one of"),
        std::make_pair("{\"version\": 1, \"modules\": [{\"slot\": 9, \"serial\": 5}]}", "modules[0].slot"),
        std::make_pair("{\"version\": 1, \"modules\": [{\"slot\": 0, \"serial\": 5, \"inputs\": "
                       "[{\"input\": 0, \"kind\": \"sine\", \"amplitude\": 1, \"hz\": -5}]}]}",
                       "inputs[0].hz: must be above 0"),
        std::make_pair("{\"version\": 1, \"modules\": [{\"slot\": 0, \"serial\": 5, \"colour\": \"red\"}]}",
                       "colour: unknown field"),
        std::make_pair("{\"version\": 1, \"modules\": [{\"slot\": 0, \"serial\": 5}, {\"slot\": 1, \"serial\": 5}]}",
                       "two modules carry serial 5")));

}  // namespace

#else

TEST(Tool, NotBuiltHere) { GTEST_SKIP() << "the k5216a tool is not built for this platform"; }

#endif
