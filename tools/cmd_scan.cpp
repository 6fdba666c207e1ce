// cmd_scan.cpp - k5216a scan: a BurstScan, calibrated to volts and mA with
// the library's Calibrate operations, streamed to CSV or HDF5 as it is
// read, with a summary and a plot.
#include "acquire.h"
#include "cli.h"
#include "commands.h"
#include "format.h"
#include "interrupt.h"
#include "plot.h"
#include "progress.h"
#include "ranges.h"
#include "results.h"
#include "stream.h"

#include "orv_k5216A.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <cmath>
#include <ctime>
#include <iostream>
#include <limits>
#include <mutex>
#include <thread>

namespace k5216a_tool {

namespace {

constexpr double kRateTolerance = 0.02;        // a rate further off the request is warned about
constexpr double kAnnounceAfterS = 5;          // scans longer than this say how long they take
constexpr auto kFlushEvery = std::chrono::seconds(1);

struct Stats {
    double min = INFINITY, max = -INFINITY, sum = 0, sum_sq = 0;
    uint64_t n = 0, over = 0;
    void add(double v)
    {
        min = std::min(min, v);
        max = std::max(max, v);
        sum += v;
        sum_sq += v * v;
        ++n;
    }
    double mean() const { return n ? sum / static_cast<double>(n) : 0; }
    double rms() const { return n ? std::sqrt(sum_sq / static_cast<double>(n)) : 0; }
};

// "2 h 46 min", "4 min 10 s", "12.5 s".
std::string human_duration(double s)
{
    if (s < 60)
        return fixed(s, 1) + " s";
    const auto whole = static_cast<uint64_t>(std::llround(s));
    if (whole < 3600)
        return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
    return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

std::string utc_now()
{
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
}

std::string library_version()
{
    char date[ORV_K5216A_LIB_DATE_SIZE] = {};
    orv_k5216A_GetLibDate(date);
    return hex(orv_k5216A_GetLibVersion(), 4) + " (" + date + ")";
}

const char *readout_name(Readout r)
{
    switch (r) {
    case Readout::Block: return "block";
    case Readout::Irq: return "irq";
    default: return "poll";
    }
}

// A 2h30m, 90s, 1.5h, 500ms duration in seconds; a plain number is seconds.
double parse_duration(const std::string &text)
{
    double total = 0;
    size_t at = 0;
    const auto wrong = [&text] { return UsageError("--duration " + text + ": give e.g. 90s, 2h30m, 1.5h or 500ms"); };
    if (text.empty())
        throw wrong();
    while (at < text.size()) {
        size_t used = 0;
        double v = 0;
        try {
            v = std::stod(text.substr(at), &used);
        } catch (const std::exception &) {
            throw wrong();
        }
        if (!std::isfinite(v) || v < 0 || text[at] == '-' || text[at] == '+')
            throw wrong();
        at += used;
        std::string unit;
        while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at])))
            unit += text[at++];
        if (unit == "h")
            v *= 3600;
        else if (unit == "m" || unit == "min")
            v *= 60;
        else if (unit == "ms")
            v /= 1000;
        else if (!unit.empty() && unit != "s")
            throw wrong();
        else if (unit.empty() && at < text.size())
            throw wrong();
        total += v;
    }
    if (!(total > 0) || !std::isfinite(total))
        throw wrong();
    return total;
}

// Samples of all entries together: whole passes through the list.
uint64_t samples_wanted(const ScanOptions &o, size_t entries, double rate)
{
    if (o.continuous)
        return kEndless;
    if (o.duration)
        return std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(parse_duration(*o.duration) * rate /
                                                                      static_cast<double>(entries)))) * entries;
    if (o.samples > kEndless / entries)
        throw UsageError("--samples: too many");
    return o.samples * entries;
}

// Before the scan: the rate the module will run at, and why.
void announce(std::ostream &out, const ScanOptions &o, const BurstScan &scan, uint64_t total)
{
    const double achieved = scan.achieved_rate();
    out << "pacer    " << general(o.rate) << " Hz requested: the module runs at " << fixed(achieved, 3) << " Hz ("
        << (scan.divisor() == 0 ? std::string("divisor 0, its top rate")
                                : "125000 / divisor " + std::to_string(scan.divisor()))
        << "; the divisor is 125000 / rate rounded, from 1 to 65535, or 0 for 250000 Hz)\n";
    const double off = (achieved - o.rate) / o.rate;
    if (std::fabs(off) > kRateTolerance)
        out << "warning  the module runs " << fixed(std::fabs(off) * 100, 1) << "% " << (off > 0 ? "faster" : "slower")
            << " than requested: it makes 250000 Hz or 125000 / d Hz for a whole d, nothing in between\n";
    if (total == kEndless)
        out << "duration until Ctrl-C, which stops the scan and keeps every sample read\n";
    else if (static_cast<double>(total) / achieved > kAnnounceAfterS)
        out << "duration about " << human_duration(static_cast<double>(total) / achieved)
            << "; Ctrl-C stops it and keeps every sample read\n";
    out.flush();
}

// Every file the scan writes can be written, before anything starts.
void check_outputs(const ScanOptions &o)
{
    for (size_t i = 0; i < o.out.size(); ++i) {
        const std::string &path = o.out[i];
        if (is_hdf5_path(path) && !hdf5_built())
            throw ToolError("--out " + path + ": this build of k5216a writes CSV only (no HDF5)");
        if (std::find(o.out.begin(), o.out.begin() + static_cast<std::ptrdiff_t>(i), path) !=
            o.out.begin() + static_cast<std::ptrdiff_t>(i))
            throw UsageError("--out " + path + ": named twice");
        check_writable(path, "--out");
    }
    if (!o.plot.empty())
        check_writable(o.plot, "--plot");
}

std::vector<std::unique_ptr<ScanWriter>> open_writers(const ScanOptions &o, const ScanHeader &h)
{
    std::vector<std::unique_ptr<ScanWriter>> writers;
    if (o.quiet_csv)
        return writers;
    if (o.out.empty())
        writers.push_back(open_csv("", h));
    for (const std::string &path : o.out)
        writers.push_back(is_hdf5_path(path) ? open_hdf5(path, h) : open_csv(path, h));
    return writers;
}

// Everything the scan's samples go through on their way out: calibration,
// statistics, the file, the plot's rows, the progress bar.
class ScanStream {
public:
    ScanStream(const OpenSlot &s, const ScanHeader &h, Writers &writers, bool plot, uint64_t total)
        : calibration_(s, h.columns), entries_(h.columns.size()), stats_(entries_), writers_(writers),
          row_(entries_), progress_("scan", total == kEndless ? 0 : total, "samples")
    {
        if (plot) {
            std::vector<PlotChannel> channels;
            for (const ScanColumn &c : h.columns)
                channels.push_back({c.name, range(c.gain_code).unit});
            plot_.emplace(std::move(channels), static_cast<double>(entries_) / h.achieved_rate);
        }
    }

    void take(const int16_t *raw, size_t n)
    {
        values_.resize(std::max(values_.size(), n));
        for (size_t k = 0; k < n; ++k) {
            const float v = calibration_.value(entry_, raw[k]);
            values_[k] = v;
            stats_[entry_].add(v);
            stats_[entry_].over += over_range(raw[k]);
            row_[entry_] = v;
            if (++entry_ == entries_) {
                entry_ = 0;
                if (plot_)
                    plot_->add(row_.data());
            }
        }
        samples_ += n;
        writers_.write(raw, values_.data(), n);
        progress_.update(samples_);
    }
    void done()
    {
        progress_.finish();
        if (plot_ && entry_ != 0) {   // a last, partial pass
            std::fill(row_.begin() + static_cast<std::ptrdiff_t>(entry_), row_.end(), NAN);
            plot_->add(row_.data());
            entry_ = 0;
        }
    }

    const std::vector<Stats> &stats() const { return stats_; }
    uint64_t over_range_count() const
    {
        uint64_t n = 0;
        for (const Stats &s : stats_)
            n += s.over;
        return n;
    }
    const PlotEnvelope *plot() const { return plot_ ? &*plot_ : nullptr; }

private:
    Calibration calibration_;
    size_t entries_, entry_ = 0;
    std::vector<Stats> stats_;
    Writers &writers_;
    std::vector<float> values_, row_;
    std::optional<PlotEnvelope> plot_;
    Progress progress_;
    uint64_t samples_ = 0;
};

std::string stop_text(StopReason stop, Readout readout)
{
    switch (stop) {
    case StopReason::Overflow:
        return readout == Readout::Irq
                   ? "FIFO overflow: the module stopped the scan (the interrupt's blocks fell behind); lower --rate "
                     "or scan fewer channels"
                   : "FIFO overflow: the module stopped the scan; read from the scan interrupt (--readout irq), lower "
                     "--rate, or scan fewer channels";
    case StopReason::Stalled: return "the samples stopped coming before the deadline";
    case StopReason::Interrupted: return "interrupted (Ctrl-C)";
    default: return "complete";
    }
}

void print_summary(std::ostream &out, const OpenSlot &s, const ScanOptions &o, const ScanHeader &h,
                   const BurstScan &scan, const ScanResult &r, const ScanStream &stream, uint64_t total)
{
    static const char *const readout[] = {"poll (orv_k5216A_ReadFIFO)", "block (orv_k5216A_ReadFIFO_BlockMode)",
                                          "irq (scan interrupt, orv_k5216A_ReadFIFO_InISR)"};
    const char *const start[] = {"now", "backplane timer",
                                 scan.fires_trigger() ? "trigger (fired by the bench)" : "trigger (the module's start input)"};
    const size_t entries = h.columns.size();
    out << "scan     slot " << s.slot << ", " << entries << (entries == 1 ? " channel" : " channels") << ", readout "
        << readout[static_cast<int>(o.readout)] << ", start " << start[static_cast<int>(o.start)] << "\n";
    if (scan.block())
        out << "         " << scan.block() << " samples per interrupt\n";
    out << "rate     " << general(o.rate) << " Hz requested, " << fixed(h.achieved_rate, 3) << " Hz achieved, "
        << fixed(h.achieved_rate / static_cast<double>(entries), 3) << " Hz per channel\n";
    out << "samples  " << r.samples / entries << " per channel (" << r.samples << " in all) in " << fixed(r.seconds, 3)
        << " s\n";
    switch (r.stop) {
    case StopReason::Overflow:
        out << "lost     FIFO OVERFLOW after " << r.samples
            << " samples: the module stopped the scan and the rest is lost; the samples read are kept. "
            << (o.readout == Readout::Irq ? "Lower --rate or scan fewer channels."
                                          : "Read from the scan interrupt (--readout irq), lower --rate, or scan "
                                            "fewer channels.")
            << "\n";
        break;
    case StopReason::Stalled:
        out << "lost     the samples stopped coming: " << r.samples;
        if (total != kEndless)
            out << " of " << total;
        out << " arrived before the deadline; they are kept\n";
        break;
    case StopReason::Interrupted:
        out << "stopped  by Ctrl-C after " << r.samples << " samples (" << r.samples / entries
            << " per channel); every sample read is kept\n";
        out << "lost     0\n";
        break;
    default: out << "lost     0\n";
    }
    out << "over     " << stream.over_range_count() << " samples at an end of their range";
    if (stream.over_range_count())
        out << " (marked in the over_range column; their values are not the inputs')";
    out << "\n";

    out << "channel  range        min         max        mean         rms\n";
    for (size_t e = 0; e < entries; ++e) {
        const Stats &st = stream.stats()[e];
        const Range &rg = range(h.columns[e].gain_code);
        out << pad(std::to_string(h.columns[e].channel), 9) << pad(rg.label, 8);
        for (double v : {st.min, st.max, st.mean(), st.rms()})
            out << right(st.n ? fixed(v, 5) : "-", 12);
        out << " " << rg.unit;
        if (st.over)
            out << "  " << st.over << " over range";
        out << "\n";
    }
}

// The plot is an extra: when it cannot be drawn the scan's data and exit
// code stand, and a warning says why.
void draw_plot(std::ostream &report, const PlotEnvelope &envelope, const OpenSlot &s, const ScanHeader &h,
               const std::string &path)
{
    const std::string title = plot_title("k5216A slot " + std::to_string(s.slot) + " BurstScan", h.achieved_rate,
                                         h.columns.size(), std::time(nullptr));
    try {
        write_plot(envelope, title, path);
        report << "plot     " << path << "\n";
    } catch (const ToolError &e) {
        report << std::flush;
        std::cerr << "warning: no plot: " << e.what() << "\n";
    }
}

}  // namespace

int run_scan(Context &ctx, const ScanOptions &o)
{
    check_outputs(o);
    const OpenSlot s = ctx.open_slot(o.slot);
    ScanPlan plan = make_plan(s, o.channels, o.ranges);
    plan.rate = static_cast<float>(o.rate);
    plan.readout = o.readout;
    plan.start = o.start;
    BurstScan scan(ctx.bench(), s, plan);
    const uint64_t total = samples_wanted(o, plan.channels.size(), scan.achieved_rate());

    ScanHeader h;
    h.columns = scan_columns(s, plan.channels, plan.gains);
    h.slot = s.slot;
    h.requested_rate = o.rate;
    h.achieved_rate = scan.achieved_rate();
    h.start_utc = utc_now();
    h.module = s.kind();
    h.serial = s.serial.value_or(0);
    h.library = library_version();
    h.tool = K5216A_TOOL_VERSION;
    h.readout = readout_name(o.readout);

    // With the CSV on stdout the summary goes to stderr.
    const bool csv_to_stdout = o.out.empty() && !o.quiet_csv;
    std::ostream &report = csv_to_stdout ? std::cerr : std::cout;
    Writers writers(open_writers(o, h));
    announce(report, o, scan, total);

    install_interrupt_handler();
    ScanStream stream(s, h, writers, !o.plot.empty(), total);
    ScanResult r;
    try {
        r = scan.run(total, [&stream](const int16_t *raw, size_t n) { stream.take(raw, n); });
    } catch (const std::exception &e) {
        stream.done();
        writers.finish_quietly({0, std::string("failed: ") + e.what(), -1, stream.over_range_count()});
        throw;
    }
    stream.done();
    writers.finish({r.samples, stop_text(r.stop, o.readout), r.stop == StopReason::Overflow ? -1 : 0,
                    stream.over_range_count()});

    print_summary(report, s, o, h, scan, r, stream, total);
    for (const std::string &path : o.out)
        report << (is_hdf5_path(path) ? "hdf5     " : "csv      ") << path << "\n";
    if (stream.plot())
        draw_plot(report, *stream.plot(), s, h, o.plot);
    if (r.stop == StopReason::Interrupted)
        return kExitInterrupted;
    return r.stop == StopReason::Complete ? 0 : 1;
}

void add_scan_command(CLI::App &app, Command &chosen)
{
    auto o = std::make_shared<ScanOptions>();
    CLI::App *cmd = app.add_subcommand(
        "scan", "A BurstScan of a channel list, calibrated to V or mA, written to CSV or HDF5 as it is read: "
                "summary, optional plot. Ctrl-C stops it and keeps every sample read (exit code 130)");
    add_slot_option(cmd, o->slot);
    cmd->add_option("--channels", o->channels, "scan list, e.g. 0,1,2 (a channel may repeat)")
        ->required()->delimiter(',')->check(whole_number(0, 15))->type_name("LIST");
    cmd->add_option("--ranges", o->ranges, "range per channel, or one for all: 10V, 5V, 2.5V, 1.25V, 20mA")
        ->delimiter(',')->transform(range_validator())->type_name("LIST");
    cmd->add_option("--rate", o->rate,
                    "conversions per second, shared by the list's entries (1 to 250000); the module makes "
                    "250000 Hz or 125000 / d Hz for a whole d from 1 to 65535, and says which before the scan")
        ->required()->check(number_between(1.0, 250000.0))->type_name("HZ");
    auto *samples = cmd->add_option("--samples", o->samples, "samples per channel (no upper limit)")
                        ->check(whole_number(1, std::numeric_limits<long long>::max()))->type_name("N");
    auto *duration = cmd->add_option("--duration", o->duration, "scan for this long: 90s, 2h30m, 1.5h, 500ms")
                         ->type_name("TIME");
    auto *continuous = cmd->add_flag("--continuous", o->continuous, "scan until Ctrl-C");
    samples->excludes(duration)->excludes(continuous);
    duration->excludes(continuous);
    cmd->add_option("--readout", o->readout,
                    "poll, block or irq (default poll); block calls orv_k5216A_ReadFIFO_BlockMode, which spins "
                    "until its block is complete by design: it is asked only for samples the FIFO count shows")
        ->transform(named({{"poll", int(Readout::Poll)}, {"block", int(Readout::Block)}, {"irq", int(Readout::Irq)}}))
        ->type_name("MODE");
    cmd->add_option("--start", o->start, "now (the default), timer (backplane timer) or trigger (the module's start input)")
        ->transform(named({{"now", int(StartBy::Now)}, {"timer", int(StartBy::Timer)}, {"trigger", int(StartBy::Trigger)}}))
        ->type_name("SOURCE");
    cmd->add_option("--out,-o", o->out,
                    std::string("CSV file, or HDF5 for a name ending in .h5") +
                        (hdf5_built() ? "" : " (not in this build: CSV only)") +
                        "; may be given twice, e.g. for both (default: CSV on standard output, the summary then "
                        "on stderr); written as the scan reads, flushed every second")
        ->type_name("FILE")->take_all()->expected(1);
    cmd->add_option("--plot", o->plot, "draw the channels over time into a PNG file (needs gnuplot)")
        ->type_name("FILE.png");
    cmd->callback([&chosen, o, samples, duration, continuous] {
        if (!*samples && !*duration && !*continuous)
            throw CLI::ValidationError("--samples, --duration or --continuous is needed");
        chosen = [o](Context &ctx) { return run_scan(ctx, *o); };
    });
}

}  // namespace k5216a_tool
