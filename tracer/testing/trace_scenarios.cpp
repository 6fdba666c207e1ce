// trace_scenarios.cpp - the library calls of each scenario.
#include "trace_scenarios.h"

#include "orv_k5216A.h"

#include <cstdio>

namespace k5216a_scenarios {

namespace {

constexpr int kSlots = 8;
constexpr int kScanSamples = 2000;
constexpr int kScanPolls = 200000;   // ReadFIFO calls before the scan gives up

// Every value passes as a long, so formats must use only long conversions such as %ld or %lx,
// three at most. Unused arguments are ignored, and text beyond 127 characters is cut off.
std::string line(const char *format, long a, long b = 0, long c = 0)
{
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

void module_info(int slot, Log &log)
{
    log.push_back(line("slot %ld: firmware %ld.%ld", slot, orv_k5216A_GetFirmwareVer_L1(slot),
                       orv_k5216A_GetFirmwareVer_L2(slot)));
    log.push_back(line("slot %ld: single-ended jumper %ld", slot, orv_k5216A_GetSingleEndJumper(slot)));
    uint16_t gain = 0;
    int16_t offset = 0;
    for (int16_t g = 0; g < 5; ++g) {
        orv_k5216A_ReadGainOffset(slot, g, &gain, &offset);
        log.push_back(line("  range %ld: gain %ld offset %ld", g, gain, offset));
    }
    for (int16_t ch = 0; ch < 8; ++ch) {
        orv_k5216A_Read_mA_GainOffset(slot, ch, &gain, &offset);
        log.push_back(line("  current channel %ld: gain %ld offset %ld", ch, gain, offset));
    }
    uint16_t d[3] = {};
    orv_k5216A_LoadUserDate(slot, &d[0], &d[1], &d[2]);
    log.push_back(line("  user date %ld-%ld-%ld", d[0], d[1], d[2]));
    orv_k5216A_LoadDefaultDate(slot, &d[0], &d[1], &d[2]);
    log.push_back(line("  default date %ld-%ld-%ld", d[0], d[1], d[2]));
    log.push_back(line("  save mark %ld", orv_k5216A_HasSaveMark(slot)));
}

// The result is logged before it is tested, so a slot that fails to initialise still leaves its
// line in the log.
bool init(int slot, Log &log)
{
    const int32_t r = orv_k5216A_Init(slot);
    log.push_back(line("slot %ld: Init %ld", slot, r));
    return r == 0;
}

}  // namespace

Log info()
{
    Log log;
    char date[ORV_K5216A_LIB_DATE_SIZE] = {};
    orv_k5216A_GetLibDate(date);
    log.push_back(line("library 0x%lx", static_cast<long>(orv_k5216A_GetLibVersion())) + " " + date);
    for (int slot = 0; slot < kSlots; ++slot)
        if (init(slot, log))
            module_info(slot, log);
    return log;
}

Log polled_read(int slot)
{
    Log log;
    if (!init(slot, log))
        return log;
    for (int i = 0; i < 5; ++i) {
        float v = 0;
        const int16_t r = orv_k5216A_ReadAI(slot, 0, 0, &v);
        // The cast drops the fraction of a millivolt, toward zero: 1.2345 V is logged as 1234 mV.
        log.push_back(line("ReadAI %ld: %ld mV", r, static_cast<long>(v * 1000)));
    }
    int16_t counts = 0;
    log.push_back(line("ReadAIHex %ld: %ld", orv_k5216A_ReadAIHex(slot, 0, 0, &counts), counts));
    uint16_t raw = 0;
    log.push_back(line("ReadADRaw %ld: %ld", orv_k5216A_ReadADRaw(slot, 0, 0, &raw), raw));
    return log;
}

Log scan(int slot)
{
    Log log;
    if (!init(slot, log))
        return log;
    const int16_t channels[2] = {0, 1};
    const int16_t gains[2] = {0, 0};
    float achieved = 0;
    orv_k5216A_ConfigBurstScan(slot, channels, gains, 2, 250000.0f, 1, 0, 0, &achieved);
    log.push_back(line("ConfigBurstScan: %ld S/s", static_cast<long>(achieved)));
    log.push_back(line("StartBurstScan %ld", orv_k5216A_StartBurstScan(slot)));
    // Static storage keeps 4000 bytes off the stack but is shared by all calls, so two scans must
    // not run at once.
    static int16_t samples[kScanSamples];
    int taken = 0;
    int32_t r = 0;
    // A no-data answer only uses up one poll; any other nonzero result ends the loop at once. The
    // limit counts calls, not time.
    for (int poll = 0; poll < kScanPolls && taken < kScanSamples && (r == 0 || r == ORV_K5216A_ERR_NO_DATA);
         ++poll) {
        int16_t count = 0;
        // The request shrinks as the buffer fills, so a read is never asked for more than fits:
        // with 1500 taken, room is 500.
        const int16_t room = static_cast<int16_t>(kScanSamples - taken);
        r = orv_k5216A_ReadFIFO(slot, &samples[taken], room, &count);
        taken += count;
    }
    // Fewer than 2000 samples with the no-data code means the polls ran out; another nonzero code
    // is the error that ended the reading.
    log.push_back(line("ReadFIFO: %ld samples, last result %ld", taken, r));
    log.push_back(line("StopBurstScan %ld", orv_k5216A_StopBurstScan(slot)));
    return log;
}

// Unlike the other scenarios this one reads without calling Init first, so its log is a single
// line.
Log eeprom_backup(int slot)
{
    Log log;
    unsigned sum = 0;
    // Addresses count bytes and each word covers two: 8 blocks of 128 words make 1024 reads, or
    // 2048 bytes.
    for (int32_t block = 0; block < 8; ++block)
        for (int32_t address = 0; address < 256; address += 2)
            sum += static_cast<unsigned>(orv_k5216A_EEP_ReadWord(slot, block, address));
    log.push_back(line("slot %ld: 2048 bytes, word sum %ld", slot, static_cast<long>(sum)));
    return log;
}

// Keep this list in step with the branches of run(): main accepts only names found here.
std::vector<std::string> names() { return {"info", "read", "scan", "backup"}; }

Log run(const std::string &name)
{
    if (name == "info")
        return info();
    if (name == "read")
        return polled_read(0);
    if (name == "scan")
        return scan(0);
    if (name == "backup")
        return eeprom_backup(0);
    // An unknown name gives an empty log, not an error.
    return {};
}

}  // namespace k5216a_scenarios
