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
 * Two groups of calls:
 * - the bench on the backplane: orv_bench_setup() plugs the bench of a state
 *   folder; orv_bench_slot_problem(), orv_bench_module() tell what a slot
 *   holds; the calibrator, the trigger, the bench's trigger line and the
 *   bus recording act on it;
 * - the bench file of a state folder (bench.json beside the modules' EEPROM
 *   images): orv_bench_describe() shows it, orv_bench_edit(),
 *   orv_bench_remove(), orv_bench_wire_trigger_line(), orv_bench_reset()
 *   and orv_bench_load() change it,
 *   orv_bench_prepare_folder() checks it, writing the default bench where
 *   there is none. Its format, checks and default bench are the host's
 *   (docs/bench.md); the caller passes the folder it has chosen.
 *
 * Results: 0 success, or one of the negative ORV_BENCH_ codes below.
 * Messages are one line, cut to the buffer's size and always terminated. A
 * call that gives back text (a description, JSON) writes it to the caller's
 * buffer with its terminating zero, or, when it does not fit, as much as
 * fits, terminated, returns #ORV_BENCH_TRUNCATED and stores the whole
 * text's length in *length: call again with a buffer of length + 1 bytes.
 * On any other failure that buffer holds the one-line reason. Nothing is
 * ever written beyond @p size bytes. The functions are called from an
 * application thread, never from a scan callback.
 */
#ifndef ORV_BENCH_H
#define ORV_BENCH_H

#include "ORVSDK.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The version of this surface, returned by orv_bench_version(). */
#define ORV_BENCH_SURFACE_VERSION 3

/** Success. */
#define ORV_BENCH_OK 0
/** The call failed; the reason is in the message buffer where one is given. */
#define ORV_BENCH_FAILED (-1)
/** The slot (0-7) holds no module of the bench. */
#define ORV_BENCH_NO_MODULE (-2)
/** An edit (or a bench) that fails the bench's checks; the message names
 *  the option or field and what it takes. */
#define ORV_BENCH_REFUSED (-3)
/** The state folder's bench file fails a check (the message names the file
 *  and the field); orv_bench_reset() makes it the default bench again. */
#define ORV_BENCH_BAD_FILE (-4)
/** The text did not fit the buffer: it holds the part that fits, and
 *  *length the whole length. */
#define ORV_BENCH_TRUNCATED (-5)
/** A wrong argument of the call itself: a slot outside 0-7 where a bench
 *  file's slot is meant, a null pointer, a buffer size below 1, an edit
 *  that is not a JSON object of the fields below. */
#define ORV_BENCH_ARGUMENT (-6)

/** orv_bench_describe(): the bench as a person reads it. */
#define ORV_BENCH_TEXT 0
/** orv_bench_describe(): the bench file's JSON. */
#define ORV_BENCH_JSON 1
/** orv_bench_describe(): every slot. */
#define ORV_BENCH_ALL_SLOTS (-1)
/** orv_bench_describe(): the bench's trigger line, in place of a slot. */
#define ORV_BENCH_TRIGGER_LINE (-3)
/** orv_bench_wire_trigger_line(): the start inputs of every slot. */
#define ORV_BENCH_EVERY_SLOT 0xFFu

/** @brief The version of the surface.
 *  @return #ORV_BENCH_SURFACE_VERSION. */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_version(void);
/** @brief Sets the bench up again from the state folder's bench file (the
 *  default bench when it has none), with its EEPROM images written through,
 *  the clock in real time (at the controller's pace when $K5216A_PORT_NS or
 *  the bench file's port_ns gives a port access time): what the host does
 *  by itself on a plain program's first call, for this folder.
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
 *  @param value     The level, in V, or in mA when @p milliamps is non-zero;
 *                   -1000 to 1000, as a bench signal's levels.
 *  @param milliamps Non-zero: a current in mA (through the shunt on a
 *                   voltage module).
 *  @return #ORV_BENCH_OK; #ORV_BENCH_NO_MODULE; #ORV_BENCH_FAILED for an
 *          input the module does not have; #ORV_BENCH_ARGUMENT for a level
 *          that is not finite or lies beyond -1000 to 1000. */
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
/** @brief Fires the bench's trigger line: one event on the start inputs
 *  wired to it (the bench file's "trigger_line", every slot by default).
 *  Every module on the line whose scan is armed on the trigger
 *  (#ORV_K5216A_START_TRIGGER) starts, all at one instant of the host clock,
 *  so their first conversions fall together; the others do nothing.
 *  @param started Out: bit n set when the event started the scan of slot
 *                 n; may be null.
 *  @return #ORV_BENCH_OK; #ORV_BENCH_NO_MODULE when the line reaches no
 *          module (*started is then 0). */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_fire_trigger_line(uint32_t *started);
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

/** @brief The module the set-up bench puts into a slot (also one that could
 *  not be plugged: see orv_bench_slot_problem()).
 *  @param slot       Slot, 0 to 7.
 *  @param current    Out: 1 for a current module, 0 for a voltage module; may
 *                    be null.
 *  @param inputs     Out: its inputs by its jumper, 8 or 16; may be null.
 *  @param serial     Out: its serial number; may be null.
 *  @param fifo_depth Out: its FIFO depth in samples; may be null.
 *  @return #ORV_BENCH_OK; #ORV_BENCH_NO_MODULE for an empty slot, a slot
 *          outside 0-7 or no bench set up. Nothing is stored on a failure. */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_module(int32_t slot, int32_t *current, int32_t *inputs, uint32_t *serial,
                                                int32_t *fifo_depth);

/** @brief Checks the state folder's bench file, as every other bench file
 *  call does first; a folder without one gets the default bench written to
 *  it (the folder is created).
 *  @param state_folder The state folder.
 *  @param message      Out: the reason of a failure, one line; may be null.
 *  @param size         Size of @p message in bytes.
 *  @return #ORV_BENCH_OK; #ORV_BENCH_BAD_FILE; #ORV_BENCH_FAILED when the
 *          folder or file cannot be read or written; #ORV_BENCH_ARGUMENT. */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_prepare_folder(const char *state_folder, char *message, int32_t size);
/** @brief The state folder's bench: for #ORV_BENCH_TEXT, "bench PATH" and
 *  then every slot (#ORV_BENCH_ALL_SLOTS), or the lines of one slot: its
 *  module, EEPROM, errors and input signals ("slot 3  empty"), each line
 *  ending in a newline; for #ORV_BENCH_JSON the bench file (all slots) or
 *  the module's entry of one slot (null when empty), without a newline.
 *  The whole bench's text has the trigger line's line after the first
 *  when the line does not reach every slot;
 *  #ORV_BENCH_TRIGGER_LINE gives that line alone ("trigger line  start
 *  inputs of slots 0, 1"), or for #ORV_BENCH_JSON the slots it reaches as
 *  a JSON array.
 *  @param state_folder The state folder.
 *  @param slot         Slot, 0 to 7, #ORV_BENCH_ALL_SLOTS or
 *                      #ORV_BENCH_TRIGGER_LINE.
 *  @param format       #ORV_BENCH_TEXT or #ORV_BENCH_JSON.
 *  @param text         Out: the description, or the reason of a failure.
 *  @param size         Size of @p text in bytes, at least 1.
 *  @param length       Out: the description's length in bytes, without the
 *                      terminating zero; may be null.
 *  @return #ORV_BENCH_OK; #ORV_BENCH_TRUNCATED; #ORV_BENCH_BAD_FILE;
 *          #ORV_BENCH_FAILED; #ORV_BENCH_ARGUMENT. */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_describe(const char *state_folder, int32_t slot, int32_t format, char *text,
                                                  int32_t size, int32_t *length);
/** @brief Changes one slot of the state folder's bench file: the options of
 *  `k5216a bench set` as one JSON object, each field optional, applied in
 *  this order:
 *  - the module: "module" ("voltage" or "current": a new module, with the
 *    lowest serial number from 1001 that the bench does not use),
 *    "wiring" ("differential", "single-ended"), "eeprom" ("factory",
 *    "erased"), "serial", "firmware" ([level 1, level 2]), "fifo_depth";
 *  - a signal: "input" (0-15) and "signal", a signal object of the bench
 *    file ({"kind": "sine", "amplitude": 4, "hz": 10}, its "file" made
 *    absolute and loaded first) or {"kind": "none"} for no signal;
 *  - the front-end errors: "factory_errors" (true: the factory's again),
 *    "gain" and "offset" of "range" ("10V", "5V", "2.5V", "1.25V") on a
 *    voltage module or of channel "input" on a current module.
 *  The changed bench passes the checks of a bench file before it is
 *  stored; refusals name the option (--input, --range) as the tool does.
 *  @param state_folder The state folder.
 *  @param slot         Slot, 0 to 7.
 *  @param edit         The edit, a JSON object.
 *  @param message      Out: the reason of a failure, one line; may be null.
 *  @param size         Size of @p message in bytes.
 *  @return #ORV_BENCH_OK; #ORV_BENCH_REFUSED (nothing stored);
 *          #ORV_BENCH_FAILED for a waveform file that does not load or a
 *          bench file that cannot be written; #ORV_BENCH_BAD_FILE;
 *          #ORV_BENCH_ARGUMENT for a bad slot or an edit that is not a JSON
 *          object of these fields and types. */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_edit(const char *state_folder, int32_t slot, const char *edit, char *message,
                                              int32_t size);
/** @brief Takes the module out of a slot of the state folder's bench file;
 *  its EEPROM image stays stored under its serial number.
 *  @param state_folder The state folder.
 *  @param slot         Slot, 0 to 7.
 *  @param message      Out: the reason of a failure, one line; may be null.
 *  @param size         Size of @p message in bytes.
 *  @return #ORV_BENCH_OK; #ORV_BENCH_BAD_FILE; #ORV_BENCH_FAILED;
 *          #ORV_BENCH_ARGUMENT. */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_remove(const char *state_folder, int32_t slot, char *message, int32_t size);
/** @brief Wires the start inputs of the given slots, and of no other, to
 *  the bench's trigger line in the state folder's bench file. A slot may be
 *  on the line while it is empty; a module put into it later is on it too.
 *  @param state_folder The state folder.
 *  @param slots        Bit n for slot n; #ORV_BENCH_EVERY_SLOT for all
 *                      eight (the default bench), 0 for none.
 *  @param message      Out: the reason of a failure, one line; may be null.
 *  @param size         Size of @p message in bytes.
 *  @return #ORV_BENCH_OK; #ORV_BENCH_BAD_FILE; #ORV_BENCH_FAILED;
 *          #ORV_BENCH_ARGUMENT for a bit beyond slot 7. */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_wire_trigger_line(const char *state_folder, uint32_t slots, char *message,
                                                           int32_t size);
/** @brief Back to the factory state: the state folder's bench file and
 *  every module's EEPROM image (eeprom-SERIAL.bin) are deleted; other files
 *  stay.
 *  @param state_folder The state folder.
 *  @param message      Out: the reason of a failure, one line; may be null.
 *  @param size         Size of @p message in bytes.
 *  @return #ORV_BENCH_OK; #ORV_BENCH_FAILED; #ORV_BENCH_ARGUMENT. */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_reset(const char *state_folder, char *message, int32_t size);
/** @brief Takes a bench file as the state folder's bench, after checking it.
 *  @param state_folder The state folder.
 *  @param file         The bench file to take.
 *  @param message      Out: the reason of a failure, one line, after the
 *                      file's name as given ("my.json: not valid JSON");
 *                      may be null.
 *  @param size         Size of @p message in bytes.
 *  @return #ORV_BENCH_OK; #ORV_BENCH_FAILED (a file that cannot be read,
 *          is not JSON or fails a check: nothing stored);
 *          #ORV_BENCH_ARGUMENT. */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_load(const char *state_folder, const char *file, char *message, int32_t size);
/** @brief The signal kinds and their parameters, for a command line:
 *  {"kinds": ["dc", ...], "parameters": [{"key": "level", "help": "...",
 *  "value": "number"}, ...]}, "value" being "number", "count" (a whole
 *  number 0 or above), "file" or "flag" (true or false).
 *  @param text   Out: the JSON text.
 *  @param size   Size of @p text in bytes, at least 1.
 *  @param length Out: the text's length in bytes; may be null.
 *  @return #ORV_BENCH_OK; #ORV_BENCH_TRUNCATED; #ORV_BENCH_ARGUMENT. */
ORVSDK_API int32_t ORVSDK_CALL orv_bench_signals(char *text, int32_t size, int32_t *length);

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
/** orv_bench_fire_trigger_line() */
typedef int32_t(ORVSDK_CALL *orv_bench_fire_trigger_line_fn)(uint32_t *);
/** orv_bench_record_bus() */
typedef int32_t(ORVSDK_CALL *orv_bench_record_bus_fn)(int32_t, const char *);
/** orv_bench_stop_recording() */
typedef int32_t(ORVSDK_CALL *orv_bench_stop_recording_fn)(void);
/** orv_bench_module() */
typedef int32_t(ORVSDK_CALL *orv_bench_module_fn)(int32_t, int32_t *, int32_t *, uint32_t *, int32_t *);
/** orv_bench_prepare_folder() */
typedef int32_t(ORVSDK_CALL *orv_bench_prepare_folder_fn)(const char *, char *, int32_t);
/** orv_bench_describe() */
typedef int32_t(ORVSDK_CALL *orv_bench_describe_fn)(const char *, int32_t, int32_t, char *, int32_t, int32_t *);
/** orv_bench_edit() */
typedef int32_t(ORVSDK_CALL *orv_bench_edit_fn)(const char *, int32_t, const char *, char *, int32_t);
/** orv_bench_remove() */
typedef int32_t(ORVSDK_CALL *orv_bench_remove_fn)(const char *, int32_t, char *, int32_t);
/** orv_bench_wire_trigger_line() */
typedef int32_t(ORVSDK_CALL *orv_bench_wire_trigger_line_fn)(const char *, uint32_t, char *, int32_t);
/** orv_bench_reset() */
typedef int32_t(ORVSDK_CALL *orv_bench_reset_fn)(const char *, char *, int32_t);
/** orv_bench_load() */
typedef int32_t(ORVSDK_CALL *orv_bench_load_fn)(const char *, const char *, char *, int32_t);
/** orv_bench_signals() */
typedef int32_t(ORVSDK_CALL *orv_bench_signals_fn)(char *, int32_t, int32_t *);
/** @} */

#ifdef __cplusplus
}
#endif

#endif
