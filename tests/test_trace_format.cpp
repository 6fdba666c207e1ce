// test_trace_format.cpp - the host-call trace format and its decoding of
// register traffic: slots, registers, EEPROM transfers.
#include "orv_k5216A.h"
#include "trace_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace k5216a_test;

// Feeds the trace's accesses in order to a single EepromWatcher, since one transfer spans many
// accesses, and returns the text of each transfer reported. With with_polls false, texts that
// begin with "poll" are dropped and the rest keep their order.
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
    // Must come after the last access: it collects what the watcher reports only once the trace
    // has ended.
    take(watcher.finish());
    return out;
}

TEST(TraceFile, RecordsComeBackAsWrittenAndACutFileLosesOnlyItsLastRecord)
{
    kt::Trace t = record([] { orv_k5216A_ClearFIFO(kSlot); });
    // from_host() fills in only the records, so the start time is set by hand before encode() puts
    // it in the header.
    t.start_unix_ns = 1766534400000000000ull;
    ASSERT_EQ(t.records.size(), 4u);   // slot base, 0, 1, 0 to the clear line
    const std::vector<uint8_t> bytes = encode(t);
    EXPECT_EQ(bytes.size(), kt::kHeaderSize + 4 * kt::kRecordSize);
    const kt::Trace back = kt::parse_trace(bytes.data(), bytes.size(), "t");
    EXPECT_EQ(back.start_unix_ns, t.start_unix_ns);
    // ASSERT, because the loop below indexes four records in both traces.
    ASSERT_EQ(back.records.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(back.records[i].kind, t.records[i].kind);
        EXPECT_EQ(back.records[i].a, t.records[i].a);
        EXPECT_EQ(back.records[i].b, t.records[i].b);
        EXPECT_EQ(back.records[i].result, t.records[i].result);
        EXPECT_EQ(back.records[i].time_ns, t.records[i].time_ns);
    }
    // Five bytes short, the fourth record has 24 - 5 = 19 bytes left: three whole records are kept
    // and the 19 are counted as dropped.
    const kt::Trace cut = kt::parse_trace(bytes.data(), bytes.size() - 5, "t");
    EXPECT_EQ(cut.records.size(), 3u);
    EXPECT_EQ(cut.dropped_bytes, kt::kRecordSize - 5);
}

TEST(TraceFile, AFileThatIsNoTraceIsNamedWithWhatIsWrong)
{
    // A header with no records, so the record appended by the last case is record 0.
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
        // Each case spoils a fresh copy, so the faults do not add up.
        std::vector<uint8_t> spoilt = bytes;
        c.spoil(spoilt);
        try {
            kt::parse_trace(spoilt.data(), spoilt.size(), "f");
            // Reached only when parse_trace accepts the spoilt bytes; the loop still goes on to
            // the other cases.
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
    // The expected text is built from the word the library returned: 0x1234 would give 0x34 at
    // byte 0x0a and 0x12 at 0x0b.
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
    // The whole text is compared, so the two byte writes count as neither. The number of
    // unanswered polls depends on how long the write cycle runs, hence only a lower bound.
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
    // Four host calls give three accesses: the slot base lookup is not an access itself but lets
    // the offsets be resolved. a[1] is the middle write, the 1.
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(kt::describe(a[1]), "slot 0 write FIFO clear line (6) = 0x01");
    // With no slot (-1), describe() falls back to the bare port number.
    kt::Access outside{0, true, -1, 0x7006, 0xFF, 0, 0};
    EXPECT_EQ(kt::describe(outside), "port 0x7006 write = 0xff");
}

}  // namespace
