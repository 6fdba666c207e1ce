// test_tool_eeprom.cpp - the k5216a tool's EEPROM and calibration commands
// as a process: dump, backup and restore, bus recording, two-point
// calibration, default sets, and their persistence in the state folder.
#include <gtest/gtest.h>

#if defined(K5216A_TOOL)

#include "tool_runner.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <regex>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using k5216a_tool_test::read_text;
using k5216a_tool_test::contains;
using k5216a_tool_test::Outcome;
using k5216a_tool_test::ToolRunner;

TEST(ToolEeprom, DumpPrintsTheLibrarysLines)
{
    ToolRunner tool;
    const Outcome r = tool.run({"eeprom", "dump", "--slot", "0"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines = r.out_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("# slot 0", 0), 0u) << lines[0];
    const std::regex line("\\[(\\d{3})\\]\\[(-?\\d+)\\]");
    int previous = -1;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
        const int address = std::stoi(m[1]);
        EXPECT_GT(address, previous);   // ascending, even addresses of block 0
        EXPECT_EQ(address % 2, 0);
        previous = address;
    }
    // The factory image: the save mark 0x5216 at 114, date stamps, no layout word.
    EXPECT_TRUE(contains(r.out, "[114][21014]\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "[100][2016]\n[102][9]\n[104][8]\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "[254]")) << r.out;
}

TEST(ToolEeprom, BackupAndRestoreRoundTrip)
{
    ToolRunner tool;
    const std::string a = tool.file("a.bin").string(), b = tool.file("b.bin").string(), c = tool.file("c.bin").string();
    ASSERT_EQ(tool.run({"eeprom", "backup", a, "--slot", "0"}).exit_code, 0);
    ASSERT_EQ(std::filesystem::file_size(a), 2048u);

    // A calibration with a new date stamp changes the EEPROM, and the next
    // run reads what this one stored.
    ASSERT_EQ(tool.run({"calibrate", "-s", "0", "-r", "5V", "--stamp-date", "--date", "2031-02-03"}).exit_code, 0);
    ASSERT_EQ(tool.run({"eeprom", "backup", b, "--slot", "0"}).exit_code, 0);
    EXPECT_NE(read_text(a), read_text(b));
    EXPECT_TRUE(contains(tool.run({"info", "-s", "0"}).out, "user date      2031-02-03"));

    const Outcome r = tool.run({"eeprom", "restore", a, "--slot", "0", "--verify"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "verified: the EEPROM holds the image")) << r.out;
    EXPECT_FALSE(contains(r.out, " 0 of 1024 words written")) << r.out;
    ASSERT_EQ(tool.run({"eeprom", "backup", c, "--slot", "0"}).exit_code, 0);
    EXPECT_EQ(read_text(a), read_text(c));
    EXPECT_TRUE(contains(tool.run({"info", "-s", "0"}).out, "user date      2016-09-08"));
}

TEST(ToolEeprom, RestoreRefusesAnImageOfTheWrongSize)
{
    ToolRunner tool;
    std::ofstream(tool.file("short.bin"), std::ios::binary) << std::string(100, '\xFF');
    const Outcome r = tool.run({"eeprom", "restore", tool.file("short.bin").string(), "--slot", "0"});
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, "100 bytes, not a 2048-byte EEPROM image")) << r.err;
}

#ifndef _WIN32
// A backup goes into a regular file only: a FIFO, or a link to one (as
// /dev/stdout may be), stays what it was instead of being replaced by the
// image, and the run fails saying why.
TEST(ToolEeprom, BackupOntoAFifoOrDeviceIsRefusedAndLeavesItAlone)
{
    ToolRunner tool;
    const std::filesystem::path fifo = tool.file("fifo"), link = tool.file("link");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, link);
    for (const std::filesystem::path &target : {fifo, link}) {
        const Outcome r = tool.run({"eeprom", "backup", target.string(), "--slot", "0"});
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(contains(r.err, "cannot write " + target.string() + ": a FIFO, not a regular file")) << r.err;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(fifo)));
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
}
#endif

TEST(ToolEeprom, RecordsTheBusAsVcd)
{
    ToolRunner tool;
    const std::string vcd = tool.file("bus.vcd").string();
    ASSERT_EQ(tool.run({"--record-bus", vcd, "eeprom", "dump", "--slot", "1"}).exit_code, 0);
    const std::string text = read_text(vcd);
    EXPECT_TRUE(contains(text, "$timescale")) << text.substr(0, 200);
    EXPECT_TRUE(contains(text, " scl $end")) << text.substr(0, 200);
    EXPECT_TRUE(contains(text, " sda $end")) << text.substr(0, 200);
    // 256 byte reads of 9 clocks each and more: thousands of clock edges.
    EXPECT_GT(std::count(text.begin(), text.end(), '#'), 5000);
}

// What --record-bus says: a recording that cannot start names its file and
// nothing else; only a command that opens no module says it recorded nothing.
struct RecordCase {
    std::vector<std::string> args;
    int exit_code;
    const char *says;
};

class ToolRecordBus : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ToolRecordBus, SaysWhatHappenedInOneLine)
{
    ToolRunner tool;
    const Outcome r = tool.run(GetParam().args);
    EXPECT_EQ(r.exit_code, GetParam().exit_code) << r.err;
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, GetParam().says)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolRecordBus,
    ::testing::Values(RecordCase{{"--record-bus", "/nonexistent/x.vcd", "info", "--slot", "0"}, 1,
                                 "k5216a: cannot write the bus recording /nonexistent/x.vcd"},
                      RecordCase{{"--record-bus", "/nonexistent/x.vcd", "eeprom", "dump", "--slot", "1"}, 1,
                                 "k5216a: cannot write the bus recording /nonexistent/x.vcd"},
                      RecordCase{{"--record-bus", "x.vcd", "bench", "show"}, 0,
                                 "--record-bus: this command opened no module; nothing was recorded"}));

// ---- calibration --------------------------------------------------------------------------

struct CalibrationCase {
    const char *name;
    std::vector<std::string> errors;      // bench set arguments that give the module its errors
    std::vector<std::string> calibrate;   // calibrate arguments
    std::vector<std::string> read;        // read arguments
    double truth;                         // the bench's signal on that input
};

class ToolCalibrate : public ::testing::TestWithParam<CalibrationCase> {};

TEST_P(ToolCalibrate, LowersTheErrorAndStoresTheCoefficients)
{
    ToolRunner tool;
    const CalibrationCase &c = GetParam();
    std::vector<std::string> set = {"bench", "set"};
    set.insert(set.end(), c.errors.begin(), c.errors.end());
    ASSERT_EQ(tool.run(set).exit_code, 0);

    const double before = std::fabs(tool.reading(c.read) - c.truth);
    std::vector<std::string> cal = {"calibrate"};
    cal.insert(cal.end(), c.calibrate.begin(), c.calibrate.end());
    const Outcome r = tool.run(cal);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    double worst_before = 0, worst_after = 0;
    const size_t at = r.out.find("largest error");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "largest error %lf %% of full scale before, %lf", &worst_before,
                          &worst_after),
              2)
        << r.out;
    EXPECT_GT(worst_before, 1.0);   // the bench's errors are percent-sized
    EXPECT_LT(worst_after, 0.01);

    // A later run reads the coefficients from the stored EEPROM.
    const double after = std::fabs(tool.reading(c.read) - c.truth);
    EXPECT_GT(before, 0.01 * c.truth);
    EXPECT_LT(after, before / 20) << "before " << before << ", after " << after;
}

INSTANTIATE_TEST_SUITE_P(
    Modules, ToolCalibrate,
    ::testing::Values(
        CalibrationCase{"VoltageRange",
                        {"--slot", "0", "--range", "5V", "--gain", "1.03", "--offset", "-60"},
                        {"--slot", "0", "--range", "5V"},
                        {"--slot", "0", "--channel", "0", "--range", "5V"},
                        1.25},
        CalibrationCase{"CurrentChannel",
                        {"--slot", "2", "--input", "1", "--gain", "0.96", "--offset", "45"},
                        {"--slot", "2", "--channel", "1"},
                        {"--slot", "2", "--channel", "1"},
                        12.0},
        CalibrationCase{"MilliampsOnAVoltageModule",
                        {"--slot", "0", "--range", "2.5V", "--gain", "1.05", "--offset", "30"},
                        {"--slot", "0", "--channel", "4", "--range", "20mA"},
                        {"--slot", "0", "--channel", "4", "--range", "20mA"},
                        12.0}),
    [](const ::testing::TestParamInfo<CalibrationCase> &p) { return std::string(p.param.name); });

TEST(ToolCalibrateDefaults, SavedSetRecoversAfterTheFactorySet)
{
    ToolRunner tool;
    ASSERT_EQ(tool.run({"bench", "set", "-s", "0", "--range", "10V", "--gain", "1.02", "--offset", "40"}).exit_code, 0);
    const std::vector<std::string> read = {"-s", "0", "-c", "0"};
    const double off = tool.reading(read);
    EXPECT_GT(std::fabs(off - 1.25), 0.02);
    const Outcome cal = tool.run({"calibrate", "-s", "0", "-r", "10V", "--save-default", "1", "--stamp-date", "--date",
                              "2030-05-06", "--mark"});
    ASSERT_EQ(cal.exit_code, 0) << cal.err;
    EXPECT_TRUE(contains(cal.out, "date stamp    2030-05-06 (user and default)")) << cal.out;
    EXPECT_TRUE(contains(cal.out, "save mark     set")) << cal.out;
    EXPECT_NEAR(tool.reading(read), 1.25, 0.001);

    // Default set 0 holds the factory's coefficients: the module's errors return.
    ASSERT_EQ(tool.run({"calibrate", "-s", "0", "--recover-default", "0"}).exit_code, 0);
    EXPECT_NEAR(tool.reading(read), off, 0.0005);
    // Set 1 holds the calibration of the 10 V range alone: the other ranges'
    // words are erased, so it is recovered only when forced.
    const Outcome partial = tool.run({"calibrate", "-s", "0", "--recover-default", "1"});
    EXPECT_EQ(partial.exit_code, 1);
    EXPECT_TRUE(contains(partial.err, "holds erased words (±5 V, ±2.5 V, ±1.25 V, ±20 mA)")) << partial.err;
    EXPECT_NEAR(tool.reading(read), off, 0.0005);
    ASSERT_EQ(tool.run({"calibrate", "-s", "0", "--recover-default", "1", "--force"}).exit_code, 0);
    EXPECT_NEAR(tool.reading(read), 1.25, 0.001);
    EXPECT_TRUE(contains(tool.run({"info", "-s", "0"}).out, "default date   2030-05-06"));

    // bench reset: factory EEPROM images again.
    ASSERT_EQ(tool.run({"bench", "reset"}).exit_code, 0);
    ASSERT_EQ(tool.run({"bench", "set", "-s", "0", "--range", "10V", "--gain", "1.02", "--offset", "40"}).exit_code, 0);
    EXPECT_NEAR(tool.reading(read), off, 0.0005);
}


// ---- nothing on a module is overwritten without a copy ---------------------------------

using Image = std::string;   // 2048 bytes

Image module_image(const ToolRunner &tool, const std::string &slot)
{
    const std::string file = tool.file("now-" + slot + ".bin").string();
    EXPECT_EQ(tool.run({"eeprom", "backup", file, "--slot", slot}).exit_code, 0);
    return read_text(file);
}

void set_word(Image &image, size_t byte_address, uint16_t value)
{
    image[byte_address] = static_cast<char>(value & 0xFF);
    image[byte_address + 1] = static_cast<char>(value >> 8);
}

// The copy a command names: "backup   slot 0's EEPROM as it was: PATH".
std::string named_backup(const Outcome &r)
{
    const std::smatch m = [&r] {
        std::smatch found;
        static const std::regex line("backup   slot \\d's EEPROM as it was: (.*)\n");
        std::regex_search(r.out, found, line);
        return found;
    }();
    return m.empty() ? "" : m[1].str();
}

std::vector<std::filesystem::path> backups(const ToolRunner &tool)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(tool.state() / "backups", ec))
        if (e.path().extension() == ".bin")
            files.push_back(e.path());
    return files;
}

struct WritingCase {
    const char *name;
    const char *slot;
    std::vector<std::string> args;   // "IMAGE": a changed copy of the module's image
    const char *file_part;           // in the copy's name
};

class ToolEepromWrites : public ::testing::TestWithParam<WritingCase> {};

TEST_P(ToolEepromWrites, KeepTheModulesImageFirstAndNameIt)
{
    ToolRunner tool;
    const WritingCase &c = GetParam();
    const Image before = module_image(tool, c.slot);
    Image changed = before;
    set_word(changed, 3 * 256 + 40, 0x1234);   // block 3
    std::ofstream(tool.file("changed.bin"), std::ios::binary) << changed;
    std::vector<std::string> args = c.args;
    std::replace(args.begin(), args.end(), std::string("IMAGE"), tool.file("changed.bin").string());

    const Outcome r = tool.run(args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string path = named_backup(r);
    ASSERT_FALSE(path.empty()) << r.out;
    EXPECT_EQ(std::filesystem::path(path).parent_path(), tool.state() / "backups");
    EXPECT_TRUE(contains(std::filesystem::path(path).filename().string(), c.file_part)) << path;
    EXPECT_TRUE(std::regex_search(path, std::regex("-\\d{8}T\\d{6}Z\\.bin$"))) << path;
    EXPECT_TRUE(read_text(path) == before);             // the module as it was
    EXPECT_TRUE(module_image(tool, c.slot) != before);  // and the command did change it
    EXPECT_EQ(backups(tool).size(), 1u);                // one copy per command
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ToolEepromWrites,
    ::testing::Values(
        WritingCase{"CalibrateAndStamp", "0", {"calibrate", "-s", "0", "-r", "5V", "--stamp-date", "--date", "2031-02-03"},
                    "eeprom-slot0-voltage-serial1001-"},
        WritingCase{"CalibrateCurrentChannel", "2", {"calibrate", "-s", "2", "-c", "0"},
                    "eeprom-slot2-current-serial1003-"},
        WritingCase{"RecoverAndMark", "0", {"calibrate", "-s", "0", "--recover-default", "0", "--mark", "--stamp-date",
                                            "--date", "2030-01-02"},
                    "eeprom-slot0-voltage-serial1001-"},
        WritingCase{"Restore", "1", {"eeprom", "restore", "IMAGE", "-s", "1"}, "eeprom-slot1-voltage-serial1002-"}),
    [](const ::testing::TestParamInfo<WritingCase> &p) { return std::string(p.param.name); });

// Slot 0's image with what makes Init's store check write (a voltage
// module, the layout word erased, the word at byte 62 zero and the one at 70
// not), in check.bin.
Image store_check_image(const ToolRunner &tool)
{
    Image image = module_image(tool, "0");
    set_word(image, 62, 0);
    set_word(image, 70, 0x0123);
    std::ofstream(tool.file("check.bin"), std::ios::binary) << image;
    return image;
}

// The store check writes the EEPROM before the command does: the copy holds
// the module as it was before Init.
TEST(ToolEepromWrites, TheCopyComesBeforeInitsStoreCheck)
{
    ToolRunner tool;
    const Image image = store_check_image(tool);
    ASSERT_EQ(tool.run({"eeprom", "restore", tool.file("check.bin").string(), "-s", "0"}).exit_code, 0);
    for (const auto &f : backups(tool))
        std::filesystem::remove(f);

    const Outcome r = tool.run({"calibrate", "-s", "0", "--recover-default", "0"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(read_text(named_backup(r)) == image);
    EXPECT_EQ(backups(tool).size(), 1u);
    const Image now = module_image(tool, "0");
    EXPECT_EQ(now.substr(62, 2), std::string("\x23\x01", 2));   // what the check wrote
    EXPECT_EQ(now.substr(254, 2), std::string("\x3E\x00", 2));
}

// Every command that opens the module with Init keeps the copy before the
// store check writes, also those that only read it; they name it on
// standard error, where it stays out of their data.
TEST(ToolEepromWrites, ReadingCommandsKeepTheCopyBeforeInitsStoreCheck)
{
    ToolRunner tool;
    const Image image = store_check_image(tool);
    for (const std::vector<std::string> &command :
         {std::vector<std::string>{"read", "-s", "0", "-c", "0"}, {"info", "-s", "0", "--json"},
          {"scan", "-s", "0", "--channels", "0", "--rate", "1000", "--samples", "4"}}) {
        ASSERT_EQ(tool.run({"eeprom", "restore", tool.file("check.bin").string(), "-s", "0"}).exit_code, 0);
        for (const auto &f : backups(tool))
            std::filesystem::remove(f);
        const Outcome r = tool.run(command);
        ASSERT_EQ(r.exit_code, 0) << command[0] << ": " << r.err;
        EXPECT_FALSE(contains(r.out, "backup ")) << command[0] << ": " << r.out;
        ASSERT_EQ(backups(tool).size(), 1u) << command[0] << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "backup   slot 0's EEPROM as it was: " + backups(tool)[0].string() + "\n"))
            << r.err;
        EXPECT_TRUE(read_text(backups(tool)[0]) == image) << command[0];
        EXPECT_EQ(module_image(tool, "0").substr(254, 2), std::string("\x3E\x00", 2));   // the check ran
    }
    // Once the layout word is set, Init writes nothing and no copy is kept.
    for (const auto &f : backups(tool))
        std::filesystem::remove(f);
    ASSERT_EQ(tool.run({"read", "-s", "0", "-c", "0"}).exit_code, 0);
    EXPECT_TRUE(backups(tool).empty());
}

// bench reset takes every module back to its factory EEPROM: what one holds
// now (a calibration since) is kept first, and restores from the copy.
TEST(ToolEepromWrites, BenchResetKeepsTheStoredImagesFirst)
{
    ToolRunner tool;
    const Image factory = module_image(tool, "0");
    ASSERT_EQ(tool.run({"bench", "set", "-s", "0", "--range", "10V", "--gain", "1.05"}).exit_code, 0);
    ASSERT_EQ(tool.run({"calibrate", "-s", "0", "-r", "10V"}).exit_code, 0);
    const Image calibrated = module_image(tool, "0");
    ASSERT_FALSE(calibrated == factory);
    for (const auto &f : backups(tool))
        std::filesystem::remove(f);

    const Outcome r = tool.run({"bench", "reset"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(backups(tool).size(), 1u) << r.out;
    const std::filesystem::path copy = backups(tool)[0];
    EXPECT_EQ(copy.filename().string().rfind("eeprom-serial1001-", 0), 0u) << copy;
    EXPECT_TRUE(contains(r.out, "backup   " + copy.string() + "\n")) << r.out;
    EXPECT_TRUE(read_text(copy) == calibrated);
    EXPECT_TRUE(module_image(tool, "0") == factory);
    ASSERT_EQ(tool.run({"eeprom", "restore", copy.string(), "-s", "0"}).exit_code, 0);
    EXPECT_TRUE(module_image(tool, "0") == calibrated);
}

// Commands that end up writing nothing leave no copy behind.
TEST(ToolEepromWrites, NothingWrittenNoCopy)
{
    ToolRunner tool;
    const Image before = module_image(tool, "0");
    std::ofstream(tool.file("same.bin"), std::ios::binary) << before;
    tool.set_stdin("\n\nn\n");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"eeprom", "restore", tool.file("same.bin").string(), "-s", "0"},
          {"calibrate", "-s", "0", "--recover-default", "2"},   // refused: an erased set
          {"calibrate", "-s", "0", "--operator"}}) {             // answered no
        const Outcome r = tool.run(args);
        EXPECT_TRUE(named_backup(r).empty()) << r.out;
    }
    EXPECT_TRUE(backups(tool).empty());
    EXPECT_TRUE(module_image(tool, "0") == before);
}

// ---- restore refuses an image that does not fit, unless --force ----------------------------

struct RestoreCase {
    const char *name;
    const char *image_of;   // the slot whose image is taken and changed
    const char *onto;       // the slot it is restored to
    void (*change)(Image &);
    const char *refusal;    // "" when the image fits
};

class ToolEepromRestoreFit : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(ToolEepromRestoreFit, RefusesUnlessForced)
{
    ToolRunner tool;
    const RestoreCase &c = GetParam();
    Image image = module_image(tool, c.image_of);
    c.change(image);
    std::ofstream(tool.file("image.bin"), std::ios::binary) << image;
    const Image before = module_image(tool, c.onto);
    const std::vector<std::string> restore = {"eeprom", "restore", tool.file("image.bin").string(), "-s", c.onto};

    if (*c.refusal) {
        const Outcome refused = tool.run(restore);
        EXPECT_EQ(refused.exit_code, 1);
        ASSERT_EQ(refused.err_lines().size(), 1u) << refused.err;
        EXPECT_TRUE(contains(refused.err, c.refusal)) << refused.err;
        EXPECT_TRUE(contains(refused.err, "nothing was written (--force writes it all the same)")) << refused.err;
        EXPECT_TRUE(module_image(tool, c.onto) == before);
        EXPECT_TRUE(backups(tool).empty());
    }
    std::vector<std::string> forced = restore;
    if (*c.refusal)
        forced.push_back("--force");
    const Outcome r = tool.run(forced);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(contains(r.out, "warning  "), *c.refusal != '\0') << r.out;
    EXPECT_TRUE(module_image(tool, c.onto) == image);
    EXPECT_TRUE(read_text(named_backup(r)) == before);
}

INSTANTIATE_TEST_SUITE_P(
    Images, ToolEepromRestoreFit,
    ::testing::Values(
        RestoreCase{"AllErased", "0", "0", [](Image &i) { i.assign(2048, '\xFF'); }, "every byte of it is erased"},
        RestoreCase{"CurrentLayoutOnAVoltageModule", "2", "0",
                    [](Image &i) {   // current channel 0 stored: all five range pairs alike
                        for (size_t g = 1; g < 5; ++g)
                            i.replace(4 * g, 4, i.substr(0, 4));
                    },
                    "its layout is a current module's"},
        RestoreCase{"VoltageLayoutOnACurrentModule", "0", "2", [](Image &i) { set_word(i, 254, 62); },
                    "its layout is a voltage module's"},
        RestoreCase{"VoltageLayoutOnAVoltageModule", "0", "1", [](Image &i) { set_word(i, 254, 62); }, ""}),
    [](const ::testing::TestParamInfo<RestoreCase> &p) { return std::string(p.param.name); });

// An image without a layout mark that shares few gain words with the module
// is another module's, perhaps of the other kind (a current module's image
// onto a voltage module would change its range pairs): the restore asks.
TEST(ToolEepromRestoreAsks, AnotherModulesUnmarkedImage)
{
    ToolRunner tool;
    std::ofstream(tool.file("current.bin"), std::ios::binary) << module_image(tool, "2");
    Image own = module_image(tool, "0");
    set_word(own, 200, 0x1234);   // the module's own image, changed in one word
    std::ofstream(tool.file("own.bin"), std::ios::binary) << own;
    const Image before = module_image(tool, "0");
    const std::vector<std::string> restore = {"eeprom", "restore", tool.file("current.bin").string(), "-s", "0"};

    Outcome r = tool.run(restore);   // no answer: nothing written
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "it is another module's image")) << r.out;
    EXPECT_TRUE(contains(r.err, "nothing was written (--force restores without asking)")) << r.err;
    EXPECT_TRUE(module_image(tool, "0") == before);
    EXPECT_TRUE(backups(tool).empty());
    tool.set_stdin("n\n");
    EXPECT_EQ(tool.run(restore).exit_code, 1);
    EXPECT_TRUE(module_image(tool, "0") == before);

    tool.set_stdin("y\n");
    r = tool.run(restore);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(module_image(tool, "0") == module_image(tool, "2"));

    r = tool.run({"eeprom", "restore", tool.file("own.bin").string(), "-s", "0", "--force"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    tool.set_stdin("");
    r = tool.run({"eeprom", "restore", tool.file("own.bin").string(), "-s", "0"});   // its own: no question
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(contains(r.out, "another module's image")) << r.out;
}

// ---- a default set that was never saved is not recovered, unless --force -------------------

// A gain word the library does not take (erased, or damaged outside its
// window) is replaced by the nominal gain: info says so beside the pair,
// where it showed the nominal pair as if it were the module's calibration.
struct NominalCase {
    const char *name;
    const char *slot;
    size_t byte;         // the user gain word changed
    uint16_t word;
    const char *line;    // info's line for it
    const char *stored;  // the JSON's entry
};

class ToolInfoNominal : public ::testing::TestWithParam<NominalCase> {};

TEST_P(ToolInfoNominal, NamesAGainWordTheLibraryReplaced)
{
    const NominalCase &c = GetParam();
    ToolRunner tool;
    Image image = module_image(tool, c.slot);
    set_word(image, c.byte, c.word);
    std::ofstream(tool.file("changed.bin"), std::ios::binary) << image;
    ASSERT_EQ(tool.run({"eeprom", "restore", tool.file("changed.bin").string(), "-s", c.slot, "--force"}).exit_code, 0);
    const Outcome r = tool.run({"info", "-s", c.slot});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, c.line)) << r.out;
    size_t notes = 0;
    for (const std::string &line : r.out_lines())
        notes += contains(line, "nominal gain");
    EXPECT_EQ(notes, 1u) << r.out;   // the other pairs are the module's own
    const Outcome j = tool.run({"info", "-s", c.slot, "--json"});
    EXPECT_TRUE(contains(j.out, c.stored)) << j.out;
}

INSTANTIATE_TEST_SUITE_P(
    Words, ToolInfoNominal,
    ::testing::Values(
        NominalCase{"ErasedRange", "0", 4, 0xFFFF,
                    "±5 V      32900       4  nominal gain: the EEPROM's word is 0xFFFF (erased)\n",
                    "\"stored_gain\": 65535"},
        NominalCase{"DamagedRange", "1", 12, 50000,
                    "±1.25 V   32890      -5  nominal gain: the EEPROM's word is 50000, outside 25001-39999\n",
                    "\"stored_gain\": 50000"},
        NominalCase{"ErasedCurrentChannel", "2", 116 + 4 * 3, 0xFFFF,
                    "3         32880       5  nominal gain: the EEPROM's word is 0xFFFF (erased)\n",
                    "\"stored_gain\": 65535"}),
    [](const ::testing::TestParamInfo<NominalCase> &p) { return std::string(p.param.name); });

TEST(ToolCalibrateDefaults, ErasedSetIsRefusedUnlessForced)
{
    ToolRunner tool;
    const std::vector<std::string> read = {"-s", "0", "-c", "0"};
    const double before = tool.reading(read);
    EXPECT_NEAR(before, 1.25, 0.0005);
    const Outcome refused = tool.run({"calibrate", "-s", "0", "--recover-default", "2"});
    EXPECT_EQ(refused.exit_code, 1);
    ASSERT_EQ(refused.err_lines().size(), 1u) << refused.err;
    EXPECT_TRUE(contains(refused.err, "default set 2 of slot 0 holds erased words (±10 V, ±5 V")) << refused.err;
    EXPECT_TRUE(contains(refused.err, "(--force recovers it all the same)")) << refused.err;
    EXPECT_EQ(tool.reading(read), before);

    const Outcome forced = tool.run({"calibrate", "-s", "0", "--recover-default", "2", "--force"});
    ASSERT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_TRUE(contains(forced.out, "warning  default set 2 holds erased words")) << forced.out;
    EXPECT_GT(std::fabs(tool.reading(read) - before), 0.001);   // nominal gains, offsets of -1
}

// ---- calibration with the operator connecting the references ------------------------------

struct OperatorCase {
    const char *name;
    std::vector<std::string> args;   // after calibrate -s 0 -r 10V
    const char *answers;             // the operator's lines
    int exit_code;
    bool written;
    std::vector<std::string> says;
};

class ToolCalibrateOperator : public ::testing::TestWithParam<OperatorCase> {};

TEST_P(ToolCalibrateOperator, AsksConnectsAndWritesOnlyWhenConfirmed)
{
    ToolRunner tool;
    const OperatorCase &c = GetParam();
    ASSERT_EQ(tool.run({"bench", "set", "-s", "0", "--range", "10V", "--gain", "1.03", "--offset", "-50"}).exit_code, 0);
    const std::vector<std::string> read = {"-s", "0", "-c", "0"};
    const double off = tool.reading(read);
    ASSERT_GT(std::fabs(off - 1.25), 0.02);

    std::vector<std::string> args = {"calibrate", "-s", "0", "-r", "10V"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    tool.set_stdin(c.answers);
    const Outcome r = tool.run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    for (const std::string &part : c.says)
        EXPECT_TRUE(contains(r.out + r.err, part)) << part << "\n" << r.out << r.err;
    EXPECT_EQ(!named_backup(r).empty(), c.written) << r.out;
    if (c.written)
        EXPECT_NEAR(tool.reading(read), 1.25, 0.002);
    else
        EXPECT_EQ(tool.reading(read), off);
}

const char kAsksLow[] = "connect the low reference, about -8 V, to input 0 of slot 0, and type its value in V [-8]: ";

INSTANTIATE_TEST_SUITE_P(
    Answers, ToolCalibrateOperator,
    ::testing::Values(
        OperatorCase{"EnterTakesTheValuesAskedFor", {"--operator"}, "\n\ny\n", 0, true,
                     {"references connected by the operator", kAsksLow, "write the new coefficients to the EEPROM of "
                      "slot 0? [y/N]", "   -8.00000 V", "    8.00000 V", "% with the new coefficients", "written       "}},
        OperatorCase{"TypedValues", {"--operator"}, "-7.5\n7.25\ny\n", 0, true, {"   -7.50000 V", "    7.25000 V"}},
        OperatorCase{"AWrongValueIsAskedAgain", {"--operator"}, "abc\n12\n\n\nyes\n", 0, true,
                     {"\"abc\" is not a value inside ±10 V", "\"12\" is not a value inside ±10 V"}},
        OperatorCase{"HighBelowLowWritesNothing", {"--operator"}, "\n-9\n", 1, false,
                     {"the high reference (-9 V) must lie above the low one (-8 V): nothing was written"}},
        OperatorCase{"NoKeepsTheCoefficients", {"--operator"}, "\n\nn\n", 1, false,
                     {"not written: the EEPROM keeps gain "}},
        OperatorCase{"EndOfInputWritesNothing", {"--operator"}, "", 1, false,
                     {"no answer (end of input): nothing was written"}},
        OperatorCase{"UnattendedWithReferences", {"--operator", "--yes", "--reference", "-6,6"}, "", 0, true,
                     {"low reference -6 V taken as connected (--yes)", "   -6.00000 V", "    6.00000 V"}}),
    [](const ::testing::TestParamInfo<OperatorCase> &p) { return std::string(p.param.name); });

// ---- Ctrl-C during an EEPROM command: exit 130, the copy stays ---------------------------

// The operator's input is a pipe the test never writes: Ctrl-C ends the wait.
TEST(ToolEepromInterrupt, AtTheOperatorsPromptNothingIsWritten)
{
    ToolRunner tool;
    const Image before = module_image(tool, "0");
    k5216a_tool_test::Handle in[2];
    ASSERT_TRUE(k5216a_tool_test::make_pipe(in, 0));
    const k5216a_tool_test::Process pid = tool.start({"calibrate", "-s", "0", "--operator"}, in[0]);
    k5216a_tool_test::close_handle(in[0]);
    ASSERT_TRUE(tool.wait_for_output(pid, "type its value")) << tool.finish(pid).err;
    tool.ctrl_c(pid);
    const Outcome r = tool.finish(pid);
    k5216a_tool_test::close_handle(in[1]);
    EXPECT_EQ(r.exit_code, 130) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "calibrate INTERRUPTED: nothing was written")) << r.out;
    EXPECT_TRUE(backups(tool).empty());
    EXPECT_TRUE(module_image(tool, "0") == before);
}

#ifdef _WIN32

// The restore below is held by a full pipe at its first line of output; a
// POSIX signal breaks that write, while Windows calls the console's handler
// in a thread of its own, which the test cannot know to have run before it
// lets the write go on.
TEST(ToolEepromInterrupt, DuringARestoreTheCopyStays)
{
    GTEST_SKIP() << "on Windows the test cannot know that Ctrl-C reached the tool while its output is held";
}

#else

// The restore is held at its first line of output (a full pipe) once its
// copy is stored; Ctrl-C then: it stops before the next word, and the module
// holds the image's first words and its own after them.
TEST(ToolEepromInterrupt, DuringARestoreTheCopyStays)
{
    ToolRunner tool;
    const Image before = module_image(tool, "0");
    Image image = before;
    for (size_t a = 256; a < 2048; a += 2)
        set_word(image, a, static_cast<uint16_t>(a));
    std::ofstream(tool.file("image.bin"), std::ios::binary) << image;

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::fcntl(out[1], F_SETFL, O_NONBLOCK);
    const std::string fill(4096, 'x');
    while (::write(out[1], fill.data(), fill.size()) > 0) {
    }
    ::fcntl(out[1], F_SETFL, 0);
    const pid_t pid = tool.start({"eeprom", "restore", tool.file("image.bin").string(), "-s", "0"}, -1, out[1]);
    ::close(out[1]);
    while (backups(tool).empty()) {
        siginfo_t info{};
        ASSERT_FALSE(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                     info.si_pid == pid)
            << "the restore ended without a copy";
        ::usleep(2000);
    }
    ::kill(pid, SIGINT);
    char buffer[4096];
    while (::read(out[0], buffer, sizeof buffer) > 0) {
    }
    ::close(out[0]);
    const Outcome r = tool.finish(pid);
    EXPECT_EQ(r.exit_code, 130) << r.err;
    ASSERT_EQ(backups(tool).size(), 1u);
    EXPECT_TRUE(read_text(backups(tool)[0]) == before);
    // Word by word: the image's up to where it stopped, the module's own after.
    const Image now = module_image(tool, "0");
    size_t a = 0;
    while (a < 2048 && now.compare(a, 2, image, a, 2) == 0)
        a += 2;
    EXPECT_LT(a, 2048u);
    EXPECT_TRUE(now.substr(a) == before.substr(a)) << "the module differs from its image beyond byte " << a;
}


// ---- an EEPROM that does not take a write: exit 1, what it wrote and the copy named -------

// The run is held at its last question; the state folder's image of the
// module is then a folder, so that the simulated EEPROM acknowledges no
// write cycle (as one that does not take a write); then "y".
struct FailedWriteCase {
    const char *name;
    std::vector<std::string> args;   // {} for a restore of slot 1's image onto slot 0
    const char *answers;             // before the last question
    const char *question;
    const char *says;
};

class ToolEepromWriteFails : public ::testing::TestWithParam<FailedWriteCase> {};

TEST_P(ToolEepromWriteFails, SaysWhatWasWrittenAndWhereTheCopyIs)
{
    const FailedWriteCase &c = GetParam();
    ToolRunner tool;
    const Image before = module_image(tool, "0");
    std::vector<std::string> args = c.args;
    if (args.empty()) {
        std::ofstream(tool.file("other.bin"), std::ios::binary) << module_image(tool, "1");
        args = {"eeprom", "restore", tool.file("other.bin").string(), "-s", "0"};
    }
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    const pid_t pid = tool.start(args, in[0]);
    ::close(in[0]);
    const std::string answers = c.answers;
    ASSERT_EQ(::write(in[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    ASSERT_TRUE(tool.wait_for_output(pid, c.question)) << tool.finish(pid).out;
    const std::filesystem::path image = tool.state() / "eeprom-1001.bin";
    ASSERT_FALSE(std::filesystem::exists(image));   // the factory image, kept at the first write
    std::filesystem::create_directory(image);
    ASSERT_EQ(::write(in[1], "y\n", 2), 2);
    ::close(in[1]);
    const Outcome r = tool.finish(pid);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "ORV_K5216A_ERR_EEPROM_WRITE (-3)")) << r.err;
    EXPECT_TRUE(contains(r.out, c.says)) << r.out;
    ASSERT_EQ(backups(tool).size(), 1u) << r.out;
    EXPECT_TRUE(contains(r.out, "from before is " + backups(tool)[0].string() + "\n")) << r.out;
    EXPECT_TRUE(read_text(backups(tool)[0]) == before);
    std::filesystem::remove(image);   // nothing reached the module: it holds its own image
    EXPECT_TRUE(module_image(tool, "0") == before);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ToolEepromWriteFails,
    ::testing::Values(FailedWriteCase{"Calibrate", {"calibrate", "-s", "0", "--operator"}, "\n\n",
                                      "write the new coefficients to the EEPROM of slot 0? [y/N] ",
                                      "calibrate FAILED: slot 0's EEPROM may hold part of what was to be written; "
                                      "its EEPROM from before is "},
                      FailedWriteCase{"Restore", {}, "", "restore it onto slot 0? [y/N] ",
                                      "FAILED at block 0 byte 0: 0 words written, the module holds a mix of its "
                                      "old contents and the image; its image from before is "}),
    [](const ::testing::TestParamInfo<FailedWriteCase> &p) { return std::string(p.param.name); });

#endif

}  // namespace

#else

TEST(ToolEeprom, NotBuiltHere) { GTEST_SKIP() << K5216A_TOOL_SKIP; }

#endif
