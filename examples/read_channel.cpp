// read_channel.cpp - the smallest use of the library: initialise the module in
// slot 0 and print a few polled, calibrated readings.
//
// On the stand-in host it runs on the bench of read_channel.bench.json
// (K5216A_BENCH): a differential voltage module in slot 0 with a signal on
// some of its inputs.
#include "orv_k5216A.h"

#include <cstdio>

int main()
{
    constexpr int32_t slot = 0;

    if (orv_k5216A_Init(slot) != ORV_K5216A_OK) {
        std::fprintf(stderr, "no k5216A in slot %d\n", slot);
        return 1;
    }
    char date[ORV_K5216A_LIB_DATE_SIZE];
    orv_k5216A_GetLibDate(date);
    std::printf("library %x (%s); slot %d: firmware %d.%d, %s inputs\n",
                static_cast<unsigned>(orv_k5216A_GetLibVersion()), date, slot,
                static_cast<int>(orv_k5216A_GetFirmwareVer_L1(slot)),
                static_cast<int>(orv_k5216A_GetFirmwareVer_L2(slot)),
                orv_k5216A_GetSingleEndJumper(slot) ? "16 single-ended" : "8 differential");

    struct Reading { int16_t channel, gain; const char *range, *unit; };
    const Reading readings[] = {{0, ORV_K5216A_GAIN_5V, "+-5 V", "V"},
                                {0, ORV_K5216A_GAIN_10V, "+-10 V", "V"},
                                {1, ORV_K5216A_GAIN_1V25, "+-1.25 V", "V"},
                                {2, ORV_K5216A_GAIN_20MA, "+-20 mA", "mA"}};
    for (const Reading &r : readings) {
        for (int i = 0; i < 3; ++i) {
            float value = 0;
            int16_t rc = orv_k5216A_ReadAI(slot, r.channel, r.gain, &value);
            if (rc != ORV_K5216A_OK) {
                std::fprintf(stderr, "channel %d: read failed (%d)\n", r.channel, rc);
                return 1;
            }
            std::printf("channel %d  %-8s  %+9.4f %s\n", r.channel, r.range, static_cast<double>(value), r.unit);
        }
    }
    return 0;
}
