// engine.cpp - an acquisition: its slots, one start for all, a reader
// thread per slot, and the functions of orv_k5216A_acq.h.
#include "orv_k5216A_acq.h"

#include "errors.h"
#include "readout.h"
#include "ring.h"
#include "stream.h"
#include "writers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace k5216a_acq {

namespace {

using Clock = std::chrono::steady_clock;

// The floor under each slot's share when open_outputs() divides the single-slot queue among
// several slots; 262,144 samples.
constexpr size_t kLeastQueued = size_t{1} << 18;   // the writers' queue of each of several slots
constexpr int kMaxOutputs = 8;
constexpr double kTopRate = ORV_K5216A_TOP_RATE_HZ;

// Indexed directly by the readout and start codes, so the order must follow the constants. There
// is no name for auto: choose_readouts() has to replace it before header_of() looks a name up.
const char *const kReadoutNames[] = {"poll", "block", "irq"};
const char *const kStartNames[] = {"now", "timer", "trigger"};

// Guards g_claimed, which is shared by all acquisitions of the process. claim() sets the entries;
// release() clears them when create() fails or the acquisition is destroyed.
std::mutex g_claims;              // the slots that belong to an acquisition
std::array<bool, kSlots> g_claimed{};

// One per thread, so a failed create or destroy has to be asked about on the thread that made the
// call. Both calls clear it first.
thread_local std::string t_message;   // orv_k5216A_acq_message(NULL)

double seconds_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::string utc_now()
{
    // The two platforms' functions take the same arguments in opposite order; both fill the local
    // tm instead of a static one shared between threads.
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::tm parts{};
#if defined(_WIN32)
    gmtime_s(&parts, &now);
#else
    gmtime_r(&now, &parts);
#endif
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string library_version()
{
    static const char digits[] = "0123456789abcdef";
    const uint32_t v = orv_k5216A_GetLibVersion();
    std::string hex = "0x";
    // Four hex digits from the low 16 bits, highest first, with leading zeros kept: 0x12 gives
    // "0x0012".
    for (int shift = 12; shift >= 0; shift -= 4)
        hex += digits[(v >> shift) & 0xF];
    char date[ORV_K5216A_LIB_DATE_SIZE] = {};
    orv_k5216A_GetLibDate(date);
    return hex + " (" + date + ")";
}

// "run.csv" for slot 3 of several: "run-slot3.csv".
std::string per_slot_path(const std::string &path, int slot)
{
    const size_t dot = path.find_last_of('.');
    const size_t sep = path.find_last_of("/\\");
    // A dot counts as an extension only after the last separator and not directly behind it.
    // "a.b/run" becomes "a.b/run-slot3", and "dir/.csv" becomes "dir/.csv-slot3".
    const bool has_ext = dot != std::string::npos && (sep == std::string::npos || dot > sep + 1);
    const std::string tag = "-slot" + std::to_string(slot);
    return has_ext ? path.substr(0, dot) + tag + path.substr(dot) : path + tag;
}

// Builds the error without throwing it; the callers write "throw refused(...)", so the control
// flow stays visible where the check is.
AcqError refused(const std::string &what) { return AcqError(ORV_K5216A_ACQ_ERR_ARGUMENT, what); }

// ---- the readout a slot runs, chosen by the bus when asked ----------------------------

// Port accesses per sample of each readout (ReadFIFO: status, two data
// bytes, status; BlockMode: one status fewer; InISR: two data bytes and a
// few accesses per block).
double accesses_per_sample(int readout, unsigned block)
{
    switch (readout) {
    case ORV_K5216A_ACQ_READOUT_BLOCK: return 3;
    // A block of 0 counts as 1, which keeps the division defined. With 512 samples a block this is
    // 2 + 3/512, about 2.006 accesses per sample.
    case ORV_K5216A_ACQ_READOUT_IRQ: return 2 + 3.0 / std::max(1u, block);
    default: return 4;
    }
}

// Both shares are compared with samples per second * accesses per sample * seconds per access.
// 100,000 samples/s polled at 1000 ns per access is 100,000 * 4 * 0.000001 = 0.4 of the bus.
constexpr double kBusShareEasy = 0.5;    // a readout is picked while the bus stays this free
constexpr double kBusShareMost = 0.9;    // beyond this no readout keeps up

// ---- one slot of an acquisition ------------------------------------------------------

struct SlotRun {
    // A copy of the caller's entry with its module pointer cleared. choose_readouts() overwrites
    // cfg.readout when it was auto.
    orv_k5216A_acq_slot_config cfg{};
    int index = 0;
    bool current = false;
    uint64_t rows = 0;                   // 0: until stopped
    // rows times the number of scan-list entries, or kEndless when rows is 0. It is a count of
    // single samples, not of rows.
    uint64_t total = kEndless;           // samples of all entries together
    std::unique_ptr<BurstScan> scan;
    std::vector<ScanColumn> columns;
    std::unique_ptr<Calibration> calibration;
    std::unique_ptr<Writers> writers;
    std::unique_ptr<Ring> ring;
    // Scratch space for the calibrated values of one block, used by the slot's reader thread;
    // take() grows it and reuses it for the next block.
    std::vector<float> values;
    std::string module;                  // as the files describe it
    std::thread thread;
    // Stays true after the thread is joined, unlike thread.joinable(). destroy needs it to tell a
    // slot whose writers run_slot() finished from one that never ran.
    bool launched = false;
    // Kept apart from the acquisition's stop_requested so that ending_of() can tell a stop caused
    // by another slot from one that was asked for.
    std::atomic<bool> halt{false};       // stop_all: another slot ended early
    // Added to by the reader thread and read by orv_k5216A_acq_status() without taking m, so
    // progress can be polled while samples come in.
    std::atomic<uint64_t> samples{0}, over{0};
    uint64_t unringed = 0;               // samples read after a stop that the full ring had no room for
    Clock::time_point started;

    std::mutex m;                        // the status below
    int32_t readout = ORV_K5216A_ACQ_READOUT_POLL;
    int32_t stop = ORV_K5216A_ACQ_STOP_RUNNING;
    int64_t lost = 0;
    // first_sample_s stays -1 until the first samples arrive, so a negative value means none yet.
    double first_sample_s = -1, start_skew_s = 0, seconds = 0;
    int32_t error = 0;
    std::string message;
};

}  // namespace

}  // namespace k5216a_acq

struct orv_k5216A_acq {
    using SlotRun = k5216a_acq::SlotRun;
    using Clock = k5216a_acq::Clock;

    orv_k5216A_acq_config cfg{};
    // Also guards start_failure, which the reader threads look at when they end.
    std::mutex stop_text_lock;   // a stop with its reason may set it while streams end
    std::string stop_text = "interrupted (stop requested)";
    std::string start_failure;   // why orv_k5216A_acq_start() failed: the streams it ends say so
    std::string software = "orv_k5216A_acq";
    std::vector<std::unique_ptr<SlotRun>> slots;
    std::vector<std::shared_ptr<k5216a_acq::Hdf5File>> shared_files;
    std::atomic<bool> stop_requested{false};
    static_assert(std::atomic<bool>::is_always_lock_free, "orv_k5216A_acq_stop() stores from a signal handler");
    bool started = false;
    // The zero point for first_sample_s: the earliest slot's start, or for a timer or trigger
    // start a later moment set in start_all().
    Clock::time_point t0;
    std::string start_utc;
    std::string message;

    // Guards running, the number of reader threads that have not finished. Each thread lowers it
    // as its last change to the acquisition and then signals done_cv.
    std::mutex done_m;
    std::condition_variable done_cv;
    int running = 0;
};

namespace k5216a_acq {

namespace {

using Acq = orv_k5216A_acq;

// The program's signal flag, read whole as an atomic load (a signal
// handler stores it while the readers look).
bool flag_set(const volatile sig_atomic_t *flag) { return flag && __atomic_load_n(flag, __ATOMIC_RELAXED) != 0; }

// The one test for "should this slot end", used both by the scan's read loop and by a push waiting
// on a full ring. It joins the request for the whole acquisition, the halt of this slot and the
// caller's flag.
bool stop_asked(const Acq &a, const SlotRun &s)
{
    return a.stop_requested.load(std::memory_order_relaxed) || s.halt.load(std::memory_order_relaxed) ||
           flag_set(a.cfg.stop_flag);
}

void check_slot_config(const orv_k5216A_acq_slot_config &c)
{
    const std::string at = "slot " + std::to_string(c.slot) + ": ";
    // Comes first because callers use the slot number as an array index once this function has
    // returned.
    if (c.slot < 0 || c.slot >= kSlots)
        throw refused("slot " + std::to_string(c.slot) + ": slots are 0 to 7");
    // Has to precede the loop, which reads channels[] and gains[] up to count.
    if (c.count < 1 || c.count > ORV_K5216A_ACQ_MAX_ENTRIES)
        throw refused(at + "1 to " + std::to_string(ORV_K5216A_ACQ_MAX_ENTRIES) + " scan-list entries");
    for (int i = 0; i < c.count; ++i) {
        if (c.channels[i] < 0 || c.channels[i] > 15)
            throw refused(at + "channel " + std::to_string(c.channels[i]) + ": channels are 0 to 15");
        if (c.gains[i] < ORV_K5216A_GAIN_10V || c.gains[i] > ORV_K5216A_GAIN_20MA)
            throw refused(at + "gain code " + std::to_string(c.gains[i]) + ": gain codes are 0 to 4");
    }
    // Written as a negated range so that NaN is refused too: every comparison with NaN is false,
    // and "rate < 1 || rate > top" would let it through.
    if (!(c.rate >= 1 && c.rate <= kTopRate))
        throw refused(at + "rate: 1 to " + std::to_string(static_cast<long>(kTopRate)) + " Hz");
    if (c.readout < ORV_K5216A_ACQ_READOUT_POLL || c.readout > ORV_K5216A_ACQ_READOUT_AUTO)
        throw refused(at + "readout: poll, block, irq or auto");
    // NaN fails the first test, infinity the second. Zero passes and means no limit from the
    // duration.
    if (!(c.duration_s >= 0) || !std::isfinite(c.duration_s))
        throw refused(at + "duration: a number of seconds, 0 or more");
    if (!valid_block(c.block))
        throw refused(at + "block: 8, 16, 32, 64, 128, 256, 512 or 2048 samples");
}

// A current module's inputs read in mA on its ±20 mA range, and it has
// channels 0 to 7 only: another range would give volts of a current, a
// higher channel no input at all.
void check_current_entries(const orv_k5216A_acq_slot_config &c)
{
    const std::string at = "slot " + std::to_string(c.slot) + " holds a current module: ";
    for (int i = 0; i < c.count; ++i) {
        if (c.channels[i] >= ORV_K5216A_CURRENT_CHANNELS)
            throw refused(at + "channel " + std::to_string(c.channels[i]) + ": channels are 0 to " +
                          std::to_string(ORV_K5216A_CURRENT_CHANNELS - 1));
        if (c.gains[i] != ORV_K5216A_GAIN_20MA)
            throw refused(at + "gain code " + std::to_string(c.gains[i]) + ": its inputs read in mA (gain code " +
                          std::to_string(ORV_K5216A_GAIN_20MA) + ", 20mA)");
    }
}

void check_config(const orv_k5216A_acq_config &c)
{
    if (!c.slots || c.slot_count < 1 || c.slot_count > kSlots)
        throw refused("1 to " + std::to_string(kSlots) + " slots");
    std::array<bool, kSlots> named{};
    for (int i = 0; i < c.slot_count; ++i) {
        check_slot_config(c.slots[i]);
        // Indexing is in bounds only because check_slot_config() has just accepted the slot
        // number.
        if (named[static_cast<size_t>(c.slots[i].slot)])
            throw refused("slot " + std::to_string(c.slots[i].slot) + " is named twice");
        named[static_cast<size_t>(c.slots[i].slot)] = true;
    }
    if (c.start < ORV_K5216A_ACQ_START_NOW || c.start > ORV_K5216A_ACQ_START_TRIGGER)
        throw refused("start: now, timer or trigger");
    // A null list of outputs is fine as long as the count is 0; an acquisition may deliver through
    // the ring or the callback alone.
    if (c.output_count < 0 || c.output_count > kMaxOutputs || (c.output_count > 0 && !c.outputs))
        throw refused("0 to 8 outputs");
    for (int i = 0; i < c.output_count; ++i) {
        if (!c.outputs[i] || !*c.outputs[i])
            throw refused("an output without a name");
        if (std::string(c.outputs[i]) == "-" && c.slot_count > 1)
            throw refused("standard output holds the CSV of one slot only");
    }
}

// Claims the slots for the acquisition, or none of them.
void claim(const orv_k5216A_acq_config &c)
{
    // One lock spans both loops. The first only looks, so a busy slot throws before anything is
    // marked; the second then marks them all.
    std::lock_guard<std::mutex> lock(g_claims);
    for (int i = 0; i < c.slot_count; ++i)
        if (g_claimed[static_cast<size_t>(c.slots[i].slot)])
            throw AcqError(ORV_K5216A_ACQ_ERR_SLOT_BUSY,
                           "slot " + std::to_string(c.slots[i].slot) + " belongs to another acquisition");
    for (int i = 0; i < c.slot_count; ++i)
        g_claimed[static_cast<size_t>(c.slots[i].slot)] = true;
}

void release(const Acq &a)
{
    // Goes by a.slots, so each claimed slot must already be listed there when this runs.
    std::lock_guard<std::mutex> lock(g_claims);
    for (const auto &s : a.slots)
        g_claimed[static_cast<size_t>(s->cfg.slot)] = false;
}

// The readout of the slots that ask for auto: the simplest whose port
// accesses, with every other slot's, leave the bus half free; the irq
// readout while it leaves a tenth; else none, unless forced.
void choose_readouts(Acq &a)
{
    // Works in two passes: the fixed readouts add up to a load, the auto slots to a rate, and then
    // one common readout is sought for all auto slots. Needs every slot's scan to exist, since the
    // load comes from the achieved rates.
    bool any = false;
    double fixed_load = 0, auto_rate = 0;
    // Measured on the first slot and used for the others as well.
    const double ns = orv_k5216A_acq_port_access_ns(a.slots.front()->cfg.slot);
    for (const auto &s : a.slots) {
        const double rate = s->scan->achieved_rate();
        if (s->cfg.readout == ORV_K5216A_ACQ_READOUT_AUTO) {
            any = true;
            auto_rate += rate;
        } else {
            fixed_load += rate * accesses_per_sample(s->cfg.readout, s->cfg.block) * ns * 1e-9;
        }
    }
    if (!any)
        return;
    int chosen = -1;
    double load = 0;
    // Tries poll, block and irq in turn and stops at the first that fits. At 1000 ns and no fixed
    // load, 150,000 samples/s cost 0.6 polled and 0.45 in block mode, so block is chosen. At
    // 300,000 the figures are 1.2, 0.9 and a little over 0.6: only irq may exceed one half, so irq
    // is chosen.
    for (int r = ORV_K5216A_ACQ_READOUT_POLL; r <= ORV_K5216A_ACQ_READOUT_IRQ && chosen < 0; ++r) {
        load = fixed_load + auto_rate * accesses_per_sample(r, ORV_K5216A_BLOCK_SIZE(5)) * ns * 1e-9;
        // With force, irq is accepted at whatever load; poll and block still have to meet the easy
        // limit.
        if (load <= kBusShareEasy || (r == ORV_K5216A_ACQ_READOUT_IRQ && (load <= kBusShareMost || a.cfg.force)))
            chosen = r;
    }
    // load still holds the irq figure here, the last one the loop worked out, and that is what the
    // message quotes.
    if (chosen < 0)
        throw AcqError(ORV_K5216A_ACQ_ERR_UNSUSTAINABLE,
                       "the bus cannot sustain this scan: at " + std::to_string(std::lround(ns)) +
                           " ns per port access even the irq readout needs " + std::to_string(std::lround(load * 100)) +
                           "% of the bus (at most " + std::to_string(std::lround(kBusShareMost * 100)) +
                           "%); lower the rates or scan fewer slots");
    for (const auto &s : a.slots)
        if (s->cfg.readout == ORV_K5216A_ACQ_READOUT_AUTO)
            s->cfg.readout = chosen;
}

ScanHeader header_of(const Acq &a, const SlotRun &s)
{
    ScanHeader h;
    h.columns = s.columns;
    h.slot = s.cfg.slot;
    h.requested_rate = s.cfg.rate;
    h.achieved_rate = s.scan->achieved_rate();
    h.start_utc = a.start_utc;
    h.module = s.module;
    h.serial = s.cfg.serial;
    h.library = library_version();
    h.tool = a.software;
    h.readout = kReadoutNames[s.cfg.readout];
    // An endless scan is told to the writers as 0 samples, not as the kEndless value.
    h.samples = s.total == kEndless ? 0 : s.total;
    return h;
}

// Every slot's writers, each output shared by the slots as its format says.
void open_outputs(Acq &a, const orv_k5216A_acq_config &c)
{
    const size_t n = a.slots.size();
    std::vector<std::vector<std::unique_ptr<ScanWriter>>> per_slot(n);
    for (int o = 0; o < c.output_count; ++o) {
        const std::string path = c.outputs[o];
        // With several slots an HDF5 output stays one file, with a part named "slotN" for each;
        // any other output becomes one file per slot. With a single slot both kinds use the path
        // as given.
        if (is_hdf5_path(path) && n > 1) {
            a.shared_files.push_back(create_hdf5_file(path));
            for (size_t i = 0; i < n; ++i)
                per_slot[i].push_back(open_hdf5(a.shared_files.back(),
                                                "slot" + std::to_string(a.slots[i]->cfg.slot),
                                                header_of(a, *a.slots[i])));
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            const std::string name = path == "-" ? "" : n > 1 ? per_slot_path(path, a.slots[i]->cfg.slot) : path;
            const ScanHeader h = header_of(a, *a.slots[i]);
            per_slot[i].push_back(is_hdf5_path(name) ? open_hdf5(name, h) : open_csv(name, h));
        }
    }
    // One slot gets the full queue. Several divide it, but none drops below kLeastQueued, so with
    // many slots the total may exceed the single-slot size.
    const size_t queued = n == 1 ? Writers::kQueuedSamples : std::max(kLeastQueued, Writers::kQueuedSamples / n);
    for (size_t i = 0; i < n; ++i)
        a.slots[i]->writers = std::make_unique<Writers>(std::move(per_slot[i]), queued);
}

// Runs at the end of start_all(), as the skews are known only once the scans have started. slots
// and start_skew_s are filled in step: the same index is the same slot. Without a shared file it
// writes nothing.
void describe_shared_files(const Acq &a)
{
    AcquisitionAttributes attrs;
    attrs.start_utc = a.start_utc;
    attrs.start_source = kStartNames[a.cfg.start];
    attrs.software = a.software;
    for (const auto &s : a.slots) {
        attrs.slots.push_back(s->cfg.slot);
        attrs.start_skew_s.push_back(s->start_skew_s);
    }
    for (const auto &f : a.shared_files)
        describe_acquisition(*f, attrs);
}

// ---- a slot's reader thread ----------------------------------------------------------

// The samples just read: calibrated, counted, and on to the writers, the
// ring and the callback.
void take(Acq &a, SlotRun &s, const int16_t *raw, size_t n)
{
    if (n == 0) {
        s.writers->write(nullptr, nullptr, 0);   // a flush may be due
        return;
    }
    // The count before this block does two jobs: 0 marks the first block, and its remainder tells
    // which column the block begins with.
    const uint64_t before = s.samples.load(std::memory_order_relaxed);
    if (before == 0) {
        // The block is handed over when its last sample has been read, so its first lies about n /
        // rate earlier: 512 samples at 10,000 Hz put it 51.2 ms before now.
        const Clock::time_point first = Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                           static_cast<double>(n) / s.scan->achieved_rate()));
        std::lock_guard<std::mutex> lock(s.m);
        s.first_sample_s = std::max(0.0, seconds_between(a.t0, first));   // not before the start
    }
    if (s.values.size() < n)
        s.values.resize(n);
    // A block need not hold whole rows. With 3 columns and 512 samples already taken, 512 % 3 = 2,
    // so this block's first value belongs to column 2, counted from 0.
    s.calibration->values(static_cast<size_t>(before % s.columns.size()), raw, s.values.data(), n);
    s.over.fetch_add(over_range_count(raw, n), std::memory_order_relaxed);
    s.samples.fetch_add(n, std::memory_order_relaxed);
    // The writers come before the ring, whose push may wait for a reader to make room, and the
    // callback follows even when the ring took only part. This is why samples left out of the ring
    // are still in the files.
    s.writers->write(raw, s.values.data(), n);
    // The stop test lets a push that is waiting on a full ring give up; without it, a program that
    // no longer reads the ring could keep the thread from ever ending.
    if (s.ring)
        s.unringed += s.ring->push(raw, s.values.data(), n, [&] { return stop_asked(a, s); });
    // Runs on the slot's reader thread, so a slow callback delays the next read. The values lie in
    // the scratch buffer that the next block overwrites; a callback that wants to keep them must
    // copy them.
    if (a.cfg.on_data)
        a.cfg.on_data(a.cfg.user, s.index, raw, s.values.data(), static_cast<int32_t>(n));
}

// The code for the status and the wording that goes to both the status and the files.
struct Ending {
    int32_t stop;
    std::string text;
};

Ending ending_of(Acq &a, const SlotRun &s, StopReason r)
{
    switch (r) {
    case StopReason::Complete: return {ORV_K5216A_ACQ_STOP_COMPLETE, "complete"};
    case StopReason::Overflow:
        return {ORV_K5216A_ACQ_STOP_OVERFLOW,
                "FIFO overflow: the module stopped the scan; the samples read are kept, the rest is lost"};
    case StopReason::Stalled: return {ORV_K5216A_ACQ_STOP_STALLED, "the samples stopped coming before the deadline"};
    default:
        // A request for the whole acquisition outranks the halt, so a slot that saw both reports
        // the request.
        if (s.halt.load() && !a.stop_requested.load())
            return {ORV_K5216A_ACQ_STOP_OTHER_SLOT, "stopped: another slot of the acquisition ended early"};
        std::lock_guard<std::mutex> lock(a.stop_text_lock);
        // A failed start ends the readers through stop_requested as well; this text is what sets
        // it apart from a stop the user asked for.
        if (!a.start_failure.empty())
            return {ORV_K5216A_ACQ_STOP_FAILED, "failed: the start failed: " + a.start_failure};
        return {ORV_K5216A_ACQ_STOP_REQUESTED, a.stop_text};
    }
}

// The body of a slot's thread. Failures of the scan and of the writers turn into the slot's
// status, because an exception leaving a thread's function would end the whole program. The order
// is fixed: read, finish the files, publish the status, end the ring, halt the others, count down.
void run_slot(Acq &a, SlotRun &s)
{
    Ending end{ORV_K5216A_ACQ_STOP_FAILED, ""};
    int32_t error = 0;
    // Declared outside the try so that its seconds can still be read below; if read() throws, it
    // keeps its initial value.
    ScanResult r;
    try {
        r = s.scan->read([&](const int16_t *raw, size_t n) { take(a, s, raw, n); }, [&] { return stop_asked(a, s); });
        end = ending_of(a, s, r.stop);
    } catch (const AcqError &e) {
        // AcqError is caught separately because it also carries a result for the status; other
        // exceptions leave error at 0.
        end = {ORV_K5216A_ACQ_STOP_FAILED, std::string("failed: ") + e.what()};
        error = e.result();
        try {
            // read() threw partway, so the scan may still be running on the module.
            s.scan->stop();
        } catch (const std::exception &) {
            // The first failure is the one to tell.
        }
    } catch (const std::exception &e) {
        end = {ORV_K5216A_ACQ_STOP_FAILED, std::string("failed: ") + e.what()};
        try {
            s.scan->stop();
        } catch (const std::exception &) {
            // The first failure is the one to tell.
        }
    }
    // Added before finish(), so the files carry the remark as well as the status.
    if (s.unringed > 0)
        end.text += "; " + std::to_string(s.unringed) +
                    " samples read did not fit the ring (the files and the callback have them)";
    // -1 marks a loss of unknown size: after an overflow nobody counted what the module did not
    // deliver.
    const int64_t lost = end.stop == ORV_K5216A_ACQ_STOP_OVERFLOW ? -1 : 0;
    try {
        s.writers->finish({s.samples.load(), end.text, lost, s.over.load()});
    } catch (const std::exception &e) {
        // A failure to finish the files turns even a complete scan into a failed one, but an
        // earlier failure keeps its own text.
        if (end.stop != ORV_K5216A_ACQ_STOP_FAILED)
            end = {ORV_K5216A_ACQ_STOP_FAILED, std::string("failed: ") + e.what()};
    }
    {
        std::lock_guard<std::mutex> lock(s.m);
        s.stop = end.stop;
        s.message = end.text;
        s.lost = lost;
        s.error = error;
        s.seconds = r.seconds;
    }
    if (s.ring)
        s.ring->end();   // once the status tells why
    // The loop also sets this slot's own halt, which has no effect now that its reading is over.
    if (ORV_K5216A_ACQ_ENDED_EARLY(end.stop) && a.cfg.stop_all)
        for (const auto &other : a.slots)
            other->halt = true;
    {
        // The countdown comes last, so when orv_k5216A_acq_wait() reports the end, each slot's
        // files are finished and its status is final.
        std::lock_guard<std::mutex> lock(a.done_m);
        --a.running;
    }
    a.done_cv.notify_all();
}

void launch(Acq &a, SlotRun &s)
{
    {
        // Counted before the thread exists: a scan that ended at once would otherwise lower
        // running before it was raised, and a waiting caller could see a wrong count.
        std::lock_guard<std::mutex> lock(a.done_m);
        ++a.running;
    }
    s.thread = std::thread([&a, &s] { run_slot(a, s); });
    s.launched = true;
}

// Every started slot asked to stop, and its thread gone.
void stop_and_join(Acq &a)
{
    // Must precede the joins, or an endless scan would never return. Slots never launched or
    // already joined are skipped, so calling this again, as destroy does after a failed start,
    // does no harm.
    a.stop_requested = true;
    for (const auto &s : a.slots)
        if (s->thread.joinable())
            s->thread.join();
}

// Every slot's orv_k5216A_StartBurstScan at once, each of several on a
// thread of its own: their FIFO clears (40 ms of sleeps each) overlap, so
// that the run commands of a start now go out within the clears' wake-ups
// of each other instead of a start's length apart per slot. (The library
// keeps its state per slot; its slots may be used from threads of their own.)
void start_scans(Acq &a)
{
    const auto start = [](SlotRun &s) {
        s.scan->start();
        s.started = Clock::now();
    };
    if (a.slots.size() == 1) {
        start(*a.slots.front());
        return;
    }
    // One place per thread, so they store without a lock. Each exception is kept here because it
    // could not leave its thread otherwise.
    std::vector<std::exception_ptr> errors(a.slots.size());
    std::vector<std::thread> starts;
    for (size_t i = 0; i < a.slots.size(); ++i)
        starts.emplace_back([&, i] {
            try {
                start(*a.slots[i]);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        });
    // All threads are joined before anything is rethrown: they refer to the locals of this
    // function, and destroying a std::thread that is still joinable terminates the program.
    for (std::thread &t : starts)
        t.join();
    // Of several failures the first in slot order is reported. Scans that did start stay running
    // here; orv_k5216A_acq_start() stops them.
    for (const std::exception_ptr &e : errors)
        if (e)
            std::rethrow_exception(e);
}

void start_all(Acq &a)
{
    // All slots are prepared before the first one starts, so a failure here leaves no scan
    // started.
    for (const auto &s : a.slots)
        s->scan->prepare();
    // The readers begin once every scan runs (or, for a timer or trigger
    // start, is armed); a trigger comes once all are armed.
    start_scans(a);
    a.t0 = Clock::now();
    // The earliest start becomes zero, so skews are never negative: slots started at 10 ms and 13
    // ms get 0 and 0.003 s.
    for (const auto &s : a.slots)
        a.t0 = std::min(a.t0, s->started);
    for (const auto &s : a.slots) {
        if (a.cfg.start == ORV_K5216A_ACQ_START_NOW)
            s->start_skew_s = seconds_between(a.t0, s->started);
        launch(a, *s);
    }
    // For a timer or trigger start the scans were only armed above, so zero moves to the moment
    // the readers are in place, and once more after a trigger has been fired.
    if (a.cfg.start != ORV_K5216A_ACQ_START_NOW)
        a.t0 = Clock::now();
    // Without a fire_trigger function the trigger is left to come from elsewhere. A nonzero return
    // throws with the readers already running; orv_k5216A_acq_start() then ends them.
    if (a.cfg.start == ORV_K5216A_ACQ_START_TRIGGER && a.cfg.fire_trigger) {
        std::vector<int32_t> numbers;
        for (const auto &s : a.slots)
            numbers.push_back(s->cfg.slot);
        if (a.cfg.fire_trigger(a.cfg.user, numbers.data(), static_cast<int32_t>(numbers.size())) != 0)
            throw AcqError(ORV_K5216A_ACQ_ERR_LIBRARY, "the start trigger could not be fired");
        a.t0 = Clock::now();
    }
    describe_shared_files(a);
}

// Builds everything up to, but not including, the start. The arguments are checked before the
// claim, and a failure in the setup after it gives the claimed slots back.
std::unique_ptr<Acq> create(const orv_k5216A_acq_config &c)
{
    check_config(c);
    claim(c);
    auto a = std::make_unique<Acq>();
    // A shallow copy. The outputs, slots and texts are dropped or copied below, but stop_flag, the
    // callbacks and user remain the caller's and have to stay valid as long as the acquisition
    // uses them.
    a->cfg = c;
    a->cfg.outputs = nullptr;   // the caller's; opened below, not kept
    a->cfg.slots = nullptr;
    if (c.stop_text)
        a->stop_text = c.stop_text;
    if (c.software)
        a->software = c.software;
    // The time of creation, to the second; the headers that open_outputs() passes on already
    // contain it.
    a->start_utc = utc_now();
    // The list is completed before any step that can refuse a slot, so that release() in the
    // handler below finds every claim.
    for (int i = 0; i < c.slot_count; ++i) {
        auto s = std::make_unique<SlotRun>();
        s->cfg = c.slots[i];
        s->cfg.module = nullptr;   // the caller's: not kept
        s->index = i;
        a->slots.push_back(std::move(s));
    }
    try {
        for (int i = 0; i < c.slot_count; ++i) {
            SlotRun &s = *a->slots[static_cast<size_t>(i)];
            const orv_k5216A_acq_slot_config &sc = c.slots[i];
            ScanPlan plan;
            plan.slot = sc.slot;
            plan.channels.assign(sc.channels, sc.channels + sc.count);
            plan.gains.assign(sc.gains, sc.gains + sc.count);
            plan.rate = sc.rate;
            plan.start = c.start;
            // 0 stands for the default depth of 8192.
            plan.fifo_depth = sc.fifo_depth ? sc.fifo_depth : 8192;
            plan.block = sc.block;
            plan.timeout_ms = sc.timeout_ms;
            // A probe that returns 0 or -1 counts as a voltage module, and the entries then need
            // no further check.
            s.current = orv_k5216A_acq_current_module(sc.slot) == 1;
            if (s.current)
                check_current_entries(sc);
            s.module = sc.module ? sc.module : s.current ? "current module" : "voltage module";
            s.columns = scan_columns(sc.slot, s.current, plan.channels, plan.gains);
            s.calibration = std::make_unique<Calibration>(sc.slot, s.current, s.columns);
            // Divides instead of multiplying, so the test itself cannot overflow: with 2 entries,
            // more than half of kEndless rows are refused. It keeps the product for s.total below
            // in range.
            if (sc.rows && sc.rows > kEndless / static_cast<uint64_t>(sc.count))
                throw refused("slot " + std::to_string(sc.slot) + ": too many rows");
            // No ring is made when ring_samples is 0. Otherwise it has room for at least one whole
            // row, however small the size asked for.
            if (sc.ring_samples)
                s.ring = std::make_unique<Ring>(std::max<size_t>(sc.ring_samples, static_cast<size_t>(sc.count)),
                                                static_cast<size_t>(sc.count));
            s.scan = std::make_unique<BurstScan>(plan);
            s.rows = sc.rows;
            // rows takes precedence over a duration. The achieved rate counts samples of all
            // entries, so 2 s at 1000 Hz with 3 entries is 2000 / 3, rounded up to 667 rows or
            // 2001 samples. The smallest result is 1, since 0 would mean endless.
            if (!sc.rows && sc.duration_s > 0)
                s.rows = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(sc.duration_s * s.scan->achieved_rate() /
                                                                                  static_cast<double>(sc.count))));
            s.total = s.rows ? s.rows * static_cast<uint64_t>(sc.count) : kEndless;
        }
        // Outside the loop because the choice depends on the rates of all slots. The status, the
        // scans and the file headers take the chosen readout afterwards, so this has to come
        // before them.
        choose_readouts(*a);
        for (const auto &s : a->slots) {
            s->readout = s->cfg.readout;
            s->scan->set_readout(s->cfg.readout, s->total);
        }
        open_outputs(*a, c);
    } catch (...) {
        release(*a);
        throw;
    }
    return a;
}

// Stores the text and returns the code for the C interface; an exception that is not an AcqError
// counts as a library error.
int32_t fail(std::string &message, const std::exception &e)
{
    message = e.what();
    const auto *acq = dynamic_cast<const AcqError *>(&e);
    return acq ? acq->code() : ORV_K5216A_ACQ_ERR_LIBRARY;
}

}  // namespace

}  // namespace k5216a_acq

using namespace k5216a_acq;

extern "C" {

ORV_K5216A_ACQ_API int32_t ORV_K5216A_CALL orv_k5216A_acq_create(const orv_k5216A_acq_config *config,
                                                                 orv_k5216A_acq **acq)
{
    t_message.clear();
    if (!acq) {
        t_message = "no place for the acquisition";
        return ORV_K5216A_ACQ_ERR_ARGUMENT;
    }
    *acq = nullptr;
    if (!config) {
        t_message = "no configuration";
        return ORV_K5216A_ACQ_ERR_ARGUMENT;
    }
    // Errors become a code and a message here, as callers in C cannot catch them. *acq was cleared
    // above, so it stays null after a failure.
    try {
        *acq = create(*config).release();
        return ORV_K5216A_ACQ_OK;
    } catch (const std::exception &e) {
        return fail(t_message, e);
    }
}

ORV_K5216A_ACQ_API int32_t ORV_K5216A_CALL orv_k5216A_acq_start(orv_k5216A_acq *acq)
{
    if (!acq) {
        t_message = "no acquisition";
        return ORV_K5216A_ACQ_ERR_ARGUMENT;
    }
    if (acq->started) {
        acq->message = "the acquisition was started before";
        return ORV_K5216A_ACQ_ERR_STATE;
    }
    // Set before the attempt: a start that failed cannot be repeated either, and the acquisition
    // can then only be destroyed.
    acq->started = true;
    try {
        start_all(*acq);
        return ORV_K5216A_ACQ_OK;
    } catch (const std::exception &e) {
        const int32_t code = fail(acq->message, e);
        {
            // The reason is stored before stop_and_join() raises the request, so the readers it
            // ends can report it.
            std::lock_guard<std::mutex> lock(acq->stop_text_lock);
            acq->start_failure = acq->message;
        }
        stop_and_join(*acq);
        // After the joins, so no reader is still using a scan. This covers every slot, as some may
        // be started or armed without having got a thread.
        for (const auto &s : acq->slots) {
            try {
                s->scan->stop();
            } catch (const std::exception &) {
                // The start's failure is the one to tell.
            }
        }
        return code;
    }
}

ORV_K5216A_ACQ_API void ORV_K5216A_CALL orv_k5216A_acq_stop(orv_k5216A_acq *acq)
{
    // Nothing but an atomic store, which is what lets a signal handler call it.
    // orv_k5216A_acq_stop_because() locks and copies a string, so it does not suit a handler.
    if (acq)
        acq->stop_requested.store(true, std::memory_order_relaxed);
}

ORV_K5216A_ACQ_API void ORV_K5216A_CALL orv_k5216A_acq_stop_because(orv_k5216A_acq *acq, const char *reason)
{
    if (!acq)
        return;
    // The text is set before the request, so that slots ending because of it use it. A null reason
    // keeps the text there was.
    if (reason) {
        std::lock_guard<std::mutex> lock(acq->stop_text_lock);
        acq->stop_text = reason;
    }
    orv_k5216A_acq_stop(acq);
}

ORV_K5216A_ACQ_API int32_t ORV_K5216A_CALL orv_k5216A_acq_wait(orv_k5216A_acq *acq, uint32_t timeout_ms)
{
    if (!acq)
        return ORV_K5216A_ACQ_ERR_ARGUMENT;
    std::unique_lock<std::mutex> lock(acq->done_m);
    // The result is the condition's value at the end, so a finish right at the timeout still
    // counts as OK. A timeout of 0 just asks; before a start nothing is running and the call
    // returns OK at once.
    return acq->done_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [acq] { return acq->running == 0; })
               ? ORV_K5216A_ACQ_OK
               : ORV_K5216A_ACQ_TIMEOUT;
}

ORV_K5216A_ACQ_API int32_t ORV_K5216A_CALL orv_k5216A_acq_status(orv_k5216A_acq *acq, int32_t index,
                                                                 orv_k5216A_acq_slot_status *status)
{
    if (!acq || !status || index < 0 || static_cast<size_t>(index) >= acq->slots.size())
        return ORV_K5216A_ACQ_ERR_ARGUMENT;
    SlotRun &s = *acq->slots[static_cast<size_t>(index)];
    *status = orv_k5216A_acq_slot_status{};
    status->slot = s.cfg.slot;
    status->block = static_cast<int32_t>(s.scan->block());
    status->rows = s.rows;
    status->samples = s.samples.load();
    status->over_range = s.over.load();
    status->achieved_rate = s.scan->achieved_rate();
    // The counts above are read without this lock and may be from a moment earlier. The fields
    // below change together when the slot ends, and the lock keeps a stop code from appearing with
    // another state's message.
    std::lock_guard<std::mutex> lock(s.m);
    status->readout = s.readout;
    status->stop = s.stop;
    status->lost = s.lost;
    status->first_sample_s = s.first_sample_s;
    status->start_skew_s = s.start_skew_s;
    // While the slot runs, the time since its start; once it has ended, the duration the scan
    // itself reported.
    status->seconds = s.stop == ORV_K5216A_ACQ_STOP_RUNNING && acq->started
                          ? seconds_between(s.started, Clock::now())
                          : s.seconds;
    status->error = s.error;
    // A longer message is cut to fit. The zero behind it comes from clearing *status above.
    const size_t n = std::min(s.message.size(), sizeof status->message - 1);
    std::copy(s.message.begin(), s.message.begin() + static_cast<std::ptrdiff_t>(n), status->message);
    return ORV_K5216A_ACQ_OK;
}

ORV_K5216A_ACQ_API int32_t ORV_K5216A_CALL orv_k5216A_acq_read(orv_k5216A_acq *acq, int32_t index, int16_t *raw,
                                                               float *values, int32_t limit, uint32_t timeout_ms,
                                                               int32_t *count)
{
    if (!acq || !count || limit < 1 || index < 0 || static_cast<size_t>(index) >= acq->slots.size())
        return ORV_K5216A_ACQ_ERR_ARGUMENT;
    *count = 0;
    Ring *ring = acq->slots[static_cast<size_t>(index)]->ring.get();
    // The slot was configured without ring_samples, so its samples go to the files and the
    // callback only.
    if (!ring)
        return ORV_K5216A_ACQ_ERR_STATE;
    size_t n = 0;
    // An End is the cue to ask for the status: run_slot() publishes it before ending the ring.
    const Ring::Taken t = ring->pull(raw, values, static_cast<size_t>(limit), std::chrono::milliseconds(timeout_ms), &n);
    *count = static_cast<int32_t>(n);
    switch (t) {
    case Ring::Taken::Samples: return ORV_K5216A_ACQ_OK;
    case Ring::Taken::End: return ORV_K5216A_ACQ_END;
    default: return ORV_K5216A_ACQ_TIMEOUT;
    }
}

ORV_K5216A_ACQ_API int32_t ORV_K5216A_CALL orv_k5216A_acq_destroy(orv_k5216A_acq *acq)
{
    if (!acq)
        return ORV_K5216A_ACQ_OK;
    // Takes ownership at once, so the acquisition is freed on return whatever happens below.
    std::unique_ptr<orv_k5216A_acq> a(acq);
    stop_and_join(*a);
    int32_t code = ORV_K5216A_ACQ_OK;
    t_message.clear();
    for (const auto &s : a->slots) {
        // run_slot() has finished the writers of every slot that was launched; the others are
        // finished here with no samples. If several fail, the last one's message and code are
        // returned.
        if (!s->launched && s->writers) {
            try {   // never started: the files say so
                s->writers->finish({0, "not started", 0, 0});
            } catch (const std::exception &e) {
                code = fail(t_message, e);
            }
        }
        s->writers.reset();
        try {
            if (s->scan)
                s->scan->stop();
        } catch (const std::exception &) {
            // The module is left as it is; the acquisition is freed all the same.
        }
    }
    // Given back only after the threads are gone and the scans were told to stop, so the next
    // acquisition cannot claim a slot this one is still using.
    release(*a);
    return code;
}

ORV_K5216A_ACQ_API const char *ORV_K5216A_CALL orv_k5216A_acq_message(const orv_k5216A_acq *acq)
{
    // The pointer belongs to the acquisition or to the calling thread; a later call that changes
    // the message, or destroying the acquisition, makes it invalid.
    return acq ? acq->message.c_str() : t_message.c_str();
}

ORV_K5216A_ACQ_API int32_t ORV_K5216A_CALL orv_k5216A_acq_slot_file(const char *path, int32_t slot, char *name,
                                                                    int32_t size)
{
    if (!path || !name || slot < 0 || slot >= kSlots || size < 1)
        return ORV_K5216A_ACQ_ERR_ARGUMENT;
    const std::string n = per_slot_path(path, slot);
    // A name that does not fit is refused, not cut. "run.csv" for slot 3 has 13 characters and
    // needs a size of 14; the value returned is 13.
    if (n.size() + 1 > static_cast<size_t>(size))
        return ORV_K5216A_ACQ_ERR_ARGUMENT;
    std::copy(n.begin(), n.end(), name);
    name[n.size()] = '\0';
    return static_cast<int32_t>(n.size());
}

ORV_K5216A_ACQ_API int32_t ORV_K5216A_CALL orv_k5216A_acq_has_hdf5(void) { return hdf5_built() ? 1 : 0; }

ORV_K5216A_ACQ_API int32_t ORV_K5216A_CALL orv_k5216A_acq_is_hdf5_name(const char *name)
{
    return name && is_hdf5_path(name) ? 1 : 0;
}

ORV_K5216A_ACQ_API int32_t ORV_K5216A_CALL orv_k5216A_acq_current_module(int32_t slot)
{
    if (slot < 0 || slot >= kSlots)
        return -1;
    // Two sentinels, so that no stored count matches both.
    for (const int16_t sentinel : {int16_t{0x1234}, int16_t{-0x1234}}) {
        // Asks for the channel just past a current module's last one. If out is overwritten, the
        // channel exists and the module is not a current one; only if both sentinels come back
        // untouched is it taken as one.
        int16_t out = sentinel;
        orv_k5216A_Calibrate_CH_mA_Hex(slot, ORV_K5216A_CURRENT_CHANNELS, 0, &out);
        if (out != sentinel)
            return 0;
    }
    return 1;
}

ORV_K5216A_ACQ_API double ORV_K5216A_CALL orv_k5216A_acq_port_access_ns(int32_t slot)
{
    if (slot < 0 || slot >= kSlots)
        return -1;
    constexpr int kRounds = 4;
    constexpr int kPerRound = ORV_K5216A_ACQ_PORT_TIMING_CALLS / kRounds;
    static std::mutex m;
    // One result per slot, kept for the life of the process; 0 means not measured yet.
    static std::array<double, kSlots> measured{};
    // Held during the measurement too, so that two callers do not time the bus at once and slow
    // each other down.
    std::lock_guard<std::mutex> lock(m);
    double &ns = measured[static_cast<size_t>(slot)];
    if (ns == 0) {
        double best = std::numeric_limits<double>::infinity();
        for (int round = 0; round < kRounds; ++round) {
            const Clock::time_point begin = Clock::now();
            for (int i = 0; i < kPerRound; ++i)
                orv_k5216A_GetFirmwareVer_L1(slot);
            // The fastest round counts, since interruptions only make a round longer. Each call is
            // taken as one port access: 1000 calls in 1 ms give 1000 ns.
            best = std::min(best, seconds_between(begin, Clock::now()) * 1e9 / kPerRound);
        }
        // The floor keeps a stored result from being 0, which would read as not measured and
        // repeat the timing on every call.
        ns = std::max(1e-3, best);
    }
    return ns;
}

}  // extern "C"
