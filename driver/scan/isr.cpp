// isr.cpp - the scan interrupt: per-slot stubs, the one scan callback, and
// attaching and detaching them through the host.
#include "ORVSDK.h"
#include "module.h"
#include "scan.h"

#include <atomic>

namespace k5216a {

namespace {

constexpr uint8_t kBackplaneIntValue = 0xFF;
constexpr int32_t kPrepareMode = 0;
constexpr int32_t kHandlerParam = 0x61;

// One callback for every slot; the stubs tell it the slot. Installed from an
// application thread, called from the host's interrupt dispatch.
std::atomic<orv_k5216A_ScanCallback> g_scan_callback{nullptr};

template <int32_t SlotNumber>
int32_t ORVSDK_CALL interrupt_stub()
{
    g_scan_callback.load(std::memory_order_acquire)(SlotNumber);
    return 0;
}

const orv_HostHandler kInterruptStub[kSlots] = {
    interrupt_stub<0>, interrupt_stub<1>, interrupt_stub<2>, interrupt_stub<3>,
    interrupt_stub<4>, interrupt_stub<5>, interrupt_stub<6>, interrupt_stub<7>,
};

}  // namespace

void detach_scan_interrupt(int32_t slot)
{
    stop_unlock_clear(slot);
    g_slot[slot].scanning = false;
    reg_write(slot, kRegIntClear, 1);
    orv_SwitchSlotInterrupt(slot, 0);
    orv_DetachSlotHandler(slot);
}

}  // namespace k5216a

using namespace k5216a;

// A null callback is refused: the stub would call it on the first interrupt.
extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_InstallBurstScanISR(int32_t slot,
                                                                                orv_k5216A_ScanCallback callback,
                                                                                int32_t setting)
{
    if (!valid_slot(slot) || callback == nullptr)
        return ORV_K5216A_ERR_ARGUMENT;
    refresh_base(slot);
    _orv_outp(kBackplanePort, kBackplaneIntValue);
    refresh_base(slot);
    reg_write(slot, kRegIntSetting, static_cast<uint8_t>(setting & 0xFF));
    reg_write(slot, kRegIntEnable, 1);
    orv_PrepareSlotInterrupt(slot, kPrepareMode);
    g_scan_callback.store(callback, std::memory_order_release);
    if (!orv_AttachSlotHandler(slot, kInterruptStub[slot]))
        return ORV_K5216A_ERR_ATTACH;
    orv_SetSlotHandlerParam(slot, kHandlerParam);
    orv_SwitchSlotInterrupt(slot, 1);
    return ORV_K5216A_OK;
}

// Runs its whole sequence whether or not anything was installed; the stored
// callback stays.
extern "C" ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_UnInstallBurstScanISR(int32_t slot)
{
    if (!valid_slot(slot))
        return ORV_K5216A_ERR_ARGUMENT;
    detach_scan_interrupt(slot);
    return ORV_K5216A_OK;
}

extern "C" ORV_K5216A_API void ORV_K5216A_CALL orv_k5216A_ClearInt(int32_t slot)
{
    if (!valid_slot(slot))
        return;
    refresh_base(slot);
    reg_write(slot, kRegIntClear, 1);
}
