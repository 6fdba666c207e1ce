/*
 * ORVSDK.h - the controller's host services as the k5216A library uses them:
 * slot I/O, the backplane timer and per-slot interrupts. Any host library that
 * exports these functions with these prototypes links with the driver.
 */
#ifndef ORVSDK_H
#define ORVSDK_H

#include <stdint.h>

#if defined(_WIN32)
#  define ORVSDK_CALL __cdecl
#  if defined(ORVSDK_BUILD)
#    define ORVSDK_API __declspec(dllexport)
#  else
#    define ORVSDK_API __declspec(dllimport)
#  endif
#else
#  define ORVSDK_CALL
#  if defined(ORVSDK_BUILD)
#    define ORVSDK_API __attribute__((visibility("default")))
#  else
#    define ORVSDK_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t (ORVSDK_CALL *orv_HostHandler)(void);   /* stubs, timer callback */

ORVSDK_API uint32_t ORVSDK_CALL _orv_get_slot_offset(int32_t slot);
ORVSDK_API int32_t  ORVSDK_CALL _orv_inp(uint32_t offset);          /* byte in the low 8 bits */
ORVSDK_API void     ORVSDK_CALL _orv_outp(uint32_t offset, int32_t value);
ORVSDK_API int32_t  ORVSDK_CALL orv_SetBPTimerOut(uint32_t a, uint32_t b, orv_HostHandler on_timer);
ORVSDK_API int32_t  ORVSDK_CALL orv_SetBPTimerInterruptPriority(int32_t timer, int32_t priority);
ORVSDK_API int32_t  ORVSDK_CALL orv_KillBPTimer(int32_t timer);
ORVSDK_API int32_t  ORVSDK_CALL orv_PrepareSlotInterrupt(int32_t slot, int32_t mode);
ORVSDK_API int32_t  ORVSDK_CALL orv_AttachSlotHandler(int32_t slot, orv_HostHandler handler);
ORVSDK_API int32_t  ORVSDK_CALL orv_SetSlotHandlerParam(int32_t slot, int32_t param);
ORVSDK_API int32_t  ORVSDK_CALL orv_SwitchSlotInterrupt(int32_t slot, int32_t on);
ORVSDK_API int32_t  ORVSDK_CALL orv_DetachSlotHandler(int32_t slot);

#ifdef __cplusplus
}
#endif

#endif /* ORVSDK_H */
