/**
 * @file orv_k5216A.h
 * @brief Driver library for the k5216A high-speed analog-input module: the
 *        43 exported operations, their result codes and constants.
 *
 * The library drives one k5216A module per controller slot (slots 0 to 7).
 * Every operation takes the slot number as its first argument, except
 * orv_k5216A_GetLibVersion() and orv_k5216A_GetLibDate(). The library reaches
 * the module only through the controller's host library ORVSDK (ORVSDK.h):
 * byte-wide port accesses, the backplane timer and the slot's interrupt.
 * All functions use the C calling convention (`__cdecl` on Windows) and are
 * exported under their plain names; the header compiles as C and C++.
 *
 * @par Order of calls
 * Call orv_k5216A_Init() once for each slot before anything else on it, and
 * again whenever the module should start over. After that any operation may
 * follow in any order; the library keeps no record of an attached interrupt
 * beyond what the host holds, and of a scan only whether one was started and
 * not yet stopped: while it runs, the polled reads are refused with
 * #ORV_K5216A_ERR_SCAN_RUNNING, since the FIFO holds the scan's samples.
 *
 * @par Refused arguments
 * A slot outside 0 to 7, a channel, gain code, block-size code, list length
 * or index outside the table it selects, or a null out-pointer, buffer or
 * (non-empty) list is refused: the call touches neither the module nor the
 * library's state, stores nothing through any of its pointers, and returns
 * #ORV_K5216A_ERR_ARGUMENT where it returns a code; where it returns no code
 * it does nothing. Out-pointers and buffers belong to the caller and must be
 * large enough for what the call may store.
 *
 * @par The library lock
 * One process-wide lock, taken only by the three polled reads
 * (orv_k5216A_ReadADRaw(), orv_k5216A_ReadAIHex(), orv_k5216A_ReadAI()) for
 * their whole selection, conversion and calibration; polled reads on
 * different slots therefore run one at a time. No other operation takes a
 * lock: an application that drives one slot from several threads, or from a
 * thread and its scan callback, orders those calls itself.
 *
 * @par The scan callback
 * The callback of orv_k5216A_InstallBurstScanISR() runs on the host's
 * interrupt dispatch, concurrently with the application's threads. Inside it
 * call only operations that never sleep, never wait without bound and take
 * no lock: orv_k5216A_ReadFIFO_InISR() and orv_k5216A_ClearInt() (made for
 * it), orv_k5216A_ReadFIFO(), orv_k5216A_StopBurstScan(),
 * orv_k5216A_UnLockFIFO(), the four Calibrate conversions,
 * orv_k5216A_GetFirmwareVer_L1(), orv_k5216A_GetLibVersion() and
 * orv_k5216A_GetLibDate(). Each operation says "Scan callback: yes" or "no".
 *
 * @par Timing
 * The times given at each operation assume about **1 us per port access**
 * (`_orv_inp`, `_orv_outp`) on the controller's ISA-like backplane, and count
 * the library's own arithmetic, the other host calls and the EEPROM bit delay
 * (a 30-iteration busy loop) as nothing: scale them by the port access time
 * of the controller at hand. Every wait is a busy poll with a fixed budget:
 * - module command: 3 port writes, then the status register is polled until
 *   the busy bit clears, at most 65,535 busy reads: a few us, **at most
 *   about 66 ms**;
 * - sample word: the status register is polled for data ready, at most
 *   3,001 empty polls for both bytes together, then 2 data reads: the
 *   conversion time, **at most about 3 ms**;
 * - FIFO clear: 3 port writes around two `Sleep(10)`: **at least 20 ms**
 *   (more where the system's sleep granularity rounds up); the only sleeps
 *   of the library;
 * - EEPROM byte read: 118 port accesses, about 0.12 ms, when the EEPROM
 *   acknowledges its device address at once; an unanswered selection is
 *   repeated up to 10,000 times at 31 accesses each, **at most about 0.31 s**
 *   more;
 * - EEPROM word write: two byte writes of 89 accesses, each followed by
 *   acknowledge polling for the EEPROM's write cycle (up to 5 ms for a
 *   24C16-class part, 31 us per poll, given up after 10,000 polls), and one
 *   more poll: about **10 ms**, at most about 1.6 s when the EEPROM stops
 *   answering.
 *
 * An EEPROM that has never answered since the library was loaded costs its
 * 10,000 selections (about 0.31 s) once; every later selection on that slot
 * returns at once. orv_k5216A_ReadFIFO_BlockMode() alone waits without limit.
 */
#ifndef ORV_K5216A_H
#define ORV_K5216A_H

#include <stdint.h>

/**
 * @def ORV_K5216A_CALL
 * @brief Calling convention of every operation and of the scan callback:
 *        `__cdecl` on Windows, the platform's C convention elsewhere.
 * @def ORV_K5216A_API
 * @brief Import (application) or export (library build) of the operations:
 *        `__declspec(dllimport)` / `__declspec(dllexport)` on Windows, default
 *        visibility elsewhere.
 */
#if defined(_WIN32)
#  define ORV_K5216A_CALL __cdecl
#  if defined(ORV_K5216A_BUILD)
#    define ORV_K5216A_API __declspec(dllexport)
#  else
#    define ORV_K5216A_API __declspec(dllimport)
#  endif
#else
#  define ORV_K5216A_CALL
#  if defined(ORV_K5216A_BUILD)
#    define ORV_K5216A_API __attribute__((visibility("default")))
#  else
#    define ORV_K5216A_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup results Result codes
 * @brief What the operations that return a code return.
 *
 * The three polled reads return them as 16-bit values, the other operations
 * as 32-bit values. Some operations return a value instead (a firmware level,
 * a word, a mark test); they return #ORV_K5216A_ERR_ARGUMENT for a refused
 * argument, which no real value can be.
 * @{
 */
/** Success. */
#define ORV_K5216A_OK                  0
/** The slot does not hold a k5216A module: its identity register does not
 *  read 8 (orv_k5216A_Init()). Check the slot number and that the module is
 *  seated. */
#define ORV_K5216A_ERR_NOT_MODULE     (-1)
/** A refused argument: slot, channel, gain code, block-size code, list length
 *  or index outside its table, a rate that is not a number, a sample limit
 *  below 1, a null scan callback, or a null out-pointer, buffer or non-empty
 *  list. Nothing reached the module and nothing was stored. */
#define ORV_K5216A_ERR_ARGUMENT       (-2)
/** An EEPROM write the EEPROM did not take: it left the device address, the
 *  byte address or the data of a byte unacknowledged, or its last write
 *  cycle did not end within the polls (no EEPROM, a lost bus, a write cycle
 *  longer than the library polls). The word may be unwritten. The operations
 *  that write several words make every write and return the first failure. */
#define ORV_K5216A_ERR_EEPROM_WRITE   (-3)
/** A polled read (orv_k5216A_ReadADRaw(), orv_k5216A_ReadAIHex(),
 *  orv_k5216A_ReadAI()) refused because a BurstScan was started on the slot
 *  and not stopped, or was started while the read converted: its word could
 *  be a scan sample. The value stored is 0. Stop the scan first. */
#define ORV_K5216A_ERR_SCAN_RUNNING   (-4)
/** No data: a polled conversion found no sample within its 3,001 polls (no
 *  module answering, a module that does not convert, or a FIFO still locked
 *  after an overflow, which takes no conversion until
 *  orv_k5216A_UnLockFIFO() or a new configuration or start unlocks it), or a
 *  FIFO reader found the FIFO empty (no scan running, or not yet a sample). */
#define ORV_K5216A_ERR_NO_DATA        (-5)
/** FIFO overflow: the module's FIFO was full and lost samples. A FIFO reader
 *  has stopped the scan; the samples it read are in the buffer and counted.
 *  Read faster (larger blocks, the scan interrupt), lower the rate, or
 *  restart with orv_k5216A_StartBurstScan(), which unlocks the FIFO. The
 *  FIFO stays locked until then: a polled read returns
 *  #ORV_K5216A_ERR_NO_DATA (its conversion is not stored), or this code when
 *  it sees the overflow bit; orv_k5216A_UnLockFIFO() lets it read again. */
#define ORV_K5216A_ERR_OVERFLOW       (-6)
/** orv_k5216A_ReadFIFO_InISR(): the FIFO holds fewer samples than the block;
 *  nothing was read and a later call can take the block. */
#define ORV_K5216A_ERR_BLOCK_PENDING  (-9)
/** orv_k5216A_InstallBurstScanISR(): the host refused to attach the slot's
 *  interrupt stub; the slot's interrupt stays off. */
#define ORV_K5216A_ERR_ATTACH       (-100)
/** @} */

/**
 * @defgroup gains Gain codes (input ranges)
 * @brief The `gain` / `gain_code` arguments: the input range of a conversion.
 *
 * 32768 counts are the full scale of each range; a calibrated count divided
 * by the counts per unit gives volts or milliamperes. The module's own range
 * field has two bits: the library converts ±20 mA on the ±2.5 V range (the
 * module's 125 Ω shunt) and calibrates it with its own coefficients.
 * @{
 */
/** ±10 V, 3276.8 counts per volt. */
#define ORV_K5216A_GAIN_10V   0
/** ±5 V, 6553.6 counts per volt. */
#define ORV_K5216A_GAIN_5V    1
/** ±2.5 V, 13107.2 counts per volt. */
#define ORV_K5216A_GAIN_2V5   2
/** ±1.25 V, 26214.4 counts per volt. */
#define ORV_K5216A_GAIN_1V25  3
/** ±20 mA, 1638.4 counts per milliampere, converted on the ±2.5 V range. The
 *  gain code of every reading on a current module. */
#define ORV_K5216A_GAIN_20MA  4
/** Number of gain codes: codes 0 to 4. */
#define ORV_K5216A_GAIN_CODES 5
/** Initialiser of a table of the calibrated counts per volt (gain codes 0 to
 *  3) or per milliampere (gain code 4), indexed by the gain code, as the
 *  library divides by them (single precision), e.g. `static const float
 *  per_unit[ORV_K5216A_GAIN_CODES] = ORV_K5216A_COUNTS_PER_UNIT;`. */
#define ORV_K5216A_COUNTS_PER_UNIT { 3276.8f, 6553.6f, 13107.2f, 26214.4f, 1638.4f }
/** Lowest gain word the library accepts from the EEPROM's user coefficients
 *  (orv_k5216A_Init()); a gain word outside #ORV_K5216A_GAIN_WINDOW_LOW to
 *  #ORV_K5216A_GAIN_WINDOW_HIGH is replaced by the range's nominal gain. */
#define ORV_K5216A_GAIN_WINDOW_LOW  25001
/** Highest gain word the library accepts from the EEPROM's user
 *  coefficients. */
#define ORV_K5216A_GAIN_WINDOW_HIGH 39999
/** @} */

/**
 * @defgroup limits Slots, channels and scan limits
 * @brief The sizes of the tables the arguments select from.
 * @{
 */
/** Controller slots: slot numbers 0 to 7. */
#define ORV_K5216A_SLOTS 8
/** Inputs of a voltage module wired single-ended: channels 0 to 15. */
#define ORV_K5216A_CHANNELS_SINGLE_ENDED 16
/** Inputs of a voltage module wired differential: channels 0 to 7. */
#define ORV_K5216A_CHANNELS_DIFFERENTIAL 8
/** Inputs of a current module, each with its own coefficient pair:
 *  channels 0 to 7. */
#define ORV_K5216A_CURRENT_CHANNELS 8
/** The longest scan list of orv_k5216A_ConfigBurstScan(): the scan-list
 *  entry commands 0x10 to 0x7F. */
#define ORV_K5216A_MAX_SCAN_ENTRIES 112
/** Pacer clock in Hz: a pacer divisor d from 1 to 65535 paces the scan at
 *  #ORV_K5216A_PACER_CLOCK_HZ / d conversions per second. */
#define ORV_K5216A_PACER_CLOCK_HZ 125000
/** The pacer's top rate in Hz, pacer divisor 0 (rates above 125000 Hz). */
#define ORV_K5216A_TOP_RATE_HZ 250000
/** Status reads a module command waits through for the busy bit to clear,
 *  at most; then it gives up (see the file's notes on timing). */
#define ORV_K5216A_BUSY_POLLS 65535
/** Status polls without data ready a sample word waits through, at most,
 *  for both bytes together; then the read gives up with
 *  #ORV_K5216A_ERR_NO_DATA. */
#define ORV_K5216A_SAMPLE_POLLS 3001
/** @} */

/**
 * @defgroup inputs Input types
 * @brief The module kinds, as bits 7-4 of the module's version register
 *        report them (read by orv_k5216A_Init()).
 * @{
 */
/** Voltage module: 16 single-ended or 8 differential inputs (the jumper),
 *  five ranges, one coefficient pair per range. */
#define ORV_K5216A_INPUT_VOLTAGE 0
/** Current module: 8 differential current inputs, one coefficient pair per
 *  channel. */
#define ORV_K5216A_INPUT_CURRENT 1
/** @} */

/**
 * @defgroup scanconst BurstScan constants
 * @brief Scan modes, start sources and block-size codes of the BurstScan
 *        operations.
 * @{
 */
/** Scan mode 1 of orv_k5216A_ConfigBurstScan(): the module is run and stopped
 *  with run control command 4, and the start field carries mode code 2. */
#define ORV_K5216A_SCAN_MODE_1 1
/** Scan mode 2 of orv_k5216A_ConfigBurstScan(): run control command 3 and
 *  mode code 1, the mode a slot has after orv_k5216A_Init(). */
#define ORV_K5216A_SCAN_MODE_2 2

/** Start source: orv_k5216A_StartBurstScan() sends the run command, the scan
 *  starts at once. */
#define ORV_K5216A_START_NOW      0
/** Start source: orv_k5216A_StartBurstScan() arms the module's start on the
 *  controller's backplane timer, which it starts for one period; the scan
 *  starts at the timer's tick. The start option's bit 0 goes into the start
 *  field. */
#define ORV_K5216A_START_TIMER    1
/** Start source: orv_k5216A_StartBurstScan() arms the module's own start
 *  condition (its external start input); the scan starts when it occurs.
 *  The start option's bit 0 goes into the start field. */
#define ORV_K5216A_START_TRIGGER  2

/** Number of block-size codes of orv_k5216A_ReadFIFO_InISR() and of the
 *  interrupt setting of orv_k5216A_InstallBurstScanISR(): codes 0 to 7 stand
 *  for blocks of 8, 16, 32, 64, 128, 256, 512 and 2048 samples (code 7 is
 *  2048, not 1024). */
#define ORV_K5216A_BLOCK_CODES 8
/** Initialiser of a table of the block sizes indexed by the block-size code,
 *  e.g. `static const uint16_t sizes[ORV_K5216A_BLOCK_CODES] =
 *  ORV_K5216A_BLOCK_SIZES;`. */
#define ORV_K5216A_BLOCK_SIZES { 8, 16, 32, 64, 128, 256, 512, 2048 }
/** Samples in a block of block-size code 0 to 7. */
#define ORV_K5216A_BLOCK_SIZE(code) ((code) == 7 ? 2048 : 8 << (code))
/** @} */

/** Library version returned by orv_k5216A_GetLibVersion(). */
#define ORV_K5216A_LIB_VERSION 0x2006
/** Size in bytes of the buffer for orv_k5216A_GetLibDate(): 11 characters
 *  ("Sep  8 2016") and the terminating zero. */
#define ORV_K5216A_LIB_DATE_SIZE 12

/**
 * @ingroup scan
 * @brief The application's scan callback, called once per interrupt of a
 *        slot whose scan interrupt is installed.
 *
 * One callback serves every slot; @p slot tells them apart. It runs on the
 * host's interrupt dispatch thread (on the controller, the slot's interrupt
 * context), concurrently with the application's threads; the host runs one
 * callback at a time. Its usual work is one orv_k5216A_ReadFIFO_InISR() and
 * one orv_k5216A_ClearInt(); see the file's notes on the scan callback for
 * what else it may call. It must return promptly and must not sleep.
 *
 * @param slot The slot (0 to 7) whose interrupt fired.
 */
typedef void (ORV_K5216A_CALL *orv_k5216A_ScanCallback)(int32_t slot);

/**
 * @defgroup ident Identification and set-up
 * @brief Bringing a slot's module into service and asking what it is.
 * @{
 */

/**
 * @brief Prepares the module in @p slot for use; call it once per slot before
 *        any other operation on that slot, and again to start over.
 *
 * Checks the identity register (8 for this module), reads the input type from
 * the version register, stops the module, unlocks and clears its FIFO, asks a
 * voltage module for its wiring jumper (the info query), takes the scan
 * interrupt down (orv_k5216A_UnInstallBurstScanISR()), resets the slot's scan
 * state (start now, option 0, scan mode 2) and channel selection, and loads
 * the calibration coefficients from the module's EEPROM into memory: the five
 * range pairs of a voltage module (a gain word outside 25001-39999 is replaced
 * by the range's nominal gain), or the eight channel pairs of a current
 * module. On a voltage module whose EEPROM layout word (bytes 254-255) is
 * erased it runs the EEPROM store check, which may write two words. Inner
 * steps that go wrong (a busy bit that never clears, no answer to the info
 * query, an EEPROM that does not acknowledge) are not reported: a module that
 * does not answer the info query is taken to have 8 differential inputs.
 *
 * @param slot Slot of the module, 0 to 7.
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_NOT_MODULE when the identity
 *         register does not read 8 (nothing else is done);
 *         #ORV_K5216A_ERR_ARGUMENT for a slot outside 0 to 7.
 *
 * Waits: three FIFO clears on a voltage module, two on a current module:
 * about 63 ms (voltage, 22 EEPROM byte reads) or 44 ms (current, 32 byte
 * reads) in all. Worst case: about 15 s more when a voltage module never
 * answers the info query (5,001 sample-word reads of 3,001 polls), up to
 * 66 ms per module command whose busy bit never clears (six), and up to
 * 0.31 s per EEPROM byte read whose selection goes unanswered.
 * Lock: none. Scan callback: no.
 */
ORV_K5216A_API int32_t  ORV_K5216A_CALL orv_k5216A_Init(int32_t slot);

/**
 * @brief Firmware version level 1 of the module: bits 3-0 of its version
 *        register.
 *
 * One register read; the module is not stopped and the FIFO is not touched.
 *
 * @param slot Slot of the module, 0 to 7.
 * @return The level, 0 to 15; #ORV_K5216A_ERR_ARGUMENT for a slot outside
 *         0 to 7. An empty slot reads 15.
 *
 * Waits: none (one port access). Lock: none. Scan callback: yes.
 */
ORV_K5216A_API int32_t  ORV_K5216A_CALL orv_k5216A_GetFirmwareVer_L1(int32_t slot);

/**
 * @brief Firmware version level 2 of the module: the high byte of the word
 *        the module answers the info query with.
 *
 * The info query stops a running scan (run control command 3) and clears the
 * FIFO before it asks, so call it before a scan, not during one.
 *
 * @param slot Slot of the module, 0 to 7.
 * @return The level, 0 to 255; 0 when the module does not answer (not to be
 *         told from a real 0); #ORV_K5216A_ERR_ARGUMENT for a slot outside
 *         0 to 7.
 *
 * Waits: one FIFO clear and three module commands, about 20 ms. Worst case:
 * about 15 s when the module never answers (5,001 sample-word reads of 3,001
 * polls), plus 66 ms per module command that stays busy.
 * Lock: none. Scan callback: no.
 */
ORV_K5216A_API int16_t  ORV_K5216A_CALL orv_k5216A_GetFirmwareVer_L2(int32_t slot);

/**
 * @brief The wiring jumper of a voltage module: the low byte of the info
 *        word; 0 means 8 differential inputs, any other value 16 single-ended
 *        inputs.
 *
 * Runs the info query like orv_k5216A_GetFirmwareVer_L2(), with the same side
 * effect: a running scan is stopped and the FIFO cleared.
 *
 * @param slot Slot of the module, 0 to 7.
 * @return The jumper byte, 0 to 255; 0 when the module does not answer;
 *         #ORV_K5216A_ERR_ARGUMENT for a slot outside 0 to 7.
 *
 * Waits: as orv_k5216A_GetFirmwareVer_L2(), about 20 ms, at most about 15 s.
 * Lock: none. Scan callback: no.
 */
ORV_K5216A_API int16_t  ORV_K5216A_CALL orv_k5216A_GetSingleEndJumper(int32_t slot);

/**
 * @brief The library's version, #ORV_K5216A_LIB_VERSION (0x2006).
 *
 * @return 0x2006.
 *
 * Waits: none; touches no module. Lock: none. Scan callback: yes.
 */
ORV_K5216A_API uint32_t ORV_K5216A_CALL orv_k5216A_GetLibVersion(void);

/**
 * @brief The library's date, "Sep  8 2016" (three-letter month, day padded
 *        with a space to two places, four-digit year).
 *
 * @param date Out: a buffer of at least #ORV_K5216A_LIB_DATE_SIZE (12) chars;
 *        receives the 11 characters and a terminating zero, 12 bytes in all.
 *
 * Waits: none; touches no module. Lock: none. Scan callback: yes.
 */
ORV_K5216A_API void     ORV_K5216A_CALL orv_k5216A_GetLibDate(char *date);

/**
 * @brief Empties the module's FIFO: pulses its clear line 0, 1, 0.
 *
 * It does not stop a running scan, which goes on filling the FIFO; stop it
 * first (orv_k5216A_StopBurstScan()) to keep the FIFO empty. Nothing happens
 * for a slot outside 0 to 7.
 *
 * @param slot Slot of the module, 0 to 7.
 *
 * Waits: two sleeps of 10 ms: at least 20 ms. Lock: none. Scan callback: no
 * (it sleeps).
 */
ORV_K5216A_API void     ORV_K5216A_CALL orv_k5216A_ClearFIFO(int32_t slot);
/** @} */

/**
 * @defgroup polled Polled input
 * @brief Single conversions of one channel at one range, and the calibration
 *        arithmetic on counts the caller holds.
 *
 * A polled read selects the channel and range (only when they differ from the
 * slot's last selection: the FIFO is cleared, 20 ms, and the select command
 * sent), starts one conversion and reads its word from the FIFO. Repeated
 * reads of one channel at one range cost one module command and one sample
 * word each. After a BurstScan start the next polled read selects again.
 *
 * Calibration: calibrated count = ((gain × raw) >> 15) + offset, in 32-bit
 * integer arithmetic, the shift rounding toward minus infinity, saturated to
 * -32768..32767; gain has 15 fraction bits (32768 = ×1.0). Volts or mA =
 * calibrated count / counts per unit of the gain code (see @ref gains).
 *
 * Channels: 0 to 15 on a single-ended voltage module, 0 to 7 on a
 * differential or current module. Channels 8 to 15 of a differential module
 * are accepted but their routing is undefined.
 * @{
 */

/**
 * @brief Selects @p channel and @p gain for polled conversions and starts one
 *        conversion; the word lands in the FIFO.
 *
 * The selection is sent (after a FIFO clear) only when it differs from the
 * slot's last one. The polled reads call this themselves; an application
 * needs it only to drive a conversion by hand.
 *
 * @param slot    Slot of the module, 0 to 7.
 * @param channel Input channel, 0 to 15.
 * @param gain    Module gain code 0 to 3 (#ORV_K5216A_GAIN_10V to
 *                #ORV_K5216A_GAIN_1V25); for ±20 mA pass
 *                #ORV_K5216A_GAIN_2V5. Code 4 is refused.
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_ARGUMENT for a slot, channel or
 *         gain code outside its range.
 *
 * Waits: one module command (a few us, at most 66 ms) with an unchanged
 * selection; a FIFO clear and two module commands (at least 20 ms) with a
 * new one. Lock: none (the polled reads call it with the lock held). Scan
 * callback: no.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_Set_ChannelGain(int32_t slot, int16_t channel, int16_t gain);

/**
 * @brief One polled conversion, returned as the module's raw 16-bit word.
 *
 * @param slot    Slot of the module, 0 to 7.
 * @param channel Input channel, 0 to 15.
 * @param gain    Gain code 0 to 4 (see @ref gains); 4 (±20 mA) is converted
 *                on the ±2.5 V range.
 * @param value   Out: the raw word, two's complement over the range
 *                (-32768..32767 when read as int16_t); 0 on -4, -5 or -6.
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_NO_DATA when no word came within
 *         3,001 polls (also while the FIFO is locked after an overflow:
 *         orv_k5216A_UnLockFIFO() first); #ORV_K5216A_ERR_OVERFLOW when the
 *         FIFO overflow bit was seen (a scan filled the FIFO: stop it first);
 *         #ORV_K5216A_ERR_SCAN_RUNNING when a scan was started on the slot
 *         and not stopped, or started during the call (its word could be a
 *         scan sample); #ORV_K5216A_ERR_ARGUMENT (nothing stored).
 *
 * Waits: the conversion, a few us, with an unchanged selection; at least
 * 20 ms more with a new one. Worst case: 20 ms + 2 × 66 ms + 3 ms.
 * Lock: the library lock, for the whole call. Scan callback: no.
 */
ORV_K5216A_API int16_t ORV_K5216A_CALL orv_k5216A_ReadADRaw(int32_t slot, int16_t channel, int16_t gain, uint16_t *value);

/**
 * @brief One polled conversion, returned as a calibrated count.
 *
 * The count is calibrated with the coefficients of the range @p gain on a
 * voltage module, or of the channel on a current module.
 *
 * @param slot    Slot of the module, 0 to 7.
 * @param channel Input channel, 0 to 15 (0 to 7 on a current module).
 * @param gain    Gain code 0 to 4 (see @ref gains).
 * @param value   Out: the calibrated count, -32768..32767; 0 on -4, -5 or -6.
 * @return As orv_k5216A_ReadADRaw(); a channel above 7 on a current module is
 *         refused with #ORV_K5216A_ERR_ARGUMENT.
 *
 * Waits: as orv_k5216A_ReadADRaw(). Lock: the library lock. Scan callback: no.
 */
ORV_K5216A_API int16_t ORV_K5216A_CALL orv_k5216A_ReadAIHex(int32_t slot, int16_t channel, int16_t gain, int16_t *value);

/**
 * @brief One polled conversion, returned in volts or milliamperes.
 *
 * The calibrated count (as orv_k5216A_ReadAIHex()) divided by the counts per
 * unit of @p gain: volts for gain codes 0 to 3, mA for 4. On a current module
 * pass #ORV_K5216A_GAIN_20MA to read mA.
 *
 * @param slot    Slot of the module, 0 to 7.
 * @param channel Input channel, 0 to 15 (0 to 7 on a current module).
 * @param gain    Gain code 0 to 4 (see @ref gains).
 * @param value   Out: V or mA; 0.0 on -4, -5 or -6.
 * @return As orv_k5216A_ReadAIHex().
 *
 * Waits: as orv_k5216A_ReadADRaw(). Lock: the library lock. Scan callback: no.
 */
ORV_K5216A_API int16_t ORV_K5216A_CALL orv_k5216A_ReadAI(int32_t slot, int16_t channel, int16_t gain, float *value);

/**
 * @brief Calibrates a raw count the caller holds (from orv_k5216A_ReadADRaw()
 *        or a FIFO reader) with the range coefficients of @p gain.
 *
 * Uses the coefficients in memory (loaded by orv_k5216A_Init() or
 * orv_k5216A_ReadGainOffset()); on a current module the range pairs are not
 * loaded, use orv_k5216A_Calibrate_CH_mA_Hex() there.
 *
 * @param slot  Slot of the module, 0 to 7.
 * @param gain  Gain code 0 to 4 the count was converted at.
 * @param raw   The raw count.
 * @param value Out: the calibrated count; nothing is stored for a slot or gain
 *              code outside its range.
 *
 * Waits: none; touches no module. Lock: none. Scan callback: yes.
 */
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_CalibrateDataHex(int32_t slot, int16_t gain, int16_t raw, int16_t *value);

/**
 * @brief Calibrates a raw count with the range coefficients of @p gain and
 *        converts it to volts (gain codes 0 to 3) or mA (gain code 4).
 *
 * @param slot  Slot of the module, 0 to 7.
 * @param gain  Gain code the count was converted at; a code outside 0 to 4
 *              gives 0.0.
 * @param raw   The raw count.
 * @param value Out: V or mA; nothing is stored for a slot outside 0 to 7.
 *
 * Waits: none; touches no module. Lock: none. Scan callback: yes.
 */
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_CalibrateData(int32_t slot, int16_t gain, int16_t raw, float *value);

/**
 * @brief Calibrates a raw count of a current input: with the channel's own
 *        coefficients on a current module, with the ±20 mA range
 *        coefficients (whatever the channel) on a voltage module.
 *
 * @param slot    Slot of the module, 0 to 7.
 * @param channel Current channel, 0 to 7 on a current module; ignored on a
 *                voltage module.
 * @param raw     The raw count.
 * @param value   Out: the calibrated count; nothing is stored for a refused
 *                slot or channel.
 *
 * Waits: none; touches no module. Lock: none. Scan callback: yes.
 */
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_Calibrate_CH_mA_Hex(int32_t slot, int32_t channel, int16_t raw, int16_t *value);

/**
 * @brief As orv_k5216A_Calibrate_CH_mA_Hex(), converted to milliamperes
 *        (1638.4 counts per mA).
 *
 * @param slot    Slot of the module, 0 to 7.
 * @param channel Current channel, 0 to 7 on a current module; ignored on a
 *                voltage module.
 * @param raw     The raw count.
 * @param value   Out: mA; nothing is stored for a refused slot or channel.
 *
 * Waits: none; touches no module. Lock: none. Scan callback: yes.
 */
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_Calibrate_CH_mA(int32_t slot, int32_t channel, int16_t raw, float *value);
/** @} */

/**
 * @defgroup coef Calibration coefficients
 * @brief The user coefficients between the module's EEPROM and memory.
 *
 * The loads read a pair from the EEPROM's user area (block 0) and put it into
 * the coefficients the readings use; the stores write the EEPROM only, so
 * readings keep the old pair until it is loaded again (a load, or the next
 * orv_k5216A_Init()). A gain word is a multiplier with 15 fraction bits
 * (32768 = ×1.0); an offset word is a signed count added after the gain. The
 * ±2.5 V pair and the ±20 mA pair, and current channel 0 and the ±20 mA pair,
 * share words (see the notes at each store).
 * @{
 */

/**
 * @brief Loads the user coefficients of a range from the EEPROM into memory
 *        and returns them.
 *
 * A gain word outside 25001-39999 (an erased EEPROM reads 65535) is replaced
 * by the range's nominal gain: 32890 (±10 V), 32900 (±5 V), 32880 (±2.5 V),
 * 32890 (±1.25 V), 32880 (±20 mA). The offset is taken as read.
 *
 * @param slot      Slot of the module, 0 to 7.
 * @param gain_code Range, 0 to 4 (see @ref gains).
 * @param gain      Out: the gain now in use.
 * @param offset    Out: the offset now in use.
 *
 * Nothing is loaded or stored for a slot or gain code outside its range.
 * Waits: four EEPROM byte reads, about 0.5 ms (at most 0.31 s more each when
 * unanswered). Lock: none. Scan callback: no.
 */
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_ReadGainOffset(int32_t slot, int16_t gain_code, uint16_t *gain, int16_t *offset);

/**
 * @brief Stores user coefficients of a range into the EEPROM (bytes 4g and
 *        4g + 2 of block 0).
 *
 * Storing the ±2.5 V pair (gain code 2) stores the ±20 mA pair too. The
 * coefficients in memory are unchanged until the pair is loaded.
 *
 * @param slot      Slot of the module, 0 to 7.
 * @param gain_code Range, 0 to 4.
 * @param gain      Gain word, 15 fraction bits; a load accepts 25001-39999.
 * @param offset    Offset word, counts.
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_EEPROM_WRITE when the EEPROM did not take a word (every word is still written);
 *         #ORV_K5216A_ERR_ARGUMENT (nothing written).
 *
 * Waits: two word writes (four for gain code 2), about 20 (40) ms; at most
 * about 1.6 s per word when the EEPROM stops answering. Lock: none. Scan
 * callback: no.
 */
ORV_K5216A_API int16_t ORV_K5216A_CALL orv_k5216A_SetGainOffset_Info(int32_t slot, int16_t gain_code, uint16_t gain, int16_t offset);

/**
 * @brief Loads the user coefficients of a current channel from the EEPROM
 *        into memory and returns them.
 *
 * Channel 0 reads the ±20 mA range pair. A gain word outside 25001-39999 is
 * replaced by 32880.
 *
 * @param slot    Slot of the module, 0 to 7.
 * @param channel Current channel, 0 to 7.
 * @param gain    Out: the gain now in use.
 * @param offset  Out: the offset now in use.
 *
 * Nothing is loaded or stored for a slot or channel outside its range.
 * Waits: four EEPROM byte reads, about 0.5 ms. Lock: none. Scan callback: no.
 */
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_Read_mA_GainOffset(int32_t slot, int16_t channel, uint16_t *gain, int16_t *offset);

/**
 * @brief Stores user coefficients of a current channel into the EEPROM.
 *
 * Channels 1 to 7 have a pair of their own; channel 0 writes its pair into
 * all five range pairs (gain codes 0 to 4).
 *
 * @param slot    Slot of the module, 0 to 7.
 * @param channel Current channel, 0 to 7.
 * @param gain    Gain word, 15 fraction bits.
 * @param offset  Offset word, counts.
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_EEPROM_WRITE when the EEPROM did not take a word (every word is still written);
 *         #ORV_K5216A_ERR_ARGUMENT (nothing written).
 *
 * Waits: two word writes (ten for channel 0), about 20 (100) ms.
 * Lock: none. Scan callback: no.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_Set_mA_GainOffset_Info(int32_t slot, int16_t channel, uint16_t gain, int16_t offset);
/** @} */

/**
 * @defgroup scan BurstScan
 * @brief Scanning a list of channels into the module's FIFO at a rate the
 *        module paces itself.
 *
 * Configure (orv_k5216A_ConfigBurstScan()), optionally install the scan
 * interrupt (orv_k5216A_InstallBurstScanISR()), start
 * (orv_k5216A_StartBurstScan()), read the samples with one of the three FIFO
 * readers, stop (orv_k5216A_StopBurstScan()). The samples are the module's
 * raw words, in scan-list order, cycling through the list: sample k belongs
 * to entry k mod count. Calibrate them with orv_k5216A_CalibrateData() (or
 * the _CH_mA conversions on a current module).
 *
 * Sample buffers hold 16-bit words, two bytes per sample, the low byte at the
 * lower address (an `int16_t`/`uint16_t` array on the x86 controller).
 * Sample limits and counts are numbers of samples, never bytes.
 * @{
 */

/**
 * @brief Loads a scan list and a pacing rate into the module and records how
 *        the next start starts it.
 *
 * Stops the module's scan, clears and unlocks the FIFO, programs the pacer
 * divisor d nearest to 125000 / @p rate (1 to 65535, halves rounded up; 0,
 * which paces at 250 kHz, above 125 kHz) and the @p count list entries. The
 * module is left stopped; orv_k5216A_StartBurstScan() starts it.
 *
 * @param slot          Slot of the module, 0 to 7.
 * @param channels      The scan list: @p count channel numbers, 0 to 15; a
 *                      channel may repeat.
 * @param gains         @p count gain codes, 0 to 4, one per entry (4 is
 *                      scanned on the ±2.5 V range).
 * @param count         Number of entries, 0 to 112.
 * @param rate          Requested pacing rate in Hz: conversions per second
 *                      of the whole list (each entry gets rate / count).
 *                      Rates of 1.91 Hz and below give d = 65535; above
 *                      125000 Hz, and negative rates, 250 kHz.
 * @param scan_mode     #ORV_K5216A_SCAN_MODE_1 or #ORV_K5216A_SCAN_MODE_2;
 *                      any other value keeps the slot's mode.
 * @param start_source  #ORV_K5216A_START_NOW, #ORV_K5216A_START_TIMER or
 *                      #ORV_K5216A_START_TRIGGER; any other value makes
 *                      the start only prepare the module.
 * @param start_option  Bit 0 goes into the start field of a timer or trigger
 *                      start; the other bits are not used.
 * @param achieved_rate Out: the rate the module runs at, 125000 / d Hz
 *                      (250000 for d = 0); not null. Untouched when the call
 *                      is refused.
 *
 * Refused (nothing sent, nothing stored): a slot outside 0 to 7, a count
 * below 0 or above 112, a channel or gain code outside its range, a rate that is not a
 * number, a null achieved rate, null lists with a count above 0. The call
 * returns nothing: to learn of a refusal, set @p achieved_rate to 0 before
 * it. A call that was taken stores 1.9 to 250000 there; after a refused one
 * it still reads 0.
 *
 * Use #ORV_K5216A_SCAN_MODE_2, the mode orv_k5216A_Init() leaves, unless the
 * module's documentation asks for mode 1. No rate
 * raises a floating-point exception, also with the exceptions unmasked.
 * Waits: one FIFO clear and 5 + @p count module commands: at least 20 ms.
 * Lock: none. Scan callback: no.
 */
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_ConfigBurstScan(int32_t slot, const int16_t *channels,
                                                                  const int16_t *gains, int16_t count,
                                                                  float rate, int16_t scan_mode,
                                                                  uint8_t start_source, uint8_t start_option,
                                                                  float *achieved_rate);

/**
 * @brief Starts the configured scan by the slot's start source.
 *
 * Stops, unlocks and clears the FIFO twice, then: start source 0 sends the
 * run command (the scan starts at once); 1 arms the module on the backplane
 * timer and starts the timer for one period (the scan starts at its tick);
 * 2 arms the module's own start condition (its start input). Any other start
 * source leaves the module stopped with an empty FIFO. A FIFO that is still
 * not empty after the clears is reported on standard output as
 * "Error FIFOCnt n" and the start goes on. The next polled read selects its
 * channel again.
 *
 * @param slot Slot of the module, 0 to 7.
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_ARGUMENT for a slot outside 0 to 7.
 *
 * Waits: two FIFO clears, at least 40 ms, before the scan starts or is armed;
 * at most 66 ms more per module command that stays busy (up to six).
 * Lock: none. Scan callback: no.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_StartBurstScan(int32_t slot);

/**
 * @brief Stops the slot's scan: one stop command.
 *
 * The FIFO keeps the samples it holds; a backplane timer started by a timer
 * start is not stopped (it ends by itself after its one period).
 *
 * @param slot Slot of the module, 0 to 7.
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_ARGUMENT for a slot outside 0 to 7.
 *
 * Waits: one module command, a few us, at most 66 ms. Lock: none. Scan
 * callback: yes.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_StopBurstScan(int32_t slot);

/**
 * @brief Reads what the FIFO holds, up to @p limit samples, and returns at
 *        once when it is empty.
 *
 * Reads while the status register shows data ready; one status read without
 * it ends the call. On overflow it stops the scan, reads out what the FIFO
 * still holds (up to the limit) and returns -6.
 *
 * @param slot   Slot of the module, 0 to 7.
 * @param buffer Out: room for @p limit 16-bit samples (2 × @p limit bytes).
 * @param limit  Most samples to read, 1 to 32767.
 * @param count  Out: the samples stored, whatever the result (0 when none).
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_NO_DATA (FIFO empty, count 0);
 *         #ORV_K5216A_ERR_OVERFLOW (scan stopped); #ORV_K5216A_ERR_ARGUMENT
 *         for a slot outside 0 to 7 or a limit below 1 (nothing stored,
 *         count included).
 *
 * Waits: none; about 4 port accesses (4 us) per sample, at most about
 * 0.13 s for 32767 samples. Lock: none. Scan callback: yes, when nothing else reads
 * the slot's FIFO.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_ReadFIFO(int32_t slot, void *buffer, int16_t limit, int16_t *count);

/**
 * @brief Reads exactly @p wanted samples, waiting for them as long as it takes,
 *        or until the FIFO overflows.
 *
 * Busy-polls the status register without a pause and without a time limit:
 * call it only on a running (or armed) scan that will deliver @p wanted
 * samples, since nothing else ends the wait. On overflow it stops the scan,
 * reads out what the FIFO still holds (up to @p wanted in all) and returns -6.
 *
 * @param slot   Slot of the module, 0 to 7.
 * @param buffer Out: room for @p wanted 16-bit samples (2 × @p wanted bytes).
 * @param wanted Samples to read, at least 1.
 * @param count  Out: the samples stored (those before an overflow included).
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_OVERFLOW; #ORV_K5216A_ERR_ARGUMENT
 *         for a slot outside 0 to 7 or @p wanted below 1 (nothing stored).
 *
 * Waits: until the scan has made @p wanted samples (wanted / achieved rate),
 * without limit; the calling thread stays fully busy. Lock: none. Scan
 * callback: no.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_ReadFIFO_BlockMode(int32_t slot, void *buffer, int32_t wanted, int32_t *count);

/**
 * @brief Reads one whole block from the FIFO when the FIFO's count shows it is
 *        there; never waits. Made for the scan callback.
 *
 * @param slot       Slot of the module, 0 to 7.
 * @param buffer     Out: room for the block, up to 2048 16-bit samples
 *                   (4096 bytes for code 7).
 * @param block_code Block-size code 0 to 7: 8, 16, 32, 64, 128, 256, 512 or
 *                   2048 samples; usually the code given as the interrupt
 *                   setting of orv_k5216A_InstallBurstScanISR().
 * @param count      Out: the samples stored, the block size or 0.
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_NO_DATA (FIFO empty);
 *         #ORV_K5216A_ERR_BLOCK_PENDING (fewer samples than the block,
 *         nothing read); #ORV_K5216A_ERR_OVERFLOW (scan stopped, nothing
 *         read); #ORV_K5216A_ERR_ARGUMENT for a slot or code outside its
 *         range (nothing stored). Samples beyond the block stay in the FIFO.
 *
 * Waits: none; 3 port accesses, then 2 per sample: about 4 ms for a block of
 * 2048. Lock: none. Scan callback: yes.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_ReadFIFO_InISR(int32_t slot, void *buffer, int16_t block_code, int16_t *count);

/**
 * @brief Stops the scan and unlocks the FIFO after an overflow, so that it
 *        takes samples again; it neither clears the FIFO nor restarts.
 *
 * Nothing happens for a slot outside 0 to 7.
 *
 * @param slot Slot of the module, 0 to 7.
 *
 * Waits: one module command, at most 66 ms. Lock: none. Scan callback: yes.
 */
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_UnLockFIFO(int32_t slot);

/**
 * @brief Installs @p callback as the scan callback and switches the slot's
 *        interrupt on.
 *
 * Writes the backplane port 0x7006, the interrupt setting (register 8) and
 * the interrupt enable (register 9), then has the host attach the slot's
 * interrupt stub and switch the interrupt on. The module raises its request
 * when the FIFO holds a block of the setting's size; the host then runs the
 * stub, which calls @p callback with the slot. There is one callback for the
 * whole library: each installation replaces it for every slot.
 *
 * @param slot     Slot of the module, 0 to 7.
 * @param callback The scan callback; not null.
 * @param setting  Interrupt setting, its low byte written to register 8: the
 *                 block-size code (0 to 7) at which the module interrupts.
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_ATTACH when the host refused the
 *         stub (the registers are written and the callback stored, the
 *         interrupt stays off); #ORV_K5216A_ERR_ARGUMENT for a slot outside
 *         0 to 7 or a null callback (nothing done).
 *
 * Waits: none (three port writes and four host calls). Lock: none. Scan
 * callback: no.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_InstallBurstScanISR(int32_t slot, orv_k5216A_ScanCallback callback, int32_t setting);

/**
 * @brief Stops the scan, unlocks and clears the FIFO, clears the interrupt
 *        request, switches the slot's interrupt off and detaches its stub.
 *
 * Runs its whole sequence whether or not anything was installed. The stored
 * callback stays; a callback already running may still be inside the
 * library, so make it leave the slot alone before calling this.
 *
 * @param slot Slot of the module, 0 to 7.
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_ARGUMENT for a slot outside 0 to 7.
 *
 * Waits: one FIFO clear, at least 20 ms, and one module command. Lock: none.
 * Scan callback: no.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_UnInstallBurstScanISR(int32_t slot);

/**
 * @brief Acknowledges the module's interrupt request (writes 1 to
 *        register 3). Call it in the scan callback after taking the block.
 *
 * The module raises the request again at once while a full block is still in
 * the FIFO. Nothing happens for a slot outside 0 to 7.
 *
 * @param slot Slot of the module, 0 to 7.
 *
 * Waits: none (one port write). Lock: none. Scan callback: yes.
 */
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_ClearInt(int32_t slot);
/** @} */

/**
 * @defgroup eeprom EEPROM words
 * @brief Raw access to the module's serial EEPROM (24C16 class: 8 blocks of
 *        256 bytes), driven bit by bit through register 7.
 *
 * A word is little-endian: the low byte at the byte address, the high byte at
 * address + 1. The library's own fields all lie in block 0 (see the guide,
 * docs/guide.md, for the map); blocks 1 to 7 are the application's. A read
 * that the EEPROM does not answer is not reported (its bytes read as 0xFF); a
 * write that it does not take is: orv_k5216A_EEP_WriteWord() returns
 * #ORV_K5216A_ERR_EEPROM_WRITE, as do the operations that write several words.
 * @{
 */

/**
 * @brief Reads the word at @p address of EEPROM block @p block.
 *
 * @param slot    Slot of the module, 0 to 7.
 * @param block   EEPROM block, 0 to 7; a byte of a block above 7 reads 0xF6.
 * @param address Byte address of the low byte, 0 to 255; a byte above 255
 *                reads 0xF7 (address 255 gives 0xF7 as the high byte).
 * @return The word, 0 to 65535 (0xFFFF when erased; 0xF6F6 or 0xF7F7 for an
 *         address outside the EEPROM); #ORV_K5216A_ERR_ARGUMENT for a slot
 *         outside 0 to 7.
 *
 * Waits: two EEPROM byte reads, about 0.24 ms; at most 0.31 s more per byte
 * when unanswered. Lock: none. Scan callback: no.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_EEP_ReadWord(int32_t slot, int32_t block, int32_t address);

/**
 * @brief Writes a word at @p address of EEPROM block @p block: two single-byte
 *        writes, each waiting for the EEPROM's write cycle.
 *
 * Bytes outside the EEPROM (a block above 7, an address above 255) are not
 * sent; the write-cycle waits still run.
 *
 * @param slot    Slot of the module, 0 to 7.
 * @param block   EEPROM block, 0 to 7.
 * @param address Byte address of the low byte, 0 to 254.
 * @param value   The word, bits 0 to 15 (higher bits are ignored).
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_EEPROM_WRITE when the EEPROM did not take
 *         a byte it was sent or did not end its last write cycle within the
 *         polls (the word may be unwritten); #ORV_K5216A_ERR_ARGUMENT for a slot
 *         outside 0 to 7.
 *
 * Waits: two write cycles, about 10 ms; at most about 1.6 s when the EEPROM
 * stops answering. Lock: none. Scan callback: no.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_EEP_WriteWord(int32_t slot, int32_t block, int32_t address, int32_t value);
/** @} */

/**
 * @defgroup defaults Default settings
 * @brief Numbered default sets of coefficients in the EEPROM, and restoring
 *        the user coefficients from one of them.
 *
 * Set s has its range part at bytes 32 + 20s to 51 + 20s and its current part
 * (channels 1 to 7) at 152 + 20s to 179 + 20s of block 0; current channel 0
 * is the set's ±20 mA pair. Sets 0 to 2 of the range part and set 0 of the
 * current part are clear of every other field; higher sets overlap the date
 * stamps, the save mark and the user current pairs, which the library does
 * not prevent. Set indices are not bounded; words above byte 255 are not
 * written and read as 0xF7F7. No validity window applies to default sets.
 * @{
 */

/**
 * @brief Stores a coefficient pair of a range into default set @p set.
 *
 * The ±2.5 V pair (gain code 2) is stored into the set's ±20 mA pair too.
 *
 * @param slot      Slot of the module, 0 to 7.
 * @param gain_code Range, 0 to 4.
 * @param gain      Gain word, bits 0 to 15.
 * @param offset    Offset word, bits 0 to 15.
 * @param set       Default set index (0 to 2 are clear of other fields).
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_EEPROM_WRITE when the EEPROM did not take a word (every word is still written);
 *         #ORV_K5216A_ERR_ARGUMENT (nothing written).
 *
 * Waits: two word writes (four for gain code 2), about 20 (40) ms.
 * Lock: none. Scan callback: no.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_SaveDefaultSetting(int32_t slot, int16_t gain_code, int32_t gain, int32_t offset, int32_t set);

/**
 * @brief Reads a coefficient pair of a range from default set @p set, as
 *        stored (no validity window); memory is not changed.
 *
 * @param slot      Slot of the module, 0 to 7.
 * @param gain_code Range, 0 to 4.
 * @param gain      Out: the gain word (0xFFFF when erased).
 * @param offset    Out: the offset word.
 * @param set       Default set index.
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_ARGUMENT (nothing stored).
 *
 * Waits: four EEPROM byte reads, about 0.5 ms. Lock: none. Scan callback: no.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_LoadDefaultSetting(int32_t slot, int16_t gain_code, uint16_t *gain, int16_t *offset, int32_t set);

/**
 * @brief Stores a coefficient pair of a current channel into default set
 *        @p set; channel 0 fills all five range pairs of the set.
 *
 * @param slot    Slot of the module, 0 to 7.
 * @param channel Current channel, 0 to 7.
 * @param gain    Gain word, bits 0 to 15.
 * @param offset  Offset word, bits 0 to 15.
 * @param set     Default set index (only set 0 is clear of the next set).
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_EEPROM_WRITE when the EEPROM did not take a word (every word is still written);
 *         for a channel outside 0 to 7 the channel itself
 *         (nothing written); #ORV_K5216A_ERR_ARGUMENT for a slot outside
 *         0 to 7.
 *
 * Waits: two word writes (ten for channel 0), about 20 (100) ms.
 * Lock: none. Scan callback: no.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_SaveDefault_mA_Setting(int32_t slot, int16_t channel, int32_t gain, int32_t offset, int32_t set);

/**
 * @brief Reads a coefficient pair of a current channel from default set
 *        @p set, as stored; memory is not changed.
 *
 * @param slot    Slot of the module, 0 to 7.
 * @param channel Current channel, 0 to 7 (0 reads the set's ±20 mA pair).
 * @param gain    Out: the gain word.
 * @param offset  Out: the offset word.
 * @param set     Default set index.
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_ARGUMENT (nothing stored).
 *
 * Waits: four EEPROM byte reads, about 0.5 ms. Lock: none. Scan callback: no.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_LoadDefault_mA_Setting(int32_t slot, int32_t channel, uint16_t *gain, int16_t *offset, int32_t set);

/**
 * @brief Rewrites the EEPROM's user coefficients from default set @p set:
 *        the five range pairs of a voltage module, the eight channel pairs
 *        of a current module.
 *
 * Needs orv_k5216A_Init() to have run (it tells the module's kind). The
 * coefficients in memory change at the next load (orv_k5216A_Init(),
 * orv_k5216A_ReadGainOffset(), orv_k5216A_Read_mA_GainOffset()).
 *
 * @param slot Slot of the module, 0 to 7.
 * @param set  Default set index.
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_EEPROM_WRITE when the EEPROM did not take a word (every word is still written);
 *         #ORV_K5216A_ERR_ARGUMENT (nothing written).
 *
 * Waits: 20 byte reads and 12 word writes on a voltage module, about
 * 0.13 s; 32 byte reads and 24 word writes on a current module, about
 * 0.25 s. Lock: none. Scan callback: no.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_RecoverDefaultSetting(int32_t slot, int32_t set);
/** @} */

/**
 * @defgroup stamps Date stamps, save mark and dump
 * @brief Two date stamps, a save mark and a print-out of EEPROM block 0.
 *
 * A date stamp is three 16-bit words stored in the order they are passed; the
 * library does not interpret them (the k5216a tool stores year, month, day).
 * The user date stamp is at bytes 100-105, the default date stamp at 106-111,
 * the save mark (0x5216 when set) at 114. None needs orv_k5216A_Init().
 * @{
 */

/**
 * @brief Stores the user date stamp.
 *
 * @param slot   Slot of the module, 0 to 7.
 * @param first  First word (bits 0 to 15), e.g. the year.
 * @param second Second word, e.g. the month.
 * @param third  Third word, e.g. the day.
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_EEPROM_WRITE when the EEPROM did not take a word (every word is still written);
 *         #ORV_K5216A_ERR_ARGUMENT (nothing written).
 *
 * Waits: three word writes, about 30 ms. Lock: none. Scan callback: no.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_SaveUserDate(int32_t slot, int32_t first, int32_t second, int32_t third);

/**
 * @brief Reads the user date stamp, in the order it was stored.
 *
 * @param slot   Slot of the module, 0 to 7.
 * @param first  Out: the first word (0xFFFF when never stored).
 * @param second Out: the second word.
 * @param third  Out: the third word.
 *
 * Nothing is stored for a slot outside 0 to 7.
 * Waits: six EEPROM byte reads, about 0.7 ms. Lock: none. Scan callback: no.
 */
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_LoadUserDate(int32_t slot, uint16_t *first, uint16_t *second, uint16_t *third);

/**
 * @brief Stores the default date stamp.
 *
 * @param slot   Slot of the module, 0 to 7.
 * @param first  First word (bits 0 to 15).
 * @param second Second word.
 * @param third  Third word.
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_EEPROM_WRITE when the EEPROM did not take a word (every word is still written);
 *         #ORV_K5216A_ERR_ARGUMENT (nothing written).
 *
 * Waits: three word writes, about 30 ms. Lock: none. Scan callback: no.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_SaveDefaultDate(int32_t slot, int32_t first, int32_t second, int32_t third);

/**
 * @brief Reads the default date stamp, in the order it was stored.
 *
 * @param slot   Slot of the module, 0 to 7.
 * @param first  Out: the first word (0xFFFF when never stored).
 * @param second Out: the second word.
 * @param third  Out: the third word.
 *
 * Nothing is stored for a slot outside 0 to 7.
 * Waits: six EEPROM byte reads, about 0.7 ms. Lock: none. Scan callback: no.
 */
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_LoadDefaultDate(int32_t slot, uint16_t *first, uint16_t *second, uint16_t *third);

/**
 * @brief Sets the save mark: writes 0x5216 at byte 114 of block 0.
 *
 * @param slot Slot of the module, 0 to 7.
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_EEPROM_WRITE when the EEPROM did not take a word (every word is still written);
 *         #ORV_K5216A_ERR_ARGUMENT (nothing written).
 *
 * Waits: one word write, about 10 ms. Lock: none. Scan callback: no.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_SaveMark(int32_t slot);

/**
 * @brief Tells whether the save mark is set.
 *
 * @param slot Slot of the module, 0 to 7.
 * @return 1 when the word at byte 114 is 0x5216, else 0;
 *         #ORV_K5216A_ERR_ARGUMENT for a slot outside 0 to 7.
 *
 * Waits: two EEPROM byte reads, about 0.24 ms. Lock: none. Scan callback: no.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_HasSaveMark(int32_t slot);

/**
 * @brief Prints every word of EEPROM block 0 that is not erased to the
 *        process's standard output.
 *
 * One line per word, byte addresses 0 to 254 in ascending order:
 * "[aaa][w]" with the byte address in three digits and the word unsigned, or
 * signed for words above 0xF000 (0xF001 to 0xFFFE print as -4095 to -2).
 * Erased words (0xFFFF) print nothing; nothing is returned to the caller.
 *
 * @param slot Slot of the module, 0 to 7.
 * @return #ORV_K5216A_OK; #ORV_K5216A_ERR_ARGUMENT (nothing printed).
 *
 * Waits: 256 EEPROM byte reads, about 30 ms. Lock: none. Scan callback: no.
 */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_DumpEEP(int32_t slot);
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* ORV_K5216A_H */
