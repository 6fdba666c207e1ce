// A polled read after a BurstScan returns its own conversion, not a scan
// sample that stayed in the FIFO when the scan stopped.
#include "k5216a_model.h"
#include "orv_host.h"
#include "orv_k5216A.h"

#include <gtest/gtest.h>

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

}  // namespace
