// BurstScan end to end on the module model with the deterministic clock:
// every sample of a long multi-channel scan arrives once, in order, from the
// right input, in each readout mode; overflow, the other start sources and
// calibration of scanned samples.
#include "k5216a_model.h"
#include "orv_host.h"
#include "orv_k5216A.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using orvsim::K5216AModel;
using orvsim::Signal;

namespace {

constexpr int kSlot = 1;
constexpr uint64_t kPeriodNs = 4000;     // 250 kHz: the divisor 0 pacing
constexpr size_t kLongRun = 1u << 20;    // samples of each long run

// Scan list: channels of a single-ended module at every gain code, and the
// module input each one reaches.
const std::vector<int16_t> kChannels = {0, 5, 11, 15, 3, 8};
const std::vector<int16_t> kGains = {0, 1, 2, 3, 4, 1};
const std::vector<unsigned> kInputs = {0, 5, 11, 15, 3, 8};

// Checks that the samples of a scan are the counting pattern of the scan
// list, sample k from list entry k mod length, each exactly once.
class SequenceCheck {
public:
    void take(const uint16_t *samples, size_t n)
    {
        for (size_t i = 0; i < n; ++i, ++next_)
            if (samples[i] != expected(next_) && bad_ == SIZE_MAX)
                bad_ = next_;
    }
    size_t taken() const { return next_; }
    // SIZE_MAX while every sample so far was right.
    size_t first_bad() const { return bad_; }
    static uint16_t expected(size_t k)
    {
        return K5216AModel::counting_word(kInputs[k % kInputs.size()], k);
    }

private:
    size_t next_ = 0;
    size_t bad_ = SIZE_MAX;
};

class ScanOnModel : public ::testing::Test {
protected:
    std::shared_ptr<orvsim::K5216AControl> model;
    std::vector<uint16_t> buf = std::vector<uint16_t>(1 << 14);
    SequenceCheck check;

    void SetUp() override
    {
        orvhost::reset();
        orvsim::ModuleConfig cfg;
        cfg.single_ended = true;
        model = orvsim::plug_module(kSlot, cfg);
        model->set_all_signals(Signal::counting());
        ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    }
    void TearDown() override { orvhost::reset(); }

    void configure(uint8_t start_source = ORV_K5216A_START_NOW, float hz = 250000.0f)
    {
        float achieved = 0;
        orv_k5216A_ConfigBurstScan(kSlot, kChannels.data(), kGains.data(),
                                   static_cast<int16_t>(kChannels.size()), hz, ORV_K5216A_SCAN_MODE_2,
                                   start_source, 0, &achieved);
        ASSERT_EQ(achieved, 250000.0f);
    }
    void start(uint8_t start_source = ORV_K5216A_START_NOW)
    {
        configure(start_source);
        ASSERT_EQ(orv_k5216A_StartBurstScan(kSlot), 0);
    }
    // Polled reads until `total` samples are in, moving the clock on by hand
    // while the FIFO is empty.
    void poll_until(size_t total)
    {
        while (check.taken() < total) {
            int16_t n = 0;
            int32_t rc = orv_k5216A_ReadFIFO(kSlot, buf.data(), 1024, &n);
            ASSERT_TRUE(rc == 0 || rc == ORV_K5216A_ERR_NO_DATA) << rc << " after " << check.taken();
            check.take(buf.data(), static_cast<size_t>(n));
            if (rc == ORV_K5216A_ERR_NO_DATA)
                orvhost::advance(256 * kPeriodNs);
        }
    }
    void expect_every_sample_once_in_order(size_t total)
    {
        EXPECT_GE(check.taken(), total);
        EXPECT_EQ(check.first_bad(), SIZE_MAX) << "sample " << check.first_bad();
        EXPECT_EQ(model->samples_lost(), 0u);
    }
};

TEST_F(ScanOnModel, PolledReadoutTakesEverySampleOnceInOrder)
{
    start();
    poll_until(kLongRun);
    EXPECT_EQ(orv_k5216A_StopBurstScan(kSlot), 0);
    EXPECT_FALSE(model->scanning());
    expect_every_sample_once_in_order(kLongRun);
}

TEST_F(ScanOnModel, BlockReadoutTakesEverySampleOnceInOrder)
{
    constexpr int32_t kWanted = 2048;
    start();
    while (check.taken() < kLongRun) {
        const unsigned in_fifo = model->fifo_samples();
        if (in_fifo < kWanted)   // skip the wait the call would spin through
            orvhost::advance((kWanted - in_fifo) * kPeriodNs);
        int32_t n = 0;
        ASSERT_EQ(orv_k5216A_ReadFIFO_BlockMode(kSlot, buf.data(), kWanted, &n), 0);
        ASSERT_EQ(n, kWanted);
        check.take(buf.data(), static_cast<size_t>(n));
    }
    orv_k5216A_StopBurstScan(kSlot);
    expect_every_sample_once_in_order(kLongRun);
}

// ---- interrupt-driven readout ------------------------------------------------------------

constexpr int16_t kBlockCode = 5;          // 256 samples
constexpr unsigned kBlock = 256;

struct IsrReader {
    SequenceCheck check;
    uint16_t block[kBlock];
    std::atomic<int> busy{0};
    std::atomic<int> failures{0};
    std::atomic<int> off_dispatch{0};
    std::atomic<size_t> taken{0};
};
IsrReader *g_reader;

void ORV_K5216A_CALL on_block(int32_t slot)
{
    IsrReader &r = *g_reader;
    r.busy.store(1);
    if (slot != kSlot || !orvhost::on_dispatch_thread())
        ++r.off_dispatch;
    int16_t n = 0;
    if (orv_k5216A_ReadFIFO_InISR(slot, r.block, kBlockCode, &n) != 0 || n != int16_t(kBlock))
        ++r.failures;
    r.check.take(r.block, static_cast<size_t>(n));
    r.taken.store(r.check.taken());
    orv_k5216A_ClearInt(slot);
    r.busy.store(0);
}

// Spins until cond() holds; false after a generous bound (a hang, not a
// speed limit).
bool wait_for(const std::function<bool()> &cond)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST_F(ScanOnModel, InterruptReadoutTakesEverySampleOnceInOrderOnTheDispatchThread)
{
    IsrReader reader;
    g_reader = &reader;
    ASSERT_EQ(orv_k5216A_InstallBurstScanISR(kSlot, on_block, kBlockCode), 0);
    start();
    // The clock moves only when this thread says so; after each step the
    // callbacks take every complete block before the next step.
    while (reader.taken.load() < kLongRun) {
        orvhost::advance(8 * kBlock * kPeriodNs);
        ASSERT_TRUE(wait_for([&] {
            return !model->interrupt_request() && model->fifo_samples() < kBlock && reader.busy.load() == 0;
        }));
    }
    orv_k5216A_StopBurstScan(kSlot);
    EXPECT_EQ(orv_k5216A_UnInstallBurstScanISR(kSlot), 0);
    EXPECT_EQ(reader.failures.load(), 0);
    EXPECT_EQ(reader.off_dispatch.load(), 0);
    EXPECT_EQ(reader.check.first_bad(), SIZE_MAX) << "sample " << reader.check.first_bad();
    EXPECT_GE(orvhost::interrupts_delivered(kSlot), kLongRun / kBlock);
    EXPECT_EQ(model->samples_lost(), 0u);
    g_reader = nullptr;
}

// ---- a reader that cannot keep up ---------------------------------------------------------

enum class Reader { Poll, Block };

int32_t read_some(Reader reader, std::vector<uint16_t> &buf, size_t *n)
{
    int32_t rc;
    if (reader == Reader::Poll) {
        int16_t c = 0;
        rc = orv_k5216A_ReadFIFO(kSlot, buf.data(), 1024, &c);
        *n = static_cast<size_t>(c);
    } else {
        int32_t c = 0;
        rc = orv_k5216A_ReadFIFO_BlockMode(kSlot, buf.data(), 1024, &c);
        *n = static_cast<size_t>(c);
    }
    return rc;
}

class SlowReader : public ScanOnModel, public ::testing::WithParamInterface<Reader> {};

TEST_P(SlowReader, OverflowStopsTheScanAndKeepsTheSamplesBeforeIt)
{
    // 2 us per port access: four accesses per sample take twice the 4 us
    // sample period, so the FIFO fills up.
    orvhost::set_clock(orvhost::ClockMode::Deterministic, 2000);
    start();
    int32_t rc = 0;
    size_t n = 0;
    do {
        rc = read_some(GetParam(), buf, &n);
        ASSERT_TRUE(rc == 0 || rc == ORV_K5216A_ERR_NO_DATA || rc == ORV_K5216A_ERR_OVERFLOW);
        check.take(buf.data(), n);
    } while (rc != ORV_K5216A_ERR_OVERFLOW);
    EXPECT_FALSE(model->scanning());
    // Until the unlock the readers read out what is left and report -6.
    while (n > 0) {
        ASSERT_EQ(read_some(GetParam(), buf, &n), ORV_K5216A_ERR_OVERFLOW);
        check.take(buf.data(), n);
    }
    EXPECT_EQ(check.first_bad(), SIZE_MAX) << "sample " << check.first_bad();
    EXPECT_GT(check.taken(), size_t(model->fifo_depth()));
    EXPECT_EQ(check.taken(), model->conversions() - model->samples_lost());
    EXPECT_GT(model->samples_lost(), 0u);
    // The unlock clears the overflow; the scan stays stopped.
    orv_k5216A_UnLockFIFO(kSlot);
    EXPECT_FALSE(model->fifo_overflow());
    EXPECT_EQ(read_some(Reader::Poll, buf, &n), ORV_K5216A_ERR_NO_DATA);
}

INSTANTIATE_TEST_SUITE_P(Readers, SlowReader, ::testing::Values(Reader::Poll, Reader::Block),
                         [](const ::testing::TestParamInfo<Reader> &i) {
                             return i.param == Reader::Poll ? "Poll" : "Block";
                         });

// ---- the controller's pace, in simulated time -------------------------------------------
// The deterministic clock charges every port access its bus time, as the
// controller's backplane does: a reader keeps up with a scan exactly when its
// port accesses per sample (ReadFIFO 4, BlockMode 3) times the access time
// fit into the sample period (4 us at 250 kS/s).
struct PaceCase {
    const char *name;
    Reader reader;
    float hz;
    uint64_t ns_per_access;
    bool keeps_up;
};

class ReaderAtPace : public ScanOnModel, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(ReaderAtPace, KeepsUpExactlyWhenItsAccessesFitTheSamplePeriod)
{
    constexpr size_t kSamples = 1u << 18;
    const PaceCase &c = GetParam();
    orvhost::set_clock(orvhost::ClockMode::Deterministic, c.ns_per_access);
    float achieved = 0;
    orv_k5216A_ConfigBurstScan(kSlot, kChannels.data(), kGains.data(), static_cast<int16_t>(kChannels.size()), c.hz,
                               ORV_K5216A_SCAN_MODE_2, ORV_K5216A_START_NOW, 0, &achieved);
    ASSERT_EQ(achieved, c.hz);
    ASSERT_EQ(orv_k5216A_StartBurstScan(kSlot), 0);
    int32_t rc = 0;
    while (rc != ORV_K5216A_ERR_OVERFLOW && check.taken() < kSamples) {
        size_t n = 0;
        rc = read_some(c.reader, buf, &n);
        check.take(buf.data(), n);
    }
    EXPECT_EQ(rc == ORV_K5216A_ERR_OVERFLOW, !c.keeps_up) << check.taken() << " samples taken";
    if (c.keeps_up)
        expect_every_sample_once_in_order(kSamples);
    else
        EXPECT_GT(model->samples_lost(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderAtPace,
    ::testing::Values(PaceCase{"Poll_250k_1100ns", Reader::Poll, 250000.0f, 1100, false},   // 4.4 us a sample
                      PaceCase{"Poll_125k_1100ns", Reader::Poll, 125000.0f, 1100, true},    // 4.4 of 8 us
                      PaceCase{"Block_250k_1100ns", Reader::Block, 250000.0f, 1100, true},  // 3.3 of 4 us
                      PaceCase{"Block_250k_1400ns", Reader::Block, 250000.0f, 1400, false}), // 4.2 us
    [](const auto &i) { return std::string(i.param.name); });

// ---- start sources ------------------------------------------------------------------------

TEST_F(ScanOnModel, BackplaneTimerStartsTheScanAtItsFirstTick)
{
    orvhost::set_delivery(orvhost::Delivery::Manual);
    start(ORV_K5216A_START_TIMER);
    ASSERT_TRUE(orvhost::timer_running());
    const uint64_t period = orvhost::timer_period_ns();
    EXPECT_EQ(period, 128u * 128u * 1000u);
    orvhost::advance(period / 2);
    EXPECT_FALSE(model->scanning());
    EXPECT_EQ(model->fifo_samples(), 0u);
    orvhost::advance(period / 2);
    EXPECT_TRUE(model->scanning());
    EXPECT_FALSE(orvhost::timer_running());   // the stop callback ran at the tick
    poll_until(20000);
    expect_every_sample_once_in_order(20000);
}

TEST_F(ScanOnModel, ModulesOwnStartCondition)
{
    start(ORV_K5216A_START_TRIGGER);
    orvhost::advance(10 * 1000 * 1000);
    EXPECT_FALSE(model->scanning());
    EXPECT_EQ(model->fifo_samples(), 0u);
    model->fire_trigger();
    EXPECT_TRUE(model->scanning());
    poll_until(20000);
    expect_every_sample_once_in_order(20000);
}

// ---- calibration of scanned samples -------------------------------------------------------

struct BenchInput {
    int16_t channel;
    int16_t gain;
    double value;        // volts, or mA for gain code 4
};

TEST_F(ScanOnModel, CalibratedScanSamplesGiveTheInputVoltages)
{
    const std::vector<BenchInput> bench = {
        {0, 0, -7.25}, {6, 1, 3.3}, {9, 2, 1.75}, {13, 3, -0.6}, {2, 4, 12.5}};
    constexpr double kNoiseV = 0.0005, kNoiseMA = 0.005;
    std::vector<int16_t> ch, gain;
    for (const BenchInput &b : bench) {
        const unsigned input = static_cast<unsigned>(b.channel);
        model->set_signal(input, b.gain == 4 ? Signal::dc(b.value).with_noise(kNoiseMA, input).in_mA()
                                             : Signal::dc(b.value).with_noise(kNoiseV, input));
        ch.push_back(b.channel);
        gain.push_back(b.gain);
    }
    float achieved;
    orv_k5216A_ConfigBurstScan(kSlot, ch.data(), gain.data(), static_cast<int16_t>(ch.size()), 10000.0f,
                               ORV_K5216A_SCAN_MODE_2, ORV_K5216A_START_NOW, 0, &achieved);
    ASSERT_EQ(orv_k5216A_StartBurstScan(kSlot), 0);
    constexpr size_t kRounds = 400;
    std::vector<uint16_t> raw;
    while (raw.size() < kRounds * bench.size()) {
        int16_t n = 0;
        int32_t rc = orv_k5216A_ReadFIFO(kSlot, buf.data(), 1000, &n);
        ASSERT_TRUE(rc == 0 || rc == ORV_K5216A_ERR_NO_DATA);
        raw.insert(raw.end(), buf.begin(), buf.begin() + n);
        if (rc == ORV_K5216A_ERR_NO_DATA)
            orvhost::advance(50 * 1000);
    }
    orv_k5216A_StopBurstScan(kSlot);
    for (size_t e = 0; e < bench.size(); ++e) {
        const BenchInput &b = bench[e];
        const double noise = b.gain == 4 ? kNoiseMA : kNoiseV;
        const double count = (b.gain == 4 ? 20.0 : 10.0 / (1 << b.gain)) / 32768.0;   // unit per count
        double sum = 0;
        for (size_t k = e; k < kRounds * bench.size(); k += bench.size()) {
            float v = 0;
            orv_k5216A_CalibrateData(kSlot, b.gain, static_cast<int16_t>(raw[k]), &v);
            ASSERT_NEAR(v, b.value, 6 * noise + 2 * count) << "entry " << e << " sample " << k;
            sum += v;
        }
        EXPECT_NEAR(sum / kRounds, b.value, noise / 4 + 2 * count) << "entry " << e;
    }
}

TEST(CurrentModuleScan, CalibratedChannelsGiveTheInputCurrents)
{
    orvhost::reset();
    orvsim::ModuleConfig cfg;
    cfg.type = orvsim::InputType::Current;
    auto model = orvsim::plug_module(kSlot, cfg);
    std::vector<int16_t> ch, gain;
    for (int16_t k = 0; k < 8; ++k) {
        model->set_signal(static_cast<unsigned>(k), Signal::dc(-18.0 + 4.5 * k));
        ch.push_back(k);
        gain.push_back(ORV_K5216A_GAIN_20MA);
    }
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);
    float achieved;
    orv_k5216A_ConfigBurstScan(kSlot, ch.data(), gain.data(), 8, 1000.0f, ORV_K5216A_SCAN_MODE_2, 0, 0,
                               &achieved);
    ASSERT_EQ(orv_k5216A_StartBurstScan(kSlot), 0);
    orvhost::advance(160 * 1000 * 1000);   // 160 samples at 1 kHz: 20 rounds of the list
    std::vector<uint16_t> buf(1024);
    int16_t n = 0;
    ASSERT_EQ(orv_k5216A_ReadFIFO(kSlot, buf.data(), 1024, &n), 0);
    ASSERT_GE(n, 128);
    for (int16_t k = 0; k < n; ++k) {
        float mA = 0;
        orv_k5216A_Calibrate_CH_mA(kSlot, k % 8, static_cast<int16_t>(buf[k]), &mA);
        EXPECT_NEAR(mA, -18.0 + 4.5 * (k % 8), 2 * 20.0 / 32768) << "sample " << k;
    }
    orvhost::reset();
}

}  // namespace
