// trace_fixture.h - host-call traces made from the stand-in's own call
// trace of the library at work on a module model, for the tests of the trace
// format, its decoding and the tool's trace command.
#ifndef K5216A_TEST_TRACE_FIXTURE_H
#define K5216A_TEST_TRACE_FIXTURE_H

#include "k5216a_model.h"
#include "k5216a_trace.h"
#include "orv_host.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace k5216a_test {

namespace kt = k5216a_trace;

constexpr int kSlot = 0;

// The stand-in's call trace as the tracer records it (the two enumerations
// list the host functions in the same order).
inline kt::Trace from_host(const std::vector<orvhost::TraceEntry> &entries)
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
inline kt::Trace record(const std::function<void()> &what, const std::function<void(orvsim::K5216AControl &)> &setup = {})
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

inline std::vector<uint8_t> encode(const kt::Trace &t)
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

inline void write_file(const std::filesystem::path &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace k5216a_test

#endif
