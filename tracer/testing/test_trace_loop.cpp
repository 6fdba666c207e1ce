// test_trace_loop.cpp - record, replay, and see a changed sequence named.
//
// Each scenario (info, a polled read, a scan, an EEPROM backup) is recorded
// by a child process of this program: the library with the tracer inside
// (orv_k5216A_traced), over the stand-in with three module models on the
// deterministic clock. This process, whose library state is still that of a
// fresh load as on the controller, then replays the recording through the
// same library calls on the replay device: every register access must match,
// and the library must answer what it answered on the models. Scripted
// mutations of a recording stand for a driver whose sequence changed: the
// replay names the first access that differs.
//
// Usage of the child: test_trace_loop --record SCENARIO TRACE LOG
#include "k5216a_model.h"
#include "k5216a_trace.h"
#include "orv_host.h"
#include "recorder.h"
#include "trace_replay.h"
#include "trace_scenarios.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using k5216a_trace::Access;
using k5216a_trace::Kind;
using k5216a_trace::Record;
using k5216a_trace::Trace;
using orvsim::TraceReplay;
using Log = k5216a_scenarios::Log;

std::string g_self;

void plug_bench()
{
    orvhost::reset();
    orvhost::set_clock(orvhost::ClockMode::Deterministic);
    orvsim::plug_module(0, {});
    orvsim::ModuleConfig single;
    single.single_ended = true;
    single.serial = 2;
    orvsim::plug_module(1, single);
    orvsim::ModuleConfig current;
    current.type = orvsim::InputType::Current;
    current.serial = 3;
    orvsim::plug_module(2, current);
}

int record_child(const std::string &scenario, const std::string &trace, const std::string &log_path)
{
    plug_bench();
    orvtrace_record_to(trace.c_str());
    const Log log = k5216a_scenarios::run(scenario);
    orvtrace_record_to(nullptr);
    std::ofstream out(log_path);
    for (const std::string &l : log)
        out << l << "\n";
    return out ? 0 : 1;
}

Log read_log(const fs::path &path)
{
    Log log;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
        log.push_back(l);
    return log;
}

struct Recording {
    Trace trace;
    Log log;
};

Recording record(const std::string &scenario)
{
    const fs::path dir = fs::temp_directory_path() / ("k5216a-trace-loop-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path trace = dir / (scenario + ".k5t"), log = dir / (scenario + ".log");
    const std::string command = "'" + g_self + "' --record " + scenario + " '" + trace.string() + "' '" +
                                log.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    Recording r{k5216a_trace::read_trace(trace.string()), read_log(log)};
    fs::remove_all(dir);
    return r;
}

// The scenario once more on the replay device; its first divergence.
std::optional<TraceReplay::Divergence> replay(const Trace &t, const std::string &scenario, Log *log = nullptr,
                                              size_t *matched = nullptr)
{
    orvtrace_record_to(nullptr);
    auto r = std::make_shared<TraceReplay>(t);
    r->plug();
    const Log again = k5216a_scenarios::run(scenario);
    if (log)
        *log = again;
    if (matched)
        *matched = r->matched();
    auto d = r->divergence();
    orvhost::reset();
    return d;
}

class TraceLoop : public ::testing::TestWithParam<std::string> {};

TEST_P(TraceLoop, RecordingReplaysWithoutDivergence)
{
    const Recording rec = record(GetParam());
    ASSERT_FALSE(rec.log.empty());
    EXPECT_EQ(rec.trace.dropped_bytes, 0u);
    const TraceReplay expected(rec.trace);
    ASSERT_GT(expected.recorded(), 100u);
    Log again;
    size_t matched = 0;
    const auto d = replay(rec.trace, GetParam(), &again, &matched);
    EXPECT_FALSE(d) << d->text();
    EXPECT_EQ(matched, expected.recorded());
    EXPECT_EQ(again, rec.log);   // the library answers on the replay what it answered on the models
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TraceLoop, ::testing::Values("info", "read", "scan", "backup"),
                         [](const auto &p) { return p.param; });

// Index among the slot-register accesses of the trace (what the replay counts).
size_t slot_access_index(const Trace &t, size_t record)
{
    size_t n = 0;
    for (const Access &a : k5216a_trace::accesses(t))
        if (a.slot >= 0 && a.record < record)
            ++n;
    return n;
}

// The first record matching pred among the slot-register accesses.
template <typename Pred>
size_t find_access(const Trace &t, Pred pred)
{
    const std::vector<Access> all = k5216a_trace::accesses(t);
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].slot >= 0 && pred(all, i))
            return all[i].record;
    ADD_FAILURE() << "no such access in the trace";
    return 0;
}

// A mutation of a recording: what it stands for, the change, and the
// divergence the replay must report.
struct Mutation {
    const char *name;
    const char *scenario;
    std::function<size_t(Trace &)> mutate;   // returns the record that now differs
    std::string expected, got;
};

bool select_data(const std::vector<Access> &all, size_t i)
{
    return i > 0 && all[i].write && all[i].reg == k5216a_trace::kRegCmdData && all[i - 1].write &&
           all[i - 1].reg == k5216a_trace::kRegCommand && all[i - 1].value == 5;
}

bool eeprom_read(const std::vector<Access> &all, size_t i)
{
    return !all[i].write && all[i].reg == k5216a_trace::kRegEeprom;
}

const Mutation kMutations[] = {
    {"OtherSelection", "read",   // the recorded driver selected another range
     [](Trace &t) {
         const size_t r = find_access(t, select_data);
         t.records[r].b ^= 0x40;
         return r;
     },
     "slot 0 write command data register (1) = 0x58", "slot 0 write command data register (1) = 0x18"},
    {"EarlierEepromRead", "backup",   // the recorded driver read the EEPROM line one access earlier
     [](Trace &t) {
         const size_t r = find_access(t, eeprom_read);
         t.records.erase(t.records.begin() + static_cast<long>(r));
         return r;
     },
     "slot 0 write EEPROM line register (7) = 0x00", "slot 0 read EEPROM line register (7)"},
    {"LongerRecording", "scan",   // the recorded driver polled the status once more at the end
     [](Trace &t) {
         Record extra = t.records.back();
         extra.kind = Kind::Inp;
         extra.a = orvhost::slot_base(0) + k5216a_trace::kRegStatus;
         t.records.push_back(extra);
         return t.records.size() - 1;
     },
     "slot 0 read status register (3)", "no further access"},
};

// One mutation per process: the replay must start from a freshly loaded library.
class TraceMutation : public ::testing::TestWithParam<size_t> {};

TEST_P(TraceMutation, ReplayNamesTheFirstAccessThatDiffers)
{
    const Mutation &m = kMutations[GetParam()];
    Trace t = record(m.scenario).trace;
    const size_t changed = m.mutate(t);
    const auto d = replay(t, m.scenario);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->access, slot_access_index(t, changed)) << d->text();
    EXPECT_EQ(d->expected, m.expected) << d->text();
    EXPECT_EQ(d->got, m.got) << d->text();
}

INSTANTIATE_TEST_SUITE_P(Mutations, TraceMutation, ::testing::Range<size_t>(0, std::size(kMutations)),
                         [](const auto &p) { return std::string(kMutations[p.param].name); });

}  // namespace

int main(int argc, char **argv)
{
    g_self = fs::absolute(argv[0]).string();
    if (argc == 5 && std::string(argv[1]) == "--record")
        return record_child(argv[2], argv[3], argv[4]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
