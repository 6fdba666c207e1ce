// A polled read after a BurstScan returns its own conversion, not a scan
// sample that stayed in the FIFO when the scan stopped; while a scan runs the
// polled reads are refused (ORV_K5216A_ERR_SCAN_RUNNING).
#include "k5216a_model.h"
#include "orv_host.h"
#include "orv_k5216A.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace {

constexpr int kSlot = 2;

TEST(PolledReadAfterScan, ReturnsItsOwnConversionNotALeftoverScanSample)
{
    orvhost::reset();
    auto model = orvsim::plug_module(kSlot, {});
    model->set_ideal();
    model->set_signal(0, orvsim::Signal::dc(5.0));        // 16384 counts on +-10 V
    model->set_signal(1, orvsim::Signal::counting());
    ASSERT_EQ(orv_k5216A_Init(kSlot), 0);

    // The polled selection (channel 0, +-10 V) is cached before the scan.
    uint16_t raw = 0;
    ASSERT_EQ(orv_k5216A_ReadADRaw(kSlot, 0, 0, &raw), 0);
    ASSERT_EQ(raw, 16384);

    const int16_t channels[] = {1};
    const int16_t gains[] = {0};
    float achieved = 0;
    orv_k5216A_ConfigBurstScan(kSlot, channels, gains, 1, 1000.0f, ORV_K5216A_SCAN_MODE_2,
                               ORV_K5216A_START_NOW, 0, &achieved);
    ASSERT_EQ(orv_k5216A_StartBurstScan(kSlot), 0);
    orvhost::advance(20 * 1000 * 1000);                    // 20 ms: about 20 scan samples
    ASSERT_EQ(orv_k5216A_StopBurstScan(kSlot), 0);
    ASSERT_GT(model->fifo_samples(), 0u);

    ASSERT_EQ(orv_k5216A_ReadADRaw(kSlot, 0, 0, &raw), 0);
    EXPECT_EQ(raw, 16384);
    EXPECT_EQ(model->fifo_samples(), 0u);
    orvhost::reset();
}

// ---- while a scan runs -----------------------------------------------------------

// The reading of channel 0 before any scan: what every later reading of it
// must give.
float g_own_reading = 0.0f;

// Slot kSlot: 1.0 V on channel 0 (the polled input), -3.0 V on channel 1
// (the scanned one), an ideal module; a scan of channel 1 configured.
std::shared_ptr<orvsim::K5216AControl> scanning_module(uint64_t ns_per_access = 250)
{
    orvhost::reset();
    orvhost::set_clock(orvhost::ClockMode::Deterministic, ns_per_access);
    auto model = orvsim::plug_module(kSlot, {});
    model->set_ideal();
    model->set_signal(0, orvsim::Signal::dc(1.0));
    model->set_signal(1, orvsim::Signal::dc(-3.0));
    EXPECT_EQ(orv_k5216A_Init(kSlot), 0);
    EXPECT_EQ(orv_k5216A_ReadAI(kSlot, 0, 0, &g_own_reading), 0);
    EXPECT_NEAR(g_own_reading, 1.0f, 0.01f);
    const int16_t channels[] = {1};
    const int16_t gains[] = {0};
    float achieved = 0;
    orv_k5216A_ConfigBurstScan(kSlot, channels, gains, 1, 10000.0f, ORV_K5216A_SCAN_MODE_2, ORV_K5216A_START_NOW,
                               0, &achieved);
    return model;
}

TEST(PolledReadDuringScan, IsRefusedWithoutTouchingTheModuleAndStoresZero)
{
    auto model = scanning_module();
    ASSERT_EQ(orv_k5216A_StartBurstScan(kSlot), 0);
    orvhost::advance(2 * 1000 * 1000);
    orvhost::trace_enable(true);
    orvhost::trace_clear();
    float volts = 5.0f;
    int16_t count = 5;
    uint16_t raw = 5;
    EXPECT_EQ(orv_k5216A_ReadAI(kSlot, 0, 0, &volts), ORV_K5216A_ERR_SCAN_RUNNING);
    EXPECT_EQ(orv_k5216A_ReadAIHex(kSlot, 0, 0, &count), ORV_K5216A_ERR_SCAN_RUNNING);
    EXPECT_EQ(orv_k5216A_ReadADRaw(kSlot, 0, 0, &raw), ORV_K5216A_ERR_SCAN_RUNNING);
    EXPECT_EQ(volts, 0.0f);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(raw, 0);
    EXPECT_TRUE(orvhost::trace().empty());
    orvhost::reset();
}

// Every operation that stops the scan lets the polled reads run again, and
// their first reading is their own conversion.
struct Stopper { const char *name; std::function<void(orvsim::K5216AControl &)> stop; };
std::ostream &operator<<(std::ostream &os, const Stopper &s) { return os << s.name; }
class PolledReadAfterStop : public ::testing::TestWithParam<Stopper> {};

TEST_P(PolledReadAfterStop, ReadsItsOwnConversion)
{
    auto model = scanning_module();
    ASSERT_EQ(orv_k5216A_StartBurstScan(kSlot), 0);
    orvhost::advance(2 * 1000 * 1000);
    GetParam().stop(*model);
    float volts = 0.0f;
    ASSERT_EQ(orv_k5216A_ReadAI(kSlot, 0, 0, &volts), 0);
    EXPECT_EQ(volts, g_own_reading);
    orvhost::reset();
}

INSTANTIATE_TEST_SUITE_P(
    Table, PolledReadAfterStop,
    ::testing::Values(
        Stopper{"StopBurstScan", [](orvsim::K5216AControl &) { orv_k5216A_StopBurstScan(kSlot); }},
        Stopper{"ConfigBurstScan",
                [](orvsim::K5216AControl &) {
                    const int16_t ch[] = {1}, g[] = {0};
                    float r = 0;
                    orv_k5216A_ConfigBurstScan(kSlot, ch, g, 1, 1000.0f, 2, 0, 0, &r);
                }},
        Stopper{"UnLockFIFO", [](orvsim::K5216AControl &) { orv_k5216A_UnLockFIFO(kSlot); }},
        Stopper{"UnInstallBurstScanISR", [](orvsim::K5216AControl &) { orv_k5216A_UnInstallBurstScanISR(kSlot); }},
        Stopper{"Init", [](orvsim::K5216AControl &) { orv_k5216A_Init(kSlot); }},
        Stopper{"OverflowInReadFIFO",
                [](orvsim::K5216AControl &m) {
                    m.set_fifo_depth(16);
                    orvhost::advance(10 * 1000 * 1000);
                    uint16_t buf[16];
                    int16_t n = 0;
                    EXPECT_EQ(orv_k5216A_ReadFIFO(kSlot, buf, 16, &n), ORV_K5216A_ERR_OVERFLOW);
                    orv_k5216A_UnLockFIFO(kSlot);
                }},
        Stopper{"StartThatOnlyPrepares",
                [](orvsim::K5216AControl &) {
                    const int16_t ch[] = {1}, g[] = {0};
                    float r = 0;
                    orv_k5216A_ConfigBurstScan(kSlot, ch, g, 1, 1000.0f, 2, 5, 0, &r);   // start source 5
                    orv_k5216A_StartBurstScan(kSlot);
                }}),
    [](const ::testing::TestParamInfo<Stopper> &i) { return std::string(i.param.name); });

// One thread starts and stops the scan of channel 1 (-3 V) again and again
// while another reads channel 0 (1 V): no reading may be a scan sample.
TEST(PolledReadDuringScan, ReadingsOnAnotherThreadAreTheirOwnOrRefused)
{
    auto model = scanning_module(1000);
    std::atomic<bool> done{false};
    std::thread scanner([&] {
        for (int i = 0; i < 12; ++i) {
            orv_k5216A_StartBurstScan(kSlot);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            orv_k5216A_StopBurstScan(kSlot);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        done = true;
    });
    unsigned own = 0, refused = 0, wrong = 0, other = 0;
    while (!done) {
        float volts = 0.0f;
        const int16_t rc = orv_k5216A_ReadAI(kSlot, 0, 0, &volts);
        if (rc == ORV_K5216A_OK)
            (volts == g_own_reading ? own : wrong) += 1;
        else if (rc == ORV_K5216A_ERR_SCAN_RUNNING && volts == 0.0f)
            ++refused;
        else
            ++other;
    }
    scanner.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(other, 0u);
    EXPECT_GT(own + refused, 0u);
    RecordProperty("own", static_cast<int>(own));
    RecordProperty("refused", static_cast<int>(refused));
    orvhost::reset();
}

}  // namespace
