/* scan_irq.c - a BurstScan read from the scan interrupt: the callback takes
 * one block per interrupt with ReadFIFO_InISR and acknowledges it. */
#include <stdatomic.h>
#include <stdio.h>

#include "orv_k5216A.h"
#include "pause.h"

enum { kEntries = 3, kBlockCode = 4, kBlock = 128, kWanted = 30 * kBlock };
static const int16_t kChannels[kEntries] = {0, 1, 3};
static const int16_t kGains[kEntries] = {ORV_K5216A_GAIN_2V5, ORV_K5216A_GAIN_5V, ORV_K5216A_GAIN_2V5};

/* Written by the callback only; the main thread reads them. */
static int16_t samples[kWanted];
static atomic_int collected;
static atomic_int overflowed;
/* Set by the main thread before it stops the scan; the callback then leaves
 * the module alone, and the main thread waits until none is inside. */
static atomic_int stopping;
static atomic_int inside;

static void ORV_K5216A_CALL on_block(int32_t slot)
{
    atomic_fetch_add(&inside, 1);
    if (!atomic_load(&stopping)) {
        int have = atomic_load(&collected);
        int16_t n = 0;
        int16_t block[kBlock];
        int32_t rc = orv_k5216A_ReadFIFO_InISR(slot, block, kBlockCode, &n);
        int i;
        if (rc == ORV_K5216A_ERR_OVERFLOW)
            atomic_store(&overflowed, 1);
        for (i = 0; i < n && have < kWanted; ++i)
            samples[have++] = block[i];
        atomic_store(&collected, have);
        orv_k5216A_ClearInt(slot);
    }
    atomic_fetch_sub(&inside, 1);
}

int main(void)
{
    const int32_t slot = 0;
    float achieved = 0.0f, v = 0.0f;
    int waited_ms = 0, k;

    if (orv_k5216A_Init(slot) != ORV_K5216A_OK)
        return 1;
    orv_k5216A_ConfigBurstScan(slot, kChannels, kGains, kEntries, 20000.0f, ORV_K5216A_SCAN_MODE_2,
                               ORV_K5216A_START_NOW, 0, &achieved);
    if (orv_k5216A_InstallBurstScanISR(slot, on_block, kBlockCode) != ORV_K5216A_OK) {
        fprintf(stderr, "the host refused the scan interrupt\n");
        return 1;
    }
    orv_k5216A_StartBurstScan(slot);
    while (atomic_load(&collected) < kWanted && !atomic_load(&overflowed) && waited_ms < 10000) {
        pause_ms(10);
        waited_ms += 10;
    }

    atomic_store(&stopping, 1);
    while (atomic_load(&inside) != 0)
        pause_ms(1);
    orv_k5216A_StopBurstScan(slot);
    orv_k5216A_UnInstallBurstScanISR(slot);

    if (atomic_load(&collected) < kWanted) {
        fprintf(stderr, "%d of %d samples%s\n", atomic_load(&collected), kWanted,
                atomic_load(&overflowed) ? ", FIFO overflow" : "");
        return 1;
    }
    printf("%d samples at %.1f Hz in %d blocks of %d\n", kWanted, (double)achieved, kWanted / kBlock, kBlock);
    for (k = 0; k < kEntries; ++k) {
        orv_k5216A_CalibrateData(slot, kGains[k], samples[kWanted - kEntries + k], &v);
        printf("channel %d, last sample: %+.4f V\n", (int)kChannels[k], (double)v);
    }
    return 0;
}
