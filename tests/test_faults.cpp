// Fault matrix: every fault the module model can inject, against each
// operation it reaches, on a module that Init brought up healthy. Each case
// gives the documented result, the exact number of port accesses the
// library's bounded waits allow (the deterministic clock moves one
// nanosecond per access, so now_ns() counts them) and the EEPROM bytes that
// may change; every other EEPROM byte must keep its value.
//
// ReadFIFO_BlockMode waits without limit for data by design, so it meets
// "no data" nowhere here; it meets the overflow, which ends its wait.
#include "k5216a_model.h"
#include "orv_host.h"
#include "orv_k5216A.h"
#include "protocol_costs.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using orvsim::Fault;
using orvsim::K5216AModel;

constexpr int kSlot = 1;

// Port accesses of the protocol steps (protocol_costs.h), with a module
// whose busy bit reads 1 for no status read after a command
// (set_busy_reads(0)).
namespace cost = k5216a_test::cost;
constexpr uint64_t kCmd = cost::kCommand.accesses();
constexpr uint64_t kCmdStuck = cost::kCommandStuck.accesses();
constexpr uint64_t kClear = cost::kClear.accesses();
constexpr uint64_t kWord = cost::kSampleWord.accesses();
constexpr uint64_t kNoWord = cost::kNoWord.accesses();
constexpr uint64_t kInfoUnanswered = cost::kInfoWords * kNoWord;
constexpr uint64_t kSelect = cost::kSelection.accesses();
constexpr uint64_t kSelectGivesUp = cost::kSelectGivesUp.accesses();
constexpr uint64_t kByteReadRest = cost::kByteReadRest.accesses();
constexpr uint64_t kByteRead = cost::kByteRead.accesses();
constexpr uint64_t kByteWriteRest = cost::kByteWriteRest.accesses();
// Polls of a long write cycle left after one full wait.
constexpr uint64_t kLongCycleRest = K5216AModel::kLongWriteCyclePolls - cost::kSelectAttempts;

// Init of a voltage module with a factory EEPROM (cost::init), from the
// accesses of its command, its info answer and its EEPROM reads.
constexpr uint64_t init_accesses(uint64_t cmd, uint64_t info_words, uint64_t eeprom)
{
    return cost::init({0, cmd, 0, 0}, {0, info_words, 0, 0}, {0, eeprom, 0, 0}).accesses();
}
constexpr uint64_t kInitEeprom = cost::kInitBytes * kByteRead;
static_assert(init_accesses(kCmd, kWord, kInitEeprom) == cost::init().accesses());

struct Module {
    std::shared_ptr<orvsim::K5216AControl> mod;
    orvsim::K5216AControl *operator->() const { return mod.get(); }
};

struct FaultCase {
    std::string name;
    std::function<void(Module &)> inject;
    std::function<int32_t(Module &)> call;
    int32_t result;
    uint64_t accesses;
    std::vector<unsigned> eeprom_changes;            // byte addresses of block 0
    std::function<void(Module &)> then = [](Module &) {};
};

std::ostream &operator<<(std::ostream &os, const FaultCase &c) { return os << c.name; }

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {
protected:
    Module m;

    void SetUp() override
    {
        orvhost::reset();
        orvhost::set_clock(orvhost::ClockMode::Deterministic, 1);
        orvhost::set_delivery(orvhost::Delivery::Manual);
        orvsim::ModuleConfig cfg;
        cfg.single_ended = true;
        m.mod = orvsim::plug_module(kSlot, cfg);
        m->set_busy_reads(0);
        m->set_all_signals(orvsim::Signal::dc(2.5));
    }
    void TearDown() override { orvhost::reset(); }
};

TEST_P(FaultMatrix, DocumentedResultInBoundedTimeEepromKept)
{
    const FaultCase &c = GetParam();
    c.inject(m);
    const orvsim::EepromImage before = m->eeprom_image();
    const uint64_t t0 = orvhost::now_ns();
    EXPECT_EQ(c.call(m), c.result);
    EXPECT_EQ(orvhost::now_ns() - t0, c.accesses) << "port accesses";
    const orvsim::EepromImage after = m->eeprom_image();
    std::vector<unsigned> changed;
    for (unsigned a = 0; a < after.size(); ++a)
        if (after[a] != before[a])
            changed.push_back(a);
    EXPECT_EQ(changed, c.eeprom_changes);
    c.then(m);
}

// ---- helpers for the cases ------------------------------------------------------------

void healthy_init(Module &) { ASSERT_EQ(orv_k5216A_Init(kSlot), 0); }

auto with_fault(Fault f, bool init_first = true)
{
    return [f, init_first](Module &m) {
        if (init_first)
            healthy_init(m);
        m->set_fault(f, true);
    };
}

// A scan of input 0 at 125 kS/s that has put `samples` words into the FIFO
// (divisor 1: 8 us per sample), and then overflows.
auto overflowed_scan(unsigned samples)
{
    return [samples](Module &m) {
        healthy_init(m);
        const int16_t ch = 0, gain = 0;
        float rate;
        orv_k5216A_ConfigBurstScan(kSlot, &ch, &gain, 1, 125000.0f, ORV_K5216A_SCAN_MODE_2, 0, 0, &rate);
        ASSERT_EQ(orv_k5216A_StartBurstScan(kSlot), 0);
        orvhost::advance(8000ull * samples);
        orv_k5216A_StopBurstScan(kSlot);   // the samples stay put from here on
        ASSERT_EQ(m->fifo_samples(), samples);
        m->force_overflow();
    };
}

int32_t read_fifo(int16_t limit, int16_t expect_count)
{
    std::vector<uint16_t> buf(static_cast<size_t>(limit));
    int16_t n = -1;
    const int32_t rc = orv_k5216A_ReadFIFO(kSlot, buf.data(), limit, &n);
    EXPECT_EQ(n, expect_count);
    return rc;
}

int32_t read_in_isr(int16_t code)
{
    std::vector<uint16_t> buf(2048);
    int16_t n = -1;
    const int32_t rc = orv_k5216A_ReadFIFO_InISR(kSlot, buf.data(), code, &n);
    EXPECT_EQ(n, 0);
    return rc;
}

// A polled read that fails stores zero.
template <typename T>
std::function<int32_t(Module &)> stores_zero(int16_t (*read)(T *))
{
    return [read](Module &) {
        T value = T(1);
        const int32_t rc = read(&value);
        EXPECT_EQ(value, T(0));
        return rc;
    };
}

void ORV_K5216A_CALL no_callback(int32_t) {}

// Selection byte of single-ended channel 3 at gain code 0 (routing 1), and
// of the same channel in differential wiring (routing 3).
constexpr uint8_t kSel3SingleEnded = 0x0B, kSel3Differential = 0x1B;

std::vector<FaultCase> cases()
{
    std::vector<FaultCase> v;

    // ---- a module that is not this one --------------------------------------------
    v.push_back({"WrongIdentity_Init", [](Module &m) { m->set_identity(7); },
                 [](Module &) { return orv_k5216A_Init(kSlot); }, ORV_K5216A_ERR_NOT_MODULE, 1, {},
                 [](Module &m) { EXPECT_EQ(m->commands_run(), 0u); }});

    // ---- a busy bit that never clears ----------------------------------------------
    v.push_back({"BusyStuck_StopBurstScan", with_fault(Fault::BusyStuck),
                 [](Module &) { return orv_k5216A_StopBurstScan(kSlot); }, 0, kCmdStuck, {}});
    v.push_back({"BusyStuck_Init", with_fault(Fault::BusyStuck, false),
                 [](Module &) { return orv_k5216A_Init(kSlot); }, 0,
                 init_accesses(kCmdStuck, kWord, kInitEeprom), {},
                 [](Module &m) {   // the jumper still came: single-ended routing
                     orv_k5216A_Set_ChannelGain(kSlot, 3, 0);
                     EXPECT_EQ(m->selection(), kSel3SingleEnded);
                 }});
    v.push_back({"BusyStuck_ReadAI", with_fault(Fault::BusyStuck),
                 [](Module &) {
                     float volts = 0;
                     const int32_t rc = orv_k5216A_ReadAI(kSlot, 0, ORV_K5216A_GAIN_10V, &volts);
                     EXPECT_NEAR(volts, 2.5f, 0.01f);
                     return rc;
                 },
                 0, kClear + 2 * kCmdStuck + kWord, {}});

    // ---- no answer to the info request -------------------------------------------
    v.push_back({"NoInfoAnswer_GetFirmwareVer_L2", with_fault(Fault::NoInfoAnswer),
                 [](Module &) { return int32_t{orv_k5216A_GetFirmwareVer_L2(kSlot)}; }, 0,
                 3 * kCmd + kClear + kInfoUnanswered, {}});
    v.push_back({"NoInfoAnswer_GetSingleEndJumper", with_fault(Fault::NoInfoAnswer),
                 [](Module &) { return int32_t{orv_k5216A_GetSingleEndJumper(kSlot)}; }, 0,
                 3 * kCmd + kClear + kInfoUnanswered, {}});
    v.push_back({"NoInfoAnswer_Init", with_fault(Fault::NoInfoAnswer, false),
                 [](Module &) { return orv_k5216A_Init(kSlot); }, 0,
                 init_accesses(kCmd, kInfoUnanswered, kInitEeprom), {},
                 [](Module &m) {   // taken for 8 differential inputs
                     orv_k5216A_Set_ChannelGain(kSlot, 3, 0);
                     EXPECT_EQ(m->selection(), kSel3Differential);
                 }});

    // ---- no conversion result ----------------------------------------------------
    v.push_back({"NoData_ReadADRaw", with_fault(Fault::NoConversion),
                 stores_zero<uint16_t>([](uint16_t *raw) { return orv_k5216A_ReadADRaw(kSlot, 0, 0, raw); }),
                 ORV_K5216A_ERR_NO_DATA, kClear + 2 * kCmd + kNoWord, {}});
    v.push_back({"NoData_ReadAIHex", with_fault(Fault::NoConversion),
                 stores_zero<int16_t>([](int16_t *hex) { return orv_k5216A_ReadAIHex(kSlot, 0, 0, hex); }),
                 ORV_K5216A_ERR_NO_DATA, kClear + 2 * kCmd + kNoWord, {}});
    v.push_back({"NoData_ReadAI", with_fault(Fault::NoConversion),
                 stores_zero<float>([](float *volts) { return orv_k5216A_ReadAI(kSlot, 0, 0, volts); }),
                 ORV_K5216A_ERR_NO_DATA, kClear + 2 * kCmd + kNoWord, {}});
    auto running_scan_without_data = [](Module &m) {
        with_fault(Fault::NoConversion)(m);
        const int16_t ch = 0, gain = 0;
        float rate;
        orv_k5216A_ConfigBurstScan(kSlot, &ch, &gain, 1, 125000.0f, ORV_K5216A_SCAN_MODE_2, 0, 0, &rate);
        ASSERT_EQ(orv_k5216A_StartBurstScan(kSlot), 0);
        orvhost::advance(1000000);
        ASSERT_TRUE(m->scanning());
    };
    v.push_back({"NoData_ReadFIFO", running_scan_without_data, [](Module &) { return read_fifo(16, 0); },
                 ORV_K5216A_ERR_NO_DATA, 1, {}});
    v.push_back({"NoData_ReadFIFO_InISR", running_scan_without_data, [](Module &) { return read_in_isr(0); },
                 ORV_K5216A_ERR_NO_DATA, 1, {}});

    // ---- FIFO overflow -----------------------------------------------------------
    // The readers stop the scan; the polling ones drain what the FIFO holds
    // (three accesses a sample, and two status reads that find it empty).
    v.push_back({"Overflow_ReadFIFO", overflowed_scan(10), [](Module &) { return read_fifo(16, 10); },
                 ORV_K5216A_ERR_OVERFLOW, 1 + kCmd + 3 * 10 + 2, {}});
    v.push_back({"Overflow_ReadFIFO_AtItsLimit", overflowed_scan(10), [](Module &) { return read_fifo(4, 4); },
                 ORV_K5216A_ERR_OVERFLOW, 1 + kCmd + 3 * 4, {},
                 [](Module &m) { EXPECT_EQ(m->fifo_samples(), 6u); }});
    v.push_back({"Overflow_ReadFIFO_BlockMode", overflowed_scan(10),
                 [](Module &) {
                     std::vector<uint16_t> buf(100);
                     int32_t n = -1;
                     const int32_t rc = orv_k5216A_ReadFIFO_BlockMode(kSlot, buf.data(), 100, &n);
                     EXPECT_EQ(n, 10);
                     return rc;
                 },
                 ORV_K5216A_ERR_OVERFLOW, 1 + kCmd + 3 * 10 + 2, {}});
    v.push_back({"Overflow_ReadFIFO_InISR", overflowed_scan(10), [](Module &) { return read_in_isr(0); },
                 ORV_K5216A_ERR_OVERFLOW, 1 + kCmd, {},
                 [](Module &m) { EXPECT_EQ(m->fifo_samples(), 10u); }});
    // A locked FIFO stores no conversion: the polled read finds no word.
    v.push_back({"Overflow_ReadADRaw", overflowed_scan(10),
                 stores_zero<uint16_t>([](uint16_t *raw) { return orv_k5216A_ReadADRaw(kSlot, 5, 0, raw); }),
                 ORV_K5216A_ERR_NO_DATA, kClear + 2 * kCmd + kNoWord, {}});
    v.push_back({"Overflow_UnLockFIFO", overflowed_scan(10),
                 [](Module &) {
                     orv_k5216A_UnLockFIFO(kSlot);
                     return 0;
                 },
                 0, kCmd + 1, {},
                 [](Module &m) {
                     EXPECT_FALSE(m->fifo_overflow());
                     float volts = 0;
                     EXPECT_EQ(orv_k5216A_ReadAI(kSlot, 5, 0, &volts), 0);
                 }});

    // ---- no EEPROM: the first selection gives up, later ones on the slot are
    // skipped while its EEPROM has never answered (every case runs in a
    // process of its own, so the library starts from load) --------------------
    v.push_back({"NoEeprom_EEP_ReadWord", with_fault(Fault::NoEeprom, false),
                 [](Module &) { return orv_k5216A_EEP_ReadWord(kSlot, 0, 40); }, 0xFFFF,
                 kSelectGivesUp + 2 * kByteReadRest, {}});
    v.push_back({"NoEeprom_EEP_WriteWord", with_fault(Fault::NoEeprom, false),
                 [](Module &) { return orv_k5216A_EEP_WriteWord(kSlot, 0, 40, 0x1234); }, ORV_K5216A_ERR_EEPROM_WRITE,
                 1 + (1 + kSelectGivesUp + kByteWriteRest + 1) + (1 + kByteWriteRest + 1) + 1, {}});
    v.push_back({"NoEeprom_Init", with_fault(Fault::NoEeprom, false),
                 [](Module &) { return orv_k5216A_Init(kSlot); }, 0,
                 init_accesses(kCmd, kWord, kSelectGivesUp + 26 * kByteReadRest), {},
                 [](Module &) {   // an erased gain reads 0xFFFF: nominal gain, offset -1
                     int16_t hex = 0;
                     orv_k5216A_CalibrateDataHex(kSlot, ORV_K5216A_GAIN_10V, 10000, &hex);
                     EXPECT_EQ(hex, (32890 * 10000 >> 15) - 1);
                 }});
    // Once the EEPROM has answered, a silent one is polled in full every time.
    v.push_back({"NoEepromAfterItAnswered_EEP_ReadWord", with_fault(Fault::NoEeprom),
                 [](Module &) { return orv_k5216A_EEP_ReadWord(kSlot, 0, 40); }, 0xFFFF,
                 2 * (kSelectGivesUp + kByteReadRest), {}});
    v.push_back({"NoEeprom_DumpEEP", with_fault(Fault::NoEeprom, false),
                 [](Module &) { return orv_k5216A_DumpEEP(kSlot); }, 0, kSelectGivesUp + 256 * kByteReadRest, {}});

    // ---- a write cycle longer than the library polls (12000 polls) ----------------
    // The first wait gives up after 10000 polls; the next selection polls on
    // until the cycle ends, so both bytes are written.
    v.push_back({"LongWriteCycle_EEP_WriteWord", with_fault(Fault::LongWriteCycle, false),
                 [](Module &) { return orv_k5216A_EEP_WriteWord(kSlot, 0, 40, 0x1234); }, 0,
                 1 + (1 + kSelect + kByteWriteRest + kSelectGivesUp + 1) +
                     (1 + (kLongCycleRest + 1) * kSelect + kByteWriteRest + kSelectGivesUp + 1) +
                     ((kLongCycleRest + 1) * kSelect + 1),
                 {40, 41},
                 [](Module &m) { EXPECT_EQ(m->eeprom_word(40), 0x1234); }});

    // ---- the host refuses the interrupt attach ------------------------------------
    v.push_back({"RefusedAttach_InstallBurstScanISR",
                 [](Module &m) {
                     healthy_init(m);
                     orvhost::refuse_attach(kSlot, true);
                 },
                 [](Module &) { return orv_k5216A_InstallBurstScanISR(kSlot, no_callback, 0); },
                 ORV_K5216A_ERR_ATTACH, 3, {},
                 [](Module &) {
                     EXPECT_FALSE(orvhost::interrupt_switched_on(kSlot));
                     EXPECT_FALSE(orvhost::handler_attached(kSlot));
                 }});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<FaultCase> &i) { return i.param.name; });

}  // namespace
