/* orv_bench.h - the simulated bench of the stand-in ORVSDK host library, as
 * a small C surface.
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
 */
#ifndef ORV_BENCH_H
#define ORV_BENCH_H

#include "ORVSDK.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORV_BENCH_SURFACE_VERSION 1

#define ORV_BENCH_OK 0
#define ORV_BENCH_FAILED (-1)
#define ORV_BENCH_NO_MODULE (-2)

/* ORV_BENCH_SURFACE_VERSION. */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_version(void);
/* Sets the bench up again from the state folder's bench file (the default
 * bench when it has none), with its EEPROM images written through, the
 * clock in real time: what the host does by itself on a plain program's
 * first call, for this folder. ORV_BENCH_FAILED and the reason for a bad
 * bench file (the backplane is then empty). */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_setup(const char *state_folder, char *message, int32_t size);
/* ORV_BENCH_FAILED and the reason when the bench's module of the slot
 * could not be plugged (a waveform file that does not load ...). */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_slot_problem(int32_t slot, char *message, int32_t size);
/* The simulated calibrator: a DC level on one input (milliamps non-zero:
 * a current in mA, through the shunt on a voltage module), until
 * orv_bench_restore_input gives the input its bench signal again. */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_apply_reference(int32_t slot, int32_t input, double value, int32_t milliamps);
ORVSDK_API int32_t ORVSDK_CALL orv_bench_restore_input(int32_t slot, int32_t input);
/* The module's external start input (a scan armed on the trigger). */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_fire_trigger(int32_t slot);
/* Records the EEPROM lines of the slot's module to a VCD file, until
 * orv_bench_stop_recording. */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_record_bus(int32_t slot, const char *vcd_path);
ORVSDK_API int32_t ORVSDK_CALL orv_bench_stop_recording(void);

/* The same as pointer types, for the run-time look-up. */
typedef int32_t(ORVSDK_CALL *orv_bench_version_fn)(void);
typedef int32_t(ORVSDK_CALL *orv_bench_setup_fn)(const char *, char *, int32_t);
typedef int32_t(ORVSDK_CALL *orv_bench_slot_problem_fn)(int32_t, char *, int32_t);
typedef int32_t(ORVSDK_CALL *orv_bench_apply_reference_fn)(int32_t, int32_t, double, int32_t);
typedef int32_t(ORVSDK_CALL *orv_bench_restore_input_fn)(int32_t, int32_t);
typedef int32_t(ORVSDK_CALL *orv_bench_fire_trigger_fn)(int32_t);
typedef int32_t(ORVSDK_CALL *orv_bench_record_bus_fn)(int32_t, const char *);
typedef int32_t(ORVSDK_CALL *orv_bench_stop_recording_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
