/* scan.c - a BurstScan of two channels of slot 0, started at once and read
 * by polling (poll) or in one block (block), or started by the backplane
 * timer (timer) or by the module's start input (trigger).
 * Usage: scan [poll|block|timer|trigger] */
#include <stdio.h>
#include <string.h>

#include "orv_k5216A.h"
#include "pause.h"

enum { kEntries = 2, kPasses = 500, kSamples = kEntries * kPasses, kIdleLimitMs = 2000 };
static const int16_t kChannels[kEntries] = {0, 1};
static const int16_t kGains[kEntries] = {ORV_K5216A_GAIN_10V, ORV_K5216A_GAIN_5V};
static int16_t samples[kSamples];

/* Takes whatever the FIFO holds until all samples are in; gives up when the
 * FIFO stays empty for kIdleLimitMs (a start that never comes). */
static int read_polling(int32_t slot)
{
    int total = 0, idle_ms = 0;
    while (total < kSamples) {
        int16_t n = 0;
        int32_t rc = orv_k5216A_ReadFIFO(slot, samples + total, (int16_t)(kSamples - total), &n);
        total += n;
        if (rc == ORV_K5216A_ERR_OVERFLOW) {
            fprintf(stderr, "FIFO overflow after %d samples\n", total);
            return -1;
        }
        if (rc == ORV_K5216A_ERR_NO_DATA) {
            if (++idle_ms > kIdleLimitMs) {
                fprintf(stderr, "no samples for %d ms\n", kIdleLimitMs);
                return -1;
            }
            pause_ms(1);
        } else {
            idle_ms = 0;
        }
    }
    return total;
}

/* Waits for all samples at once: only for a scan that is surely running. */
static int read_block(int32_t slot)
{
    int32_t n = 0;
    if (orv_k5216A_ReadFIFO_BlockMode(slot, samples, kSamples, &n) != ORV_K5216A_OK) {
        fprintf(stderr, "FIFO overflow after %d samples\n", (int)n);
        return -1;
    }
    return (int)n;
}

/* Sample k belongs to scan-list entry k mod kEntries. */
static void summarise(int32_t slot, int total)
{
    int e, k;
    for (e = 0; e < kEntries; ++e) {
        double sum = 0.0, low = 1e9, high = -1e9;
        for (k = e; k < total; k += kEntries) {
            float v = 0.0f;
            orv_k5216A_CalibrateData(slot, kGains[e], samples[k], &v);
            sum += v;
            low = v < low ? v : low;
            high = v > high ? v : high;
        }
        printf("channel %d: mean %+.4f V, min %+.4f V, max %+.4f V\n", (int)kChannels[e],
               sum / (total / kEntries), low, high);
    }
}

int main(int argc, char **argv)
{
    const int32_t slot = 0;
    const char *how = argc > 1 ? argv[1] : "poll";
    uint8_t source = ORV_K5216A_START_NOW;
    float achieved = 0.0f;
    int total;

    if (strcmp(how, "timer") == 0)
        source = ORV_K5216A_START_TIMER;
    else if (strcmp(how, "trigger") == 0)
        source = ORV_K5216A_START_TRIGGER;
    else if (strcmp(how, "poll") != 0 && strcmp(how, "block") != 0) {
        fprintf(stderr, "usage: scan [poll|block|timer|trigger]\n");
        return 2;
    }
    if (orv_k5216A_Init(slot) != ORV_K5216A_OK)
        return 1;

    orv_k5216A_ConfigBurstScan(slot, kChannels, kGains, kEntries, 10000.0f, ORV_K5216A_SCAN_MODE_2,
                               source, 0, &achieved);
    printf("%s: %d channels at %.1f Hz in all\n", how, kEntries, (double)achieved);
    orv_k5216A_StartBurstScan(slot);
    total = strcmp(how, "block") == 0 ? read_block(slot) : read_polling(slot);
    orv_k5216A_StopBurstScan(slot);
    if (total < 0)
        return 1;

    printf("%d samples\n", total);
    summarise(slot, total);
    return 0;
}
