/**
 * @file ORVSDK.h
 * @brief The controller's host services as the k5216A library uses them:
 *        slot I/O, the backplane timer and per-slot interrupts.
 *
 * The library imports these 11 functions from the host library ORVSDK
 * (`ORVSDK.dll` on the controller; the stand-in `libORVSDK.so` /
 * `ORVSDK.dll` of host/ elsewhere). Any host library that exports them with
 * these prototypes links with the driver. Of all results, the library tests
 * only that of orv_AttachSlotHandler(); it never retries a call.
 */
#ifndef ORVSDK_H
#define ORVSDK_H

#include <stdint.h>

/**
 * @def ORVSDK_CALL
 * @brief Calling convention of the host services and of the handlers they
 *        call: `__cdecl` on Windows, the platform's C convention elsewhere.
 * @def ORVSDK_API
 * @brief Import or export (host library build) of the host services.
 */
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

/** A handler the host calls without arguments: the library's per-slot
 *  interrupt stubs and its backplane-timer callback; they return 0. */
typedef int32_t (ORVSDK_CALL *orv_HostHandler)(void);

/** @brief The base I/O offset of a slot; module register n is at base + n.
 *  @param slot Slot number, 0 to 7.
 *  @return The slot's base offset. */
ORVSDK_API uint32_t ORVSDK_CALL _orv_get_slot_offset(int32_t slot);
/** @brief Reads one byte-wide port.
 *  @param offset I/O offset: a slot base plus a register number.
 *  @return The byte in the low 8 bits (the library uses only those). */
ORVSDK_API int32_t  ORVSDK_CALL _orv_inp(uint32_t offset);
/** @brief Writes one byte-wide port.
 *  @param offset I/O offset: a slot base plus a register number, or the
 *                backplane port 0x7006.
 *  @param value  The byte, 0 to 255. */
ORVSDK_API void     ORVSDK_CALL _orv_outp(uint32_t offset, int32_t value);
/** @brief Starts the backplane timer; the host calls @p on_timer when it
 *         fires. The library passes 0x80, 0x80 for a timer-started scan.
 *  @param a        First timer argument (the stand-in: period a × b us).
 *  @param b        Second timer argument.
 *  @param on_timer Called in the host's timer context when the timer fires.
 *  @return Not used by the library. */
ORVSDK_API int32_t  ORVSDK_CALL orv_SetBPTimerOut(uint32_t a, uint32_t b, orv_HostHandler on_timer);
/** @brief Sets the backplane timer's interrupt priority (the library: 0, 5).
 *  @param timer    Timer number, 0.
 *  @param priority Priority, 5.
 *  @return Not used by the library. */
ORVSDK_API int32_t  ORVSDK_CALL orv_SetBPTimerInterruptPriority(int32_t timer, int32_t priority);
/** @brief Stops the backplane timer (the library's timer callback: 0).
 *  @param timer Timer number, 0.
 *  @return Not used by the library. */
ORVSDK_API int32_t  ORVSDK_CALL orv_KillBPTimer(int32_t timer);
/** @brief Prepares a slot's interrupt before a handler is attached.
 *  @param slot Slot number, 0 to 7.
 *  @param mode Interrupt mode; the library passes 0.
 *  @return Not used by the library. */
ORVSDK_API int32_t  ORVSDK_CALL orv_PrepareSlotInterrupt(int32_t slot, int32_t mode);
/** @brief Attaches the handler the host runs when the slot interrupts.
 *  @param slot    Slot number, 0 to 7.
 *  @param handler The library's interrupt stub of that slot.
 *  @return Non-zero when attached, 0 when refused (the library then returns
 *          #ORV_K5216A_ERR_ATTACH). */
ORVSDK_API int32_t  ORVSDK_CALL orv_AttachSlotHandler(int32_t slot, orv_HostHandler handler);
/** @brief Sets the parameter of a slot's handler (the library: 0x61).
 *  @param slot  Slot number, 0 to 7.
 *  @param param Handler parameter.
 *  @return Not used by the library. */
ORVSDK_API int32_t  ORVSDK_CALL orv_SetSlotHandlerParam(int32_t slot, int32_t param);
/** @brief Switches the delivery of a slot's interrupt on or off.
 *  @param slot Slot number, 0 to 7.
 *  @param on   1 on, 0 off.
 *  @return Not used by the library. */
ORVSDK_API int32_t  ORVSDK_CALL orv_SwitchSlotInterrupt(int32_t slot, int32_t on);
/** @brief Detaches a slot's handler.
 *  @param slot Slot number, 0 to 7.
 *  @return Not used by the library. */
ORVSDK_API int32_t  ORVSDK_CALL orv_DetachSlotHandler(int32_t slot);

#ifdef __cplusplus
}
#endif

#endif /* ORVSDK_H */
