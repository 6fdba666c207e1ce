// Module initialisation and identification: Init's sequence at host-call
// level, the info query, and the coefficient load on the module model.
#include "fixture.h"
#include "k5216a_model.h"
#include "orv_k5216A.h"
#include "test_scan_support.h"

#include <array>
#include <chrono>
#include <cstring>

using namespace k5216a_test;
using Events = std::vector<std::string>;

namespace {

// A scripted module: identity and version registers, a FIFO, and the info
// request answered with one word.
struct ScriptedModule {
    // The one identity value Init accepts here. The WrongIdentity cases overwrite it with 7, 9 and
    // 0xFF.
    uint8_t identity = 8;
    // The high nibble selects the input type and the low nibble is firmware level 1. 0x13 is a
    // current module at level 3, while 0x01 and 0x21 are types that Init asks for their jumper.
    uint8_t version = 0x01;
    bool answers = true;
    uint16_t info = 0x0201;         // firmware level 2 = 2, jumper = 1
    ScriptedFifo fifo;
    uint8_t command = 0, data = 0;

    // Both lambdas capture this, so the struct must stay alive and at the same address for as long
    // as the device can be accessed.
    void attach(orvhost::ScriptedDevice &dev)
    {
        // Identity and version are answered from the fields on each read, so a test can change
        // them after attaching. Other registers, the status register included, fall through to the
        // FIFO script.
        dev.set_reader([this](unsigned reg) -> uint8_t {
            if (reg == R_ID)
                return identity;
            if (reg == R_VERSION)
                return version;
            return fifo.read(reg);
        });
        // Command and data are only latched; the strobe write makes them take effect. The info
        // word is therefore queued after the FIFO clear that precedes the query, and that clear
        // cannot throw the answer away.
        dev.set_writer([this](unsigned reg, uint8_t v) {
            if (reg == R_CMD)
                command = v;
            else if (reg == R_DATA)
                data = v;
            else if (reg == R_STROBE && command == 0x82 && data == 0x55 && answers)
                fifo.push_samples(info, 1);
            else if (reg == R_FIFO && v == 1)
                fifo.bytes.clear();
        });
    }
};

class Init : public ScriptedSlot {
protected:
    ScriptedModule module;
    // The base set-up must run first, because attach dereferences the dev it leaves behind.
    void SetUp() override
    {
        ScriptedSlot::SetUp();
        module.attach(*dev);
    }
    // Selection bytes of a scan list of channels 0-15 at gain code 0: the
    // routing and bank of every per-channel entry.
    std::vector<uint8_t> scan_entries_of_all_channels()
    {
        // The gain array is zero-initialised, so the gain bits of each entry are 0 and the bytes
        // show routing and channel alone.
        int16_t ch[16], gain[16] = {};
        for (int16_t i = 0; i < 16; ++i)
            ch[i] = i;
        float rate;
        // Drops the commands of Init, so that the loop below sees those of this configuration
        // only.
        orvhost::trace_clear();
        orv_k5216A_ConfigBurstScan(kSlot, ch, gain, 16, 1000.0f, 0, 0, 0, &rate);
        std::vector<uint8_t> out;
        for (const Cmd &c : commands(kSlot))
            if (c.command >= 0x10 && c.command < 0x80)   // scan-list entries
                out.push_back(c.data);
        return out;
    }
};

// Full event list of Init on a module that is asked for its jumper. The three clears are the ones
// timed by InitSleeps, and the last stop through DetachSlotHandler is the same sequence an
// uninstallation runs.
const Events kVoltageInit = {
    "r0", "r10",
    "cmd 83 01", "w5=01", "clear",                               // stop, unlock, clear
    "cmd 83 01", "clear", "cmd 02 55", "cmd 82 55",              // info query
    "cmd 83 01",                                                 // stop
    "cmd 83 01", "w5=01", "clear", "w3=01", "SwitchSlotInterrupt(3,0)", "DetachSlotHandler(3)",
    "eeprom",                                                    // coefficients, layout word
    "SwitchSlotInterrupt(3,0)",
};

TEST_F(Init, DifferentialVoltageModule)
{
    // The low byte is the jumper, and zero means differential.
    module.info = 0x0200;
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    EXPECT_EQ(events(kSlot), kVoltageInit);
    std::vector<uint8_t> expected;
    // Channel 3 gives 0x18 | 3 = 0x1B. Channel 10 has no routing bits and gives just 10 % 8 =
    // 0x02.
    for (uint8_t ch = 0; ch < 16; ++ch)
        expected.push_back(ch < 8 ? 0x18 | ch : ch % 8);   // 8-15: never filled
    EXPECT_EQ(scan_entries_of_all_channels(), expected);
}

// Before the first access of its own (the FIFO unlock), Init asks for the
// slot base again, though the stop command before it has just done so.
TEST_F(Init, RefreshesTheSlotBaseBeforeItsFifoUnlock)
{
    module.info = 0x0200;
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    std::vector<orvhost::TraceEntry> t = orvhost::trace();
    // Finds the first write to the unlock register. The index stops at the trace size if there is
    // none, which the next assertion turns into a failure.
    size_t unlock = 0;
    while (unlock < t.size() && !(t[unlock].call == orvhost::Call::Outp && t[unlock].reg() == R_UNLOCK))
        ++unlock;
    ASSERT_LT(unlock, t.size());
    // The index is unsigned, so without this check the two subtractions below could wrap round and
    // read outside the trace.
    ASSERT_GE(unlock, 2u);
    EXPECT_EQ(t[unlock - 1].call, orvhost::Call::GetSlotOffset);
    EXPECT_EQ(t[unlock - 2].call, orvhost::Call::Inp);   // the stop command's busy poll
}

TEST_F(Init, SingleEndedVoltageModule)
{
    module.info = 0x02FE;   // any non-zero jumper byte
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    EXPECT_EQ(events(kSlot), kVoltageInit);
    std::vector<uint8_t> expected;
    // Channels 0-7 carry bank bit 0x08 and channels 8-15 bank bit 0x10. Channel 5 gives 0x0D and
    // channel 9 gives 0x11.
    for (uint8_t ch = 0; ch < 16; ++ch)
        expected.push_back((ch < 8 ? 0x08 : 0x10) | ch % 8);
    EXPECT_EQ(scan_entries_of_all_channels(), expected);
}

TEST_F(Init, CurrentModuleIsNotAskedForItsJumper)
{
    // High nibble 1 marks the current input type; low nibble 3 is the firmware level checked at
    // the end.
    module.version = 0x13;
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    // This is kVoltageInit without the four events of the info query: its stop, its clear, and
    // commands 0x02 and 0x82.
    EXPECT_EQ(events(kSlot), (Events{"r0", "r10", "cmd 83 01", "w5=01", "clear", "cmd 83 01", "cmd 83 01",
                                     "w5=01", "clear", "w3=01", "SwitchSlotInterrupt(3,0)",
                                     "DetachSlotHandler(3)", "eeprom", "SwitchSlotInterrupt(3,0)"}));
    std::vector<uint8_t> entries = scan_entries_of_all_channels();
    // A current module is routed as differential without having been asked. Only its eight
    // channels are compared.
    for (uint8_t ch = 0; ch < 8; ++ch)
        EXPECT_EQ(entries[ch], 0x18 | ch);
    EXPECT_EQ(orv_k5216A_GetFirmwareVer_L1(kSlot), 3);
}

TEST_F(Init, OtherInputTypesAreAskedForTheirJumper)
{
    // High nibble 2 is neither of the types used above, and it takes the same path as a voltage
    // module.
    module.version = 0x21;
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    EXPECT_EQ(events(kSlot), kVoltageInit);
}

class WrongIdentity : public Init, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(WrongIdentity, ReturnsMinus1AfterRefreshingTheSlotBaseOnly)
{
    // Puts the scan state in a condition that a successful Init would reset, so that the stop at
    // the end can tell whether the refused Init left it alone.
    set_scan_mode_code_2(kSlot);
    module.identity = GetParam();
    EXPECT_EQ(orv_k5216A_Init(kSlot), ORV_K5216A_ERR_NOT_MODULE);
    EXPECT_EQ(events(kSlot), (Events{"r0"}));
    EXPECT_EQ(orvhost::count_of(orvhost::Call::Outp), 0u);
    // The scan state is the configuration's still: the stop uses number 4.
    orvhost::trace_clear();
    // After a successful Init this stop would send 0x83. Sending 0x84 shows that the refusal came
    // before the state was reset.
    orv_k5216A_StopBurstScan(kSlot);
    EXPECT_EQ(commands(kSlot), (std::vector<Cmd>{{0x84, 1}}));
}

// Both neighbours of the accepted 8, and the highest byte value.
INSTANTIATE_TEST_SUITE_P(Identities, WrongIdentity, ::testing::Values(7, 9, 0xFF));

TEST_F(Init, AfterScanModeCode2TheStopsUseNumber4ButTheInfoQueryUses3)
{
    set_scan_mode_code_2(kSlot);
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    // The first stop and the last two follow the scan mode code and send 0x84. The info query has
    // its own fixed 0x83, whatever the mode.
    EXPECT_EQ(commands(kSlot), (std::vector<Cmd>{{0x84, 1}, {0x83, 1}, {0x02, 0x55}, {0x82, 0x55},
                                                 {0x84, 1}, {0x84, 1}}));
    orvhost::trace_clear();
    // Init has reset the mode code by the time it returns, so the next stop is back to 0x83.
    orv_k5216A_StopBurstScan(kSlot);
    EXPECT_EQ(commands(kSlot), (std::vector<Cmd>{{0x83, 1}}));
}

TEST_F(Init, SelectionBytesAfterInit)
{
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);   // single-ended
    orvhost::trace_clear();
    ASSERT_EQ(orv_k5216A_Set_ChannelGain(kSlot, 9, 1), 0);
    // Channel 9 single-ended is 0x10 | 1 = 0x11, and gain code 1 shifted left by six adds 0x40,
    // which makes 0x51.
    EXPECT_EQ(commands(kSlot).front(), (Cmd{0x05, 0x51}));

    // The new jumper value counts only once Init has run again, since the selection bytes come
    // from what Init stored.
    module.info = 0x0200;                    // differential
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    orvhost::trace_clear();
    ASSERT_EQ(orv_k5216A_Set_ChannelGain(kSlot, 3, 3), 0);
    // Channel 3 differential is 0x18 | 3 = 0x1B, and gain code 3 shifted left by six adds 0xC0,
    // which makes 0xDB.
    EXPECT_EQ(commands(kSlot).front(), (Cmd{0x05, 0xDB}));
}

TEST_F(Init, FirstSelectionAfterInitIsAlwaysSent)
{
    // Selects the same channel and gain code as after Init. A selection remembered across Init
    // would show as a missing 0x05 command below.
    ASSERT_EQ(orv_k5216A_Set_ChannelGain(kSlot, 2, 1), 0);
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    orvhost::trace_clear();
    ASSERT_EQ(orv_k5216A_Set_ChannelGain(kSlot, 2, 1), 0);
    EXPECT_EQ(commands(kSlot), (std::vector<Cmd>{{0x05, 0x4A}, {0x06, 1}}));
}

// min_ms is 20 ms for each FIFO clear in the event list: three clears give 60, and the two of a
// current module give 40.
struct SleepCase { uint8_t version; int min_ms; };
// The cast makes the version print as a number; a uint8_t would be streamed as a character.
std::ostream &operator<<(std::ostream &os, const SleepCase &c) { return os << "version " << int(c.version); }
class InitSleeps : public Init, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(InitSleeps, AtLeastTwentyMillisecondsPerFifoClear)
{
    module.version = GetParam().version;
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    // Only a lower bound is checked, because a sleep may last longer than asked on a busy machine.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(GetParam().min_ms));
}

INSTANTIATE_TEST_SUITE_P(InputTypes, InitSleeps,
                         ::testing::Values(SleepCase{0x01, 60}, SleepCase{0x13, 40}, SleepCase{0x21, 60}));

TEST_F(Init, FirmwareLevel1IsTheVersionRegistersLowNibbleWithoutSideEffects)
{
    module.version = 0x13;
    EXPECT_EQ(orv_k5216A_GetFirmwareVer_L1(kSlot), 3);
    EXPECT_EQ(events(kSlot), (Events{"r10"}));
}

TEST_F(Init, FirmwareLevel2AndJumperComeFromTheInfoWord)
{
    // High byte 7 is firmware level 2 and low byte 1 is the jumper.
    module.info = 0x0701;
    EXPECT_EQ(orv_k5216A_GetFirmwareVer_L2(kSlot), 7);
    EXPECT_EQ(events(kSlot), (Events{"cmd 83 01", "clear", "cmd 02 55", "cmd 82 55"}));
    EXPECT_EQ(orv_k5216A_GetSingleEndJumper(kSlot), 1);
}

TEST(LibraryIdentity, VersionAndDate)
{
    EXPECT_EQ(orv_k5216A_GetLibVersion(), 0x2006u);
    char date[20];
    // Fills the buffer with a known pattern, so that a write past the expected length becomes
    // visible.
    std::memset(date, 0xAA, sizeof date);
    orv_k5216A_GetLibDate(date);
    // The text has 11 characters, so comparing 12 bytes covers the terminating zero as well.
    EXPECT_EQ(std::memcmp(date, "Sep  8 2016", 12), 0);
    EXPECT_EQ(date[12], static_cast<char>(0xAA));   // 12 bytes exactly
}

TEST_F(Init, RefusedSlotsTouchNothing)
{
    // A slot of 8 or -1 must be refused before the first host call, which is why the trace is
    // still empty at the end.
    EXPECT_EQ(orv_k5216A_Init(8), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_EQ(orv_k5216A_Init(-1), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_EQ(orv_k5216A_GetFirmwareVer_L1(8), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_EQ(orv_k5216A_GetFirmwareVer_L2(8), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_EQ(orv_k5216A_GetSingleEndJumper(-1), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_TRUE(orvhost::trace().empty());
}

// ---- a module that never answers the info request ------------------------------------
// Fifteen million status reads: a counting device, no trace.
class SilentModule : public orvhost::Device {
public:
    // Counts reads by register number; the mask in read keeps the index within the array.
    std::array<uint64_t, 16> reads{};
    std::vector<std::pair<uint8_t, uint8_t>> commands;   // command register, data
    uint8_t read(unsigned reg) override
    {
        ++reads[reg & 15];
        // A zero status ends each busy wait at its first read but never reports a sample. The zero
        // version makes this a voltage module, so Init does ask for the jumper.
        return reg == R_ID ? 8 : 0;
    }
    // Pairs each command with the data byte written after it. The code under test must write the
    // command register first; data arriving before any command is dropped.
    void write(unsigned reg, uint8_t value) override
    {
        if (reg == R_CMD)
            commands.push_back({value, 0});
        else if (reg == R_DATA && !commands.empty())
            commands.back().second = value;
    }
};

// 5001 attempts at a sample word, each polling the status 3001 times, make 15,008,001 reads.
constexpr uint64_t kNoAnswerPolls = 5001ull * 3001ull;

class NoInfoAnswer : public ::testing::Test {
protected:
    std::shared_ptr<SilentModule> dev = std::make_shared<SilentModule>();
    void SetUp() override
    {
        // Clears what an earlier test left in the host before the device goes in. Each test has a
        // new device, so its counters start at zero.
        orvhost::reset();
        orvhost::insert(1, dev);
    }
    void TearDown() override { orvhost::reset(); }
};

TEST_F(NoInfoAnswer, InitGivesUpAfter5001SampleWordReadsAndTakes8Channels)
{
    // An unanswered info query is not an error: Init still returns 0 and falls back to
    // differential.
    ASSERT_EQ(orv_k5216A_Init(1), 0);
    // Six commands with one busy read each, then the info query's polls.
    EXPECT_EQ(dev->reads[R_STATUS], 6 + kNoAnswerPolls);
    // The data register is left alone because the status never announced a sample.
    EXPECT_EQ(dev->reads[R_FIFO], 0u);
    int16_t ch[16], gain[16] = {};
    for (int16_t i = 0; i < 16; ++i)
        ch[i] = i;
    float rate;
    // Drops Init's commands, so that the indices below count from the start of the configuration.
    dev->commands.clear();
    orv_k5216A_ConfigBurstScan(1, ch, gain, 16, 1000.0f, 0, 0, 0, &rate);
    // Five set-up commands come before the sixteen scan-list entries, so the entry of channel i is
    // at index 5 + i.
    ASSERT_EQ(dev->commands.size(), 5u + 16u);
    for (uint8_t i = 0; i < 8; ++i)
        EXPECT_EQ(dev->commands[5 + i].second, 0x18 | i);   // differential
}

TEST_F(NoInfoAnswer, JumperAndFirmwareLevel2ReadZero)
{
    EXPECT_EQ(orv_k5216A_GetSingleEndJumper(1), 0);
    EXPECT_EQ(orv_k5216A_GetFirmwareVer_L2(1), 0);
    // Each getter runs a query of its own: three commands with one busy read each, then the full
    // set of polls. Nothing is kept from the first call for the second.
    EXPECT_EQ(dev->reads[R_STATUS], 2 * (3 + kNoAnswerPolls));
}

// ---- coefficient load on the module model ----------------------------------------------

class InitOnModel : public ::testing::Test {
protected:
    static constexpr int kSlot = 4;
    void SetUp() override { orvhost::reset(); }
    void TearDown() override { orvhost::reset(); }

    static int16_t calibrated(int16_t gain_code, int16_t raw)
    {
        // Starts at 0, so a call that stores nothing yields a defined value.
        int16_t v = 0;
        orv_k5216A_CalibrateDataHex(kSlot, gain_code, raw, &v);
        return v;
    }
    static int16_t calibrated_channel(int32_t ch, int16_t raw)
    {
        int16_t v = 0;
        orv_k5216A_Calibrate_CH_mA_Hex(kSlot, ch, raw, &v);
        return v;
    }
    // The gain is a fixed-point factor with 0x8000 as 1.0: raw 12000 with offset -1 gives 11999.
    // The largest product, 65535 times 32767, still fits in 32 bits. The shift rounds down, so a
    // negative result with a fraction moves away from zero.
    static int16_t expected(uint16_t gain, int16_t offset, int16_t raw)
    {
        return static_cast<int16_t>(((int32_t(gain) * raw) >> 15) + offset);
    }
};

TEST_F(InitOnModel, VoltageModuleLoadsTheRangeCoefficientsOfItsEeprom)
{
    auto m = orvsim::plug_module(kSlot, {});
    const orvsim::Coefficients c = m->coefficients();
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    // Checks the five gain codes, each with its own gain and offset.
    for (int16_t g = 0; g < 5; ++g)
        EXPECT_EQ(calibrated(g, 12000), expected(c.gain[g], c.offset[g], 12000)) << g;
}

TEST_F(InitOnModel, ErasedEepromGivesTheNominalGains)
{
    orvsim::ModuleConfig cfg;
    cfg.eeprom = orvsim::EepromContents::Erased;
    orvsim::plug_module(kSlot, cfg);
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    // An erased gain word is replaced by the nominal gain, but an erased offset is used as it
    // reads.
    for (int16_t g = 0; g < 5; ++g)   // erased offsets read -1
        EXPECT_EQ(calibrated(g, 12000), expected(orvsim::kNominalGain[g], -1, 12000)) << g;
}

TEST_F(InitOnModel, CurrentModuleLoadsItsChannelCoefficients)
{
    orvsim::ModuleConfig cfg;
    cfg.type = orvsim::InputType::Current;
    auto m = orvsim::plug_module(kSlot, cfg);
    const orvsim::Coefficients c = m->coefficients();
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    // Current modules are calibrated by channel instead of by gain code. The negative raw value
    // also exercises the rounding of the shift.
    for (int32_t k = 0; k < 8; ++k)
        EXPECT_EQ(calibrated_channel(k, -9000), expected(c.ch_gain[k], c.ch_offset[k], -9000)) << k;
}

// The store check fills default set 1's empty gain code 2 offset from its
// gain code 4 offset and records that in the layout word.
struct StoreCheckCase {
    orvsim::InputType type;
    uint16_t layout_word;
    // Whether the check is expected to change the EEPROM.
    bool runs;
};
std::ostream &operator<<(std::ostream &os, const StoreCheckCase &c)
{
    return os << (c.type == orvsim::InputType::Current ? "current" : "voltage") << " module, layout word 0x"
              << std::hex << c.layout_word;
}

class InitStoreCheck : public InitOnModel, public ::testing::WithParamInterface<StoreCheckCase> {};

TEST_P(InitStoreCheck, RunsOnlyOnAVoltageModuleWithAnErasedLayoutWord)
{
    const StoreCheckCase p = GetParam();
    orvsim::ModuleConfig cfg;
    cfg.type = p.type;
    auto m = orvsim::plug_module(kSlot, cfg);
    // The EEPROM is prepared before Init runs, because the check happens inside it. Zero is the
    // empty offset, and 0x1234 is a value that can only have come from gain code 4.
    m->set_eeprom_word(orvsim::layout::default_offset(1, 2), 0);
    m->set_eeprom_word(orvsim::layout::default_offset(1, 4), 0x1234);
    m->set_eeprom_word(orvsim::layout::kLayoutWord, p.layout_word);
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    EXPECT_EQ(m->eeprom_word(orvsim::layout::default_offset(1, 2)), p.runs ? 0x1234 : 0);
    // When the check has run, the layout word holds the address of the word it filled; otherwise
    // it is unchanged.
    EXPECT_EQ(m->eeprom_word(orvsim::layout::kLayoutWord),
              p.runs ? orvsim::layout::default_offset(1, 2) : p.layout_word);
}

// All 16 bits must be erased: 0xFF00 and 0x00FF each have one erased byte and do not qualify. The
// last row has an erased word but the wrong input type.
INSTANTIATE_TEST_SUITE_P(
    Table, InitStoreCheck,
    ::testing::Values(StoreCheckCase{orvsim::InputType::Voltage, 0xFFFF, true},
                      StoreCheckCase{orvsim::InputType::Voltage, 0xFF00, false},
                      StoreCheckCase{orvsim::InputType::Voltage, 0x00FF, false},
                      StoreCheckCase{orvsim::InputType::Current, 0xFFFF, false}));

TEST_F(InitOnModel, IdentifiesEveryKindOfModule)
{
    struct Kind { orvsim::InputType type; bool single_ended; int16_t jumper; };
    for (Kind k : {Kind{orvsim::InputType::Voltage, false, 0}, Kind{orvsim::InputType::Voltage, true, 1},
                   Kind{orvsim::InputType::Current, false, 0}}) {
        orvsim::ModuleConfig cfg;
        cfg.type = k.type;
        cfg.single_ended = k.single_ended;
        // The two levels differ, so a getter that returned the other one would fail.
        cfg.firmware_l1 = 5;
        cfg.firmware_l2 = 9;
        orvsim::plug_module(kSlot, cfg);
        ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
        EXPECT_EQ(orv_k5216A_GetFirmwareVer_L1(kSlot), 5);
        EXPECT_EQ(orv_k5216A_GetFirmwareVer_L2(kSlot), 9);
        // The getter sends its own query, so it also works on a current module, which Init does
        // not ask.
        EXPECT_EQ(orv_k5216A_GetSingleEndJumper(kSlot), k.jumper);
    }
    auto wrong = orvsim::plug_module(kSlot, {});
    wrong->set_identity(7);
    EXPECT_EQ(orv_k5216A_Init(kSlot), ORV_K5216A_ERR_NOT_MODULE);
}

}  // namespace
