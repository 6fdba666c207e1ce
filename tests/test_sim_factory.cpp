// A new module's EEPROM: the factory image, the EEPROM reached through
// register 7, its faults, image files and the bus recording.
#include "i2c_master.h"
#include "sim_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace k5216a_test;
using orvsim::EepromImage;
using orvsim::Fault;
using orvsim::ModuleConfig;
namespace layout = orvsim::layout;

namespace {

// The parameter is the number factory_coefficients() derives a module's coefficients from. The
// image is compared with those coefficients exactly, and with the nominal values within a
// tolerance.
class FactoryImage : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FactoryImage, HoldsPlausibleCoefficientsDatesAndTheMark)
{
    const orvsim::Coefficients c = orvsim::factory_coefficients(GetParam());
    const EepromImage img = orvsim::factory_image(c);
    auto word = [&](unsigned a) { return orvsim::image_word(img, a); };
    // Offsets are signed words: a stored 0xFFFE has to compare as -2, where word() would give
    // 65534 and fail the +-6 check.
    auto sword = [&](unsigned a) { return static_cast<int16_t>(word(a)); };
    for (unsigned g = 0; g < 5; ++g) {
        EXPECT_NEAR(word(layout::user_gain(g)), orvsim::kNominalGain[g], 24) << g;
        EXPECT_NEAR(sword(layout::user_offset(g)), 0, 6) << g;
        EXPECT_EQ(word(layout::user_gain(g)), c.gain[g]);
        EXPECT_EQ(sword(layout::user_offset(g)), c.offset[g]);
        EXPECT_EQ(word(layout::default_gain(0, g)), c.gain[g]);
        EXPECT_EQ(sword(layout::default_offset(0, g)), c.offset[g]);
    }
    // +-20 mA carries the +-2.5 V pair; current channel 0 that of +-20 mA.
    EXPECT_EQ(c.gain[4], c.gain[2]);
    EXPECT_EQ(c.offset[4], c.offset[2]);
    EXPECT_EQ(c.ch_gain[0], c.gain[4]);
    for (unsigned k = 1; k < 8; ++k) {
        EXPECT_NEAR(word(layout::user_ch_gain(k)), orvsim::kNominalChannelGain, 24) << k;
        EXPECT_EQ(word(layout::user_ch_gain(k)), c.ch_gain[k]);
        EXPECT_EQ(sword(layout::user_ch_offset(k)), c.ch_offset[k]);
        EXPECT_EQ(word(layout::default_ch_gain(0, k)), c.ch_gain[k]);
        EXPECT_EQ(sword(layout::default_ch_offset(0, k)), c.ch_offset[k]);
    }
    for (unsigned at : {layout::kUserDate, layout::kDefaultDate}) {
        EXPECT_EQ(word(at), 2016);
        EXPECT_EQ(word(at + 2), 9);
        EXPECT_EQ(word(at + 4), 8);
    }
    EXPECT_EQ(word(layout::kSaveMark), 0x5216);
    EXPECT_EQ(word(layout::kLayoutWord), 0xFFFF);
    // Unused bytes, default set 1 and blocks 1-7 are erased.
    for (unsigned a : {20u, 31u, 52u, 62u, 70u, 92u, 99u, 112u, 116u, 119u, 148u, 180u, 253u})
        EXPECT_EQ(img[a], 0xFF) << a;
    // ASSERT ends the test at the first bad byte, so a wrongly filled block does not print one
    // failure per byte.
    for (unsigned a = 256; a < orvsim::kImageSize; ++a)
        ASSERT_EQ(img[a], 0xFF) << a;
}

INSTANTIATE_TEST_SUITE_P(Serials, FactoryImage, ::testing::Values(1u, 2u, 3u, 1000u, 0xFFFFFFFFu));

TEST(FactoryCoefficients, DifferFromModuleToModuleAndStayPut)
{
    const orvsim::Coefficients a = orvsim::factory_coefficients(11);
    const orvsim::Coefficients b = orvsim::factory_coefficients(12);
    const orvsim::Coefficients a2 = orvsim::factory_coefficients(11);
    // Copied into vectors because comparing the arrays themselves would compare addresses. One
    // differing gain is enough here; the next check needs all five equal.
    EXPECT_NE(std::vector<uint16_t>(a.gain, a.gain + 5), std::vector<uint16_t>(b.gain, b.gain + 5));
    EXPECT_EQ(std::vector<uint16_t>(a.gain, a.gain + 5), std::vector<uint16_t>(a2.gain, a2.gain + 5));
}

// ---- the EEPROM behind register 7 ---------------------------------------------------

class EepromRegister : public SimSlot {
protected:
    // Open-drain use of the register: drive the line low, or release it.
    I2cMaster m{[](bool scl, bool sda) {
                    // Bit 2 is the clock and bit 1 turns the data driver on; bit 0, the data
                    // level, stays 0, so this master can pull the line low but never drives it
                    // high. Clock high with data low writes 6, both high writes 4. A released line
                    // is what lets the EEPROM answer with its acknowledge.
                    wr(7, static_cast<uint8_t>((scl ? 4 : 0) | (sda ? 0 : 2)));
                },
                [] { return rd(7) != 0; }};
};

TEST_F(EepromRegister, ModuleStartsWithItsFactoryImage)
{
    EXPECT_EQ(mod->eeprom_image(), orvsim::factory_image(orvsim::factory_coefficients(1)));
    ModuleConfig cfg;
    cfg.eeprom = orvsim::EepromContents::Erased;
    plug(cfg);
    EXPECT_EQ(mod->eeprom_image(), orvsim::erased_image());
}

TEST_F(EepromRegister, ReadAndWriteThroughTheRegister)
{
    const uint16_t mark = mod->eeprom_word(layout::kSaveMark);
    // Words are stored low byte first, so the factory mark 0x5216 comes over the bus as 0x16,
    // 0x52.
    EXPECT_EQ(m.read(0, layout::kSaveMark, 2),
              (std::vector<uint8_t>{uint8_t(mark), uint8_t(mark >> 8)}));
    ASSERT_TRUE(m.write(6, 0x20, {0xAB, 0xCD}));
    // Besides counting the refused selections, the poll waits out the write cycle; without it the
    // read further down would not be acknowledged.
    EXPECT_EQ(m.poll(), orvsim::Eeprom24C16::kDefaultWritePolls);
    EXPECT_EQ(mod->eeprom_word(6 * 256 + 0x20), 0xCDAB);
    // Changes the image directly, with no write cycle, so the read can follow without polling.
    mod->set_eeprom_word(0x40, 0x1357);
    EXPECT_EQ(m.read(0, 0x40, 2), (std::vector<uint8_t>{0x57, 0x13}));
}

TEST_F(EepromRegister, NoEepromNeverAcknowledges)
{
    mod->set_fault(Fault::NoEeprom, true);
    EXPECT_FALSE(m.write(0, 0, {0}));
    EXPECT_EQ(m.poll(500), 500u);
    mod->set_fault(Fault::NoEeprom, false);
    // The refused write started no cycle, so the first selection is answered once the fault is
    // gone.
    EXPECT_EQ(m.poll(), 0u);
}

TEST_F(EepromRegister, LongWriteCycleOutlastsTenThousandPolls)
{
    mod->set_fault(Fault::LongWriteCycle, true);
    ASSERT_TRUE(m.write(0, 0x90, {1}));
    // The limit must not be below kLongWriteCyclePolls, or poll() would return the limit instead
    // of the length of the cycle.
    EXPECT_EQ(m.poll(20000), orvsim::K5216AModel::kLongWriteCyclePolls);
    mod->set_fault(Fault::LongWriteCycle, false);
    ASSERT_TRUE(m.write(0, 0x91, {1}));
    EXPECT_EQ(m.poll(), orvsim::Eeprom24C16::kDefaultWritePolls);
}

TEST_F(EepromRegister, MissedAcknowledgeOnce)
{
    mod->miss_eeprom_ack();
    EXPECT_FALSE(m.select(I2cMaster::dev(0)));
    m.stop();
    EXPECT_TRUE(m.select(I2cMaster::dev(0)));
    m.stop();
}

TEST_F(EepromRegister, WriteCycleInHostTime)
{
    orvhost::set_clock(orvhost::ClockMode::Deterministic, 1000);   // 1 us per access
    mod->set_eeprom_write_cycle(0, 5000000);                      // 5 ms
    ASSERT_TRUE(m.write(0, 0x99, {7}));
    // Taken after the stop that starts the cycle. The upper bound below allows 100 us extra
    // because the cycle can end in the middle of a selection, which costs some 30 line changes of
    // 1 us and has to be followed by another one.
    const uint64_t t = orvhost::now_ns();
    m.poll();
    EXPECT_GE(orvhost::now_ns() - t, 5000000u);
    EXPECT_LT(orvhost::now_ns() - t, 5000000u + 100000u);
}

TEST_F(EepromRegister, ImageFilesCarryTheEepromBetweenModules)
{
    const std::string path = ::testing::TempDir() + "module_eeprom.bin";
    // No poll is needed before saving: the byte is in the image from the stop on, and the write
    // cycle holds up bus traffic alone.
    ASSERT_TRUE(m.write(2, 5, {0x42}));
    ASSERT_TRUE(mod->save_eeprom(path));
    auto other = orvsim::make_module(ModuleConfig{});
    ASSERT_TRUE(other->load_eeprom(path));
    EXPECT_EQ(other->eeprom_image(), mod->eeprom_image());
    EXPECT_EQ(other->eeprom_image()[2 * 256 + 5], 0x42);
    std::remove(path.c_str());
}

// ---- bus recording ------------------------------------------------------------------

struct Vcd {
    unsigned rising = 0, changes = 0;
    bool times_rise = true, header = false;
};

// Tells the lines of the file apart by shape: "#250" is a time, "1c" a change of scl and "0d" a
// change of sda. Other lines are skipped.
Vcd parse_vcd(const std::string &path)
{
    Vcd v;
    std::ifstream in(path);
    std::string line;
    // Below zero, so that a first time of 0 counts as rising.
    long long last = -1;
    // No level known yet, so an initial "1c" is a change but not a rising edge.
    char scl = '?';
    while (std::getline(in, line)) {
        if (line.find("$var wire 1 c scl") != std::string::npos)
            v.header = true;
        if (line.size() > 1 && line[0] == '#') {
            long long t = std::atoll(line.c_str() + 1);
            v.times_rise = v.times_rise && t > last;
            last = t;
        } else if (line.size() == 2 && line[1] == 'c') {
            if (scl == '0' && line[0] == '1')
                ++v.rising;
            scl = line[0];
            ++v.changes;
        } else if (line.size() == 2 && line[1] == 'd') {
            ++v.changes;
        }
    }
    return v;
}

TEST_F(EepromRegister, RecordsTheBusToAVcdFile)
{
    // Time has to move between accesses, as the times in the file are required to rise strictly.
    orvhost::set_clock(orvhost::ClockMode::Deterministic, 250);
    const std::string path = ::testing::TempDir() + "eeprom_bus.vcd";
    unsigned rising = 0;
    // Starts high like the idle bus, so the first release of the clock is not counted; parse_vcd()
    // treats the initial level the same way and the two counts can be equal.
    bool scl = true;
    I2cMaster counted([&](bool c, bool d) {
                          rising += !scl && c;
                          scl = c;
                          wr(7, static_cast<uint8_t>((c ? 4 : 0) | (d ? 0 : 2)));
                      },
                      [] { return rd(7) != 0; });
    ASSERT_TRUE(mod->record_bus(path));
    ASSERT_EQ(counted.read(0, layout::kSaveMark, 2).size(), 2u);
    mod->stop_recording();
    const Vcd v = parse_vcd(path);
    EXPECT_TRUE(v.header);
    EXPECT_TRUE(v.times_rise);
    EXPECT_EQ(v.rising, rising);
    // Each clock pulse is a rise and a fall, so scl accounts for about 2 * rising changes and the
    // rest has to come from sda.
    EXPECT_GT(v.changes, 2 * rising);

    // sigrok-cli's I2C decoder, where it is installed, reads the transfer.
    if (std::system("sigrok-cli --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "sigrok-cli not installed";
    const std::string out = path + ".txt";
    const std::string cmd = "sigrok-cli -I vcd -i " + path +
                            " -P i2c:scl=scl:sda=sda -A i2c=address-read:address-write:data-read "
                            "> " + out + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    const uint16_t mark = mod->eeprom_word(layout::kSaveMark);
    char want[64];
    // The decoder prints 7-bit addresses, so device bytes A0 and A1 both show as 50. Of the two
    // data bytes the low one is looked for: "Data read: 16" for the mark 0x5216.
    std::snprintf(want, sizeof want, "Data read: %02X", mark & 0xFF);
    EXPECT_NE(text.str().find("Address write: 50"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Address read: 50"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find(want), std::string::npos) << text.str();
    std::remove(out.c_str());
    std::remove(path.c_str());
}

}  // namespace
