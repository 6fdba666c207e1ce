// test_tool_trace.cpp - `k5216a trace show | summary` on traces of the
// library at work on the module model.
#if defined(K5216A_TOOL)
#include "orv_k5216A.h"
#include "tool_runner.h"
#include "trace_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

using namespace k5216a_test;
using k5216a_tool_test::contains;
using k5216a_tool_test::ToolRunner;
namespace fs = std::filesystem;

// Googletest builds a new fixture object for each TEST_F, so each test gets its own ToolRunner.
// The tests make a trace in this process, by running library calls inside record or by writing
// bytes directly, and then hand its path to the tool.
class ToolTrace : public ::testing::Test {
protected:
    ToolRunner tool;
    // Encodes the trace, writes it under the given name and returns the path as a string, ready to
    // be an argument of run. A second call with the same name replaces the first file, so run the
    // tool on one trace before making the next.
    std::string file(const kt::Trace &t, const std::string &name = "t.k5t")
    {
        write_file(tool.file(name), encode(t));
        return tool.file(name).string();
    }
};

TEST_F(ToolTrace, ShowPrintsModuleCommandsSampleWordsAndEepromTransfers)
{
    // The return values are ignored, since the checks are on what the calls leave in the trace.
    // Data 0x42 comes from the arguments: channel 2 gives the low 0x02 and range code 1 gives
    // 0x40. The one word read at address 4 shows up as two byte reads, 0x04 and 0x05.
    const kt::Trace t = record([] {
        int16_t v = 0;
        orv_k5216A_ReadAIHex(kSlot, 2, 1, &v);
        orv_k5216A_EEP_ReadWord(kSlot, 0, 4);
    });
    const auto r = tool.run({"trace", "show", file(t)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Without Init the channel's routing code is still 0.
    for (const char *line : {"slot 0  command 5 select, data 0x42 (range code 1, routing 0, bank channel 2)",
                             "slot 0  command 6 start conversion, data 0x01", "slot 0  sample word 0x",
                             "slot 0  write FIFO clear line (6) = 0x01", "slot 0  EEPROM read block 0 byte 0x04 = 0x",
                             "slot 0  EEPROM read block 0 byte 0x05 = 0x", "slot 0  status 0x10 (data ready)"})
        EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;
    // With --raw the same trace is shown as host calls: the slot's base is 0x0100, and the select
    // command 5 goes out to 0x0102, two above it.
    const auto raw = tool.run({"trace", "show", "--raw", file(t)});
    EXPECT_TRUE(contains(raw.out, "_orv_get_slot_offset(0) = 0x0100")) << raw.out;
    EXPECT_TRUE(contains(raw.out, "_orv_outp(0x0102, 0x05)")) << raw.out;
}

// Each case records its own trace with one fault at most, then looks for the matching phrase in
// the summary. Errors found in a trace are part of the report: the tool still exits 0.
TEST_F(ToolTrace, SummaryCountsWhatTheTraceHoldsAndNamesItsErrors)
{
    struct Case {
        const char *what;
        // Puts the fault into the module model; the healthy read leaves it empty.
        std::function<void(orvsim::K5216AControl &)> setup;
        std::function<void()> run;
        // Substrings of the output, not whole lines; one may span a line break, as "errors\n  none
        // seen" does.
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a healthy read", {}, [] { int16_t v; orv_k5216A_ReadAIHex(kSlot, 2, 1, &v); },
         {"slot 0 (I/O offset 0x0100)", "module commands: select 1, start conversion 1", "errors\n  none seen"}},
        {"a module that stays busy", [](orvsim::K5216AControl &m) { m.set_fault(orvsim::Fault::BusyStuck, true); },
         [] { orv_k5216A_StopBurstScan(kSlot); },
         {"slot 0: 1 module command(s) still busy after 65535 status reads"}},
        {"no EEPROM", [](orvsim::K5216AControl &m) { m.set_fault(orvsim::Fault::NoEeprom, true); },
         [] { orv_k5216A_EEP_ReadWord(kSlot, 0, 0); },
         {"slot 0: the EEPROM did not answer 10000 device selections in a row"}},
        {"no conversion", [](orvsim::K5216AControl &m) { m.set_fault(orvsim::Fault::NoConversion, true); },
         [] { int16_t v; orv_k5216A_ReadAIHex(kSlot, 2, 1, &v); }, {"slot 0: no data after 3001 status polls, 1 time(s)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = tool.run({"trace", "summary", file(record(c.run, c.setup))});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        for (const std::string &line : c.lines)
            EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;
    }
}

TEST_F(ToolTrace, ACutOrForeignFileIsReported)
{
    std::vector<uint8_t> bytes = encode(record([] { orv_k5216A_ClearFIFO(kSlot); }));
    // Records are 24 bytes long, so taking 3 off the end leaves the last one with the 21 bytes the
    // message names.
    bytes.resize(bytes.size() - 3);
    write_file(tool.file("cut.k5t"), bytes);
    const auto cut = tool.run({"trace", "summary", tool.file("cut.k5t").string()});
    // A cut trace is still summarised and exits 0; the file without the header below is refused
    // with exit 1.
    EXPECT_EQ(cut.exit_code, 0);
    EXPECT_TRUE(contains(cut.out, "the file ends in a partial record (21 bytes): the recording was cut")) << cut.out;

    write_file(tool.file("other.bin"), std::vector<uint8_t>(64, 'x'));
    const auto other = tool.run({"trace", "show", tool.file("other.bin").string()});
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_EQ(other.err, "k5216a: " + tool.file("other.bin").string() +
                             ": not a k5216A host-call trace (no K5216TRC header)\n");
}

// What is no trace file at all (a directory, a FIFO without a writer, a
// link to /dev/zero) gets one line naming it, at once: no wait, no memory
// filled.
TEST_F(ToolTrace, SpecialFilesAreRefusedAtOnce)
{
    std::vector<std::pair<std::string, std::string>> cases;
    fs::create_directories(tool.file("folder.k5t"));
    cases.emplace_back(tool.file("folder.k5t").string(), "a directory, not a regular file");
#if !defined(_WIN32)
    ASSERT_EQ(::mkfifo(tool.file("fifo.k5t").c_str(), 0644), 0);
    cases.emplace_back(tool.file("fifo.k5t").string(), "a FIFO, not a regular file");
    // The message must name the link's own path but the kind of its target, so the file type has
    // to be read through the link.
    fs::create_symlink("/dev/zero", tool.file("zero.k5t"));
    cases.emplace_back(tool.file("zero.k5t").string(), "a character device, not a regular file");
#endif
    for (const auto &[path, says] : cases)
        for (const char *command : {"show", "summary"}) {
            const auto r = tool.run({"trace", command, path});
            EXPECT_EQ(r.exit_code, 1) << path;
            // Compared whole, so any further line on stderr fails the test.
            EXPECT_EQ(r.err, "k5216a: cannot read " + path + ": " + says + " (a trace file)\n");
        }
}

#if defined(K5216A_TRACER_DIR)
// The output without its "port access" line, the one time that info measures.
std::string without_port_access(const std::string &out)
{
    // The search starts at the newline before the line, which is kept, and the text resumes after
    // the line's own newline: "a\nport access 9\nb\n" becomes "a\nb\n". Output without such a line
    // comes back unchanged.
    const size_t at = out.find("\nport access ");
    return at == std::string::npos ? out : out.substr(0, at + 1) + out.substr(out.find('\n', at + 1) + 1);
}

// The tool itself, recorded through the tracing host over the stand-in and
// run again on the replay host over that recording: the same output (but
// the measured port access time), every access matched. The tracing host shows the 11 host functions only, so the
// tool learns every module from the library, as on the controller.
TEST_F(ToolTrace, InfoRecordedThroughTheTracerReplaysWithoutDivergence)
{
    const std::string trace = tool.file("info.k5t").string(), report = tool.file("info.report").string();
    tool.set_env("LD_LIBRARY_PATH", K5216A_TRACER_DIR);
    tool.set_env("ORVSDK_TRACE_HOST", K5216A_STANDIN_HOST);
    tool.set_env("ORVSDK_TRACE_FILE", trace);
    const auto recorded = tool.run({"info"});
    ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
    // Changing the library path swaps the host under the same tool. The first run must have ended
    // by now, as its trace file is the input of this one.
    tool.set_env("LD_LIBRARY_PATH", K5216A_REPLAY_DIR);
    tool.set_env("ORVSDK_REPLAY_FILE", trace);
    tool.set_env("ORVSDK_REPLAY_REPORT", report);
    const auto again = tool.run({"info"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    // Makes sure the line is really there, since without_port_access would pass over its absence
    // in silence.
    EXPECT_TRUE(contains(recorded.out, "\nport access ")) << recorded.out;
    EXPECT_EQ(without_port_access(again.out), without_port_access(recorded.out));
    EXPECT_TRUE(contains(k5216a_tool_test::read_text(report), "no divergence"))
        << k5216a_tool_test::read_text(report);
}
#endif

}  // namespace

#endif
