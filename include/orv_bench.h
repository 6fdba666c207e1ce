/**
 * @file orv_bench.h
 * @brief The simulated bench of the stand-in ORVSDK host library, as a small
 *        C surface, for tools and tests written in C.
 *
 * Only the stand-in exports these functions; the controller's ORVSDK has
 * none of them. A program that wants the bench (the k5216a tool's bench
 * commands, its simulated calibration reference and trigger) looks them up
 * at run time in the host library it is loaded with (dlsym /
 * GetProcAddress, by the names below) and, when they are missing, knows it
 * runs on real modules.
 *
 * Results: 0 success; ORV_BENCH_NO_MODULE for a slot (0-7) without a bench
 * module; ORV_BENCH_FAILED with a message where a message buffer is given.
 * Messages are one line, cut to the buffer's size and always terminated.
 * The functions are called from an application thread, never from a scan
 * callback.
 */
#ifndef ORV_BENCH_H
#define ORV_BENCH_H

#include "ORVSDK.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The version of this surface, returned by orv_bench_version(). */
#define ORV_BENCH_SURFACE_VERSION 1

/** Success. */
#define ORV_BENCH_OK 0
/** The call failed; the reason is in the message buffer where one is given. */
#define ORV_BENCH_FAILED (-1)
/** The slot (0-7) holds no module of the bench. */
#define ORV_BENCH_NO_MODULE (-2)

/** @brief The version of the surface.
 *  @return #ORV_BENCH_SURFACE_VERSION. */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_version(void);
/** @brief Sets the bench up again from the state folder's bench file (the
 *  default bench when it has none), with its EEPROM images written through,
 *  the clock in real time: what the host does by itself on a plain program's
 *  first call, for this folder.
 *  @param state_folder The state folder (bench.json, eeprom-SERIAL.bin).
 *  @param message      Out: the reason of a failure, one line; may be null.
 *  @param size         Size of @p message in bytes.
 *  @return #ORV_BENCH_OK; #ORV_BENCH_FAILED for a bad bench file (the
 *          backplane is then empty). */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_setup(const char *state_folder, char *message, int32_t size);
/** @brief Why the bench's module of a slot could not be plugged (a waveform
 *  file that does not load, ...).
 *  @param slot    Slot, 0 to 7.
 *  @param message Out: the reason, one line; may be null.
 *  @param size    Size of @p message in bytes.
 *  @return #ORV_BENCH_OK when the module is in its slot;
 *          #ORV_BENCH_FAILED and the reason when it could not be plugged;
 *          #ORV_BENCH_NO_MODULE when the bench puts none there. */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_slot_problem(int32_t slot, char *message, int32_t size);
/** @brief The simulated calibrator: a DC level on one input, until
 *  orv_bench_restore_input() gives the input its bench signal again.
 *  @param slot      Slot, 0 to 7.
 *  @param input     Input, 0 to 15.
 *  @param value     The level, in V, or in mA when @p milliamps is non-zero.
 *  @param milliamps Non-zero: a current in mA (through the shunt on a
 *                   voltage module).
 *  @return #ORV_BENCH_OK; #ORV_BENCH_NO_MODULE. */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_apply_reference(int32_t slot, int32_t input, double value, int32_t milliamps);
/** @brief Gives an input its bench signal again after
 *  orv_bench_apply_reference().
 *  @param slot  Slot, 0 to 7.
 *  @param input Input, 0 to 15.
 *  @return #ORV_BENCH_OK; #ORV_BENCH_NO_MODULE. */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_restore_input(int32_t slot, int32_t input);
/** @brief Fires the module's external start input: a scan armed on the
 *  trigger (#ORV_K5216A_START_TRIGGER) starts; otherwise nothing.
 *  @param slot Slot, 0 to 7.
 *  @return #ORV_BENCH_OK; #ORV_BENCH_NO_MODULE. */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_fire_trigger(int32_t slot);
/** @brief Records the EEPROM lines of the slot's module to a VCD file, until
 *  orv_bench_stop_recording().
 *  @param slot     Slot, 0 to 7.
 *  @param vcd_path The VCD file to write.
 *  @return #ORV_BENCH_OK; #ORV_BENCH_NO_MODULE; #ORV_BENCH_FAILED when the
 *          file cannot be written. */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_record_bus(int32_t slot, const char *vcd_path);
/** @brief Ends a recording of orv_bench_record_bus().
 *  @return #ORV_BENCH_OK. */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_stop_recording(void);

/** @name Pointer types for the run-time look-up (dlsym / GetProcAddress)
 *  @{ */
/** orv_bench_version() */
typedef int32_t(ORVSDK_CALL *orv_bench_version_fn)(void);
/** orv_bench_setup() */
typedef int32_t(ORVSDK_CALL *orv_bench_setup_fn)(const char *, char *, int32_t);
/** orv_bench_slot_problem() */
typedef int32_t(ORVSDK_CALL *orv_bench_slot_problem_fn)(int32_t, char *, int32_t);
/** orv_bench_apply_reference() */
typedef int32_t(ORVSDK_CALL *orv_bench_apply_reference_fn)(int32_t, int32_t, double, int32_t);
/** orv_bench_restore_input() */
typedef int32_t(ORVSDK_CALL *orv_bench_restore_input_fn)(int32_t, int32_t);
/** orv_bench_fire_trigger() */
typedef int32_t(ORVSDK_CALL *orv_bench_fire_trigger_fn)(int32_t);
/** orv_bench_record_bus() */
typedef int32_t(ORVSDK_CALL *orv_bench_record_bus_fn)(int32_t, const char *);
/** orv_bench_stop_recording() */
typedef int32_t(ORVSDK_CALL *orv_bench_stop_recording_fn)(void);
/** @} */

#ifdef __cplusplus
}
#endif

#endif
