// test_trace_dropin.cpp - the drop-in tracing ORVSDK as an application meets
// it: trace_app, a plain program of the library, runs with the tracer in the
// place of the host library (bin/tracer/), the tracer forwarding to the
// stand-in. Every scenario must run as it does on the stand-in and leave a
// whole trace, which this process (its library as freshly loaded as the
// recorded one was) replays with no divergence and the same answers. A
// process that dies keeps its trace up to the last buffer; an absent real
// host is reported and leaves the application running on an empty backplane.
#include "k5216a_trace.h"
#include "orv_host.h"
#include "trace_replay.h"
#include "trace_scenarios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <process.h>
#else
#  include <sys/wait.h>
#  include <unistd.h>
#endif

namespace {

int process_id()
{
#if defined(_WIN32)
    return ::_getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

namespace fs = std::filesystem;
using k5216a_scenarios::Log;

constexpr size_t kBufferRecords = 4096;   // the tracer's buffer (tracer/recorder.h)

void set_env(const std::string &name, const std::string &value)
{
#if defined(_WIN32)
    _putenv_s(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

Log lines_of(const fs::path &path)
{
    Log log;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        log.push_back(l);
    }
    return log;
}

// What the tracer said on the standard error (under wine, the emulator may
// add lines of its own).
Log tracer_lines(const fs::path &path)
{
    Log said;
    for (const std::string &l : lines_of(path))
        if (l.rfind("ORVSDK tracer:", 0) == 0)
            said.push_back(l);
    return said;
}

// A folder of its own for each test and process: test runs of other builds
// and checkouts on the machine use the same test names.
class DropIn : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char &c : name)
            c = c == '/' ? '-' : c;
        // The process id keeps runs of the suite side by side apart.
        dir = fs::temp_directory_path() / ("k5216a-dropin-" + std::to_string(process_id()) + "-" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        set_env("ORVSDK_TRACE_HOST", K5216A_STANDIN_HOST);
        set_env("K5216A_TRACE_APP_EXIT", "");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // trace_app SCENARIO through the tracer; its exit code. Output in
    // dir/NAME.out and .err, the trace in dir/NAME.k5t.
    int run_app(const std::string &scenario, const std::string &name)
    {
        set_env("ORVSDK_TRACE_FILE", (dir / (name + ".k5t")).string());
#if !defined(_WIN32)
        set_env("LD_LIBRARY_PATH", K5216A_TRACER_DIR);
#endif
        return run(K5216A_TRACE_APP, scenario, name);
    }
    // trace_app SCENARIO on the replay host over dir/TRACE.k5t; the report
    // in dir/NAME.report.
    int replay_app(const std::string &scenario, const std::string &trace_name, const std::string &name)
    {
        set_env("ORVSDK_REPLAY_FILE", (dir / (trace_name + ".k5t")).string());
        set_env("ORVSDK_REPLAY_REPORT", (dir / (name + ".report")).string());
#if !defined(_WIN32)
        set_env("LD_LIBRARY_PATH", K5216A_REPLAY_DIR);
#endif
        return run(K5216A_REPLAY_APP, scenario, name);
    }
    int run(const std::string &app, const std::string &scenario, const std::string &name)
    {
        const std::string out = (dir / (name + ".out")).string(), err = (dir / (name + ".err")).string();
#if defined(_WIN32)
        // cmd.exe's quoting: the whole line in quotes once more.
        const std::string command = "\"\"" + app + "\" " + scenario + " >\"" + out + "\" 2>\"" + err + "\"\"";
        return std::system(command.c_str());
#else
        const std::string command = "'" + app + "' " + scenario + " >'" + out + "' 2>'" + err + "'";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
#endif
    }
    k5216a_trace::Trace trace(const std::string &name) const
    {
        return k5216a_trace::read_trace((dir / (name + ".k5t")).string());
    }
};

class DropInScenario : public DropIn, public ::testing::WithParamInterface<std::string> {};

TEST_P(DropInScenario, RecordsWhatTheApplicationDidAndReplaysIt)
{
    ASSERT_EQ(run_app(GetParam(), "app"), 0);
    const Log recorded = lines_of(dir / "app.out");
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(tracer_lines(dir / "app.err"), Log{});   // the tracer found its host
    const k5216a_trace::Trace t = trace("app");
    EXPECT_EQ(t.dropped_bytes, 0u);
    ASSERT_FALSE(t.records.empty());

    auto replay = std::make_shared<orvsim::TraceReplay>(t);
    replay->plug();
    const Log again = k5216a_scenarios::run(GetParam());
    const auto d = replay->divergence();
    EXPECT_FALSE(d) << d->text();
    EXPECT_EQ(replay->matched(), replay->recorded());
    EXPECT_EQ(again, recorded);
    orvhost::reset();
}

// The same program on the replay host (a drop-in ORVSDK of its own) over its
// recording: the answers it printed come back, every access matches; and a
// recording whose driver selected another range is named at that access.
TEST_P(DropInScenario, ReplayHostRunsTheProgramAgainOnItsRecording)
{
    ASSERT_EQ(run_app(GetParam(), "app"), 0);
    ASSERT_EQ(replay_app(GetParam(), "app", "again"), 0);
    EXPECT_EQ(lines_of(dir / "again.out"), lines_of(dir / "app.out"));
    const Log report = lines_of(dir / "again.report");
    ASSERT_EQ(report.size(), 1u);
    const size_t n = orvsim::TraceReplay(trace("app")).recorded();
    EXPECT_NE(report[0].find(": " + std::to_string(n) + " of " + std::to_string(n) + " accesses matched, no divergence"),
              std::string::npos)
        << report[0];
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DropInScenario, ::testing::Values("info", "read", "scan", "backup"),
                         [](const auto &p) { return p.param; });

// A process that ends without running its exit code (as a crash does) keeps
// every buffer the tracer wrote: all but at most the last buffer's records,
// whole, and the same as those of a run that ended normally.
TEST_F(DropIn, ProcessThatDiesKeepsTheTraceUpToTheLastBuffer)
{
    ASSERT_EQ(run_app("backup", "clean"), 0);
    set_env("K5216A_TRACE_APP_EXIT", "die");
    EXPECT_EQ(run_app("backup", "died"), 3);
    const k5216a_trace::Trace clean = trace("clean"), died = trace("died");
    ASSERT_GT(clean.records.size(), 4 * kBufferRecords);
    EXPECT_EQ(died.dropped_bytes, 0u);
    EXPECT_LE(died.records.size(), clean.records.size());
    EXPECT_GE(died.records.size() + kBufferRecords, clean.records.size());
    for (size_t i = 0; i < died.records.size(); ++i) {
        const k5216a_trace::Record &a = died.records[i], &b = clean.records[i];
        ASSERT_TRUE(a.kind == b.kind && a.a == b.a && a.b == b.b && a.result == b.result) << "record " << i;
    }
}

// Without its real host the tracer says so once, and the application runs on
// an empty backplane: no module answers, nothing crashes, the calls are recorded.
TEST_F(DropIn, AbsentRealHostIsReportedAndReadsAsEmpty)
{
    const std::string missing = (dir / "no-such-host.so").string();
    set_env("ORVSDK_TRACE_HOST", missing);
    ASSERT_EQ(run_app("info", "absent"), 0);
    const Log err = tracer_lines(dir / "absent.err");
    ASSERT_EQ(err.size(), 1u);
    EXPECT_NE(err[0].find("ORVSDK tracer: cannot use the real host library " + missing), std::string::npos) << err[0];
    const Log out = lines_of(dir / "absent.out");
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_NE(std::find(out.begin(), out.end(), "slot " + std::to_string(slot) + ": Init -1"), out.end());
    const k5216a_trace::Trace t = trace("absent");
    size_t identity_reads = 0;
    for (const k5216a_trace::Record &r : t.records)
        identity_reads += r.kind == k5216a_trace::Kind::Inp && r.result == 0xFF;
    EXPECT_EQ(identity_reads, 8u);
}

TEST_F(DropIn, ReplayHostNamesTheFirstAccessThatDiffers)
{
    ASSERT_EQ(run_app("read", "app"), 0);
    k5216a_trace::Trace t = trace("app");
    const std::vector<k5216a_trace::Access> all = k5216a_trace::accesses(t);
    size_t index = 0;   // among the slots' accesses
    for (size_t i = 1; i < all.size(); ++i) {
        index += all[i - 1].slot >= 0;
        if (all[i].write && all[i].slot == 0 && all[i].reg == 1 && all[i - 1].reg == 2 && all[i - 1].value == 5) {
            t.records[all[i].record].b ^= 0x40;   // the recorded driver selected another range
            break;
        }
    }
    std::ofstream out(dir / "changed.k5t", std::ios::binary);
    const auto header = k5216a_trace::encode_header(t.start_unix_ns);
    out.write(reinterpret_cast<const char *>(header.data()), static_cast<std::streamsize>(header.size()));
    for (const k5216a_trace::Record &r : t.records) {
        uint8_t rec[k5216a_trace::kRecordSize];
        k5216a_trace::encode_record(r, rec);
        out.write(reinterpret_cast<const char *>(rec), sizeof rec);
    }
    out.close();
    ASSERT_EQ(replay_app("read", "changed", "again"), 0);
    const Log report = lines_of(dir / "again.report");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_NE(report[0].find("; access " + std::to_string(index) +
                             ": expected slot 0 write command data register (1) = 0x58, got slot 0 write command "
                             "data register (1) = 0x18"),
              std::string::npos)
        << report[0];

    // ORVSDK_REPLAY_EXIT fails the run on the divergence, and only then;
    // the program's output is kept.
    set_env("ORVSDK_REPLAY_EXIT", "3");
    EXPECT_EQ(replay_app("read", "changed", "failed"), 3);
    EXPECT_EQ(lines_of(dir / "failed.out"), lines_of(dir / "again.out"));
    EXPECT_EQ(replay_app("read", "app", "matched"), 0);
    set_env("ORVSDK_REPLAY_FILE", (dir / "missing.k5t").string());
    EXPECT_EQ(run(K5216A_REPLAY_APP, "read", "missing"), 3);
    set_env("ORVSDK_REPLAY_EXIT", "");
}

// Recorded traces kept with the sources (tracer/traces/SCENARIO-NAME.k5t,
// from a controller or from the stand-in): each is replayed with its
// scenario and must match access for access, so a change of the library's
// register sequence shows here as the first access that differs.
std::vector<std::string> kept_traces()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(K5216A_TRACES_DIR, ec))
        if (e.path().extension() == ".k5t")
            names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class KeptTrace : public ::testing::TestWithParam<std::string> {};

TEST_P(KeptTrace, ReplaysWithItsScenarioWithoutDivergence)
{
    const std::string scenario = GetParam().substr(0, GetParam().find('-'));
    const std::vector<std::string> known = k5216a_scenarios::names();
    ASSERT_NE(std::find(known.begin(), known.end(), scenario), known.end())
        << GetParam() << ".k5t: the name starts with no scenario (info, read, scan or backup)";
    auto replay = orvsim::TraceReplay::from_file(std::string(K5216A_TRACES_DIR) + "/" + GetParam() + ".k5t");
    replay->plug();
    k5216a_scenarios::run(scenario);
    const auto d = replay->divergence();
    EXPECT_FALSE(d) << d->text();
    EXPECT_EQ(replay->matched(), replay->recorded());
    orvhost::reset();
}

INSTANTIATE_TEST_SUITE_P(Traces, KeptTrace, ::testing::ValuesIn(kept_traces()),
                         [](const auto &p) {
                             std::string name = p.param;
                             for (char &c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KeptTrace);

}  // namespace
