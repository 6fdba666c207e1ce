/* store.c - the calibration store as a user sees it: the coefficients in
 * use, the date stamps, the save mark, and a backup of the whole EEPROM
 * (8 blocks of 256 bytes) to a file.
 * Usage: store BACKUP-FILE */
#include <stdio.h>

#include "orv_k5216A.h"

static const char *const kRange[5] = {"+-10 V", "+-5 V", "+-2.5 V", "+-1.25 V", "+-20 mA"};

/* Every word of every block, low byte first, as the EEPROM holds them. */
static int back_up(int32_t slot, const char *path)
{
    int32_t block, address;
    FILE *f = fopen(path, "wb");
    if (f == NULL)
        return 0;
    for (block = 0; block < 8; ++block)
        for (address = 0; address < 256; address += 2) {
            int32_t word = orv_k5216A_EEP_ReadWord(slot, block, address);
            fputc(word & 0xFF, f);
            fputc((word >> 8) & 0xFF, f);
        }
    return fclose(f) == 0;
}

int main(int argc, char **argv)
{
    const int32_t slot = 0;
    uint16_t gain = 0, year = 0, month = 0, day = 0;
    int16_t offset = 0, g;

    if (argc != 2) {
        fprintf(stderr, "usage: store BACKUP-FILE\n");
        return 2;
    }
    if (orv_k5216A_Init(slot) != ORV_K5216A_OK)
        return 1;

    for (g = ORV_K5216A_GAIN_10V; g <= ORV_K5216A_GAIN_20MA; ++g) {
        orv_k5216A_ReadGainOffset(slot, g, &gain, &offset);
        printf("%-9s gain %5u  offset %4d\n", kRange[g], (unsigned)gain, (int)offset);
    }
    orv_k5216A_LoadUserDate(slot, &year, &month, &day);
    printf("user date    %u-%02u-%02u\n", (unsigned)year, (unsigned)month, (unsigned)day);
    orv_k5216A_LoadDefaultDate(slot, &year, &month, &day);
    printf("default date %u-%02u-%02u\n", (unsigned)year, (unsigned)month, (unsigned)day);
    printf("save mark    %s\n", orv_k5216A_HasSaveMark(slot) == 1 ? "set" : "not set");

    if (!back_up(slot, argv[1])) {
        fprintf(stderr, "%s: cannot write the backup\n", argv[1]);
        return 1;
    }
    printf("EEPROM saved to %s (2048 bytes)\n", argv[1]);
    return 0;
}
