/* polled.c - polled readings: the raw count, the calibrated count and the
 * value in volts or milliamperes, and the coefficients between them. */
#include <stdio.h>

#include "orv_k5216A.h"

static int check(const char *what, int16_t rc)
{
    if (rc != ORV_K5216A_OK)
        fprintf(stderr, "%s: result %d\n", what, (int)rc);
    return rc == ORV_K5216A_OK;
}

int main(void)
{
    const int32_t slot = 0;          /* voltage module, 8 differential inputs */
    const int32_t current_slot = 2;  /* current module */
    uint16_t raw = 0, gain = 0;
    int16_t count = 0, offset = 0;
    float volts = 0.0f, again = 0.0f, milliamps = 0.0f;

    if (orv_k5216A_Init(slot) != ORV_K5216A_OK || orv_k5216A_Init(current_slot) != ORV_K5216A_OK)
        return 1;

    /* Channel 0 on the +-5 V range, three ways. */
    if (!check("raw", orv_k5216A_ReadADRaw(slot, 0, ORV_K5216A_GAIN_5V, &raw)) ||
        !check("count", orv_k5216A_ReadAIHex(slot, 0, ORV_K5216A_GAIN_5V, &count)) ||
        !check("volts", orv_k5216A_ReadAI(slot, 0, ORV_K5216A_GAIN_5V, &volts)))
        return 1;
    orv_k5216A_ReadGainOffset(slot, ORV_K5216A_GAIN_5V, &gain, &offset);
    printf("raw %d, calibrated %d, %.4f V (gain %u, offset %d)\n", (int)(int16_t)raw, (int)count,
           (double)volts, (unsigned)gain, (int)offset);

    /* The same arithmetic on a raw count the program already holds. */
    orv_k5216A_CalibrateData(slot, ORV_K5216A_GAIN_5V, (int16_t)raw, &again);
    printf("raw %d calibrated afterwards: %.4f V\n", (int)(int16_t)raw, (double)again);

    /* A current: input 4 of the voltage module through its +-20 mA shunt,
     * then channel 0 of the current module with its own coefficients. */
    if (!check("mA", orv_k5216A_ReadAI(slot, 4, ORV_K5216A_GAIN_20MA, &milliamps)))
        return 1;
    printf("slot %d input 4: %.3f mA\n", (int)slot, (double)milliamps);
    if (!check("mA", orv_k5216A_ReadAI(current_slot, 0, ORV_K5216A_GAIN_20MA, &milliamps)))
        return 1;
    printf("slot %d channel 0: %.3f mA\n", (int)current_slot, (double)milliamps);
    return 0;
}
