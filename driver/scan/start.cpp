// start.cpp - starting and stopping a BurstScan.
#include "ORVSDK.h"
#include "module.h"
#include "scan.h"

#include <cstdio>

namespace k5216a {

void mark_scan_start(int32_t slot)
{
    Slot &s = g_slot[slot];
    s.scanning = true;
    s.scan_starts = s.scan_starts + 1;
}

void stop_scan(int32_t slot)
{
    stop_command(slot);
    g_slot[slot].scanning = false;
}

void stop_unlock_clear(int32_t slot)
{
    stop_command(slot);
    fifo_unlock(slot);
    fifo_clear(slot);
}

namespace {

// Backplane timer that arms a start source 1 scan: period and priority as
// the controller expects them; it runs for one period.
constexpr uint32_t kTimerA = 0x80, kTimerB = 0x80;
constexpr int32_t kTimer = 0;
constexpr int32_t kTimerPriority = 5;

// Runs in the host's backplane-timer context when the timer first fires.
int32_t ORVSDK_CALL timer_stop()
{
    orv_KillBPTimer(kTimer);
    return 0;
}

uint8_t start_field_of(const Slot &s) { return start_field(s.mode_code, s.start_option); }

void report_leftover_samples(int32_t slot)
{
    unsigned samples = fifo_samples(slot);
    if (samples != 0)
        std::printf("Error FIFOCnt %d \n", static_cast<int>(samples));
}

}  // namespace

}  // namespace k5216a

using namespace k5216a;

extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_StartBurstScan(int32_t slot)
{
    if (!valid_slot(slot))
        return ORV_K5216A_ERR_ARGUMENT;
    mark_scan_start(slot);
    // Twice: a sample the module was converting when the first stop came can
    // still reach the FIFO after the first clear; the second round leaves
    // the FIFO empty for the count check and the new scan.
    stop_unlock_clear(slot);
    stop_unlock_clear(slot);
    report_leftover_samples(slot);
    // Scan samples stay in the FIFO after the scan stops; a polled read must
    // not take one of them for its own conversion.
    forget_selection(slot);

    const Slot &s = g_slot[slot];
    switch (s.start_source) {
    case ORV_K5216A_START_NOW:
        module_command(slot, false, kCmdStartSource, 0);
        run_command(slot);
        break;
    case ORV_K5216A_START_TIMER:
        module_command(slot, false, kCmdStartSource, start_field_of(s));
        orv_SetBPTimerOut(kTimerA, kTimerB, timer_stop);
        orv_SetBPTimerInterruptPriority(kTimer, kTimerPriority);
        break;
    case ORV_K5216A_START_TRIGGER:
        module_command(slot, false, kCmdStartSource, start_field_armed(start_field_of(s)));
        break;
    default:   // prepared only: the module stays stopped
        g_slot[slot].scanning = false;
        break;
    }
    return ORV_K5216A_OK;
}

extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_StopBurstScan(int32_t slot)
{
    if (!valid_slot(slot))
        return ORV_K5216A_ERR_ARGUMENT;
    stop_scan(slot);
    return ORV_K5216A_OK;
}
