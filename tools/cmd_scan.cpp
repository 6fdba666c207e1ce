// cmd_scan.cpp - k5216a scan: a BurstScan, calibrated to volts and mA with
// the library's Calibrate operations, to CSV, with a summary and a plot.
#include "acquire.h"
#include "cli.h"
#include "commands.h"
#include "format.h"
#include "plot.h"
#include "progress.h"
#include "ranges.h"
#include "results.h"

#include "orv_k5216A.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

namespace k5216a_tool {

namespace {

constexpr size_t kMaxEntries = 112;          // scan-list entry commands 0x10 to 0x7F
constexpr uint64_t kMaxSamples = 10000000;   // a scan's samples are held in memory

struct Stats {
    double min = INFINITY, max = -INFINITY, sum = 0, sum_sq = 0;
    uint64_t n = 0;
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

// A raw sample of list entry `entry` in volts or mA.
float calibrated(const OpenSlot &s, const ScanPlan &plan, size_t entry, int16_t raw)
{
    float v = 0;
    if (s.current())
        orv_k5216A_Calibrate_CH_mA(s.slot, plan.channels[entry], raw, &v);
    else
        orv_k5216A_CalibrateData(s.slot, plan.gains[entry], raw, &v);
    return v;
}

// "ch0_V", with the entry number added when a channel is listed twice.
std::vector<std::string> column_names(const ScanPlan &plan)
{
    std::vector<std::string> names;
    std::set<std::string> used;
    for (size_t i = 0; i < plan.channels.size(); ++i) {
        std::string name = "ch" + std::to_string(plan.channels[i]) + "_" + range(plan.gains[i]).unit;
        if (!used.insert(name).second)
            name += "_entry" + std::to_string(i);
        names.push_back(name);
    }
    return names;
}

// One row per pass through the list; a last, partial pass leaves the
// missing entries empty.
std::string csv_table(const std::vector<float> &values, const ScanPlan &plan, float rate)
{
    const size_t entries = plan.channels.size();
    std::string csv = "time_s";
    for (const std::string &name : column_names(plan))
        csv += "," + name;
    csv += "\n";
    char cell[32];
    for (size_t row = 0; row * entries < values.size(); ++row) {
        std::snprintf(cell, sizeof cell, "%.6f", static_cast<double>(row * entries) / rate);
        csv += cell;
        for (size_t e = 0; e < entries; ++e) {
            const size_t k = row * entries + e;
            csv += ",";
            if (k < values.size()) {
                std::snprintf(cell, sizeof cell, "%.5f", static_cast<double>(values[k]));
                csv += cell;
            }
        }
        csv += "\n";
    }
    return csv;
}

void print_summary(std::ostream &out, const OpenSlot &s, const ScanOptions &o, const ScanPlan &plan,
                   const ScanResult &r, const std::vector<float> &values)
{
    static const char *const readout[] = {"poll (orv_k5216A_ReadFIFO)", "block (orv_k5216A_ReadFIFO_BlockMode)",
                                          "irq (scan interrupt, orv_k5216A_ReadFIFO_InISR)"};
    static const char *const start[] = {"now", "backplane timer", "trigger (fired by the bench)"};
    const size_t entries = plan.channels.size();
    out << "scan     slot " << s.slot << ", " << entries << (entries == 1 ? " channel" : " channels") << ", readout "
        << readout[static_cast<int>(o.readout)] << ", start " << start[static_cast<int>(o.start)] << "\n";
    if (r.block)
        out << "         " << r.block << " samples per interrupt\n";
    out << "rate     " << general(o.rate) << " Hz requested, " << fixed(r.achieved_rate, 3) << " Hz achieved, "
        << fixed(r.achieved_rate / static_cast<double>(entries), 3) << " Hz per channel\n";
    out << "samples  " << values.size() / entries << " per channel (" << values.size() << " in all) in "
        << fixed(r.seconds, 3) << " s\n";
    if (r.overflow)
        out << "lost     FIFO OVERFLOW after " << values.size()
            << " samples: the module stopped the scan and the rest is lost; the samples read are kept. "
               "Read from the scan interrupt (--readout irq), lower --rate, or take fewer --samples.\n";
    else if (r.timed_out)
        out << "lost     the samples stopped coming: " << values.size() << " of " << plan.total
            << " arrived before the deadline; they are kept\n";
    else
        out << "lost     0\n";

    std::vector<Stats> stats(entries);
    for (size_t k = 0; k < values.size(); ++k)
        stats[k % entries].add(values[k]);
    out << "channel  range        min         max        mean         rms\n";
    for (size_t e = 0; e < entries; ++e) {
        const Stats &st = stats[e];
        const Range &rg = range(plan.gains[e]);
        out << pad(std::to_string(plan.channels[e]), 9) << pad(rg.label, 8);
        for (double v : {st.min, st.max, st.mean(), st.rms()})
            out << right(st.n ? fixed(v, 5) : "-", 12);
        out << " " << rg.unit << "\n";
    }
}

ScanPlan make_plan(const OpenSlot &s, const ScanOptions &o)
{
    if (o.channels.empty() || o.channels.size() > kMaxEntries)
        throw UsageError("--channels: 1 to " + std::to_string(kMaxEntries) + " entries");
    if (!o.ranges.empty() && o.ranges.size() != 1 && o.ranges.size() != o.channels.size())
        throw UsageError("--ranges: one range for all channels, or one per channel (" +
                         std::to_string(o.channels.size()) + ")");
    ScanPlan plan;
    for (size_t i = 0; i < o.channels.size(); ++i) {
        s.check_channel(o.channels[i]);
        const int gain = o.ranges.empty() ? s.default_range() : o.ranges[o.ranges.size() == 1 ? 0 : i];
        s.check_range(gain);
        plan.channels.push_back(static_cast<int16_t>(o.channels[i]));
        plan.gains.push_back(static_cast<int16_t>(gain));
    }
    plan.rate = static_cast<float>(o.rate);
    plan.total = static_cast<uint64_t>(o.samples) * plan.channels.size();
    if (plan.total > kMaxSamples)
        throw UsageError("--samples: at most " + std::to_string(kMaxSamples) + " samples in all channels together");
    plan.readout = o.readout;
    plan.start = o.start;
    return plan;
}

void write_csv(const std::string &csv, const std::string &path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << csv;
    out.flush();
    if (!out)
        throw ToolError("cannot write " + path);
}

// The plot is an extra: when it cannot be drawn the scan's data and exit
// code stand, and a warning says why.
void draw_plot(std::ostream &report, const OpenSlot &s, const ScanPlan &plan, const ScanResult &r,
               const std::vector<float> &values, const std::string &path)
{
    const size_t entries = plan.channels.size();
    const std::vector<std::string> names = column_names(plan);
    std::vector<PlotChannel> channels;
    for (size_t e = 0; e < entries; ++e)
        channels.push_back({names[e], range(plan.gains[e]).unit});
    PlotEnvelope envelope(std::move(channels), static_cast<double>(entries) / r.achieved_rate);
    std::vector<float> row(entries);
    for (size_t k = 0; k < values.size(); k += entries) {
        for (size_t e = 0; e < entries; ++e)
            row[e] = k + e < values.size() ? values[k + e] : NAN;
        envelope.add(row.data());
    }
    const std::string title =
        plot_title("k5216A slot " + std::to_string(s.slot) + " BurstScan", r.achieved_rate, entries, std::time(nullptr));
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
    const OpenSlot s = ctx.open_slot(o.slot);
    const ScanPlan plan = make_plan(s, o);

    ScanResult r;
    {
        Progress progress("scan", plan.total, "samples");
        r = acquire(ctx.session(), s, plan, [&progress](uint64_t n) { progress.update(n); });
    }
    std::vector<float> values(r.raw.size());
    for (size_t k = 0; k < r.raw.size(); ++k)
        values[k] = calibrated(s, plan, k % plan.channels.size(), r.raw[k]);

    // With the CSV on stdout the summary goes to stderr.
    const bool csv_to_stdout = o.out.empty() && !o.quiet_csv;
    std::ostream &report = csv_to_stdout ? std::cerr : std::cout;
    const std::string csv = csv_table(values, plan, r.achieved_rate);
    if (csv_to_stdout)
        std::cout << csv << std::flush;
    else if (!o.out.empty())
        write_csv(csv, o.out);
    print_summary(report, s, o, plan, r, values);
    if (!o.out.empty())
        report << "csv      " << o.out << "\n";
    if (!o.plot.empty())
        draw_plot(report, s, plan, r, values, o.plot);
    return r.overflow || r.timed_out ? 1 : 0;
}

void add_scan_command(CLI::App &app, Command &chosen)
{
    auto o = std::make_shared<ScanOptions>();
    CLI::App *cmd = app.add_subcommand(
        "scan", "A BurstScan of a channel list, calibrated to V or mA: CSV, summary, optional plot");
    add_slot_option(cmd, o->slot);
    cmd->add_option("--channels", o->channels, "scan list, e.g. 0,1,2 (a channel may repeat)")
        ->required()->delimiter(',')->check(CLI::Range(0, 15))->type_name("LIST");
    cmd->add_option("--ranges", o->ranges, "range per channel, or one for all: 10V, 5V, 2.5V, 1.25V, 20mA")
        ->delimiter(',')->transform(range_validator())->type_name("LIST");
    cmd->add_option("--rate", o->rate, "conversions per second, shared by the list's entries (1 to 250000)")
        ->required()->check(CLI::Range(1.0, 250000.0));
    cmd->add_option("--samples", o->samples, "samples per channel")->required()->check(CLI::Range(1, 10000000));
    cmd->add_option("--readout", o->readout, "poll, block or irq (default poll)")
        ->transform(named({{"poll", int(Readout::Poll)}, {"block", int(Readout::Block)}, {"irq", int(Readout::Irq)}}));
    cmd->add_option("--start", o->start, "now, timer (backplane timer) or trigger (the module's start input)")
        ->transform(named({{"now", int(StartBy::Now)}, {"timer", int(StartBy::Timer)}, {"trigger", int(StartBy::Trigger)}}));
    cmd->add_option("--out,-o", o->out, "CSV file (default: standard output, the summary then on stderr)")
        ->type_name("FILE.csv");
    cmd->add_option("--plot", o->plot, "draw the channels over time into a PNG file (needs gnuplot)")
        ->type_name("FILE.png");
    cmd->callback([&chosen, o] { chosen = [o](Context &ctx) { return run_scan(ctx, *o); }; });
}

}  // namespace k5216a_tool
