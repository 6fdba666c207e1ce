// cmd_calibrate.cpp - k5216a calibrate: a two-point calibration of one
// range (or one current channel), stored in the module's EEPROM through the
// library's coefficient operations.
//
// Two reference inputs are applied (on the simulated bench the tool drives a
// calibrator: the model's input carries the reference value), the raw counts
// are averaged, and the gain and offset words that map them onto the ideal
// counts are computed in the library's format: calibrated =
// ((gain * raw) >> 15) + offset, gain with 15 fraction bits.
#include "cli.h"
#include "commands.h"
#include "format.h"
#include "ranges.h"
#include "results.h"

#include "orv_k5216A.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>

namespace k5216a_tool {

namespace {

// The library replaces a loaded gain word outside this window by its nominal.
constexpr long kGainLow = 25001, kGainHigh = 39999;
constexpr double kReferenceFraction = 0.8;   // default references at +-80 % of full scale

struct CalibrateOptions {
    int slot = 0;
    std::optional<int> range;
    int channel = 0;
    std::optional<double> low, high;
    int average = 64;
    std::optional<int> save_default;
    std::optional<int> recover_default;
    bool stamp_date = false;
    std::string date;   // YYYY-MM-DD; today when empty
    bool mark = false;
};

struct Pair {
    uint16_t gain = 0;
    int16_t offset = 0;
};

struct Point {
    double reference = 0;
    double raw = 0;      // average raw count
    double before = 0;   // average reading with the old coefficients
    double after = 0;    // average reading with the new ones
};

// ---- the library's operations for a range or a current channel -----------------------

Pair load_pair(const OpenSlot &s, int16_t gain_code, int16_t channel)
{
    Pair p;
    if (s.current())
        orv_k5216A_Read_mA_GainOffset(s.slot, channel, &p.gain, &p.offset);
    else
        orv_k5216A_ReadGainOffset(s.slot, gain_code, &p.gain, &p.offset);
    return p;
}

void store_pair(const OpenSlot &s, int16_t gain_code, int16_t channel, Pair p)
{
    if (s.current())
        check("orv_k5216A_Set_mA_GainOffset_Info", orv_k5216A_Set_mA_GainOffset_Info(s.slot, channel, p.gain, p.offset));
    else
        check("orv_k5216A_SetGainOffset_Info", orv_k5216A_SetGainOffset_Info(s.slot, gain_code, p.gain, p.offset));
}

void store_default(const OpenSlot &s, int16_t gain_code, int16_t channel, Pair p, int set)
{
    if (s.current())
        check("orv_k5216A_SaveDefault_mA_Setting",
              orv_k5216A_SaveDefault_mA_Setting(s.slot, channel, p.gain, p.offset, set));
    else
        check("orv_k5216A_SaveDefaultSetting", orv_k5216A_SaveDefaultSetting(s.slot, gain_code, p.gain, p.offset, set));
}

double average_raw(int slot, int16_t channel, int16_t gain_code, int n)
{
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        uint16_t raw = 0;
        check("orv_k5216A_ReadADRaw", orv_k5216A_ReadADRaw(slot, channel, gain_code, &raw));
        sum += static_cast<int16_t>(raw);
    }
    return sum / n;
}

double average_reading(int slot, int16_t channel, int16_t gain_code, int n)
{
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        float v = 0;
        check("orv_k5216A_ReadAI", orv_k5216A_ReadAI(slot, channel, gain_code, &v));
        sum += v;
    }
    return sum / n;
}

// ---- the calibration ----------------------------------------------------------------------

// Gain and offset words that take the two raw averages to their ideal counts.
Pair solve(const Point &lo, const Point &hi, int gain_code)
{
    const double ideal_lo = lo.reference * counts_per_unit(gain_code);
    const double ideal_hi = hi.reference * counts_per_unit(gain_code);
    if (std::fabs(hi.raw - lo.raw) < 1.0)
        throw ToolError("the two references read the same raw count (" + fixed(lo.raw, 1) +
                        "): is the calibrator connected to this input?");
    for (const Point *p : {&lo, &hi})
        if (std::fabs(p->raw) >= 32767)
            throw ToolError("the reference " + general(p->reference) + " saturates the module's range");
    const long gain = std::lround(32768.0 * (ideal_hi - ideal_lo) / (hi.raw - lo.raw));
    if (gain < kGainLow || gain > kGainHigh)
        throw ToolError("the measured gain word " + std::to_string(gain) + " lies outside the window the library "
                        "accepts (" + std::to_string(kGainLow) + "-" + std::to_string(kGainHigh) +
                        "): check the references and the input");
    // The library shifts (gain * raw) right, that is rounds toward minus
    // infinity; the offset takes up what that drops.
    double offset = 0;
    for (const Point *p : {&lo, &hi})
        offset += (p == &lo ? ideal_lo : ideal_hi) - std::floor(gain * p->raw / 32768.0);
    const long off = std::lround(offset / 2);
    if (off < -32768 || off > 32767)
        throw ToolError("the measured offset " + std::to_string(off) + " counts does not fit the offset word");
    return {static_cast<uint16_t>(gain), static_cast<int16_t>(off)};
}

struct Date {
    int year, month, day;
};

Date stamp_date(const CalibrateOptions &o)
{
    if (!o.date.empty()) {
        Date d{};
        std::sscanf(o.date.c_str(), "%d-%d-%d", &d.year, &d.month, &d.day);
        return d;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// The date stamps and the save mark, as asked.
void stamp(const OpenSlot &s, const CalibrateOptions &o, bool defaults_saved)
{
    if (o.stamp_date) {
        const Date d = stamp_date(o);
        check("orv_k5216A_SaveUserDate", orv_k5216A_SaveUserDate(s.slot, d.year, d.month, d.day));
        if (defaults_saved)
            check("orv_k5216A_SaveDefaultDate", orv_k5216A_SaveDefaultDate(s.slot, d.year, d.month, d.day));
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
        std::cout << "  date stamp    " << text << (defaults_saved ? " (user and default)" : " (user)") << "\n";
    }
    if (o.mark) {
        check("orv_k5216A_SaveMark", orv_k5216A_SaveMark(s.slot));
        std::cout << "  save mark     " << (orv_k5216A_HasSaveMark(s.slot) == 1 ? "set" : "NOT set (the EEPROM did not take it)")
                  << "\n";
    }
}

std::string pair_text(Pair p) { return "gain " + std::to_string(p.gain) + " offset " + std::to_string(p.offset); }

int run_recover(const OpenSlot &s, const CalibrateOptions &o)
{
    check("orv_k5216A_RecoverDefaultSetting", orv_k5216A_RecoverDefaultSetting(s.slot, *o.recover_default));
    std::cout << "slot " << s.slot << ": user coefficients recovered from default set " << *o.recover_default
              << ", now loaded:\n";
    const int items = s.current() ? 8 : kRanges;
    for (int i = 0; i < items; ++i) {
        const int16_t g = s.current() ? ORV_K5216A_GAIN_20MA : static_cast<int16_t>(i);
        const std::string name = s.current() ? "channel " + std::to_string(i) : std::string(range(i).label);
        std::cout << "  " << pad(name, 12) << pair_text(load_pair(s, g, static_cast<int16_t>(i))) << "\n";
    }
    stamp(s, o, false);
    return 0;
}

void print_points(const Point (&points)[2], const Range &r)
{
    const int decimals = 5;
    std::cout << "  " << pad("reference", 13) << right("before", 10) << right("error", 12) << right("after", 13)
              << right("error", 12) << "\n";
    for (const Point &p : points)
        std::cout << "  " << right(fixed(p.reference, decimals), 9) << " " << pad(r.unit, 3)
                  << right(fixed(p.before, decimals), 10) << right(fixed(p.before - p.reference, decimals), 12)
                  << right(fixed(p.after, decimals), 13) << right(fixed(p.after - p.reference, decimals), 12) << "\n";
}

double worst_error_percent(const Point (&points)[2], double Point::*reading, const Range &r)
{
    double worst = 0;
    for (const Point &p : points)
        worst = std::max(worst, std::fabs(p.*reading - p.reference));
    return 100.0 * worst / r.full_scale;
}

int run_calibration(Context &ctx, const OpenSlot &s, const CalibrateOptions &o)
{
    const int16_t gain_code = static_cast<int16_t>(o.range.value_or(s.default_range()));
    const int16_t channel = static_cast<int16_t>(o.channel);
    const Range &r = range(gain_code);
    const double low = o.low.value_or(-kReferenceFraction * r.full_scale);
    const double high = o.high.value_or(kReferenceFraction * r.full_scale);
    if (!(low < high) || std::fabs(low) >= r.full_scale || std::fabs(high) >= r.full_scale)
        throw UsageError("--low and --high: two references inside " + std::string(r.label) + ", low below high");

    Session &bench = ctx.session();
    const bool milliamps = is_current_range(gain_code);
    std::cout << "slot " << s.slot << " channel " << channel << ", " << r.label
              << ": two-point calibration, simulated calibrator, " << o.average << " readings per point\n";
    const Pair before = load_pair(s, gain_code, channel);

    Point points[2] = {{low}, {high}};
    for (Point &p : points) {
        bench.apply_reference(s.slot, static_cast<unsigned>(channel), p.reference, milliamps);
        p.raw = average_raw(s.slot, channel, gain_code, o.average);
        p.before = average_reading(s.slot, channel, gain_code, o.average);
    }
    const Pair now = solve(points[0], points[1], gain_code);
    store_pair(s, gain_code, channel, now);
    const Pair loaded = load_pair(s, gain_code, channel);
    if (loaded.gain != now.gain || loaded.offset != now.offset)
        throw ToolError("the EEPROM did not keep the new coefficients (" + pair_text(now) + "; it returns " +
                        pair_text(loaded) + ")");
    for (Point &p : points) {
        bench.apply_reference(s.slot, static_cast<unsigned>(channel), p.reference, milliamps);
        p.after = average_reading(s.slot, channel, gain_code, o.average);
    }
    bench.restore_input(s.slot, static_cast<unsigned>(channel));

    print_points(points, r);
    std::cout << "  coefficients  before: " << pair_text(before) << ", now: " << pair_text(now)
              << " (written to the EEPROM and loaded)\n";
    if (!s.current() && gain_code == ORV_K5216A_GAIN_2V5)
        std::cout << "                the library stores the 2.5 V pair into the 20 mA pair as well\n";
    if (s.current() && channel == 0)
        std::cout << "                the library stores channel 0 into all five range pairs as well\n";
    std::cout << "  largest error " << fixed(worst_error_percent(points, &Point::before, r), 4)
              << " % of full scale before, " << fixed(worst_error_percent(points, &Point::after, r), 4) << " % after\n";
    if (o.save_default) {
        store_default(s, gain_code, channel, now, *o.save_default);
        std::cout << "  default set   " << *o.save_default << " holds the new pair\n";
    }
    stamp(s, o, o.save_default.has_value());
    return 0;
}

int run_calibrate(Context &ctx, const CalibrateOptions &o)
{
    const OpenSlot s = ctx.open_slot(o.slot);
    // The current part of default set 1 and up overlaps the set below.
    for (const std::optional<int> &set : {o.save_default, o.recover_default})
        if (s.current() && set.value_or(0) != 0)
            throw UsageError("a current module keeps one default set clear of other fields: set 0");
    if (o.recover_default)
        return run_recover(s, o);
    s.check_channel(o.channel);
    s.check_range(o.range.value_or(s.default_range()));
    return run_calibration(ctx, s, o);
}

CLI::Validator date_validator()
{
    return CLI::Validator(
        [](std::string &text) -> std::string {
            int y = 0, m = 0, d = 0;
            char extra = 0;
            if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &extra) != 3 || y < 1 || m < 1 || m > 12 ||
                d < 1 || d > 31)
                return "a date is written YYYY-MM-DD";
            return {};
        },
        "YYYY-MM-DD");
}

}  // namespace

void add_calibrate_command(CLI::App &app, Command &chosen)
{
    auto o = std::make_shared<CalibrateOptions>();
    CLI::App *cmd = app.add_subcommand(
        "calibrate", "Two-point calibration of a range (a channel on a current module), stored in the EEPROM");
    add_slot_option(cmd, o->slot);
    auto *range_opt = add_range_option(cmd, o->range);
    add_channel_option(cmd, o->channel, false)
        ->description("input the calibrator drives (default 0); on a current module the channel calibrated");
    cmd->add_option("--low", o->low, "low reference in V or mA (default -80 % of full scale)");
    cmd->add_option("--high", o->high, "high reference in V or mA (default +80 % of full scale)");
    cmd->add_option("--average", o->average, "readings averaged per point (default 64)")->check(CLI::Range(1, 100000));
    cmd->add_option("--save-default", o->save_default, "also store the pair as default set N")
        ->check(CLI::Range(0, 2));
    auto *recover = cmd->add_option("--recover-default", o->recover_default,
                                    "instead of calibrating, recover the user coefficients from default set N")
                        ->check(CLI::Range(0, 2));
    auto *stamp_opt = cmd->add_flag("--stamp-date", o->stamp_date, "store the date stamp (today, or --date)");
    cmd->add_option("--date", o->date, "date for --stamp-date")->check(date_validator())->needs(stamp_opt);
    cmd->add_flag("--mark", o->mark, "set the save mark");
    recover->excludes(range_opt);
    recover->excludes("--save-default");
    cmd->callback([&chosen, o] { chosen = [o](Context &ctx) { return run_calibrate(ctx, *o); }; });
}

}  // namespace k5216a_tool
