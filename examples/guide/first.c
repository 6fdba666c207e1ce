/* first.c - a first program: find the module in slot 0, say what it is and
 * read one input in volts. */
#include <stdio.h>

#include "orv_k5216A.h"

int main(void)
{
    const int32_t slot = 0;
    char date[ORV_K5216A_LIB_DATE_SIZE];
    float volts = 0.0f;
    int16_t rc;

    if (orv_k5216A_Init(slot) != ORV_K5216A_OK) {
        fprintf(stderr, "slot %d: no k5216A module\n", (int)slot);
        return 1;
    }
    orv_k5216A_GetLibDate(date);
    printf("library 0x%x (%s)\n", (unsigned)orv_k5216A_GetLibVersion(), date);
    printf("slot %d: firmware %d.%d, %s inputs\n", (int)slot,
           (int)orv_k5216A_GetFirmwareVer_L1(slot), (int)orv_k5216A_GetFirmwareVer_L2(slot),
           orv_k5216A_GetSingleEndJumper(slot) ? "16 single-ended" : "8 differential");

    rc = orv_k5216A_ReadAI(slot, 0, ORV_K5216A_GAIN_10V, &volts);
    if (rc != ORV_K5216A_OK) {
        fprintf(stderr, "slot %d channel 0: read failed (%d)\n", (int)slot, (int)rc);
        return 1;
    }
    printf("channel 0: %.4f V\n", (double)volts);
    return 0;
}
