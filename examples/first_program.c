/* first_program.c - a first program with the k5216A library, in plain C.
 *
 * It opens the module in slot 0, takes a calibrated polled reading of input 0
 * and a short BurstScan of inputs 0 and 1, read with orv_k5216A_ReadFIFO. It
 * uses only orv_k5216A.h: the same program runs against the stand-in host
 * library on its simulated bench and on the controller against its modules.
 *
 *   cc first_program.c $(pkg-config --cflags --libs orv_k5216A) -o first_program
 */
#if !defined(_WIN32)
#  define _POSIX_C_SOURCE 200809L   /* nanosleep */
#endif
#include "orv_k5216A.h"

#include <stdio.h>

#if defined(_WIN32)
#  include <windows.h>
static void pause_ms(unsigned ms) { Sleep(ms); }
#else
#  include <time.h>
static void pause_ms(unsigned ms)
{
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}
#endif

#define SLOT 0
#define SCAN_CHANNELS 2
#define SCAN_SAMPLES 400     /* 200 per channel */
#define SCAN_RATE_HZ 2000.0f
#define WAIT_LIMIT_MS 2000   /* the scan takes 0.2 s; give up after 2 s */

static int polled_reading(void)
{
    float volts = 0.0f;
    int16_t rc = orv_k5216A_ReadAI(SLOT, 0, ORV_K5216A_GAIN_5V, &volts);
    if (rc != ORV_K5216A_OK) {
        fprintf(stderr, "slot %d channel 0: reading failed (%d)\n", SLOT, rc);
        return 1;
    }
    printf("channel 0, +-5 V range: %+.4f V\n", (double)volts);
    return 0;
}

/* Takes every sample of a short scan from the FIFO as it comes. */
static int burst_scan(void)
{
    static const int16_t channels[SCAN_CHANNELS] = {0, 1};
    static const int16_t gains[SCAN_CHANNELS] = {ORV_K5216A_GAIN_5V, ORV_K5216A_GAIN_5V};
    static uint16_t samples[SCAN_SAMPLES];
    float achieved = 0.0f, first[SCAN_CHANNELS];
    int got = 0, waited_ms = 0, ch;

    orv_k5216A_ConfigBurstScan(SLOT, channels, gains, SCAN_CHANNELS, SCAN_RATE_HZ, ORV_K5216A_SCAN_MODE_2,
                               ORV_K5216A_START_NOW, 0, &achieved);
    orv_k5216A_StartBurstScan(SLOT);
    while (got < SCAN_SAMPLES && waited_ms < WAIT_LIMIT_MS) {
        int16_t count = 0;
        int32_t rc = orv_k5216A_ReadFIFO(SLOT, samples + got, (int16_t)(SCAN_SAMPLES - got), &count);
        if (rc == ORV_K5216A_ERR_OVERFLOW) {
            fprintf(stderr, "FIFO overflow after %d samples\n", got);
            return 1;
        }
        got += count;
        if (rc == ORV_K5216A_ERR_NO_DATA || count == 0) {
            pause_ms(5);
            waited_ms += 5;
        }
    }
    orv_k5216A_StopBurstScan(SLOT);
    if (got < SCAN_SAMPLES) {
        fprintf(stderr, "the scan delivered %d of %d samples\n", got, SCAN_SAMPLES);
        return 1;
    }
    for (ch = 0; ch < SCAN_CHANNELS; ++ch)
        orv_k5216A_CalibrateData(SLOT, gains[ch], (int16_t)samples[ch], &first[ch]);
    printf("scan at %.1f Hz: %d samples; first pair %+.4f V, %+.4f V\n", (double)achieved, got,
           (double)first[0], (double)first[1]);
    return 0;
}

int main(void)
{
    if (orv_k5216A_Init(SLOT) != ORV_K5216A_OK) {
        fprintf(stderr, "slot %d holds no k5216A module\n", SLOT);
        return 1;
    }
    printf("slot %d: k5216A, firmware %d.%d, %s inputs\n", SLOT, (int)orv_k5216A_GetFirmwareVer_L1(SLOT),
           (int)orv_k5216A_GetFirmwareVer_L2(SLOT),
           orv_k5216A_GetSingleEndJumper(SLOT) ? "16 single-ended" : "8 differential");
    if (polled_reading() != 0 || burst_scan() != 0)
        return 1;
    return 0;
}
