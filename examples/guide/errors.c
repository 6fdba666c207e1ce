/* errors.c - what the result codes say and what a program does about them. */
#include <stdio.h>

#include "orv_k5216A.h"

static const char *result_name(int32_t rc)
{
    switch (rc) {
    case ORV_K5216A_OK: return "ORV_K5216A_OK";
    case ORV_K5216A_ERR_NOT_MODULE: return "ORV_K5216A_ERR_NOT_MODULE";
    case ORV_K5216A_ERR_ARGUMENT: return "ORV_K5216A_ERR_ARGUMENT";
    case ORV_K5216A_ERR_EEPROM_WRITE: return "ORV_K5216A_ERR_EEPROM_WRITE";
    case ORV_K5216A_ERR_SCAN_RUNNING: return "ORV_K5216A_ERR_SCAN_RUNNING";
    case ORV_K5216A_ERR_NO_DATA: return "ORV_K5216A_ERR_NO_DATA";
    case ORV_K5216A_ERR_OVERFLOW: return "ORV_K5216A_ERR_OVERFLOW";
    case ORV_K5216A_ERR_BLOCK_PENDING: return "ORV_K5216A_ERR_BLOCK_PENDING";
    case ORV_K5216A_ERR_ATTACH: return "ORV_K5216A_ERR_ATTACH";
    default: return "unknown result";
    }
}

int main(void)
{
    float volts = 0.0f;
    int16_t samples[64], n = 0;
    int32_t rc;

    /* An empty slot: Init says so, and the program leaves the slot alone. */
    rc = orv_k5216A_Init(5);
    printf("Init(5): %s\n", result_name(rc));

    if (orv_k5216A_Init(0) != ORV_K5216A_OK)
        return 1;
    /* A caller's mistake, slot 8 or the gain code 4 where only the module's
     * codes 0-3 go, is refused before anything reaches the module. */
    rc = orv_k5216A_ReadAI(8, 0, ORV_K5216A_GAIN_10V, &volts);
    printf("ReadAI(slot 8): %s\n", result_name(rc));
    rc = orv_k5216A_Set_ChannelGain(0, 0, ORV_K5216A_GAIN_20MA);
    printf("Set_ChannelGain(gain code 4): %s\n", result_name(rc));

    /* No scan running: the FIFO is empty, and a reader says so at once. */
    rc = orv_k5216A_ReadFIFO(0, samples, 64, &n);
    printf("ReadFIFO without a scan: %s, %d samples\n", result_name(rc), (int)n);
    return rc == ORV_K5216A_ERR_NO_DATA ? 0 : 1;
}
