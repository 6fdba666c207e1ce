// test_auto_bench.cpp - the stand-in host's own bench, as a plain program
// meets it: set up on the first host call from the bench file named by
// K5216A_BENCH, the state folder's bench file or the default bench; EEPROM
// write cycles stored through to the state folder; bad set-ups answered on
// one line with an empty backplane; the first control call replacing it;
// and the C surface: the bench of a folder on the backplane, and the calls
// on a folder's bench file (describe, edit, remove, reset, load), with their
// refusals and buffers that are never overrun.
//
// CTest runs every case in a process of its own, so each one starts before
// the host's first call.
#include "orv_bench.h"
#include "orv_host.h"
#include "orv_k5216A.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#if defined(_WIN32)
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

void set_env(const char *name, const fs::path &value)
{
#if defined(_WIN32)
    ::_putenv_s(name, value.string().c_str());
#else
    ::setenv(name, value.string().c_str(), 1);
#endif
}

// A folder of the test's own under the system's temporary folder.
fs::path fresh_folder()
{
    const fs::path base = fs::temp_directory_path();
    for (unsigned n = 0;; ++n) {
        fs::path dir = base / ("k5216a-auto-" + std::to_string(std::random_device{}()) + "-" + std::to_string(n));
        if (fs::create_directory(dir))
            return dir;
    }
}

class AutoBench : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fresh_folder();
        set_env("K5216A_STATE", state());
        set_env("K5216A_BENCH", "");   // empty: not named
        set_env("K5216A_PORT_NS", "");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path state() const { return dir_ / "state"; }
    fs::path write(const std::string &name, const std::string &text) const
    {
        fs::create_directories(dir_);
        std::ofstream(dir_ / name) << text;
        return dir_ / name;
    }
    void name_bench(const fs::path &file) const { set_env("K5216A_BENCH", file); }
    static std::vector<uint8_t> bytes(const fs::path &file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Which of the eight slots hold a module, as Init sees them.
    static std::string modules()
    {
        std::string seen;
        for (int slot = 0; slot < 8; ++slot)
            seen += orv_k5216A_Init(slot) == ORV_K5216A_OK ? 'M' : '.';
        return seen;
    }

    fs::path dir_;
};

const char kSlot4Bench[] = R"({"version": 1, "modules": [{"slot": 4, "serial": 77}]})";

TEST_F(AutoBench, DefaultBenchInRealTime)
{
    EXPECT_EQ(modules(), "MMM.....");
    EXPECT_EQ(orvhost::clock_mode(), orvhost::ClockMode::RealTime);
    float volts = 0;
    ASSERT_EQ(orv_k5216A_ReadAI(0, 0, ORV_K5216A_GAIN_5V, &volts), ORV_K5216A_OK);
    EXPECT_NEAR(volts, 1.25, 0.002);   // the default bench's 1.25 V on input 0
    EXPECT_FALSE(fs::exists(state() / "bench.json")) << "the host never writes the bench file";
}

TEST_F(AutoBench, BenchFileOfTheStateFolder)
{
    fs::create_directories(state());
    std::ofstream(state() / "bench.json") << kSlot4Bench;
    EXPECT_EQ(modules(), "....M...");
}

TEST_F(AutoBench, BenchFileNamedByTheEnvironmentComesFirst)
{
    fs::create_directories(state());
    std::ofstream(state() / "bench.json") << R"({"version": 1, "modules": []})";
    name_bench(write("mine.json", kSlot4Bench));
    EXPECT_EQ(modules(), "....M...");
}

// The controller's pace: the bench file's port_ns, or K5216A_PORT_NS, which
// wins; a variable that is no access time is said in one line and left.
struct PaceCase {
    const char *name;
    const char *file_port_ns;   // the bench file's field, or nullptr: none
    const char *variable;       // K5216A_PORT_NS, or "" (not set)
    orvhost::ClockMode mode;
    uint64_t ns_per_access;
    const char *says;           // on stderr, or "" for nothing
};

class AutoBenchPace : public AutoBench, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(AutoBenchPace, FileFieldOrVariableChoosesTheClock)
{
    const PaceCase &c = GetParam();
    const std::string field = c.file_port_ns ? std::string(R"("port_ns": )") + c.file_port_ns + ", " : "";
    name_bench(write("paced.json", "{\"version\": 1, " + field + R"("modules": [{"slot": 4, "serial": 77}]})"));
    set_env("K5216A_PORT_NS", c.variable);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(modules(), "....M...");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(orvhost::clock_mode(), c.mode);
    if (c.mode == orvhost::ClockMode::Paced) {
        EXPECT_EQ(orvhost::ns_per_access(), c.ns_per_access);
    }
    if (*c.says == '\0') {
        EXPECT_TRUE(err.empty()) << err;
    } else {
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutoBenchPace,
    ::testing::Values(
        PaceCase{"none", nullptr, "", orvhost::ClockMode::RealTime, 0, ""},
        PaceCase{"file_zero", "0", "", orvhost::ClockMode::RealTime, 0, ""},
        PaceCase{"file", "1500", "", orvhost::ClockMode::Paced, 1500, ""},
        PaceCase{"variable", nullptr, "1000", orvhost::ClockMode::Paced, 1000, ""},
        PaceCase{"variable_wins", "1500", "700", orvhost::ClockMode::Paced, 700, ""},
        PaceCase{"variable_zero_wins", "1500", "0", orvhost::ClockMode::RealTime, 0, ""},
        PaceCase{"variable_not_a_number", "1500", "1us", orvhost::ClockMode::Paced, 1500,
                 "K5216A_PORT_NS=1us: must be a whole number from 0 to 1000000"},
        PaceCase{"variable_out_of_range", nullptr, "1000001", orvhost::ClockMode::RealTime, 0,
                 "K5216A_PORT_NS=1000001: must be a whole number from 0 to 1000000"}),
    [](const auto &c) { return std::string(c.param.name); });

struct BadBench {
    const char *name;
    const char *text;     // nullptr: no such file
    const char *says;     // in the one line, after the file's name
};

// 80,000 levels of arrays: refused at the 17th, never copied or freed
// level by level.
const std::string kDeepBench =
    R"({"version": 1, "modules": )" + std::string(80000, '[') + std::string(80000, ']') + "}";

class AutoBenchBad : public AutoBench, public ::testing::WithParamInterface<BadBench> {};

TEST_P(AutoBenchBad, OneLineNamingFileAndFieldAndAnEmptyBackplane)
{
    const BadBench &c = GetParam();
    const fs::path file = c.text ? write("bench.json", c.text) : dir_ / "missing.json";
    name_bench(file);
    ::testing::internal::CaptureStderr();
    const std::string seen = modules();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen, "........");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(file.string()), std::string::npos) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutoBenchBad,
    ::testing::Values(BadBench{"missing", nullptr, "no such file"},
                      BadBench{"not_json", "{\"version\": 1,", "not valid JSON"},
                      BadBench{"field", R"({"version": 1, "modules": [{"slot": 0, "serial": 1, "fifo_depth": 0}]})",
                               "modules[0] (slot 0).fifo_depth: must be a whole number from 1"},
                      BadBench{"version", R"({"version": 2})", "version: must be 1"},
                      BadBench{"port_ns", R"({"version": 1, "port_ns": -5})",
                               "port_ns: must be a whole number from 0 to 1000000"},
                      BadBench{"deep", kDeepBench.c_str(), "not valid JSON: nested deeper than 16 levels"},
                      BadBench{"overflow", R"({"version": 1e400})", "not valid JSON: a number beyond the range"},
                      BadBench{"trailing", R"({"version": 1} {"version": 2})", "not valid JSON at byte 16"},
                      BadBench{"absurd_level",
                               R"({"version": 1, "modules": [{"slot": 0, "serial": 1, "inputs": [
                                   {"input": 0, "kind": "dc", "level": 1e308}]}]})",
                               "modules[0] (slot 0).inputs[0].level: must be a number from -1000 to 1000"},
                      BadBench{"trigger_line_not_a_list", R"({"version": 1, "trigger_line": 3})",
                               "trigger_line: must be a JSON array"},
                      BadBench{"trigger_line_slot", R"({"version": 1, "trigger_line": [0, 8]})",
                               "trigger_line[1]: must be a whole number from 0 to 7"},
                      BadBench{"trigger_line_twice", R"({"version": 1, "trigger_line": [2, 2]})",
                               "trigger_line[1]: slot 2 is listed twice"}),
    [](const auto &c) { return std::string(c.param.name); });

// A waveform file that does not load leaves its module's slot empty and says
// which slot, input and line; the other modules work.
TEST_F(AutoBench, BadWaveformEmptiesOnlyItsSlot)
{
    const fs::path wave = write("wave.csv", "volts\n1.0\n2.0\nabc\n3.0\n");
    name_bench(write("bench.json", R"({"version": 1, "modules": [
        {"slot": 0, "serial": 1},
        {"slot": 1, "serial": 2, "inputs": [{"input": 3, "kind": "waveform", "file": ")" +
                                           wave.generic_string() + R"(", "dt_s": 0.001}]}]})"));
    ::testing::internal::CaptureStderr();
    const std::string seen = modules();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen, "M.......");
    EXPECT_NE(err.find("slot 1, input 3: waveform signal: line 4 of " + wave.generic_string() + ": \"abc\" is not a number"),
              std::string::npos)
        << err;
}

// Every completed write cycle is in the state folder's image at once, by a
// whole-file replace that leaves no temporary file behind (beside the image
// only its lock file, which the writers of every process share).
TEST_F(AutoBench, EepromWriteCyclesAreStoredThrough)
{
    ASSERT_EQ(orv_k5216A_Init(0), ORV_K5216A_OK);
    const fs::path image = state() / "eeprom-1001.bin";
    EXPECT_FALSE(fs::exists(image)) << "nothing written, nothing stored";
    orv_k5216A_EEP_WriteWord(0, 0, 0x40, 0xBEEF);
    std::vector<uint8_t> stored = bytes(image);
    ASSERT_EQ(stored.size(), 2048u);
    EXPECT_EQ(stored[0x40], 0xEF);
    EXPECT_EQ(stored[0x41], 0xBE);
    for (const fs::directory_entry &e : fs::directory_iterator(state()))
        EXPECT_TRUE(e.path().filename() == "eeprom-1001.bin" || e.path().filename() == "eeprom-1001.bin.lock")
            << e.path();
    EXPECT_EQ(orv_k5216A_EEP_ReadWord(0, 0, 0x40), 0xBEEF);
}

// The next program reads what the last one stored.
TEST_F(AutoBench, StoredImageIsWhatTheModuleHolds)
{
    std::vector<uint8_t> image(2048, 0xFF);
    image[0x10] = 0x34;
    image[0x11] = 0x12;
    fs::create_directories(state());
    std::ofstream(state() / "eeprom-1001.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    ASSERT_EQ(orv_k5216A_Init(0), ORV_K5216A_OK);
    EXPECT_EQ(orv_k5216A_EEP_ReadWord(0, 0, 0x10), 0x1234);
}

// A state folder that cannot be written: the EEPROM works in memory after
// one warning line.
TEST_F(AutoBench, UnwritableStateFolderKeepsTheEepromInMemory)
{
    const fs::path blocker = write("blocker", "a file, not a folder");
    set_env("K5216A_STATE", blocker / "state");
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(orv_k5216A_Init(0), ORV_K5216A_OK);
    orv_k5216A_EEP_WriteWord(0, 0, 0x40, 0x1234);
    orv_k5216A_EEP_WriteWord(0, 0, 0x42, 0x5678);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(orv_k5216A_EEP_ReadWord(0, 0, 0x40), 0x1234);
    EXPECT_EQ(orv_k5216A_EEP_ReadWord(0, 0, 0x42), 0x5678);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("in memory"), std::string::npos) << err;
}

// Tests, benches and the fuzzer build their own backplane: the first control
// call takes the automatic bench out, or keeps it from being set up.
TEST_F(AutoBench, FirstControlCallReplacesTheAutomaticBench)
{
    ASSERT_EQ(orv_k5216A_Init(0), ORV_K5216A_OK);
    ASSERT_NE(orvhost::device(0), nullptr);
    orvhost::reset();
    EXPECT_EQ(orvhost::device(0), nullptr);
    EXPECT_EQ(orvhost::clock_mode(), orvhost::ClockMode::Deterministic);
    EXPECT_EQ(modules(), "........");
}

TEST_F(AutoBench, ControlCallFirstMeansNoAutomaticBench)
{
    orvhost::set_clock(orvhost::ClockMode::Deterministic);
    EXPECT_EQ(modules(), "........");
    EXPECT_EQ(orvhost::clock_mode(), orvhost::ClockMode::Deterministic);
}

// The C control surface: the bench of a state folder, the simulated
// calibrator on an input, and plain answers for what is not there.
TEST_F(AutoBench, ControlSurfaceSetsUpAFolderAndDrivesItsInputs)
{
    const fs::path folder = dir_ / "other";
    fs::create_directories(folder);
    std::ofstream(folder / "bench.json") << R"({"version": 1, "modules": [
        {"slot": 3, "serial": 9, "inputs": [{"input": 2, "kind": "dc", "level": 1.0}]},
        {"slot": 5, "serial": 10, "inputs": [{"input": 0, "kind": "waveform", "file": "/nonexistent.csv"}]}]})";
    char text[256] = {};
    ASSERT_EQ(orv_bench_setup(folder.string().c_str(), text, sizeof text), ORV_BENCH_OK) << text;
    EXPECT_EQ(modules(), "...M....");
    EXPECT_EQ(orv_bench_slot_problem(3, text, sizeof text), ORV_BENCH_OK);
    EXPECT_EQ(orv_bench_slot_problem(5, text, sizeof text), ORV_BENCH_FAILED);
    EXPECT_NE(std::string(text).find("slot 5, input 0: waveform signal: cannot open /nonexistent.csv"),
              std::string::npos)
        << text;
    EXPECT_EQ(orv_bench_slot_problem(0, text, sizeof text), ORV_BENCH_NO_MODULE);

    float v = 0;
    ASSERT_EQ(orv_bench_apply_reference(3, 2, -4.5, 0), ORV_BENCH_OK);
    orv_k5216A_ReadAI(3, 2, ORV_K5216A_GAIN_5V, &v);
    EXPECT_NEAR(v, -4.5, 0.002);
    ASSERT_EQ(orv_bench_restore_input(3, 2), ORV_BENCH_OK);
    orv_k5216A_ReadAI(3, 2, ORV_K5216A_GAIN_5V, &v);
    EXPECT_NEAR(v, 1.0, 0.002);
    EXPECT_EQ(orv_bench_apply_reference(3, 8, 1.0, 0), ORV_BENCH_FAILED) << "8 differential inputs";
    EXPECT_EQ(orv_bench_apply_reference(0, 0, 1.0, 0), ORV_BENCH_NO_MODULE);
    EXPECT_EQ(orv_bench_fire_trigger(7), ORV_BENCH_NO_MODULE);
    EXPECT_EQ(orv_bench_fire_trigger(-1), ORV_BENCH_NO_MODULE);

    std::ofstream(folder / "bench.json") << R"({"version": 1, "modules": [{"slot": 0}]})";
    EXPECT_EQ(orv_bench_setup(folder.string().c_str(), text, sizeof text), ORV_BENCH_FAILED);
    EXPECT_NE(std::string(text).find("modules[0] (slot 0).serial: missing"), std::string::npos) << text;
    EXPECT_EQ(modules(), "........");
}

// ---- the bench's trigger line -------------------------------------------------------------

// Two modules with one sine on input 0 and the same front end, so that two
// conversions at one instant read the same word.
const char kTwoSines[] = R"({"version": 1, "modules": [
    {"slot": 0, "serial": 11, "errors": [{"range": "10V", "gain": 1, "offset": 0}],
     "inputs": [{"input": 0, "kind": "sine", "amplitude": 8, "hz": 100}]},
    {"slot": 1, "serial": 12, "errors": [{"range": "10V", "gain": 1, "offset": 0}],
     "inputs": [{"input": 0, "kind": "sine", "amplitude": 8, "hz": 100}]}]})";

// Arms a scan of input 0 on the 10 V range on the trigger; its period in s.
double arm_on_trigger(int32_t slot)
{
    const int16_t channel = 0, gain = ORV_K5216A_GAIN_10V;
    float rate = 0;
    EXPECT_EQ(orv_k5216A_Init(slot), ORV_K5216A_OK);
    orv_k5216A_ConfigBurstScan(slot, &channel, &gain, 1, 25000.0f, ORV_K5216A_SCAN_MODE_1, ORV_K5216A_START_TRIGGER,
                               0, &rate);
    EXPECT_EQ(orv_k5216A_StartBurstScan(slot), ORV_K5216A_OK);
    return 1.0 / rate;
}

// The first `n` samples of the slot's scan; fewer when they do not come
// within 5 s.
std::vector<int16_t> first_samples(int32_t slot, size_t n)
{
    std::vector<int16_t> got(n);
    size_t have = 0;
    for (int tries = 0; have < n && tries < 5000; ++tries) {
        int16_t count = 0;
        orv_k5216A_ReadFIFO(slot, got.data() + have, static_cast<int16_t>(n - have), &count);
        have += static_cast<size_t>(count);
        if (have < n)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    got.resize(have);
    return got;
}

// One event on the line starts both armed scans at one instant: the two
// streams agree sample by sample, to within what the sine moves in one
// conversion period (here exactly: the same word). Each module's own
// trigger, fired 2 ms apart, gives streams that do not.
TEST_F(AutoBench, TriggerLineStartsEveryArmedModuleAtOneInstant)
{
    name_bench(write("bench.json", kTwoSines));
    for (const bool line : {true, false}) {
        SCOPED_TRACE(line ? "the trigger line" : "each module's own trigger, 2 ms apart");
        const double period = arm_on_trigger(0);
        EXPECT_EQ(arm_on_trigger(1), period);
        uint32_t started = 0;
        if (line) {
            ASSERT_EQ(orv_bench_fire_trigger_line(&started), ORV_BENCH_OK);
            EXPECT_EQ(started, 0x3u);
            EXPECT_EQ(orv_bench_fire_trigger_line(&started), ORV_BENCH_OK);
            EXPECT_EQ(started, 0u) << "a started scan is no longer armed";
        } else {
            ASSERT_EQ(orv_bench_fire_trigger(0), ORV_BENCH_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_EQ(orv_bench_fire_trigger(1), ORV_BENCH_OK);
        }
        const size_t n = 2000;   // 80 ms, 8 periods of the sine
        const std::vector<int16_t> a = first_samples(0, n), b = first_samples(1, n);
        ASSERT_EQ(a.size(), n);
        ASSERT_EQ(b.size(), n);
        orv_k5216A_StopBurstScan(0);
        orv_k5216A_StopBurstScan(1);
        // The sine's steepest change in one conversion period, in counts.
        const double one_period = 2 * 3.14159265358979 * 100 * 8 * period * 32768 / 10;
        int worst = 0;
        for (size_t k = 0; k < n; ++k)
            worst = std::max(worst, std::abs(a[k] - b[k]));
        if (line)
            EXPECT_EQ(worst, 0) << "one period moves the sine by " << one_period << " counts";
        else
            EXPECT_GT(worst, one_period);
    }
}

// The line reaches the slots the bench file wires to it: a module off the
// line keeps its armed scan until its own start input fires.
TEST_F(AutoBench, TriggerLineReachesOnlyTheSlotsWiredToIt)
{
    std::string bench = kTwoSines;
    bench.replace(bench.rfind('}'), 1, R"(, "trigger_line": [1, 5]})");
    name_bench(write("bench.json", bench));
    arm_on_trigger(0);
    arm_on_trigger(1);
    uint32_t started = 0;
    ASSERT_EQ(orv_bench_fire_trigger_line(&started), ORV_BENCH_OK);
    EXPECT_EQ(started, 0x2u);
    EXPECT_EQ(first_samples(1, 10).size(), 10u);
    int16_t count = -1, sample = 0;
    EXPECT_EQ(orv_k5216A_ReadFIFO(0, &sample, 1, &count), ORV_K5216A_ERR_NO_DATA) << "still armed";
    ASSERT_EQ(orv_bench_fire_trigger(0), ORV_BENCH_OK);
    EXPECT_EQ(first_samples(0, 10).size(), 10u);
    orv_k5216A_StopBurstScan(0);
    orv_k5216A_StopBurstScan(1);


    const fs::path folder = dir_ / "empty-line";
    fs::create_directories(folder);
    std::ofstream(folder / "bench.json") << R"({"version": 1, "modules": [{"slot": 0, "serial": 1}], "trigger_line": [3]})";
    set_env("K5216A_BENCH", "");   // the folder's bench file is the one in force
    char text[256] = {};
    ASSERT_EQ(orv_bench_setup(folder.string().c_str(), text, sizeof text), ORV_BENCH_OK) << text;
    started = 7;
    EXPECT_EQ(orv_bench_fire_trigger_line(&started), ORV_BENCH_NO_MODULE);
    EXPECT_EQ(started, 0u);
    EXPECT_EQ(orv_bench_fire_trigger_line(nullptr), ORV_BENCH_NO_MODULE);
}

// ---- the bench file of a state folder through the C surface -----------------------------

// The calls on a folder's bench file: one state folder of the test's own,
// and the text and message buffers with guard bytes behind them.
class BenchFileSurface : public AutoBench {
protected:
    std::string folder() const { return (dir_ / "bench-state").string(); }
    fs::path file() const { return dir_ / "bench-state" / "bench.json"; }

    // The whole text of orv_bench_describe, or "" and the code.
    std::string describe(int32_t slot, int32_t format = ORV_BENCH_TEXT, int32_t *code = nullptr) const
    {
        std::vector<char> text(64 * 1024);
        int32_t length = -1;
        const int32_t r =
            orv_bench_describe(folder().c_str(), slot, format, text.data(), static_cast<int32_t>(text.size()), &length);
        if (code)
            *code = r;
        return r == ORV_BENCH_OK ? std::string(text.data(), static_cast<size_t>(length)) : std::string();
    }
    int32_t edit(int32_t slot, const char *edit_json, std::string *why = nullptr) const
    {
        char text[512] = {};
        const int32_t r = orv_bench_edit(folder().c_str(), slot, edit_json, text, sizeof text);
        if (why)
            *why = text;
        return r;
    }
};

TEST_F(BenchFileSurface, PrepareWritesTheDefaultBenchThatDescribeShows)
{
    char text[256] = {};
    ASSERT_EQ(orv_bench_prepare_folder(folder().c_str(), text, sizeof text), ORV_BENCH_OK) << text;
    ASSERT_TRUE(fs::exists(file()));
    const std::string all = describe(ORV_BENCH_ALL_SLOTS);
    EXPECT_EQ(all.rfind("bench " + file().string() + "\n", 0), 0u) << all;
    EXPECT_NE(all.find("slot 0  voltage module, 8 differential inputs, serial 1001, firmware 1.2, FIFO 8192 samples\n"
                       "        EEPROM  factory image (stored at its first EEPROM write)\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("        in 2   sine 8 mA amplitude, 5 Hz, around 12 mA\n"), std::string::npos) << all;
    EXPECT_EQ(describe(3), "slot 3  empty\n");
    EXPECT_EQ(all.substr(all.size() - 14), "slot 7  empty\n");

    const nlohmann::json bench = nlohmann::json::parse(describe(ORV_BENCH_ALL_SLOTS, ORV_BENCH_JSON));
    EXPECT_EQ(bench["version"], 1);
    ASSERT_EQ(bench["modules"].size(), 3u);
    EXPECT_EQ(bench["modules"][2]["module"], "current");
    EXPECT_EQ(nlohmann::json::parse(describe(1, ORV_BENCH_JSON))["serial"], 1002);
    EXPECT_EQ(describe(3, ORV_BENCH_JSON), "null");
}

// An edit changes one slot and is stored; the bench set up from the folder
// then tells the facts of its modules.
TEST_F(BenchFileSurface, EditsAreStoredAndTheSetUpBenchTellsItsModules)
{
    ASSERT_EQ(edit(4, R"({"module": "voltage", "wiring": "single-ended", "fifo_depth": 64})"), ORV_BENCH_OK);
    ASSERT_EQ(edit(4, R"({"input": 12, "signal": {"kind": "dc", "level": -2.5}})"), ORV_BENCH_OK);
    ASSERT_EQ(edit(4, R"({"range": "5V", "gain": 1.02, "offset": -7})"), ORV_BENCH_OK);
    ASSERT_EQ(edit(2, R"({"input": 3, "gain": 1.01})"), ORV_BENCH_OK);
    EXPECT_EQ(describe(4), "slot 4  voltage module, 16 single-ended inputs, serial 1004, firmware 1.2, FIFO 64 samples\n"
                           "        EEPROM  factory image (stored at its first EEPROM write)\n"
                           "        errors  5V        reads 1.02 x ideal - 7 counts\n"
                           "        in 12  dc -2.5 V\n"
                           "        other inputs 0 V\n");
    EXPECT_NE(describe(2).find("errors  channel 3 reads 1.01 x ideal + 0 counts"), std::string::npos) << describe(2);
    char text[256] = {};
    ASSERT_EQ(orv_bench_remove(folder().c_str(), 1, text, sizeof text), ORV_BENCH_OK) << text;
    EXPECT_EQ(describe(1), "slot 1  empty\n");

    ASSERT_EQ(orv_bench_setup(folder().c_str(), text, sizeof text), ORV_BENCH_OK) << text;
    EXPECT_EQ(modules(), "M.M.M...");
    int32_t current = -1, inputs = -1, fifo = -1;
    uint32_t serial = 0;
    ASSERT_EQ(orv_bench_module(4, &current, &inputs, &serial, &fifo), ORV_BENCH_OK);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(inputs, 16);
    EXPECT_EQ(serial, 1004u);
    EXPECT_EQ(fifo, 64);
    ASSERT_EQ(orv_bench_module(2, &current, nullptr, nullptr, nullptr), ORV_BENCH_OK) << "null out-pointers";
    EXPECT_EQ(current, 1);
    for (const int32_t slot : {1, 7, 8, -1}) {
        serial = 55;
        EXPECT_EQ(orv_bench_module(slot, &current, &inputs, &serial, &fifo), ORV_BENCH_NO_MODULE) << slot;
        EXPECT_EQ(serial, 55u) << "nothing stored on a failure";
    }
    float v = 0;
    ASSERT_EQ(orv_k5216A_ReadAI(4, 12, ORV_K5216A_GAIN_10V, &v), ORV_K5216A_OK);   // the range without errors
    EXPECT_NEAR(v, -2.5, 0.002);
}

struct EditCase {
    const char *name;
    int32_t slot;
    const char *edit;     // nullptr: none given
    int32_t code;
    const char *says;     // in the message
};

class BenchFileEdits : public BenchFileSurface, public ::testing::WithParamInterface<EditCase> {};

// Every refused edit leaves the bench file as it was.
TEST_P(BenchFileEdits, RefusedWithItsCodeAndReasonAndNothingStored)
{
    const EditCase &c = GetParam();
    char text[256] = {};
    ASSERT_EQ(orv_bench_prepare_folder(folder().c_str(), text, sizeof text), ORV_BENCH_OK) << text;
    const std::vector<uint8_t> before = bytes(file());
    std::string why;
    EXPECT_EQ(edit(c.slot, c.edit, &why), c.code) << why;
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    EXPECT_EQ(std::count(why.begin(), why.end(), '\n'), 0) << why;
    EXPECT_EQ(bytes(file()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BenchFileEdits,
    ::testing::Values(
        EditCase{"slot_8", 8, "{}", ORV_BENCH_ARGUMENT, "slot 8"},
        EditCase{"slot_minus_1", -1, "{}", ORV_BENCH_ARGUMENT, "slot -1"},
        EditCase{"no_edit", 0, nullptr, ORV_BENCH_ARGUMENT, "no edit"},
        EditCase{"not_json", 0, "{\"module\": ", ORV_BENCH_ARGUMENT, "not a JSON object"},
        EditCase{"not_an_object", 0, "[1, 2]", ORV_BENCH_ARGUMENT, "not a JSON object"},
        EditCase{"unknown_field", 0, R"({"colour": "red"})", ORV_BENCH_ARGUMENT, "colour"},
        EditCase{"wrong_type", 0, R"({"serial": -1})", ORV_BENCH_ARGUMENT, "serial"},
        EditCase{"fifo_depth_range", 0, R"({"fifo_depth": -1})", ORV_BENCH_ARGUMENT,
                 "edit field fifo_depth: must be a whole number from 1 to 32767"},
        EditCase{"deep", 0, "{\"signal\": [[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]}", ORV_BENCH_ARGUMENT,
                 "nested deeper than 16 levels"},
        EditCase{"wrong_choice", 0, R"({"module": "resistance"})", ORV_BENCH_ARGUMENT, "module"},
        EditCase{"signal_without_input", 0, R"({"signal": {"kind": "dc", "level": 1}})", ORV_BENCH_ARGUMENT,
                 "input"},
        EditCase{"input_beyond_wiring", 0, R"({"input": 9, "signal": {"kind": "dc", "level": 1}})",
                 ORV_BENCH_REFUSED, "--input 9: the module has 8 inputs"},
        EditCase{"signal_checks", 0, R"({"input": 1, "signal": {"kind": "sine"}})", ORV_BENCH_REFUSED,
                 "signal.amplitude: missing (a sine signal needs it)"},
        EditCase{"empty_slot", 5, R"({"wiring": "single-ended"})", ORV_BENCH_REFUSED,
                 "slot 5 is empty: put a module in with --module voltage|current"},
        EditCase{"bench_checks", 0, R"({"range": "5V", "gain": 5})", ORV_BENCH_REFUSED,
                 "modules[0] (slot 0).errors[0].gain: must lie between 0.85 and 1.3"},
        EditCase{"current_input", 0, R"({"range": "20mA", "gain": 1.1})", ORV_BENCH_REFUSED,
                 "the 20 mA input is converted on the 2.5V range: give --range 2.5V"},
        EditCase{"waveform_file", 0, R"({"input": 0, "signal": {"kind": "waveform", "file": "/nonexistent.csv"}})",
                 ORV_BENCH_FAILED, "slot 0, input 0: waveform signal: cannot open "}),
    [](const auto &c) { return std::string(c.param.name); });

// A state folder whose bench file fails a check, or cannot be read: every
// call on it says so (the file and the field), and reset gives the default
// bench again.
TEST_F(BenchFileSurface, BadOrUnreadableBenchFileIsNamedUntilReset)
{
    for (const bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable ? "a folder where the file should be" : "a field that fails its check");
        std::error_code ec;
        fs::remove_all(file(), ec);
        fs::create_directories(unreadable ? file() : file().parent_path());
        if (!unreadable)
            std::ofstream(file()) << R"({"version": 1, "modules": [{"slot": 0, "serial": 5, "fifo_depth": 0}]})";
        const std::string says = unreadable ? "not a file" : "modules[0] (slot 0).fifo_depth: must be a whole number";
        char text[512] = {};
        int32_t code = 0;
        EXPECT_EQ(describe(ORV_BENCH_ALL_SLOTS, ORV_BENCH_TEXT, &code), "");
        EXPECT_EQ(code, ORV_BENCH_BAD_FILE);
        std::vector<char> reason(512);
        orv_bench_describe(folder().c_str(), 0, ORV_BENCH_TEXT, reason.data(), 512, nullptr);
        EXPECT_NE(std::string(reason.data()).find("bench file " + file().string() + ": " + says), std::string::npos)
            << reason.data();
        EXPECT_EQ(orv_bench_prepare_folder(folder().c_str(), text, sizeof text), ORV_BENCH_BAD_FILE) << text;
        EXPECT_EQ(orv_bench_remove(folder().c_str(), 0, text, sizeof text), ORV_BENCH_BAD_FILE) << text;
        EXPECT_EQ(edit(0, R"({"serial": 9})"), ORV_BENCH_BAD_FILE);
        EXPECT_EQ(orv_bench_setup(folder().c_str(), text, sizeof text), ORV_BENCH_FAILED) << text;
        EXPECT_NE(std::string(text).find(says), std::string::npos) << text;

        ASSERT_EQ(orv_bench_reset(folder().c_str(), text, sizeof text), ORV_BENCH_OK) << text;
        EXPECT_EQ(describe(3), "slot 3  empty\n");
        EXPECT_NE(describe(0).find("serial 1001"), std::string::npos);
    }
}

// reset deletes the bench file and the modules' EEPROM images, nothing else.
TEST_F(BenchFileSurface, ResetDeletesTheBenchAndTheImagesOnly)
{
    const fs::path dir = file().parent_path();
    fs::create_directories(dir / "backups");
    for (const char *name : {"bench.json", "eeprom-1001.bin", "eeprom-77.bin", "notes.txt", "backups/eeprom-slot0.bin"})
        std::ofstream(dir / name) << "x";
    char text[256] = {};
    ASSERT_EQ(orv_bench_reset(folder().c_str(), text, sizeof text), ORV_BENCH_OK) << text;
    std::vector<std::string> left;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir))
        left.push_back(fs::relative(e.path(), dir).generic_string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"backups", "backups/eeprom-slot0.bin", "notes.txt"}));
    const std::string missing = (dir_ / "no-such-folder").string();
    EXPECT_EQ(orv_bench_reset(missing.c_str(), text, sizeof text), ORV_BENCH_OK) << "nothing to delete";
}

TEST_F(BenchFileSurface, LoadTakesACheckedFileOnly)
{
    char text[256] = {};
    const fs::path good = write("good.json", R"({"version": 1, "modules": [{"slot": 6, "serial": 66}]})");
    ASSERT_EQ(orv_bench_load(folder().c_str(), good.string().c_str(), text, sizeof text), ORV_BENCH_OK) << text;
    EXPECT_EQ(nlohmann::json::parse(describe(ORV_BENCH_ALL_SLOTS, ORV_BENCH_JSON))["modules"].size(), 1u);
    const std::vector<uint8_t> stored = bytes(file());

    const fs::path bad = write("bad.json", R"({"version": 1, "modules": [{"slot": 0}]})");
    const fs::path broken = write("broken.json", "{\"version\": 1,");
    const fs::path missing = dir_ / "missing.json";
    for (const auto &[path, says] : {std::pair{bad, ": modules[0] (slot 0).serial: missing"},
                                     std::pair{broken, ": not valid JSON"}, std::pair{missing, "cannot read"}}) {
        EXPECT_EQ(orv_bench_load(folder().c_str(), path.string().c_str(), text, sizeof text), ORV_BENCH_FAILED);
        EXPECT_NE(std::string(text).find(path.string()), std::string::npos) << text;
        EXPECT_NE(std::string(text).find(says), std::string::npos) << text;
    }
    EXPECT_EQ(bytes(file()), stored) << "a refused file leaves the bench alone";
    EXPECT_EQ(orv_bench_load(folder().c_str(), nullptr, text, sizeof text), ORV_BENCH_ARGUMENT);

    // The controller's pace is a field of the bench, kept by an edit.
    const fs::path paced = write("paced.json", R"({"version": 1, "port_ns": 1000, "modules": [{"slot": 6, "serial": 66}]})");
    ASSERT_EQ(orv_bench_load(folder().c_str(), paced.string().c_str(), text, sizeof text), ORV_BENCH_OK) << text;
    ASSERT_EQ(edit(6, R"({"fifo_depth": 64})"), ORV_BENCH_OK);
    EXPECT_EQ(nlohmann::json::parse(describe(ORV_BENCH_ALL_SLOTS, ORV_BENCH_JSON))["port_ns"], 1000);
    const std::string shown = describe(ORV_BENCH_ALL_SLOTS);
    EXPECT_NE(shown.find("\nport access 1000 ns (the controller's pace)\n"), std::string::npos) << shown;
}

// Text is never written beyond the buffer: a cut text says so and how long
// the whole one is; a message is cut and terminated.
TEST_F(BenchFileSurface, BuffersAreNeverOverrunAndATruncationIsReported)
{
    const std::string whole = describe(ORV_BENCH_ALL_SLOTS);
    ASSERT_GT(whole.size(), 100u);
    std::vector<char> buffer(16 + 8, '#');
    int32_t length = 0;
    EXPECT_EQ(orv_bench_describe(folder().c_str(), ORV_BENCH_ALL_SLOTS, ORV_BENCH_TEXT, buffer.data(), 16, &length),
              ORV_BENCH_TRUNCATED);
    EXPECT_EQ(length, static_cast<int32_t>(whole.size()));
    EXPECT_EQ(std::string(buffer.data()), whole.substr(0, 15));
    EXPECT_EQ(std::string(buffer.begin() + 16, buffer.end()), std::string(8, '#'));

    buffer.assign(static_cast<size_t>(length) + 1 + 8, '#');
    EXPECT_EQ(orv_bench_describe(folder().c_str(), ORV_BENCH_ALL_SLOTS, ORV_BENCH_TEXT, buffer.data(), length + 1,
                                 &length),
              ORV_BENCH_OK);
    EXPECT_EQ(std::string(buffer.data()), whole);

    char one = '#';
    EXPECT_EQ(orv_bench_signals(&one, 1, &length), ORV_BENCH_TRUNCATED);
    EXPECT_EQ(one, '\0');
    EXPECT_GT(length, 0);

    std::vector<char> message(8 + 8, '#');
    EXPECT_EQ(orv_bench_edit(folder().c_str(), 0, "[]", message.data(), 8), ORV_BENCH_ARGUMENT);
    EXPECT_EQ(std::strlen(message.data()), 7u);
    EXPECT_EQ(std::string(message.begin() + 8, message.end()), std::string(8, '#'));
    EXPECT_EQ(orv_bench_edit(folder().c_str(), 0, "[]", nullptr, 0), ORV_BENCH_ARGUMENT) << "no message buffer";

    for (const auto &[text, size] : {std::pair<char *, int32_t>{nullptr, 64}, {buffer.data(), 0}, {buffer.data(), -5}})
        EXPECT_EQ(orv_bench_describe(folder().c_str(), 0, ORV_BENCH_TEXT, text, size, &length), ORV_BENCH_ARGUMENT);
    int32_t code = 0;
    for (const auto &[slot, format] : {std::pair{8, ORV_BENCH_TEXT}, {-2, ORV_BENCH_TEXT}, {0, 7}}) {
        describe(slot, format, &code);
        EXPECT_EQ(code, ORV_BENCH_ARGUMENT) << slot << " " << format;
    }
    char text[128] = {};
    for (const char *state : {static_cast<const char *>(nullptr), ""})
        EXPECT_EQ(orv_bench_prepare_folder(state, text, sizeof text), ORV_BENCH_ARGUMENT);
    EXPECT_EQ(orv_bench_remove(folder().c_str(), 8, text, sizeof text), ORV_BENCH_ARGUMENT);
}

// The line's wiring: every slot by default (and then neither written into
// the file nor shown with the bench), else exactly the slots given, on the
// bench's second line; a bit beyond slot 7 is refused, nothing stored.
TEST_F(BenchFileSurface, TriggerLineIsWiredAndShown)
{
    char text[256] = {};
    ASSERT_EQ(orv_bench_prepare_folder(folder().c_str(), text, sizeof text), ORV_BENCH_OK) << text;
    struct Wiring {
        uint32_t slots;
        const char *line, *json;
    };
    for (const Wiring &w : {Wiring{ORV_BENCH_EVERY_SLOT, "trigger line  start inputs of every slot\n", "[0,1,2,3,4,5,6,7]"},
                            Wiring{0x5, "trigger line  start inputs of slots 0, 2\n", "[0,2]"},
                            Wiring{0x8, "trigger line  start inputs of slot 3\n", "[3]"},
                            Wiring{0, "trigger line  no start input\n", "[]"}}) {
        SCOPED_TRACE(w.json);
        ASSERT_EQ(orv_bench_wire_trigger_line(folder().c_str(), w.slots, text, sizeof text), ORV_BENCH_OK) << text;
        EXPECT_EQ(describe(ORV_BENCH_TRIGGER_LINE), w.line);
        EXPECT_EQ(describe(ORV_BENCH_TRIGGER_LINE, ORV_BENCH_JSON), w.json);
        // After the bench file's two lines (its path, and why it is in force).
        const std::string all = describe(ORV_BENCH_ALL_SLOTS);
        const std::string second = all.substr(all.find('\n', all.find('\n') + 1) + 1);
        EXPECT_EQ(second.rfind(w.slots == ORV_BENCH_EVERY_SLOT ? "slot 0  " : w.line, 0), 0u) << all;
        const nlohmann::json file = nlohmann::json::parse(describe(ORV_BENCH_ALL_SLOTS, ORV_BENCH_JSON));
        EXPECT_EQ(file.contains("trigger_line"), w.slots != ORV_BENCH_EVERY_SLOT);
        EXPECT_EQ(file.value("trigger_line", nlohmann::json::array({0, 1, 2, 3, 4, 5, 6, 7})).dump(), w.json);
    }
    const std::vector<uint8_t> before = bytes(file());
    EXPECT_EQ(orv_bench_wire_trigger_line(folder().c_str(), 0x100, text, sizeof text), ORV_BENCH_ARGUMENT);
    EXPECT_NE(std::string(text).find("slots 256: bits 0 to 7"), std::string::npos) << text;
    EXPECT_EQ(orv_bench_wire_trigger_line(nullptr, 1, text, sizeof text), ORV_BENCH_ARGUMENT);
    EXPECT_EQ(bytes(file()), before);
}

// The signal kinds and parameters, for a command line's options.
TEST_F(BenchFileSurface, SignalsListKindsAndTypedParameters)
{
    std::vector<char> text(8192);
    int32_t length = 0;
    ASSERT_EQ(orv_bench_signals(text.data(), static_cast<int32_t>(text.size()), &length), ORV_BENCH_OK);
    const nlohmann::json j = nlohmann::json::parse(std::string(text.data(), static_cast<size_t>(length)));
    EXPECT_EQ(j["kinds"], nlohmann::json::parse(R"(["dc", "sine", "ramp", "step", "noise", "waveform", "counting"])"));
    std::map<std::string, std::string> value;
    for (const nlohmann::json &p : j["parameters"]) {
        EXPECT_FALSE(p["help"].get<std::string>().empty()) << p;
        value[p["key"]] = p["value"];
    }
    EXPECT_EQ(value.size(), 18u);
    EXPECT_EQ(value["hz"], "number");
    EXPECT_EQ(value["seed"], "count");
    EXPECT_EQ(value["noise_seed"], "count");
    EXPECT_EQ(value["file"], "file");
    EXPECT_EQ(value["loop"], "flag");
}

// ---- files that are no files, or not what they should be -------------------------

#if !defined(_WIN32)
fs::path make_fifo(const fs::path &path)
{
    fs::create_directories(path.parent_path());
    EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
    return path;
}
#endif

// What the first host call finds: which slots hold a module, and the one
// line on standard error naming the file and why.
struct FirstCall {
    std::string seen;
    std::string err;
};

// One special or wrong file in the place of a bench, waveform or image file:
// the program goes on at once with one line that names the file and why
// (a FIFO with no writer, /dev/zero or a directory used to hang it, fill its
// memory or say only "Is a directory").
struct WrongFile {
    const char *name;
    const char *what;            // "bench", "waveform", "image"
    void (*make)(const fs::path &file);
    const char *seen;            // the slots that hold a module
    const char *says;
};

class AutoBenchWrongFile : public AutoBench, public ::testing::WithParamInterface<WrongFile> {
protected:
    FirstCall first_call(const fs::path &file)
    {
        ::testing::internal::CaptureStderr();
        FirstCall s;
        s.seen = modules();
        s.err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(s.err.find(file.string()), std::string::npos) << s.err;
        return s;
    }
};

TEST_P(AutoBenchWrongFile, OneLineNamingTheFileAndNoWait)
{
    const WrongFile &c = GetParam();
    const std::string what = c.what;
    fs::path file;
    if (what == "bench") {
        file = dir_ / "bench.json";
        name_bench(file);
    } else if (what == "waveform") {
        file = dir_ / "wave.csv";
        name_bench(write("bench.json", R"({"version": 1, "modules": [{"slot": 0, "serial": 1},
            {"slot": 1, "serial": 2, "inputs": [{"input": 0, "kind": "waveform", "file": ")" +
                                           file.generic_string() + R"(", "dt_s": 0.001}]}]})"));
    } else {
        file = state() / "eeprom-1002.bin";
        fs::create_directories(state());
    }
    c.make(file);
    const FirstCall s = first_call(what == "waveform" ? fs::path(file.generic_string()) : file);
    EXPECT_EQ(s.seen, c.seen);
    EXPECT_EQ(std::count(s.err.begin(), s.err.end(), '\n'), 1) << s.err;
    EXPECT_NE(s.err.find(c.says), std::string::npos) << s.err;
}

void make_folder(const fs::path &file) { fs::create_directories(file); }
void image_of(const fs::path &file, size_t size)
{
    std::ofstream(file, std::ios::binary) << std::string(size, '\xFF');
}
#if !defined(_WIN32)
void make_fifo_file(const fs::path &file) { make_fifo(file); }
void link_to_zero(const fs::path &file) { fs::create_symlink("/dev/zero", file); }
#endif

const WrongFile kWrongFiles[] = {
#if !defined(_WIN32)
        WrongFile{"bench_fifo", "bench", make_fifo_file, "........", "a FIFO, not a regular file"},
        WrongFile{"waveform_fifo", "waveform", make_fifo_file, "M.......", "a FIFO, not a regular file"},
        WrongFile{"waveform_dev_zero", "waveform", link_to_zero, "M.......", "a character device, not a regular file"},
        WrongFile{"image_fifo", "image", make_fifo_file, "M.M.....", "a FIFO, not a regular file"},
#endif
        WrongFile{"bench_directory", "bench", make_folder, "........", "not a file (a directory)"},
        WrongFile{"waveform_directory", "waveform", make_folder, "M.......", "a directory, not a regular file"},
        WrongFile{"image_2049_bytes", "image", [](const fs::path &f) { image_of(f, 2049); }, "M.M.....",
                  "larger than 2048 bytes"},
        WrongFile{"image_1_mb", "image", [](const fs::path &f) { image_of(f, 1u << 20); }, "M.M.....",
                  "larger than 2048 bytes"},
        WrongFile{"image_short", "image", [](const fs::path &f) { image_of(f, 100); }, "M.M.....",
                  "it holds 100 bytes"},
};

INSTANTIATE_TEST_SUITE_P(Cases, AutoBenchWrongFile, ::testing::ValuesIn(kWrongFiles),
                         [](const auto &c) { return std::string(c.param.name); });

// Bytes after the bench's object (a NUL and more) are refused as the file
// not being JSON.
TEST_F(AutoBench, BytesAfterTheJsonAreRefused)
{
    const fs::path file = dir_ / "bench.json";
    std::ofstream(file, std::ios::binary) << std::string(R"({"version": 1})") + '\0' + R"(, "modules": [1])";
    name_bench(file);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(modules(), "........");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not valid JSON: a NUL byte at byte 15"), std::string::npos) << err;
}

// A bad waveform line is quoted short and escaped: no control byte of the
// file reaches the terminal, however long the line.
TEST_F(AutoBench, BadWaveformLineIsQuotedShortAndEscaped)
{
    const fs::path wave = write("wave.csv", "1.0\nx\r\x1b[2J" + std::string(1 << 20, 'y') + "\n");
    name_bench(write("bench.json", R"({"version": 1, "modules": [{"slot": 0, "serial": 1, "inputs": [
        {"input": 0, "kind": "waveform", "file": ")" + wave.generic_string() + R"(", "dt_s": 0.001}]}]})"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(modules(), "........");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(err.size(), 400u) << err.substr(0, 400);
    EXPECT_EQ(err.find_first_of("\r\x1b"), std::string::npos);
    EXPECT_NE(err.find(R"("x\x0D\x1B[2Jyyy)"), std::string::npos) << err;
    EXPECT_NE(err.find("yyy\"... is not a number"), std::string::npos) << err;
}

// The calibrator's reference: a level beyond the bench's, or none (NaN), is
// refused; it used to reach the model's arithmetic.
TEST_F(AutoBench, ReferenceBeyondTheBenchLevelsIsRefused)
{
    ASSERT_EQ(orv_k5216A_Init(0), ORV_K5216A_OK);
    for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1000.5, -1e308})
        EXPECT_EQ(orv_bench_apply_reference(0, 0, bad, 0), ORV_BENCH_ARGUMENT) << bad;
    EXPECT_EQ(orv_bench_apply_reference(0, 0, 1000, 1), ORV_BENCH_OK);
    EXPECT_EQ(orv_bench_apply_reference(0, 0, -1000, 0), ORV_BENCH_OK);
}

// ---- the state folder: writes that cannot be stored, leftovers --------------------

// A write cycle the folder cannot keep is not acknowledged: the library
// reports the write failed, the module and the next run keep the old word.
TEST_F(AutoBench, WriteThatCannotBeStoredIsReportedFailed)
{
    ASSERT_EQ(orv_k5216A_Init(0), ORV_K5216A_OK);
    ASSERT_EQ(orv_k5216A_EEP_WriteWord(0, 7, 0x10, 0x1111), ORV_K5216A_OK);
    const fs::path image = state() / "eeprom-1001.bin";
    const std::vector<uint8_t> stored = bytes(image);
    // The image cannot be read back to merge into (as it cannot be written
    // in a folder that became read-only, or on a full disk).
    fs::remove(image);
    fs::create_directory(image);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(orv_k5216A_EEP_WriteWord(0, 7, 0x10, 0x2222), ORV_K5216A_ERR_EEPROM_WRITE);
    EXPECT_EQ(orv_k5216A_EEP_WriteWord(0, 7, 0x12, 0x3333), ORV_K5216A_ERR_EEPROM_WRITE);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("eeprom-1001.bin: a directory"), std::string::npos) << err;
    EXPECT_EQ(orv_k5216A_EEP_ReadWord(0, 7, 0x10), 0x1111);
    fs::remove(image);
    EXPECT_EQ(orv_k5216A_EEP_WriteWord(0, 7, 0x12, 0x3333), ORV_K5216A_OK) << "stored again once it can be";
    const std::vector<uint8_t> now = bytes(image);
    EXPECT_EQ(now[7 * 256 + 0x10], 0x11);
    EXPECT_EQ(now[7 * 256 + 0x12], 0x33);
    EXPECT_EQ(std::vector<uint8_t>(now.begin(), now.begin() + 7 * 256), std::vector<uint8_t>(stored.begin(), stored.begin() + 7 * 256));
}

#if !defined(_WIN32)
// The same in a folder that became read-only (only where permissions bind
// the test: not as root).
TEST_F(AutoBench, WriteInAReadOnlyFolderIsReportedFailed)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder";
    ASSERT_EQ(orv_k5216A_Init(0), ORV_K5216A_OK);
    ASSERT_EQ(orv_k5216A_EEP_WriteWord(0, 7, 0x10, 0x1111), ORV_K5216A_OK);
    fs::permissions(state(), fs::perms::owner_read | fs::perms::owner_exec);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(orv_k5216A_EEP_WriteWord(0, 7, 0x10, 0x2222), ORV_K5216A_ERR_EEPROM_WRITE);
    ::testing::internal::GetCapturedStderr();
    fs::permissions(state(), fs::perms::owner_all);
    EXPECT_EQ(orv_k5216A_EEP_ReadWord(0, 7, 0x10), 0x1111);
}
#endif

// Temporary files of writers that were killed before their rename are
// removed when a program plugs the bench; a running writer's stay.
TEST_F(AutoBench, StaleTemporaryFilesOfDeadWritersAreRemoved)
{
    fs::create_directories(state());
    const std::string own = std::to_string(
#if defined(_WIN32)
        ::_getpid()
#else
        ::getpid()
#endif
    );
    const std::vector<std::string> dead = {"eeprom-1001.bin.tmp2147483000-3", "bench.json.tmp2147483001-0"};
    const std::vector<std::string> kept = {"eeprom-1001.bin.tmp" + own + "-7", "notes.tmp", "eeprom-9.bin.tmpx-1"};
    for (const std::string &name : dead)
        write("state/" + name, "partial");
    for (const std::string &name : kept)
        write("state/" + name, "keep");
    ASSERT_EQ(orv_k5216A_Init(0), ORV_K5216A_OK);
    for (const std::string &name : dead)
        EXPECT_FALSE(fs::exists(state() / name)) << name;
    for (const std::string &name : kept)
        EXPECT_TRUE(fs::exists(state() / name)) << name;
}

// `bench load` puts a file's waveforms through the check `bench set` makes.
TEST_F(BenchFileSurface, LoadChecksTheWaveformsAsSetDoes)
{
    char text[512] = {};
    ASSERT_EQ(orv_bench_prepare_folder(folder().c_str(), text, sizeof text), ORV_BENCH_OK) << text;
    const std::vector<uint8_t> stored = bytes(file());
    const fs::path wave = write("wave.csv", "1.0\nnan\n");
    const fs::path bench = write("with-wave.json", R"({"version": 1, "modules": [{"slot": 2, "serial": 5, "inputs": [
        {"input": 1, "kind": "waveform", "file": ")" + wave.generic_string() + R"(", "dt_s": 0.001}]}]})");
    EXPECT_EQ(orv_bench_load(folder().c_str(), bench.string().c_str(), text, sizeof text), ORV_BENCH_FAILED);
    EXPECT_NE(std::string(text).find(bench.string() + ": slot 2, input 1: waveform signal: line 2 of "),
              std::string::npos)
        << text;
    EXPECT_EQ(bytes(file()), stored);
    const std::string set = R"({"input": 1, "signal": {"kind": "waveform", "file": ")" + wave.generic_string() +
                            R"(", "dt_s": 0.001}})";
    std::string why;
    EXPECT_EQ(edit(0, set.c_str(), &why), ORV_BENCH_FAILED);
    EXPECT_NE(why.find("slot 0, input 1: waveform signal: line 2 of "), std::string::npos) << why;
}

}  // namespace
