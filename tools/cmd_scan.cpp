// cmd_scan.cpp - k5216a scan: BurstScans of one or several slots through
// the acquisition engine, calibrated to volts and mA by the library,
// streamed to CSV or HDF5 as they are read, with a summary and a plot.
#include "channel_stats.h"
#include "cli.h"
#include "commands.h"
#include "format.h"
#include "interrupt.h"
#include "plot.h"
#include "progress.h"
#include "ranges.h"
#include "results.h"
#include "scan_plan.h"

#include "orv_k5216A.h"
#include "orv_k5216A_acq.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <set>

namespace k5216a_tool {

namespace {

// A fraction of the request: 40000 Hz gives divisor 3 and 41666.667 Hz, 4.2% off, which is warned
// about.
constexpr double kRateTolerance = 0.02;        // a rate further off the request is warned about
constexpr double kAnnounceAfterS = 5;          // scans longer than this say how long they take
// The longest scan of known length: its samples, deadlines and file sizes
// stay far inside every counter's range. Longer: --continuous.
constexpr double kLongestScanS = 366 * 24 * 3600.0;
// The same limit as kLongestScanS in words (366 * 24 = 8784); the help of --samples and --duration
// repeats it, so all of them change together.
constexpr char kLongestScanText[] = "8784h (366 days)";
// The timeout of each wait in run_scan. A Ctrl-C is looked for only when a wait times out, so this
// is also about how long one can go unnoticed.
constexpr auto kLookEvery = std::chrono::milliseconds(100);   // the progress bar and Ctrl-C
// Marks a total without end. It must not be added to or divided: run_scan's sum and the printing
// code test for it first.
constexpr uint64_t kEndless = std::numeric_limits<uint64_t>::max();

// "2 h 46 min", "4 min 10 s", "12.5 s".
std::string human_duration(double s)
{
    if (s < 60)
        return fixed(s, 1) + " s";
    // From a minute up, seconds are rounded to whole ones, and from an hour up what is left below
    // a minute is dropped: 9999 s gives 2 h 46 min, without its 39 s.
    const auto whole = static_cast<uint64_t>(std::llround(s));
    if (whole < 3600)
        return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
    return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

// The length of a scan of known length, refused beyond the longest: its
// samples, deadlines and file sizes stay far inside every counter's range.
std::string beyond_longest()
{
    return std::string(": a scan of known length lasts at most ") + kLongestScanText + "; --continuous scans without end";
}

// Needs o.duration to be set, as it is dereferenced unchecked; run_scan calls it only then.
double scan_seconds(const ScanOptions &o)
{
    const double seconds = parse_duration(*o.duration, "--duration");
    if (seconds > kLongestScanS)
        throw UsageError("--duration " + *o.duration + beyond_longest());
    return seconds;
}

// The rows of one slot's scan, refused when they would take too long. The rate is shared by the
// list's entries, so a pass takes entries / rate seconds: 1000 samples of 4 channels at 2000 Hz
// last 2 s. The limit therefore depends on each slot's own rate and list.
uint64_t scan_rows(const ScanOptions &o, double rate, size_t entries)
{
    // Worked out in doubles, since --samples may be as large as a long long holds and an integer
    // product could overflow.
    const double seconds = static_cast<double>(o.samples) * static_cast<double>(entries) / rate;
    if (seconds > kLongestScanS)
        throw UsageError("--samples " + std::to_string(o.samples) + ": at " + general(rate) + " Hz that takes " +
                         human_duration(seconds) + beyond_longest());
    return o.samples;
}

// The pacer divisor a rate came from (0: the module's top rate).
unsigned divisor(double achieved)
{
    // The small margin absorbs rounding in the reported rate. Otherwise the division is undone:
    // 10416.667 Hz gives 125000 / 10416.667 = 12.
    return achieved >= kTopRateHz * 0.999 ? 0 : static_cast<unsigned>(std::lround(kPacerHz / achieved));
}

// The requested rates of the slots, one each: --rate's one for all, or
// its one per slot; UsageError when it gives neither.
std::vector<double> slot_rates(const ScanOptions &o, size_t slots)
{
    if (o.rates.size() == 1)
        return std::vector<double>(slots, o.rates.front());
    // Tested before the general mismatch below, because advice to give one rate per slot would not
    // help with a single slot.
    if (slots == 1)
        throw UsageError("--rate: " + std::to_string(o.rates.size()) + " rates for one slot (a list gives each slot "
                         "of several its own)");
    if (o.rates.size() != slots)
        throw UsageError("--rate: " + std::to_string(o.rates.size()) + " rates for " + std::to_string(slots) +
                         " slots: give one for all, or one per slot in the order --slot names them");
    return o.rates;
}

// Before the scan: the rate the module will run at, and why.
void announce(std::ostream &out, double requested, double achieved, uint64_t total)
{
    out << "pacer    " << general(requested) << " Hz requested: the module runs at " << fixed(achieved, 3) << " Hz ("
        << (divisor(achieved) == 0 ? std::string("divisor 0, its top rate")
                                   : "125000 / divisor " + std::to_string(divisor(achieved)))
        << "; the divisor is 125000 / rate rounded, from 1 to 65535, or 0 for 250000 Hz)\n";
    // Signed and relative to the request: the sign picks faster or slower, the size is held
    // against the tolerance.
    const double off = (achieved - requested) / requested;
    if (std::fabs(off) > kRateTolerance)
        out << "warning  the module runs " << fixed(std::fabs(off) * 100, 1) << "% " << (off > 0 ? "faster" : "slower")
            << " than requested: it makes 250000 Hz or 125000 / d Hz for a whole d, nothing in between\n";
    // total and achieved both count samples of all the channels together, so their quotient is the
    // scan's length in seconds.
    if (total == kEndless)
        out << "duration until Ctrl-C, which stops the scan and keeps every sample read\n";
    else if (static_cast<double>(total) / achieved > kAnnounceAfterS)
        out << "duration about " << human_duration(static_cast<double>(total) / achieved)
            << "; Ctrl-C stops it and keeps every sample read\n";
    // Flushed so that these lines show before a scan that may run for hours, even when the output
    // is a file or a pipe.
    out.flush();
}

std::string last_error()
{
    // Copied first, before another library call can change it. Call this straight after the
    // failure, with errno cleared beforehand: 0 then means that no reason was given.
    const int e = errno;
    return e ? std::strerror(e) : "unknown error";
}

// The file's name alone picks the format. Every place here that must tell HDF5 from CSV asks this
// one function, so the checks, the file names and the final report agree.
bool is_hdf5_path(const std::string &path) { return orv_k5216A_acq_is_hdf5_name(path.c_str()) != 0; }

// Creates (or truncates) a file the command will write later, so that a
// path that cannot be written is found before the scan; throws ToolError
// with the reason. The file is removed again when it did not exist.
void check_writable(const std::string &path, const std::string &what)
{
    std::error_code ec;
    // Remembered before the file is opened, because fopen below creates a missing one; only a file
    // that was not there is removed at the end.
    const bool existed = std::filesystem::exists(path, ec);
    // A folder gets its own message here instead of the system's reason for a failed fopen.
    if (existed && std::filesystem::is_directory(path, ec))
        throw ToolError(what + " " + path + ": is a folder");
    errno = 0;
    // Append mode creates a missing file but leaves the contents of an existing one as they are,
    // so a scan refused later has not emptied an earlier result.
    FILE *f = std::fopen(path.c_str(), "ab");
    if (!f)
        throw ToolError(what + " " + path + ": cannot be written: " + last_error());
    std::fclose(f);
    if (!existed)
        std::filesystem::remove(path, ec);
}

// A CSV output (or the plot) of one slot of several: run.csv -> run-slot0.csv.
std::string slot_file(const std::string &path, int slot, size_t slots)
{
    if (slots == 1)
        return path;
    char name[4096];
    return orv_k5216A_acq_slot_file(path.c_str(), slot, name, sizeof name) < 0 ? path : std::string(name);
}

// The files one output names: one, or one per slot (a CSV of several slots).
std::vector<std::string> files_of(const std::string &path, const std::vector<int> &slots)
{
    // An HDF5 file takes all the slots together, so its name stays as given however many there
    // are; a CSV is split by slot.
    if (is_hdf5_path(path) || slots.size() == 1)
        return {path};
    std::vector<std::string> files;
    for (int s : slots)
        files.push_back(slot_file(path, s, slots.size()));
    return files;
}

// Every file the scan writes can be written, before anything starts.
void check_outputs(const ScanOptions &o, const std::vector<int> &slots)
{
    // Called before any module is opened, so a bad output name is refused without touching the
    // hardware.
    for (size_t i = 0; i < o.out.size(); ++i) {
        const std::string &path = o.out[i];
        if (is_hdf5_path(path) && !orv_k5216A_acq_has_hdf5())
            throw ToolError("--out " + path + ": this build of k5216a writes CSV only (no HDF5)");
        // Looks for the name among those before it only; find returns the end of that stretch when
        // there is none. The names are compared as text.
        if (std::find(o.out.begin(), o.out.begin() + static_cast<std::ptrdiff_t>(i), path) !=
            o.out.begin() + static_cast<std::ptrdiff_t>(i))
            throw UsageError("--out " + path + ": named twice");
        for (const std::string &file : files_of(path, slots))
            check_writable(file, "--out");
    }
    if (!o.plot.empty())
        for (int s : slots)
            check_writable(slot_file(o.plot, s, slots.size()), "--plot");
}

// The statistics and the plot's rows of one slot, fed on its reader thread.
class ScanStream {
public:
    // The statistics are kept for every scan, the plot's parts only when asked for. The achieved
    // rate is needed here for the plot's time axis, so a stream can be made only once the engine
    // has settled the rate.
    ScanStream(const SlotPlan &p, double achieved_rate, bool plot) : stats_(p.gains.size())
    {
        if (plot) {
            std::vector<PlotChannel> channels;
            std::set<std::string> used;
            for (size_t i = 0; i < p.gains.size(); ++i) {
                std::string name = "ch" + std::to_string(p.channels[i]) + "_" + range(p.gains[i]).unit;
                // A channel may repeat in the list, and the plot's names must differ. With the
                // unit V, the list 0,0 gives ch0_V and ch0_V_entry1; the same channel in two units
                // is distinct already.
                if (!used.insert(name).second)
                    name += "_entry" + std::to_string(i);
                channels.push_back({name, range(p.gains[i]).unit});
            }
            // The time from one pass of the list to the next: 4 entries at 1000 Hz make a pass
            // every 0.004 s.
            plot_.emplace(std::move(channels), static_cast<double>(p.gains.size()) / achieved_rate);
            row_.resize(p.gains.size());
        }
    }

    // Takes one block of n samples, interleaved in list order. n counts samples, not passes, so a
    // block may begin and end in the middle of a pass.
    void take(const int16_t *raw, const float *values, size_t n)
    {
        // The plot goes first: plot_passes asks stats_ at which entry this block begins, and add
        // moves that position on to the block's end.
        if (plot_)
            plot_passes(values, n);
        stats_.add(raw, values, n);
    }
    // To be called once, after the last take: the position in stats_ is not reset, so a second
    // call would add the same partial pass again.
    void done()
    {
        if (plot_ && stats_.entry() != 0) {   // a last, partial pass
            // The entries the scan did not reach become NaN, so that values left in row_ from an
            // earlier pass are not drawn as new ones.
            std::fill(row_.begin() + static_cast<std::ptrdiff_t>(stats_.entry()), row_.end(), NAN);
            plot_->add(row_.data());
        }
    }

    const ListStats &stats() const { return stats_; }
    // Null without --plot, which is how run_scan knows whether to draw. The pointer lives as long
    // as the stream.
    const PlotEnvelope *plot() const { return plot_ ? &*plot_ : nullptr; }

private:
    // The passes the samples complete, whole ones straight from the block;
    // a pass cut by the block's ends is gathered in row_.
    void plot_passes(const float *values, size_t n)
    {
        // Three steps: finish the pass left open by the last block, hand over whole passes in
        // place, gather the rest. With 3 entries, a start at entry 2 and 8 samples, sample 0
        // completes a pass, samples 1-3 and 4-6 go straight through, and sample 7 is gathered as
        // entry 0.
        const size_t entries = row_.size();
        size_t entry = stats_.entry(), k = 0;
        for (; k < n && entry != 0; ++k)
            entry = gather(entry, values[k]);
        // When the block ran out before the open pass was complete, n - k is 0 and this loop is
        // skipped. That relies on entries being at least 1: with an empty list it would not end.
        for (; n - k >= entries; k += entries)
            plot_->add(values + k);
        for (; k < n; ++k)
            entry = gather(entry, values[k]);
    }
    // Stores one value and returns the entry that comes next, 0 after a full pass. row_ is then
    // handed over and overwritten by the following pass.
    size_t gather(size_t entry, float value)
    {
        row_[entry] = value;
        if (++entry < row_.size())
            return entry;
        plot_->add(row_.data());
        return 0;
    }

    // Besides the statistics it holds the place within the current pass, which the plot code reads
    // instead of keeping a counter of its own.
    ListStats stats_;
    std::vector<float> row_;   // with a plot: the pass being gathered
    std::optional<PlotEnvelope> plot_;
};

// Indexed by the engine's readout number, so the order must follow it, as must the longer names in
// print_summary. There is no entry for auto: the status gives the readout that was picked.
const char *const kReadoutNames[] = {"poll", "block", "irq"};
// Indexed by the integer value of StartBy, so the order must match its enumerators.
const char *kStartText[] = {"now", "backplane timer", "trigger (the module's start input)"};

// Writes one slot's results from a status taken after the scan ended and from its stream. total is
// what the scan was to deliver, kEndless if it had no end; fired tells whether a bench hook gives
// the trigger.
void print_summary(std::ostream &out, const SlotPlan &p, const ScanOptions &o, double requested,
                   const orv_k5216A_acq_slot_status &st, const ScanStream &stream, uint64_t total, bool fired,
                   size_t slots)
{
    static const char *const readout[] = {"poll (orv_k5216A_ReadFIFO)", "block (orv_k5216A_ReadFIFO_BlockMode)",
                                          "irq (scan interrupt, orv_k5216A_ReadFIFO_InISR)"};
    const char *start = o.start == StartBy::Trigger && fired ? (slots > 1 ? "trigger (fired by the bench, all slots armed)"
                                                                          : "trigger (fired by the bench)")
                                                             : kStartText[static_cast<int>(o.start)];
    const size_t entries = p.channels.size();
    out << "scan     slot " << p.open.slot << ", " << entries << (entries == 1 ? " channel" : " channels")
        << ", readout " << readout[st.readout] << ", start " << start << "\n";
    if (st.block)
        out << "         " << st.block << " samples per interrupt\n";
    if (slots > 1 && o.start == StartBy::Now)
        out << "         started " << fixed(st.start_skew_s * 1000, 3)
            << " ms after the first slot to start (the slots' starts run side by side)\n";
    out << "rate     " << general(requested) << " Hz requested, " << fixed(st.achieved_rate, 3) << " Hz achieved, "
        << fixed(st.achieved_rate / static_cast<double>(entries), 3) << " Hz per channel\n";
    // The division drops a last, partial pass: 10 samples of 4 channels print as 2 per channel (10
    // in all).
    out << "samples  " << st.samples / entries << " per channel (" << st.samples << " in all) in " << fixed(st.seconds, 3)
        << " s\n";
    switch (st.stop) {
    case ORV_K5216A_ACQ_STOP_OVERFLOW:
        out << "lost     FIFO OVERFLOW after " << st.samples
            << " samples: the module stopped the scan and the rest is lost; the samples read are kept. "
            << (st.readout == ORV_K5216A_ACQ_READOUT_IRQ ? "Lower --rate or scan fewer channels."
                                                         : "Read from the scan interrupt (--readout irq), lower --rate, or scan "
                                                           "fewer channels.")
            << "\n";
        break;
    case ORV_K5216A_ACQ_STOP_STALLED:
        out << "lost     the samples stopped coming: " << st.samples;
        // A scan without end has no planned total to compare with, so only the count that arrived
        // is given.
        if (total != kEndless)
            out << " of " << total;
        out << " arrived before the deadline; they are kept\n";
        break;
    case ORV_K5216A_ACQ_STOP_REQUESTED:
        out << "stopped  by " << interruption() << " after " << st.samples << " samples (" << st.samples / entries
            << " per channel); every sample read is kept\n";
        out << "lost     0\n";
        break;
    case ORV_K5216A_ACQ_STOP_OTHER_SLOT:
        out << "stopped  with the slot that ended early (--stop-all) after " << st.samples
            << " samples; every sample read is kept\n";
        out << "lost     0\n";
        break;
    case ORV_K5216A_ACQ_STOP_FAILED: out << "failed   " << st.message << "\n"; break;
    default: out << "lost     0\n";
    }
    out << "over     " << st.over_range << " samples at an end of their range";
    if (st.over_range)
        out << " (marked in the over_range column; their values are not the inputs')";
    out << "\n";

    out << "channel  range        min         max        mean         rms\n";
    // One line per entry of the scan list, not per channel number: a channel listed twice gets two
    // lines, each with its own range and statistics.
    for (size_t e = 0; e < entries; ++e) {
        const Stats &sv = stream.stats()[e];
        const Range &rg = range(p.gains[e]);
        out << pad(std::to_string(p.channels[e]), 9) << pad(rg.label, 8);
        // An entry without a single sample shows dashes, as it has no minimum or mean to print.
        for (double v : {sv.min, sv.max, sv.mean(), sv.rms()})
            out << right(sv.n ? fixed(v, 5) : "-", 12);
        out << " " << rg.unit;
        if (sv.over)
            out << "  " << sv.over << " over range";
        out << "\n";
    }
}

// A slot of several that ended early, said when it happens: a long scan's
// summary may be hours away, and the other slots' progress hides it.
void tell_early_end(std::ostream &out, const orv_k5216A_acq_slot_status &st, bool stop_all)
{
    out << "slot " << st.slot << "   ended early after " << st.samples << " samples (" << st.message << "); "
        << (stop_all ? "--stop-all ends the other slots" : "the other slots go on") << "\n";
    out.flush();
}

// The plot is an extra: when it cannot be drawn the scan's data and exit
// code stand, and a warning says why.
void draw_plot(std::ostream &report, const PlotEnvelope &envelope, const SlotPlan &p, double achieved_rate,
               const std::string &path)
{
    const std::string title = plot_title("k5216A slot " + std::to_string(p.open.slot) + " BurstScan", achieved_rate,
                                         p.channels.size(), std::time(nullptr));
    // Only a ToolError becomes a warning; any other exception still leaves the command.
    try {
        write_plot(envelope, title, path);
        report << "plot     " << path << "\n";
    } catch (const ToolError &e) {
        // Flushed so that the warning on stderr does not overtake the report lines written before
        // it when both go to the same terminal.
        report << std::flush;
        std::cerr << "warning: no plot: " << e.what() << "\n";
    }
}


// The slots of the scan and their lists: --slot's, or the one slot.
std::vector<SlotChoice> chosen_slots(const ScanOptions &o)
{
    // Without slot values the plain slot number is used, marked as having no list of its own, so
    // --channels and --ranges apply to it.
    if (o.slot_values.empty())
        return {SlotChoice{o.slot, false, {}, {}}};
    return parse_slots(o.slot_values);
}

}  // namespace

// Runs the scan from plan to report. Returns 0 when all slots completed, kExitInterrupted after a
// Ctrl-C, and 1 when a slot ended in another way; bad options and failures are thrown as
// UsageError or ToolError. The order matters: outputs are checked, slots planned, the engine set
// up, a stream made per slot, and only then is the scan started.
int run_scan(Context &ctx, const ScanOptions &o)
{
    const std::vector<SlotChoice> choices = chosen_slots(o);
    std::vector<int> numbers;
    for (const SlotChoice &c : choices)
        numbers.push_back(c.slot);
    check_outputs(o, numbers);
    std::vector<SlotPlan> plans;
    for (const SlotChoice &c : choices) {
        if (!c.own_list && o.channels.empty())
            throw UsageError("--channels: needed for slot " + std::to_string(c.slot) + " (or give it as --slot " +
                             std::to_string(c.slot) + ":CHANNELS)");
        // Channels and ranges come from the same source: a slot with its own list does not fall
        // back on --ranges.
        plans.push_back(make_plan(ctx.open_slot(c.slot), c.own_list ? c.channels : o.channels,
                                  c.own_list ? c.ranges : o.ranges));
    }

    const std::vector<double> rates = slot_rates(o, plans.size());
    std::vector<orv_k5216A_acq_slot_config> configs;
    for (size_t i = 0; i < plans.size(); ++i) {
        configs.push_back(slot_config(plans[i], rates[i], o.readout, 0));
        // With --continuous neither a duration nor a number of rows is set, which leaves the scan
        // without an end.
        if (o.duration)
            configs.back().duration_s = scan_seconds(o);
        else if (!o.continuous)
            configs.back().rows = scan_rows(o, rates[i], plans[i].channels.size());
    }
    // These are bare pointers into the strings of o.out, so the options must stay unchanged while
    // the engine uses them.
    std::vector<const char *> outputs;
    if (o.out.empty() && !o.quiet_csv)
        outputs.push_back("-");
    for (const std::string &path : o.out)
        outputs.push_back(path.c_str());
    if (o.quiet_csv)
        outputs.clear();
    if (plans.size() > 1 && o.out.empty() && !o.quiet_csv)
        throw UsageError("--out: several slots are written to files (one CSV per slot, or one HDF5 file)");

    // Declared before acq, and so destroyed after it: the rows hook holds a reference to this
    // vector, and config points at the strings and vectors around it.
    std::vector<std::unique_ptr<ScanStream>> streams;
    const std::string software = std::string("k5216a ") + K5216A_TOOL_VERSION;
    orv_k5216A_acq_config config{};
    config.slots = configs.data();
    config.slot_count = static_cast<int32_t>(configs.size());
    config.start = static_cast<int32_t>(o.start);
    config.stop_all = o.stop_all;
    config.force = o.force;
    config.outputs = outputs.data();
    config.output_count = static_cast<int32_t>(outputs.size());
    config.software = software.c_str();
    config.stop_text = "interrupted (Ctrl-C)";
    EngineHooks hooks;
    hooks.bench = ctx.bench();
    // index is the slot's place in configs, not its slot number: with --slot 3,5 the module in
    // slot 5 feeds streams[1].
    hooks.rows = [&streams](int index, const int16_t *raw, const float *values, size_t n) {
        streams[static_cast<size_t>(index)]->take(raw, values, n);
    };
    hook_up(config, hooks);

    std::optional<Acquisition> acq;
    // The engine is set up here but not started, because the achieved rates are needed first for
    // the streams and the announcement.
    acq.emplace(config);
    std::vector<uint64_t> totals;
    // Every stream must exist before start(), since the rows hook indexes the vector unchecked
    // from the reader threads; it does not grow after this loop.
    for (size_t i = 0; i < plans.size(); ++i) {
        const orv_k5216A_acq_slot_status st = acq->status(static_cast<int>(i));
        // Rows are passes of the list, so times the entries they give samples, the unit of
        // st.samples and the progress bar. 0 rows means no planned end.
        totals.push_back(st.rows ? st.rows * plans[i].channels.size() : kEndless);
        streams.push_back(std::make_unique<ScanStream>(plans[i], st.achieved_rate, !o.plot.empty()));
    }

    // With the CSV on stdout the summary goes to stderr.
    const bool csv_to_stdout = o.out.empty() && !o.quiet_csv;
    std::ostream &report = csv_to_stdout ? std::cerr : std::cout;
    for (size_t i = 0; i < plans.size(); ++i) {
        if (plans.size() > 1)
            report << "slot " << plans[i].open.slot << "\n";
        announce(report, rates[i], acq->status(static_cast<int>(i)).achieved_rate, totals[i]);
    }
    if (o.readout == Readout::Auto)
        report << "readout  auto: " << kReadoutNames[acq->status(0).readout] << ", at "
               << fixed(orv_k5216A_acq_port_access_ns(plans.front().open.slot), 1)
               << " ns per port access (measured through the library), for the rates of every slot\n";

    // In place before the start, so that a Ctrl-C during the scan is seen by the loop below, which
    // stops the engine in an orderly way.
    install_interrupt_handler();
    // One endless slot makes the whole sum endless. Plain addition would wrap: 3000 plus kEndless
    // comes to 2999.
    uint64_t all = 0;
    for (uint64_t t : totals)
        all = t == kEndless || all == kEndless ? kEndless : all + t;
    std::vector<bool> told(plans.size(), false);   // the slots whose early end was said while the others ran
    {
        // The bar counts the samples of all slots together; 0 stands for a total that is not
        // known.
        Progress progress("scan", all == kEndless ? 0 : all, "samples");
        acq->start();
        // A timeout means the scan is still running; any other result ends the loop. A Ctrl-C only
        // asks for the stop, and the loop goes on until the engine has ended, so the samples
        // already read still reach the streams and files.
        while (orv_k5216A_acq_wait(acq->get(), static_cast<uint32_t>(kLookEvery.count())) == ORV_K5216A_ACQ_TIMEOUT) {
            if (interrupted())
                orv_k5216A_acq_stop_because(acq->get(), (std::string("interrupted (") + interruption() + ")").c_str());
            uint64_t done = 0;
            for (size_t i = 0; i < plans.size(); ++i) {
                const orv_k5216A_acq_slot_status st = acq->status(static_cast<int>(i));
                done += st.samples;
                // Said once per slot, and only with several slots; with a single one the summary
                // follows at once.
                if (plans.size() > 1 && !told[i] && ORV_K5216A_ACQ_ENDED_EARLY(st.stop)) {
                    // The bar is ended first so that the message does not run into it.
                    progress.finish();
                    tell_early_end(report, st, o.stop_all);
                    told[i] = true;
                }
            }
            progress.update(done);
        }
        progress.finish();
    }
    // Copies taken before finish(); the summaries, the plots and the exit code all work from them.
    // done() is due here, as the wait has ended and no more blocks are to come.
    std::vector<orv_k5216A_acq_slot_status> status;
    for (size_t i = 0; i < plans.size(); ++i) {
        status.push_back(acq->status(static_cast<int>(i)));
        streams[i]->done();
    }
    // Comes before the check for failed slots, so the engine is finished off even when one of them
    // makes the command throw.
    acq->finish();
    for (const orv_k5216A_acq_slot_status &st : status)
        if (st.stop == ORV_K5216A_ACQ_STOP_FAILED)
            throw ToolError("slot " + std::to_string(st.slot) + ": " + st.message);

    bool interrupted_run = false, lost = false;
    for (size_t i = 0; i < plans.size(); ++i) {
        if (plans.size() > 1)
            report << (i ? "\n" : "");
        print_summary(report, plans[i], o, rates[i], status[i], *streams[i], totals[i],
                      config.fire_trigger != nullptr, plans.size());
        interrupted_run = interrupted_run || status[i].stop == ORV_K5216A_ACQ_STOP_REQUESTED;
        // A slot ended by --stop-all counts here too, since it did not deliver what was asked of
        // it.
        lost = lost || (status[i].stop != ORV_K5216A_ACQ_STOP_COMPLETE && status[i].stop != ORV_K5216A_ACQ_STOP_REQUESTED);
    }
    for (const std::string &path : o.out)
        for (const std::string &file : files_of(path, numbers))
            report << (is_hdf5_path(file) ? "hdf5     " : "csv      ") << file << "\n";
    for (size_t i = 0; i < plans.size(); ++i)
        if (streams[i]->plot())
            draw_plot(report, *streams[i]->plot(), plans[i], status[i].achieved_rate,
                      slot_file(o.plot, plans[i].open.slot, plans.size()));
    // Loss outranks an interruption: if one slot overflowed and Ctrl-C then stopped the others,
    // the exit code is 1.
    if (lost)
        return 1;
    return interrupted_run ? kExitInterrupted : 0;
}

void add_scan_command(CLI::App &app, Command &chosen)
{
    // Shared, because the options outlive this function: the parser fills them in later, and the
    // callback and the chosen command each keep a copy of the pointer.
    auto o = std::make_shared<ScanOptions>();
    CLI::App *cmd = app.add_subcommand(
        "scan", std::string("A BurstScan of a channel list, calibrated to V or mA, written to ") +
                    (orv_k5216A_acq_has_hdf5() ? "CSV or HDF5" : "CSV (this build has no HDF5)") +
                    " as it is read: summary, optional plot. Ctrl-C stops it and keeps every sample read (exit code 130)");
    // No comma delimiter here, unlike --ranges and --rate: in 1:0,1,2 the commas belong to the
    // value, which must reach parse_slots whole.
    cmd->add_option("--slot,-s", o->slot_values,
                    "slot of the module, 0 to 7; several: 0,1,2 (one --channels / --ranges for all), or a slot with "
                    "its own list: 1:0,1,2 or 1:0,1,2:10V,5V,5V (channels, then ranges); may be given more than once")
        ->required()->check(CLI::Validator(check_slot_value, ""))->type_name("SLOT");
    add_channel_list_option(cmd, o->channels, "scan list, e.g. 0,1,2 or 0-3 (a channel may repeat)");
    cmd->add_option("--ranges", o->ranges, "range per channel, or one for all: 10V, 5V, 2.5V, 1.25V, 20mA")
        ->delimiter(',')->transform(range_validator())->type_name("LIST");
    // The transform runs before the check, so 1k has become 1000 when it is held against the
    // limits. Whether the number of rates fits the slots is left to slot_rates.
    cmd->add_option("--rate", o->rates,
                    "conversions per second, shared by the list's entries (1 to 250000); the module makes "
                    "250000 Hz or 125000 / d Hz for a whole d from 1 to 65535, and says which before the scan; "
                    "several slots: one for all, or one per slot in the order --slot names them (10,1k,100)")
        ->required()->delimiter(',')->transform(si_number())->check(number_between(1.0, 250000.0))->type_name("HZ");
    // Only the number itself is checked here; the limit of 366 days depends on the rate and the
    // list and is applied by scan_rows.
    auto *samples = cmd->add_option("--samples", o->samples, "samples per channel (as many as the module makes in 366 days at most)")
                        ->check(whole_number(1, std::numeric_limits<long long>::max()))->type_name("N");
    auto *duration = cmd->add_option("--duration", o->duration, "scan for this long: 90s, 2h30m, 1.5h, 500ms (at most 8784h)")
                         ->type_name("TIME");
    auto *continuous = cmd->add_flag("--continuous", o->continuous, "scan until Ctrl-C");
    // Together the two lines rule out all three pairs; that one of the three is given at all is
    // checked in the callback.
    samples->excludes(duration)->excludes(continuous);
    duration->excludes(continuous);
    cmd->add_option("--readout", o->readout,
                    "auto (the default: the simplest readout the bus sustains at the port access time measured "
                    "through the library; a scan none sustains is refused unless --force), poll, block or irq; block calls "
                    "orv_k5216A_ReadFIFO_BlockMode, which spins until its block is complete by design: it is asked "
                    "only for the samples the pacer has made")
        ->transform(named({{"poll", int(Readout::Poll)}, {"block", int(Readout::Block)}, {"irq", int(Readout::Irq)},
                           {"auto", int(Readout::Auto)}}))
        ->type_name("MODE");
    cmd->add_flag("--force", o->force, "with --readout auto: scan even when the bus cannot sustain it");
    cmd->add_option("--start", o->start, "now (the default), timer (backplane timer) or trigger (the module's start input)")
        ->transform(named({{"now", int(StartBy::Now)}, {"timer", int(StartBy::Timer)}, {"trigger", int(StartBy::Trigger)}}))
        ->type_name("SOURCE");
    // expected(1) makes each --out take a single name, so the words after it are not swallowed,
    // and take_all keeps the names of repeated ones.
    cmd->add_option("--out,-o", o->out,
                    std::string("CSV file, or HDF5 for a name ending in .h5") +
                        (orv_k5216A_acq_has_hdf5() ? "" : " (not in this build: CSV only)") +
                        "; may be given twice, e.g. for both (default: CSV on standard output, the summary then "
                        "on stderr); written as the scan reads, flushed every second")
        ->type_name("FILE")->take_all()->expected(1);
    cmd->add_flag("--stop-all", o->stop_all,
                  "with several slots: one that overflows or stalls ends them all (default: the others go on)");
    cmd->add_option("--plot", o->plot, "draw the channels over time into a PNG file (needs gnuplot)")
        ->type_name("FILE.png");
    // Runs when the subcommand has been parsed and only stores the command; the scan itself starts
    // when the caller invokes chosen with a Context.
    cmd->callback([&chosen, o, samples, duration, continuous] {
        if (!*samples && !*duration && !*continuous)
            throw CLI::ValidationError("--samples, --duration or --continuous is needed");
        chosen = [o](Context &ctx) { return run_scan(ctx, *o); };
    });
}

}  // namespace k5216a_tool
