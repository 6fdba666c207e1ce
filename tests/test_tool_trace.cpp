// test_tool_trace.cpp - the trace format, its decoding of register traffic,
// and `k5216a trace show | summary`, on traces made from the stand-in's own
// call trace of the library at work on the module model.
#include "k5216a_model.h"
#include "k5216a_trace.h"
#include "orv_host.h"
#include "orv_k5216A.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace kt = k5216a_trace;
namespace fs = std::filesystem;
using k5216a_tool_test::contains;
using k5216a_tool_test::ToolRunner;

constexpr int kSlot = 0;

// The stand-in's call trace as the tracer records it (the two enumerations
// list the host functions in the same order).
kt::Trace from_host(const std::vector<orvhost::TraceEntry> &entries)
{
    kt::Trace t;
    for (const orvhost::TraceEntry &e : entries) {
        kt::Record r{static_cast<kt::Kind>(static_cast<uint8_t>(e.call) + 1), 0, e.offset,
                     static_cast<uint32_t>(e.value), static_cast<uint32_t>(e.result), e.time_ns};
        if (e.call == orvhost::Call::GetSlotOffset)
            r.a = static_cast<uint32_t>(e.slot);
        t.records.push_back(r);
    }
    return t;
}

// What the library does in `what`, on a module model in slot 0, as a trace.
kt::Trace record(const std::function<void()> &what, const std::function<void(orvsim::K5216AModel &)> &setup = {})
{
    orvhost::reset();
    orvhost::set_clock(orvhost::ClockMode::Deterministic);
    auto model = orvsim::plug_module(kSlot, {});
    if (setup)
        setup(*model);
    orvhost::trace_enable(true);
    what();
    kt::Trace t = from_host(orvhost::trace());
    orvhost::reset();
    return t;
}

std::vector<uint8_t> encode(const kt::Trace &t)
{
    const auto header = kt::encode_header(t.start_unix_ns);
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (const kt::Record &r : t.records) {
        uint8_t rec[kt::kRecordSize];
        kt::encode_record(r, rec);
        bytes.insert(bytes.end(), rec, rec + kt::kRecordSize);
    }
    return bytes;
}

void write_file(const fs::path &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> transfers(const kt::Trace &t, bool with_polls = true)
{
    std::vector<std::string> out;
    kt::EepromWatcher watcher;
    auto take = [&](const std::vector<kt::EepromTransfer> &done) {
        for (const kt::EepromTransfer &x : done)
            if (with_polls || x.text().rfind("poll", 0) != 0)
                out.push_back(x.text());
    };
    for (const kt::Access &a : kt::accesses(t))
        take(watcher.feed(a));
    take(watcher.finish());
    return out;
}

TEST(TraceFile, RecordsComeBackAsWrittenAndACutFileLosesOnlyItsLastRecord)
{
    kt::Trace t = record([] { orv_k5216A_ClearFIFO(kSlot); });
    t.start_unix_ns = 1766534400000000000ull;
    ASSERT_EQ(t.records.size(), 4u);   // slot base, 0, 1, 0 to the clear line
    const std::vector<uint8_t> bytes = encode(t);
    EXPECT_EQ(bytes.size(), kt::kHeaderSize + 4 * kt::kRecordSize);
    const kt::Trace back = kt::parse_trace(bytes.data(), bytes.size(), "t");
    EXPECT_EQ(back.start_unix_ns, t.start_unix_ns);
    ASSERT_EQ(back.records.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(back.records[i].kind, t.records[i].kind);
        EXPECT_EQ(back.records[i].a, t.records[i].a);
        EXPECT_EQ(back.records[i].b, t.records[i].b);
        EXPECT_EQ(back.records[i].result, t.records[i].result);
        EXPECT_EQ(back.records[i].time_ns, t.records[i].time_ns);
    }
    const kt::Trace cut = kt::parse_trace(bytes.data(), bytes.size() - 5, "t");
    EXPECT_EQ(cut.records.size(), 3u);
    EXPECT_EQ(cut.dropped_bytes, kt::kRecordSize - 5);
}

TEST(TraceFile, AFileThatIsNoTraceIsNamedWithWhatIsWrong)
{
    std::vector<uint8_t> bytes = encode({});
    struct Case {
        std::function<void(std::vector<uint8_t> &)> spoil;
        std::string message;
    } cases[] = {
        {[](std::vector<uint8_t> &b) { b[0] = 'X'; }, "f: not a k5216A host-call trace (no K5216TRC header)"},
        {[](std::vector<uint8_t> &b) { b[8] = 2; }, "f: trace format version 2; this reader knows version 1"},
        {[](std::vector<uint8_t> &b) { b[10] = 16; }, "f: record size 16, expected 24"},
        {[](std::vector<uint8_t> &b) { b.resize(b.size() + kt::kRecordSize, 0); b.back() = 0; },
         "f: record 0 has unknown kind 0"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> spoilt = bytes;
        c.spoil(spoilt);
        try {
            kt::parse_trace(spoilt.data(), spoilt.size(), "f");
            ADD_FAILURE() << "no error for: " << c.message;
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(TraceDecoding, EepromWordReadIsTwoRandomReads)
{
    uint32_t word = 0;
    const kt::Trace t = record([&] { word = static_cast<uint32_t>(orv_k5216A_EEP_ReadWord(kSlot, 2, 10)); });
    char low[16], high[16];
    std::snprintf(low, sizeof low, "0x%02x", word & 0xFF);
    std::snprintf(high, sizeof high, "0x%02x", word >> 8);
    EXPECT_EQ(transfers(t), (std::vector<std::string>{"read block 2 byte 0x0a = " + std::string(low),
                                                      "read block 2 byte 0x0b = " + std::string(high)}));
}

TEST(TraceDecoding, EepromWordWriteIsTwoByteWritesEachFollowedByItsWriteCyclePolls)
{
    const kt::Trace t = record([] { orv_k5216A_EEP_WriteWord(kSlot, 2, 10, 0x1234); });
    EXPECT_EQ(transfers(t, false),
              (std::vector<std::string>{"write block 2 byte 0x0a = 0x34", "write block 2 byte 0x0b = 0x12"}));
    // Acknowledge polling on 0xA0 after each byte: unanswered while the write
    // cycle runs, then answered; three waits in all.
    size_t answered = 0, unanswered = 0;
    for (const std::string &x : transfers(t)) {
        answered += x == "poll device 0xa0: acknowledged";
        unanswered += x == "poll device 0xa0: no acknowledge";
    }
    EXPECT_EQ(answered, 3u);
    EXPECT_GT(unanswered, 0u);
}

TEST(TraceDecoding, AccessesCarryTheSlotAndRegisterOfTheSlotOffsetsHandedOut)
{
    const kt::Trace t = record([] { orv_k5216A_ClearFIFO(kSlot); });
    const std::vector<kt::Access> a = kt::accesses(t);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(kt::describe(a[1]), "slot 0 write FIFO clear line (6) = 0x01");
    kt::Access outside{0, true, -1, 0x7006, 0xFF, 0, 0};
    EXPECT_EQ(kt::describe(outside), "port 0x7006 write = 0xff");
}

class ToolTrace : public ::testing::Test {
protected:
    ToolRunner tool;
    std::string file(const kt::Trace &t, const std::string &name = "t.k5t")
    {
        write_file(tool.file(name), encode(t));
        return tool.file(name).string();
    }
};

TEST_F(ToolTrace, ShowPrintsModuleCommandsSampleWordsAndEepromTransfers)
{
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
    const auto raw = tool.run({"trace", "show", "--raw", file(t)});
    EXPECT_TRUE(contains(raw.out, "_orv_get_slot_offset(0) = 0x0100")) << raw.out;
    EXPECT_TRUE(contains(raw.out, "_orv_outp(0x0102, 0x05)")) << raw.out;
}

TEST_F(ToolTrace, SummaryCountsWhatTheTraceHoldsAndNamesItsErrors)
{
    struct Case {
        const char *what;
        std::function<void(orvsim::K5216AModel &)> setup;
        std::function<void()> run;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a healthy read", {}, [] { int16_t v; orv_k5216A_ReadAIHex(kSlot, 2, 1, &v); },
         {"slot 0 (I/O offset 0x0100)", "module commands: select 1, start conversion 1", "errors\n  none seen"}},
        {"a module that stays busy", [](orvsim::K5216AModel &m) { m.set_fault(orvsim::Fault::BusyStuck, true); },
         [] { orv_k5216A_StopBurstScan(kSlot); },
         {"slot 0: 1 module command(s) still busy after 65535 status reads"}},
        {"no EEPROM", [](orvsim::K5216AModel &m) { m.set_fault(orvsim::Fault::NoEeprom, true); },
         [] { orv_k5216A_EEP_ReadWord(kSlot, 0, 0); },
         {"slot 0: the EEPROM did not answer 10000 device selections in a row"}},
        {"no conversion", [](orvsim::K5216AModel &m) { m.set_fault(orvsim::Fault::NoConversion, true); },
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
    bytes.resize(bytes.size() - 3);
    write_file(tool.file("cut.k5t"), bytes);
    const auto cut = tool.run({"trace", "summary", tool.file("cut.k5t").string()});
    EXPECT_EQ(cut.exit_code, 0);
    EXPECT_TRUE(contains(cut.out, "the file ends in a partial record (21 bytes): the recording was cut")) << cut.out;

    write_file(tool.file("other.bin"), std::vector<uint8_t>(64, 'x'));
    const auto other = tool.run({"trace", "show", tool.file("other.bin").string()});
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_EQ(other.err, "k5216a: " + tool.file("other.bin").string() +
                             ": not a k5216A host-call trace (no K5216TRC header)\n");
}

}  // namespace
