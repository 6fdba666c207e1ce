// test_auto_bench.cpp - the stand-in host's own bench, as a plain program
// meets it: set up on the first host call from the bench file named by
// K5216A_BENCH, the state folder's bench file or the default bench; EEPROM
// write cycles stored through to the state folder; bad set-ups answered on
// one line with an empty backplane; the first control call replacing it.
//
// CTest runs every case in a process of its own, so each one starts before
// the host's first call.
#include "orv_bench.h"
#include "orv_host.h"
#include "orv_k5216A.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <stdlib.h>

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

struct BadBench {
    const char *name;
    const char *text;     // nullptr: no such file
    const char *says;     // in the one line, after the file's name
};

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
                      BadBench{"version", R"({"version": 2})", "version: must be 1"}),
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
// whole-file replace that leaves no temporary file behind.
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
        EXPECT_EQ(e.path().filename(), "eeprom-1001.bin");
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

}  // namespace
