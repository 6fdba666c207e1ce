// config.cpp - BurstScan configuration: pacer divisor, scan list, scan state.
#include "module.h"
#include "scan.h"
#include "select.h"

#include <cstring>

namespace k5216a {

namespace {

constexpr float kPacerClockHz = ORV_K5216A_PACER_CLOCK_HZ;   // 125000 / d Hz for d = 1..65535
constexpr float kPacerFastestHz = ORV_K5216A_TOP_RATE_HZ;    // d = 0
constexpr uint16_t kPacerSlowest = 65535;

// The pacer arithmetic is single precision. The volatile store rounds an
// intermediate that the x87 unit keeps wider (32-bit Windows build).
float single(float x)
{
    volatile float v = x;
    return v;
}

// The rate's bit pattern, read without a floating-point operation: a
// signalling NaN loaded on the x87 unit would raise the invalid exception.
uint32_t bits_of(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}
constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kExponentAllOnes = 0x7F800000u;   // infinity; above it NaN
constexpr uint32_t kOneHz = 0x3F800000u;             // 1.0f

bool is_nan(float x) { return (bits_of(x) & ~kSignBit) > kExponentAllOnes; }

// Nearest divisor of 125000 / rate, halves rounded up; rates above 125 kHz
// (and negative rates) give 0, the 250 kHz pacing. The quotient is taken
// only where it is finite: a rate of 0 would divide by zero and a tiny one
// overflow single precision, and an application may run with those
// exceptions unmasked. The cases decided without it give what the quotient
// would: negative rates (and -0, whose quotient is minus infinity) a
// quotient below 1, rates from 0 to 1 Hz one of at least 125000.
uint16_t pacer_divisor(float rate)
{
    const uint32_t bits = bits_of(rate);
    if (bits & kSignBit)
        return 0;
    if (bits <= kOneHz)
        return kPacerSlowest;
    const float q = single(kPacerClockHz / rate);
    if (q >= kPacerSlowest)
        return kPacerSlowest;
    if (q >= 1.0f)
        return static_cast<uint16_t>(q + 0.5f);
    return 0;
}

float pacer_rate(uint16_t divisor)
{
    return divisor == 0 ? kPacerFastestHz : single(kPacerClockHz / divisor);
}

// Scan mode 1 runs with mode code 2 (run control number 4), scan mode 2 with
// code 1; any other scan mode keeps the code.
uint8_t mode_code_of(int16_t scan_mode, uint8_t current)
{
    switch (scan_mode) {
    case ORV_K5216A_SCAN_MODE_1: return 2;
    case ORV_K5216A_SCAN_MODE_2: return 1;
    default: return current;
    }
}

// The lists are read only for a count above 0. A negative count is refused:
// its low byte would load a list of up to 255 entries the caller never gave.
bool scan_list_ok(const int16_t *channels, const int16_t *gains, int16_t count)
{
    if (count < 0 || count > kMaxScanEntries || (count > 0 && (channels == nullptr || gains == nullptr)))
        return false;
    for (int i = 0; i < count; ++i)
        if (!valid_channel(channels[i]) || !valid_gain_code(gains[i]))
            return false;
    return true;
}

// Entry i of the scan list: the channel's table entry takes the entry's gain
// code and bank, and its selection byte goes to command 0x10 + i.
void load_scan_entry(int32_t slot, int i, int16_t channel, int16_t gain)
{
    ChannelEntry &e = g_slot[slot].channel[channel];
    e.gain = static_cast<uint8_t>(module_gain_code(gain));
    e.bank = static_cast<uint8_t>(channel % 8);
    module_command(slot, false, static_cast<uint8_t>(kCmdScanEntry + i), selection_byte(e));
}

}  // namespace

void reset_scan_state(int32_t slot)
{
    Slot &s = g_slot[slot];
    s.start_source = ORV_K5216A_START_NOW;
    s.start_option = 0;
    s.mode_code = 1;
}

}  // namespace k5216a

using namespace k5216a;

extern "C" ORV_K5216A_API void ORV_K5216A_CALL orv_k5216A_ConfigBurstScan(int32_t slot, const int16_t *channels,
                                                                         const int16_t *gains, int16_t count,
                                                                         float rate, int16_t scan_mode,
                                                                         uint8_t start_source,
                                                                         uint8_t start_option,
                                                                         float *achieved_rate)
{
    if (!valid_slot(slot) || is_nan(rate) || achieved_rate == nullptr || !scan_list_ok(channels, gains, count))
        return;
    // Stop, clear, stop: the first stop ends a running scan before its FIFO
    // is emptied; the second makes sure the scan is stopped when the FIFO is
    // unlocked, so the scan cannot refill it before the new pacer divisor and
    // list are loaded. Both use the scan mode code of the scan that may still
    // be running: the new one is stored only at the end.
    stop_command(slot);
    fifo_clear(slot);
    stop_scan(slot);
    fifo_unlock(slot);

    const uint16_t divisor = pacer_divisor(rate);
    module_command(slot, false, kCmdPacerLow, static_cast<uint8_t>(divisor & 0xFF));
    module_command(slot, false, kCmdPacerHigh, static_cast<uint8_t>(divisor >> 8));
    module_command(slot, false, kCmdScanLength, static_cast<uint8_t>(count & 0xFF));
    for (int i = 0; i < count; ++i)
        load_scan_entry(slot, i, channels[i], gains[i]);

    Slot &s = g_slot[slot];
    s.start_source = start_source;
    s.start_option = start_option;
    s.mode_code = mode_code_of(scan_mode, s.mode_code);
    *achieved_rate = pacer_rate(divisor);
}
