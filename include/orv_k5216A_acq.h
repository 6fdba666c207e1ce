/**
 * @file orv_k5216A_acq.h
 * @brief The acquisition engine: BurstScans of one to eight k5216A modules
 *        from one start, read without loss in bounded waits, delivered as
 *        rows to the caller and to CSV and HDF5 files.
 *
 * An acquisition is a set of slots, each with its own scan list, ranges,
 * rate and readout, and one start for all of them: now (the run commands go
 * out back to back and the skew between the slots is measured), on the
 * backplane timer, or on the modules' start inputs (every slot is armed
 * before the start event can come). The engine drives the modules through
 * the library's operations alone (orv_k5216A.h), so it runs unchanged on the
 * controller and on the stand-in host.
 *
 * @par Life of an acquisition
 * orv_k5216A_acq_create() checks the configuration, configures every slot's
 * scan (orv_k5216A_ConfigBurstScan(): from then on the achieved rates are in
 * the status) and opens the files. orv_k5216A_acq_start() starts it.
 * orv_k5216A_acq_wait() waits, with a bound, until every slot's stream has
 * ended; orv_k5216A_acq_stop() ends them early. orv_k5216A_acq_destroy()
 * stops what still runs, writes the files' last words, takes the scan
 * interrupts down and frees everything. The modules must have been
 * prepared with orv_k5216A_Init() before orv_k5216A_acq_create().
 *
 * @par Rows
 * The samples of a slot come in scan-list order, one row per pass through
 * the list, each as its raw count and as its calibrated value in volts or
 * milliamperes (the library's Calibrate operations). They reach the caller
 * in any of three ways, together or alone:
 * - pulled from the slot's bounded ring with orv_k5216A_acq_read()
 *   (orv_k5216A_acq_slot_config::ring_samples);
 * - handed to a callback on the slot's own thread
 *   (orv_k5216A_acq_config::on_data);
 * - written by the engine's writers to CSV and HDF5 files
 *   (orv_k5216A_acq_config::outputs), on threads of their own, so that a
 *   slow disk never keeps a slot's reader from its FIFO.
 *
 * When a ring or a writer's queue is full, the slot's reader waits for room
 * and the module's FIFO takes up the slack; when that overflows too, the
 * module stops that slot's scan and the slot ends with
 * #ORV_K5216A_ACQ_STOP_OVERFLOW. The reader finds the overflow once it reads
 * the FIFO again: when the ring has room, or at a stop. A slot whose ring is
 * never read does not end by itself (its status stays
 * #ORV_K5216A_ACQ_STOP_RUNNING, its samples stand still): stop it. The
 * samples read at a stop that the full ring has no room for go to the files
 * and the callback only, and the slot's status message says how many.
 * Nothing is dropped silently.
 *
 * @par One module's trouble is its own
 * An overflow, a stall (the samples stopped coming before the deadline) or
 * a failure of one slot ends that slot's stream and is written into its
 * file and status; the other slots go on, unless
 * orv_k5216A_acq_config::stop_all asks that the first slot to end early
 * ends them all.
 *
 * @par Threads and waits
 * Every slot has a reader thread of its own; the irq readout's blocks come
 * from the one scan callback the engine installs for all its slots, which
 * tells them apart by its slot argument. Every wait of the engine has a
 * bound: a slot whose samples stop coming ends within its deadline
 * (orv_k5216A_acq_slot_config::timeout_ms), and a stop request is seen
 * within about 0.1 s. orv_k5216A_acq_stop() may be called from any thread
 * and from a signal handler; a flag the program's signal handler sets
 * (orv_k5216A_acq_config::stop_flag) is polled as well. All other calls on
 * one acquisition are made from one thread at a time, except
 * orv_k5216A_acq_read() and orv_k5216A_acq_status(), which may be called
 * from any thread while the acquisition runs. orv_k5216A_acq_destroy() frees
 * what those calls use: call it once no other thread is in them or will call
 * them again (a reader thread that loops until #ORV_K5216A_ACQ_END is
 * joined first).
 *
 * @par Slots in use
 * A slot belongs to at most one acquisition of the process at a time, from
 * orv_k5216A_acq_create() to orv_k5216A_acq_destroy(); while it does, the
 * application makes no scan calls of its own on it.
 */
#ifndef ORV_K5216A_ACQ_H
#define ORV_K5216A_ACQ_H

#include "orv_k5216A.h"

#include <signal.h>
#include <stdint.h>

/**
 * @def ORV_K5216A_ACQ_API
 * @brief Import (application) or export (engine build) of the engine's
 *        functions: `__declspec(dllimport)` / `__declspec(dllexport)` on
 *        Windows, default visibility elsewhere. They use the library's
 *        calling convention, #ORV_K5216A_CALL.
 */
#if defined(_WIN32)
#  if defined(ORV_K5216A_ACQ_BUILD)
#    define ORV_K5216A_ACQ_API __declspec(dllexport)
#  else
#    define ORV_K5216A_ACQ_API __declspec(dllimport)
#  endif
#else
#  if defined(ORV_K5216A_ACQ_BUILD)
#    define ORV_K5216A_ACQ_API __attribute__((visibility("default")))
#  else
#    define ORV_K5216A_ACQ_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup acq_results Engine result codes
 * @brief What the engine's functions return. Where a call fails,
 *        orv_k5216A_acq_message() says why in words.
 * @{
 */
/** Success. */
#define ORV_K5216A_ACQ_OK              0
/** A refused configuration or argument: a slot outside 0 to 7 or named
 *  twice, no slots or more than 8, an empty or too long scan list, a
 *  channel, gain code, block-size code, readout or start source outside its
 *  table, a rate outside 1 to 250000, a null pointer; on a current module a
 *  gain code other than #ORV_K5216A_GAIN_20MA or a channel above 7.
 *  Nothing was changed. */
#define ORV_K5216A_ACQ_ERR_ARGUMENT  (-201)
/** A slot already belongs to another acquisition of this process. */
#define ORV_K5216A_ACQ_ERR_SLOT_BUSY (-202)
/** A library operation failed (its name and result in the message); for
 *  orv_k5216A_acq_create(): the module refused the scan configuration. */
#define ORV_K5216A_ACQ_ERR_LIBRARY   (-203)
/** An output file could not be created or written (the reason in the
 *  message), or this build of the engine has no HDF5 for a `.h5` name. */
#define ORV_K5216A_ACQ_ERR_OUTPUT    (-204)
/** The call does not fit the acquisition's state: a second
 *  orv_k5216A_acq_start(), or a read of a slot without a ring. */
#define ORV_K5216A_ACQ_ERR_STATE     (-205)
/** The wait's bound passed first: orv_k5216A_acq_wait() with slots still
 *  running, orv_k5216A_acq_read() with no samples yet. Try again. */
#define ORV_K5216A_ACQ_TIMEOUT       (-206)
/** orv_k5216A_acq_read(): the slot's stream has ended and its ring is
 *  empty; nothing more will come. */
#define ORV_K5216A_ACQ_END           (-207)
/** #ORV_K5216A_ACQ_READOUT_AUTO found no readout that sustains the
 *  requested rates at the measured port access time (the figures in the
 *  message); orv_k5216A_acq_config::force runs the scan nevertheless. */
#define ORV_K5216A_ACQ_ERR_UNSUSTAINABLE (-208)
/** @} */

/**
 * @defgroup acq_consts Engine constants
 * @brief Limits, readouts, start sources and stop reasons.
 * @{
 */
/** Slots of an acquisition, at most: every slot of the controller. */
#define ORV_K5216A_ACQ_MAX_SLOTS   ORV_K5216A_SLOTS
/** The input ranges' names by gain code (#ORV_K5216A_GAIN_10V ...
 *  #ORV_K5216A_GAIN_20MA), as the engine's files (and the k5216a tool) write
 *  them: a table initialiser. */
#define ORV_K5216A_ACQ_RANGE_NAMES {"10V", "5V", "2.5V", "1.25V", "20mA"}
/** The unit of each range's values, by gain code: a table initialiser. */
#define ORV_K5216A_ACQ_RANGE_UNITS {"V", "V", "V", "V", "mA"}
/** Entries of a slot's scan list, at most (the module's scan-list entry
 *  commands). */
#define ORV_K5216A_ACQ_MAX_ENTRIES ORV_K5216A_MAX_SCAN_ENTRIES

/** Readout by polling: orv_k5216A_ReadFIFO() reads what the FIFO holds,
 *  the reader pauses while it is empty (about 4 port accesses per sample). */
#define ORV_K5216A_ACQ_READOUT_POLL  0
/** Readout in blocks: orv_k5216A_ReadFIFO_BlockMode() is asked only for the
 *  samples the slot's pacer has made since the stream began, so that it
 *  finds them there (about 3 port accesses per sample). */
#define ORV_K5216A_ACQ_READOUT_BLOCK 1
/** Readout from the scan interrupt: the engine's scan callback reads a block
 *  per interrupt with orv_k5216A_ReadFIFO_InISR() into the slot's buffer
 *  (about 2 port accesses per sample). */
#define ORV_K5216A_ACQ_READOUT_IRQ   2
/** The engine picks the readout and block size that sustain the slots'
 *  rates at the port access time it measures (see
 *  orv_k5216A_acq_port_access_ns()), and refuses a scan that no readout
 *  sustains with #ORV_K5216A_ACQ_ERR_UNSUSTAINABLE. */
#define ORV_K5216A_ACQ_READOUT_AUTO  3

/** Start: every slot's scan is started at once, their starts side by side
 *  on threads of their own (their FIFO clears overlap); the skew between
 *  their run commands is measured (orv_k5216A_acq_slot_status::start_skew_s). */
#define ORV_K5216A_ACQ_START_NOW     ORV_K5216A_START_NOW
/** Start: every slot is armed on the backplane timer and starts at its
 *  tick. */
#define ORV_K5216A_ACQ_START_TIMER   ORV_K5216A_START_TIMER
/** Start: every slot is armed on its module's start input, and one start
 *  event wired to every module's input starts them all. Once all are
 *  armed, orv_k5216A_acq_config::fire_trigger is called, if given. */
#define ORV_K5216A_ACQ_START_TRIGGER ORV_K5216A_START_TRIGGER

/** Stop reason: the slot's stream is still running (or not yet started). */
#define ORV_K5216A_ACQ_STOP_RUNNING     0
/** Stop reason: every row asked for was read. */
#define ORV_K5216A_ACQ_STOP_COMPLETE    1
/** Stop reason: the module's FIFO overflowed and the module stopped the
 *  scan; the samples read are kept, the rest is lost. */
#define ORV_K5216A_ACQ_STOP_OVERFLOW    2
/** Stop reason: the samples stopped coming (or never came) within the
 *  slot's deadline. */
#define ORV_K5216A_ACQ_STOP_STALLED     3
/** Stop reason: orv_k5216A_acq_stop(), the stop flag, or
 *  orv_k5216A_acq_destroy() ended the stream; nothing was lost. */
#define ORV_K5216A_ACQ_STOP_REQUESTED   4
/** Stop reason: another slot ended early and
 *  orv_k5216A_acq_config::stop_all ended this one too. */
#define ORV_K5216A_ACQ_STOP_OTHER_SLOT  5
/** Stop reason: a library operation or a writer failed (see
 *  orv_k5216A_acq_slot_status::message). */
#define ORV_K5216A_ACQ_STOP_FAILED      6
/** A stop reason by which a slot ended early, on its own trouble (an
 *  overflow, a stall or a failure): what orv_k5216A_acq_config::stop_all
 *  ends the other slots for. */
#define ORV_K5216A_ACQ_ENDED_EARLY(stop)                                              \
    ((stop) == ORV_K5216A_ACQ_STOP_OVERFLOW || (stop) == ORV_K5216A_ACQ_STOP_STALLED || \
     (stop) == ORV_K5216A_ACQ_STOP_FAILED)
/** A raw count at either end of the converter's range (-32768 or 32767):
 *  the input is over range and the count's value is not the input's. */
#define ORV_K5216A_ACQ_OVER_RANGE(raw) ((raw) == -32768 || (raw) == 32767)
/** @} */

/** @brief An acquisition: made by orv_k5216A_acq_create(), ended by
 *         orv_k5216A_acq_destroy(). */
typedef struct orv_k5216A_acq orv_k5216A_acq;

/**
 * @brief Rows of one slot for the caller, called on that slot's reader
 *        thread as they are read (see orv_k5216A_acq_config::on_data).
 *
 * The callbacks of different slots may run at the same time, each on its
 * slot's thread; those of one slot run one at a time, in the order of the
 * samples. The samples are in scan-list order; @p count is usually a
 * multiple of the slot's entries, and the first sample of every call
 * continues where the last one ended. The buffers are valid during the call
 * only. A callback that takes long keeps its slot's reader from the FIFO.
 *
 * @param user   orv_k5216A_acq_config::user.
 * @param index  The slot's index in orv_k5216A_acq_config::slots (not its
 *               slot number).
 * @param raw    @p count raw counts.
 * @param values @p count calibrated values, V or mA.
 * @param count  Samples in this call, at least 1.
 */
typedef void (ORV_K5216A_CALL *orv_k5216A_acq_data_fn)(void *user, int32_t index, const int16_t *raw,
                                                        const float *values, int32_t count);

/**
 * @brief Fires the start event of a trigger start, once every slot is armed
 *        (see orv_k5216A_acq_config::fire_trigger).
 *
 * @param user  orv_k5216A_acq_config::user.
 * @param slots The slot numbers of the acquisition.
 * @param count Number of slots.
 * @return 0 when the event was fired; any other value fails the start with
 *         #ORV_K5216A_ACQ_ERR_LIBRARY.
 */
typedef int32_t (ORV_K5216A_CALL *orv_k5216A_acq_trigger_fn)(void *user, const int32_t *slots, int32_t count);

/** @brief What one slot scans and how it is read. Zero-initialise it and
 *         set what you need: every zero field takes its default. */
typedef struct orv_k5216A_acq_slot_config {
    /** The slot, 0 to 7; its module prepared with orv_k5216A_Init(), whose
     *  result the program checks: the library has no other query for a
     *  module, so the engine cannot tell an empty slot (or one whose Init
     *  failed) from a module, and its "samples" are what the empty bus
     *  reads (-1 counts, and a FIFO overflow soon). */
    int32_t slot;
    /** Entries of the scan list, 1 to #ORV_K5216A_ACQ_MAX_ENTRIES. */
    int32_t count;
    /** The scan list's channels, 0 to 15 (0 to 7 on a current module); a
     *  channel may repeat. */
    int16_t channels[ORV_K5216A_ACQ_MAX_ENTRIES];
    /** The gain code of each entry (see @ref gains); on a current module
     *  #ORV_K5216A_GAIN_20MA for every entry. */
    int16_t gains[ORV_K5216A_ACQ_MAX_ENTRIES];
    /** Conversions per second of all entries together, 1 to 250000 (the
     *  module makes 250000 Hz or 125000 / d Hz for a whole d). */
    float rate;
    /** #ORV_K5216A_ACQ_READOUT_POLL (0, the default),
     *  #ORV_K5216A_ACQ_READOUT_BLOCK, #ORV_K5216A_ACQ_READOUT_IRQ or
     *  #ORV_K5216A_ACQ_READOUT_AUTO. */
    int32_t readout;
    /** Samples per interrupt of the irq readout: one of the block sizes
     *  (#ORV_K5216A_BLOCK_SIZES, 8 to 2048); 0: the largest block that comes
     *  at least twenty times a second, fits the scan and leaves the FIFO
     *  room. */
    uint32_t block;
    /** Rows (passes through the scan list) to read; 0: until stopped (or
     *  for @p duration_s). */
    uint64_t rows;
    /** With @p rows 0: read for this many seconds at the achieved rate
     *  (whole rows, at least one); 0: until stopped. */
    double duration_s;
    /** Samples the slot's ring holds for orv_k5216A_acq_read(); 0: no ring. */
    uint32_t ring_samples;
    /** Samples the module's FIFO holds; 0: the module's 8192. */
    uint32_t fifo_depth;
    /** A stream ends as stalled when no sample came for this long (ms);
     *  0: two seconds more than the two longest gaps the readout expects.
     *  A scan of known length also ends at twice its duration and two
     *  seconds more. */
    uint32_t timeout_ms;
    /** The module as the files describe it ("voltage module, 8 differential
     *  inputs"); NULL: "voltage module" or "current module". */
    const char *module;
    /** The module's serial number for the files; 0: not known. */
    uint32_t serial;
} orv_k5216A_acq_slot_config;

/** @brief The whole acquisition. Zero-initialise it and set what you need. */
typedef struct orv_k5216A_acq_config {
    /** The slots, @p slot_count of them. */
    const orv_k5216A_acq_slot_config *slots;
    /** Number of slots, 1 to #ORV_K5216A_ACQ_MAX_SLOTS. */
    int32_t slot_count;
    /** #ORV_K5216A_ACQ_START_NOW (0), #ORV_K5216A_ACQ_START_TIMER or
     *  #ORV_K5216A_ACQ_START_TRIGGER. */
    int32_t start;
    /** Nonzero: the first slot to end early (overflow, stall, failure) ends
     *  every other slot too (#ORV_K5216A_ACQ_STOP_OTHER_SLOT). */
    int32_t stop_all;
    /** Nonzero: run a scan that #ORV_K5216A_ACQ_READOUT_AUTO finds the bus
     *  cannot sustain. */
    int32_t force;
    /** Files to write, @p output_count of them: a name ending in `.h5` or
     *  `.hdf5`, in any case, is an HDF5 file (orv_k5216A_acq_is_hdf5_name()),
     *  any other a CSV file, "-" CSV on standard output. With one slot each file is the slot's; with several, an HDF5
     *  file holds a group per slot (`/slot0`, `/slot1`, ...) and a CSV name
     *  `run.csv` becomes one file per slot, `run-slot0.csv`, `run-slot1.csv`
     *  (see docs/acquisition.md for the layouts). */
    const char *const *outputs;
    /** Number of outputs, 0 to 8. */
    int32_t output_count;
    /** What wrote the files, for their attributes ("k5216a 2.0.6"); NULL:
     *  the engine. */
    const char *software;
    /** Rows for the caller on each slot's thread; NULL: none. */
    orv_k5216A_acq_data_fn on_data;
    /** Fires the start event of #ORV_K5216A_ACQ_START_TRIGGER once every
     *  slot is armed; NULL: the start comes from outside. */
    orv_k5216A_acq_trigger_fn fire_trigger;
    /** Handed to @p on_data and @p fire_trigger. */
    void *user;
    /** What the files say of a stream ended by orv_k5216A_acq_stop() or the
     *  stop flag ("interrupted (Ctrl-C)"); NULL: "interrupted (stop
     *  requested)". */
    const char *stop_text;
    /** A flag the program's signal handler sets; once it is nonzero every
     *  stream ends as by orv_k5216A_acq_stop(). NULL: none. */
    const volatile sig_atomic_t *stop_flag;
} orv_k5216A_acq_config;

/** @brief How one slot's stream stands (orv_k5216A_acq_status()). */
typedef struct orv_k5216A_acq_slot_status {
    /** The slot number. */
    int32_t slot;
    /** #ORV_K5216A_ACQ_STOP_RUNNING while it runs, then why it ended. */
    int32_t stop;
    /** The readout the slot runs (the one chosen, for
     *  #ORV_K5216A_ACQ_READOUT_AUTO). */
    int32_t readout;
    /** Samples per interrupt of the irq readout, else 0. */
    int32_t block;
    /** Rows the stream reads (from @p rows or @p duration_s of the slot's
     *  configuration); 0: until stopped. */
    uint64_t rows;
    /** Samples read so far, all entries together. */
    uint64_t samples;
    /** Samples known lost: 0, or -1 when the module stopped at an overflow
     *  (how many it would have made is not known). */
    int64_t lost;
    /** Samples at either end of the converter's range (-32768 or 32767):
     *  their values are not the inputs'. */
    uint64_t over_range;
    /** Conversions per second the module runs at (after
     *  orv_k5216A_acq_create()). */
    double achieved_rate;
    /** Seconds from the acquisition's start (its first start or run
     *  command) to this slot's first sample, estimated from the first read
     *  and the rate; -1 before the first sample. */
    double first_sample_s;
    /** Start now: seconds from the first slot's run command to this slot's;
     *  0 for the other start sources. */
    double start_skew_s;
    /** Seconds from the slot's start to its last sample read. */
    double seconds;
    /** The library operation's result, for #ORV_K5216A_ACQ_STOP_FAILED. */
    int32_t error;
    /** Why the stream ended, in words ("" while it runs). */
    char message[240];
} orv_k5216A_acq_slot_status;

/**
 * @brief Checks the configuration, configures every slot's scan and opens
 *        the files.
 *
 * @param config The acquisition; copied, so it need not outlive the call.
 * @param acq    Out: the acquisition, NULL on failure.
 * @return #ORV_K5216A_ACQ_OK; #ORV_K5216A_ACQ_ERR_ARGUMENT,
 *         #ORV_K5216A_ACQ_ERR_SLOT_BUSY, #ORV_K5216A_ACQ_ERR_LIBRARY,
 *         #ORV_K5216A_ACQ_ERR_OUTPUT, #ORV_K5216A_ACQ_ERR_UNSUSTAINABLE
 *         (orv_k5216A_acq_message() with NULL says why).
 *
 * Waits: one orv_k5216A_ConfigBurstScan() per slot (at least 20 ms each);
 * #ORV_K5216A_ACQ_READOUT_AUTO times a few thousand port accesses once per
 * process.
 */
ORV_K5216A_ACQ_API int32_t ORV_K5216A_CALL orv_k5216A_acq_create(const orv_k5216A_acq_config *config,
                                                                 orv_k5216A_acq **acq);

/**
 * @brief Starts every slot by the acquisition's start source and their
 *        readers.
 *
 * Start now: the scan interrupts are installed, then every slot's
 * orv_k5216A_StartBurstScan() runs, side by side on threads of their own, so
 * that their FIFO clears overlap and the run commands go out close together. Timer and
 * trigger: every slot is armed first, then the trigger hook is called.
 *
 * @param acq The acquisition.
 * @return #ORV_K5216A_ACQ_OK; #ORV_K5216A_ACQ_ERR_ARGUMENT for a null
 *         @p acq; #ORV_K5216A_ACQ_ERR_STATE when it was started before; #ORV_K5216A_ACQ_ERR_LIBRARY when a start failed (every
 *         slot is stopped again, and its status and files end as
 *         #ORV_K5216A_ACQ_STOP_FAILED with the reason; a failing
 *         orv_k5216A_acq_config::fire_trigger is one).
 *
 * Waits: two FIFO clears per slot, at least 40 ms each.
 */
ORV_K5216A_ACQ_API int32_t ORV_K5216A_CALL orv_k5216A_acq_start(orv_k5216A_acq *acq);

/**
 * @brief Asks every slot's stream to end; returns at once.
 *
 * Safe from any thread and from a signal handler (it stores one lock-free
 * atomic flag). The streams end within about 0.1 s and keep every sample
 * read.
 *
 * @param acq The acquisition; NULL does nothing.
 */
ORV_K5216A_ACQ_API void ORV_K5216A_CALL orv_k5216A_acq_stop(orv_k5216A_acq *acq);

/**
 * @brief Asks every slot's stream to end, as orv_k5216A_acq_stop() does, and
 *        says why in the files and the status of the streams it ends.
 *
 * For a program that learns the reason only at the stop (the signal that
 * came, "interrupted (SIGTERM)"). Not from a signal handler: it copies the
 * text under a lock.
 *
 * @param acq    The acquisition; NULL does nothing.
 * @param reason What the files say of the streams it ends, in place of the
 *               configuration's stop_text; NULL keeps that.
 */
ORV_K5216A_ACQ_API void ORV_K5216A_CALL orv_k5216A_acq_stop_because(orv_k5216A_acq *acq, const char *reason);

/**
 * @brief Waits until every slot's stream has ended, at most @p timeout_ms.
 *
 * @param acq        The acquisition.
 * @param timeout_ms The bound, in milliseconds; 0 only looks.
 * @return #ORV_K5216A_ACQ_OK when every stream has ended (or it was never
 *         started); #ORV_K5216A_ACQ_TIMEOUT when some still run.
 */
ORV_K5216A_ACQ_API int32_t ORV_K5216A_CALL orv_k5216A_acq_wait(orv_k5216A_acq *acq, uint32_t timeout_ms);

/**
 * @brief How one slot's stream stands.
 *
 * @param acq    The acquisition.
 * @param index  The slot's index in orv_k5216A_acq_config::slots.
 * @param status Out: the slot's figures.
 * @return #ORV_K5216A_ACQ_OK; #ORV_K5216A_ACQ_ERR_ARGUMENT for an index
 *         outside the slots or a null pointer (the result says it all:
 *         orv_k5216A_acq_message() is left as it is, since this call may
 *         come from any thread).
 */
ORV_K5216A_ACQ_API int32_t ORV_K5216A_CALL orv_k5216A_acq_status(orv_k5216A_acq *acq, int32_t index,
                                                                 orv_k5216A_acq_slot_status *status);

/**
 * @brief Takes up to @p limit samples of one slot from its ring, waiting at
 *        most @p timeout_ms for the first.
 *
 * While the stream runs and @p limit holds at least a row, only whole rows
 * are taken; the stream's last, partial row (after an overflow or a stop)
 * comes last.
 *
 * @param acq        The acquisition.
 * @param index      The slot's index in orv_k5216A_acq_config::slots.
 * @param raw        Out: room for @p limit raw counts; NULL: not wanted.
 * @param values     Out: room for @p limit values; NULL: not wanted.
 * @param limit      Most samples to take, at least 1.
 * @param timeout_ms The bound of the wait, in milliseconds; 0: no wait.
 * @param count      Out: the samples taken (0 when none).
 * @return #ORV_K5216A_ACQ_OK with samples; #ORV_K5216A_ACQ_TIMEOUT (none
 *         yet); #ORV_K5216A_ACQ_END (the stream has ended and everything
 *         was taken); #ORV_K5216A_ACQ_ERR_STATE (the slot has no ring:
 *         orv_k5216A_acq_slot_config::ring_samples was 0);
 *         #ORV_K5216A_ACQ_ERR_ARGUMENT (a null @p acq or @p count, an index
 *         outside the slots, a @p limit below 1). The result says it all:
 *         orv_k5216A_acq_message() is left as it is, since this call may come
 *         from any thread.
 */
ORV_K5216A_ACQ_API int32_t ORV_K5216A_CALL orv_k5216A_acq_read(orv_k5216A_acq *acq, int32_t index, int16_t *raw,
                                                               float *values, int32_t limit, uint32_t timeout_ms,
                                                               int32_t *count);

/**
 * @brief Ends the acquisition: stops what still runs, writes the files'
 *        last words and closes them, takes the scan interrupts down, frees
 *        the slots for other acquisitions and frees @p acq.
 *
 * @param acq The acquisition; NULL does nothing.
 * @return #ORV_K5216A_ACQ_OK; #ORV_K5216A_ACQ_ERR_OUTPUT when a file could
 *         not be finished (the acquisition is freed all the same; the
 *         message is then orv_k5216A_acq_message() with NULL).
 */
ORV_K5216A_ACQ_API int32_t ORV_K5216A_CALL orv_k5216A_acq_destroy(orv_k5216A_acq *acq);

/**
 * @brief Why the last failed call on @p acq failed, in words.
 *
 * Set by orv_k5216A_acq_start(); orv_k5216A_acq_read() and
 * orv_k5216A_acq_status() tell their failures by their results alone.
 *
 * @param acq The acquisition; NULL: the calling thread's last failed
 *            orv_k5216A_acq_create() or orv_k5216A_acq_destroy(), or its
 *            last orv_k5216A_acq_start() of a null acquisition.
 * @return A zero-terminated text, "" when nothing failed; valid until the
 *         next call on @p acq (or on the thread).
 */
ORV_K5216A_ACQ_API const char *ORV_K5216A_CALL orv_k5216A_acq_message(const orv_k5216A_acq *acq);

/**
 * @brief The name of one slot's CSV file of an acquisition of several slots:
 *        `run.csv` of slot 3 is `run-slot3.csv`, `run` is `run-slot3`.
 *
 * @param path The output's name, as given in orv_k5216A_acq_config::outputs.
 * @param slot The slot, 0 to 7.
 * @param name Out: the slot's file name, zero-terminated.
 * @param size Bytes at @p name.
 * @return The length of the name; #ORV_K5216A_ACQ_ERR_ARGUMENT for a null
 *         pointer, a slot outside 0 to 7 or a name longer than @p size - 1
 *         (nothing stored).
 */
ORV_K5216A_ACQ_API int32_t ORV_K5216A_CALL orv_k5216A_acq_slot_file(const char *path, int32_t slot, char *name,
                                                                    int32_t size);

/**
 * @brief Whether this build of the engine writes HDF5 files.
 *
 * The HDF5 writer is a module beside the engine (liborv_k5216A_acq_hdf5.so),
 * loaded by the first HDF5 output and not by this call; an output that
 * finds it missing is refused with #ORV_K5216A_ACQ_ERR_OUTPUT and the
 * reason in orv_k5216A_acq_message().
 *
 * @return 1 when it does; 0 when it writes CSV only (an HDF5 output is then
 *         refused with #ORV_K5216A_ACQ_ERR_OUTPUT).
 */
ORV_K5216A_ACQ_API int32_t ORV_K5216A_CALL orv_k5216A_acq_has_hdf5(void);

/**
 * @brief Whether the engine writes an output of this name as HDF5.
 *
 * A name ending in `.h5` or `.hdf5`, in any case (`RUN.H5`), is an HDF5
 * file; any other name, and "-", a CSV file.
 *
 * @param name An output's name, as in orv_k5216A_acq_config::outputs.
 * @return 1 for an HDF5 name; 0 for a CSV one, or a null @p name.
 */
ORV_K5216A_ACQ_API int32_t ORV_K5216A_CALL orv_k5216A_acq_is_hdf5_name(const char *name);

/** The calls of orv_k5216A_GetFirmwareVer_L1() (one port access each) that
 *  orv_k5216A_acq_port_access_ns() times, in four rounds. */
#define ORV_K5216A_ACQ_PORT_TIMING_CALLS 4000

/**
 * @brief The time one port access takes on this host, in nanoseconds,
 *        measured once per process and slot through the library:
 *        #ORV_K5216A_ACQ_PORT_TIMING_CALLS orv_k5216A_GetFirmwareVer_L1()
 *        calls (one port access each) on @p slot in four rounds, of which
 *        the fastest tells, so that a round the system interrupted does not.
 *
 * @param slot A slot whose module answers, 0 to 7.
 * @return The time per access; -1 for a slot outside 0 to 7.
 */
ORV_K5216A_ACQ_API double ORV_K5216A_CALL orv_k5216A_acq_port_access_ns(int32_t slot);

/**
 * @brief Whether the slot, opened by orv_k5216A_Init(), holds a current
 *        module, asked of the library alone (it has no query for the input
 *        type): it refuses a current conversion of channel 8 where the slot's
 *        coefficients are per channel and leaves the result alone, while on
 *        a voltage module the channel is not used and a count is stored.
 *        No module access is made.
 *
 * @param slot The slot, 0 to 7.
 * @return 1 for a current module, 0 for a voltage module; -1 for a slot
 *         outside 0 to 7.
 */
ORV_K5216A_ACQ_API int32_t ORV_K5216A_CALL orv_k5216A_acq_current_module(int32_t slot);

#ifdef __cplusplus
}
#endif

#endif
