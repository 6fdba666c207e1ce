// cmd_calibrate.cpp - k5216a calibrate: a two-point calibration of one
// range (or one current channel), stored in the module's EEPROM through the
// library's coefficient operations.
//
// Two references are put on the input, one after the other: on the
// simulated bench the tool drives its calibrator (the model's input carries
// the reference value); otherwise the operator connects each one and types
// its value. At each point the raw counts and the calibrated readings are
// averaged, and the gain and offset words that map the raw averages onto the
// ideal counts are computed in the library's format: calibrated =
// ((gain * raw) >> 15) + offset, gain with 15 fraction bits. The error
// before and with the new words is shown, and the words are written (after
// the operator confirms, and after a copy of the EEPROM is kept) only then.
#include "cli.h"
#include "commands.h"
#include "eeprom_image.h"
#include "format.h"
#include "interrupt.h"
#include "ranges.h"
#include "results.h"

#include "orv_k5216A.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace k5216a_tool {

namespace {

// The library replaces a loaded gain word outside this window by its nominal.
constexpr long kGainLow = ORV_K5216A_GAIN_WINDOW_LOW, kGainHigh = ORV_K5216A_GAIN_WINDOW_HIGH;
constexpr double kReferenceFraction = 0.8;   // default references at +-80 % of full scale
constexpr int kDefaultSets = 3;               // default sets 0-2 lie clear of other fields
constexpr int kCurrentChannels = ORV_K5216A_CURRENT_CHANNELS;

struct CalibrateOptions {
    int slot = 0;
    std::optional<int> range;
    int channel = 0;
    std::optional<double> low, high;
    std::string reference;           // --reference LOW,HIGH
    bool operator_mode = false;      // --operator
    bool yes = false;
    bool force = false;
    int average = 64;
    std::optional<int> save_default;
    std::optional<int> recover_default;
    bool stamp_date = false;
    std::string date;   // YYYY-MM-DD; today when empty
    bool mark = false;
};

// Ctrl-C: what has been written stays, nothing more is.
struct Interrupted {};

void stop_if_interrupted()
{
    if (interrupted())
        throw Interrupted{};
}

struct Pair {
    uint16_t gain = 0;
    int16_t offset = 0;
};

struct Point {
    double reference = 0;
    double raw = 0;      // average raw count
    double before = 0;   // average reading with the old coefficients
    double after = 0;    // the same raw counts with the new coefficients
    std::vector<int16_t> raws;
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

// Pair i of a default set as stored: gain code i on a voltage module,
// channel i on a current one.
Pair load_default(const OpenSlot &s, int i, int set)
{
    Pair p;
    if (s.current())
        orv_k5216A_LoadDefault_mA_Setting(s.slot, i, &p.gain, &p.offset, set);
    else
        orv_k5216A_LoadDefaultSetting(s.slot, static_cast<int16_t>(i), &p.gain, &p.offset, set);
    return p;
}

std::vector<int16_t> raw_samples(int slot, int16_t channel, int16_t gain_code, int n)
{
    std::vector<int16_t> raws;
    for (int i = 0; i < n; ++i) {
        stop_if_interrupted();
        uint16_t raw = 0;
        check("orv_k5216A_ReadADRaw", orv_k5216A_ReadADRaw(slot, channel, gain_code, &raw));
        raws.push_back(static_cast<int16_t>(raw));
    }
    return raws;
}

double average_reading(int slot, int16_t channel, int16_t gain_code, int n)
{
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        stop_if_interrupted();
        float v = 0;
        check("orv_k5216A_ReadAI", orv_k5216A_ReadAI(slot, channel, gain_code, &v));
        sum += v;
    }
    return sum / n;
}

// A raw count in V or mA with a pair, in the library's arithmetic: the
// product shifted right (toward minus infinity), the offset added, the sum
// saturated to 16 bits, divided by the counts per unit.
double with_pair(Pair p, int16_t raw, int gain_code)
{
    const int32_t product = static_cast<int32_t>(p.gain) * raw;
    const int32_t scaled = product >= 0 ? product / 32768 : -((-product + 32767) / 32768);
    const int32_t count = std::clamp<int32_t>(scaled + p.offset, -32768, 32767);
    return static_cast<float>(count / counts_per_unit(gain_code));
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
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// The date stamps and the save mark, as asked; each library call writes
// its words whole, and Ctrl-C stops before the next.
void stamp(const OpenSlot &s, const CalibrateOptions &o, bool defaults_saved, BackupBeforeWrite &backup)
{
    if (o.stamp_date) {
        stop_if_interrupted();
        backup.before();
        const Date d = stamp_date(o);
        check("orv_k5216A_SaveUserDate", orv_k5216A_SaveUserDate(s.slot, d.year, d.month, d.day));
        if (defaults_saved) {
            stop_if_interrupted();
            check("orv_k5216A_SaveDefaultDate", orv_k5216A_SaveDefaultDate(s.slot, d.year, d.month, d.day));
        }
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
        std::cout << "  date stamp    " << text << (defaults_saved ? " (user and default)" : " (user)") << "\n";
    }
    if (o.mark) {
        stop_if_interrupted();
        backup.before();
        check("orv_k5216A_SaveMark", orv_k5216A_SaveMark(s.slot));
        std::cout << "  save mark     " << (orv_k5216A_HasSaveMark(s.slot) == 1 ? "set" : "NOT set (the EEPROM did not take it)")
                  << "\n";
    }
}

std::string pair_text(Pair p) { return "gain " + std::to_string(p.gain) + " offset " + std::to_string(p.offset); }

// "channel 3" on a current module, "±5 V" on a voltage module.
std::string item_name(const OpenSlot &s, int i)
{
    return s.current() ? "channel " + std::to_string(i) : std::string(range(i).label);
}

int items_of(const OpenSlot &s) { return s.current() ? kCurrentChannels : kRanges; }

// A default set that was never saved holds erased gain words; recovering
// it would put the library's nominal gains and offsets of -1 count in
// place of the user coefficients. (An offset word 0xFFFF alone is a valid
// -1 count.)
std::string erased_pairs(const OpenSlot &s, int set)
{
    std::string names;
    for (int i = 0; i < items_of(s); ++i)
        if (load_default(s, i, set).gain == kErasedWord)
            names += (names.empty() ? "" : ", ") + item_name(s, i);
    return names;
}

int run_recover(const OpenSlot &s, const CalibrateOptions &o, BackupBeforeWrite &backup)
{
    const int set = *o.recover_default;
    if (const std::string erased = erased_pairs(s, set); !erased.empty()) {
        if (!o.force)
            throw ToolError("default set " + std::to_string(set) + " of slot " + std::to_string(s.slot) +
                            " holds erased words (" + erased + "): it was never saved, and recovering it would "
                            "replace the user coefficients; nothing was written (--force recovers it all the same)");
        std::cout << "warning  default set " << set << " holds erased words (" << erased
                  << "); recovered all the same (--force)\n";
    }
    stop_if_interrupted();
    backup.before();
    check("orv_k5216A_RecoverDefaultSetting", orv_k5216A_RecoverDefaultSetting(s.slot, set));
    std::cout << "slot " << s.slot << ": user coefficients recovered from default set " << set << ", now loaded:\n";
    for (int i = 0; i < items_of(s); ++i) {
        const int16_t g = s.current() ? ORV_K5216A_GAIN_20MA : static_cast<int16_t>(i);
        std::cout << "  " << pad(item_name(s, i), 12) << pair_text(load_pair(s, g, static_cast<int16_t>(i))) << "\n";
    }
    stamp(s, o, false, backup);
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

// ---- where the references come from ----------------------------------------------------

// One answer from the operator; nullopt at the end of the input. Ctrl-C
// while waiting stops the command.
std::optional<std::string> answer(const std::string &question)
{
    stop_if_interrupted();
    std::optional<std::string> line = read_answer(question);
    stop_if_interrupted();
    return line;
}

class Reference {
public:
    virtual ~Reference() = default;
    // Puts the reference of about `nominal` on the input; the value it has.
    virtual double connect(const char *which, double nominal) = 0;
    // The input back as it was.
    virtual void release() = 0;
    // Whether the words are written without asking.
    virtual bool unattended() const = 0;
    // Whether connect() may be called again for a check after writing.
    virtual bool reconnects() const = 0;
};

// The simulated bench's calibrator, driven by the tool.
class BenchCalibrator : public Reference {
public:
    BenchCalibrator(Session &bench, const OpenSlot &s, unsigned input, bool milliamps)
        : bench_(bench), slot_(s.slot), input_(input), milliamps_(milliamps)
    {
    }
    double connect(const char *, double nominal) override
    {
        bench_.apply_reference(slot_, input_, nominal, milliamps_);
        return nominal;
    }
    void release() override { bench_.restore_input(slot_, input_); }
    bool unattended() const override { return true; }
    bool reconnects() const override { return true; }

private:
    Session &bench_;
    int slot_;
    unsigned input_;
    bool milliamps_;
};

// The operator connects each reference and types its value (Enter takes
// the value asked for); with --yes nothing is asked and the references
// given are taken as connected. On the simulated bench its calibrator then
// sets the input to the value typed.
class OperatorReference : public Reference {
public:
    OperatorReference(const OpenSlot &s, int channel, const Range &r, bool yes, Session *bench, bool milliamps)
        : slot_(s.slot), channel_(channel), range_(r), yes_(yes), bench_(bench), milliamps_(milliamps)
    {
    }
    double connect(const char *which, double nominal) override
    {
        double value = nominal;
        if (!yes_)
            value = ask(which, nominal);
        else
            std::cout << "  " << which << " reference " << general(nominal) << " " << range_.unit
                      << " taken as connected (--yes)\n";
        if (bench_)
            bench_->apply_reference(slot_, static_cast<unsigned>(channel_), value, milliamps_);
        return value;
    }
    void release() override
    {
        if (bench_)
            bench_->restore_input(slot_, static_cast<unsigned>(channel_));
    }
    bool unattended() const override { return yes_; }
    bool reconnects() const override { return false; }

private:
    double ask(const char *which, double nominal) const
    {
        const std::string question = "  connect the " + std::string(which) + " reference, about " + general(nominal) +
                                     " " + range_.unit + ", to input " + std::to_string(channel_) + " of slot " +
                                     std::to_string(slot_) + ", and type its value in " + range_.unit + " [" +
                                     general(nominal) + "]: ";
        for (;;) {
            const std::optional<std::string> line = answer(question);
            if (!line)
                throw ToolError("no answer (end of input): nothing was written");
            if (line->empty())
                return nominal;
            char *end = nullptr;
            const double v = std::strtod(line->c_str(), &end);
            if (end != line->c_str() && *end == '\0' && std::isfinite(v) && std::fabs(v) < range_.full_scale)
                return v;
            std::cout << "  \"" << *line << "\" is not a value inside " << range_.label << "; type a number, e.g. "
                      << general(nominal) << "\n";
        }
    }

    int slot_, channel_;
    const Range &range_;
    bool yes_;
    Session *bench_;
    bool milliamps_;
};

// The simulated calibrator is the stand-in host's: on its bench the tool
// applies the references itself unless --operator asks the operator; on any
// other host the operator connects them.
std::unique_ptr<Reference> make_reference(Context &ctx, const OpenSlot &s, const CalibrateOptions &o, const Range &r,
                                          bool milliamps)
{
    Session *bench = ctx.bench();
    if (o.operator_mode || !bench)
        return std::make_unique<OperatorReference>(s, o.channel, r, o.yes, bench, milliamps);
    return std::make_unique<BenchCalibrator>(*bench, s, static_cast<unsigned>(o.channel), milliamps);
}

bool confirmed(const Reference &ref, const OpenSlot &s)
{
    if (ref.unattended())
        return true;
    for (;;) {
        const std::optional<std::string> line =
            answer("  write the new coefficients to the EEPROM of slot " + std::to_string(s.slot) + "? [y/N] ");
        if (!line || line->empty() || *line == "n" || *line == "N" || *line == "no")
            return false;
        if (*line == "y" || *line == "Y" || *line == "yes")
            return true;
    }
}

// ---- the procedure ------------------------------------------------------------------------

void measure(Point &p, const OpenSlot &s, int16_t channel, int16_t gain_code, int n)
{
    p.raws = raw_samples(s.slot, channel, gain_code, n);
    double sum = 0;
    for (int16_t raw : p.raws)
        sum += raw;
    p.raw = sum / n;
    p.before = average_reading(s.slot, channel, gain_code, n);
}

void predict(Point &p, Pair pair, int gain_code)
{
    double sum = 0;
    for (int16_t raw : p.raws)
        sum += with_pair(pair, raw, gain_code);
    p.after = sum / static_cast<double>(p.raws.size());
}

int run_calibration(Context &ctx, const OpenSlot &s, const CalibrateOptions &o, BackupBeforeWrite &backup)
{
    const int16_t gain_code = static_cast<int16_t>(o.range.value_or(s.default_range()));
    const int16_t channel = static_cast<int16_t>(o.channel);
    const Range &r = range(gain_code);
    double low = o.low.value_or(-kReferenceFraction * r.full_scale);
    double high = o.high.value_or(kReferenceFraction * r.full_scale);
    if (!o.reference.empty())
        std::sscanf(o.reference.c_str(), "%lf,%lf", &low, &high);   // checked by the parser
    if (!(low < high) || std::fabs(low) >= r.full_scale || std::fabs(high) >= r.full_scale)
        throw UsageError("--reference (or --low and --high): two values inside " + std::string(r.label) +
                         ", the low one first");

    const bool milliamps = is_current_range(gain_code);
    const std::unique_ptr<Reference> ref = make_reference(ctx, s, o, r, milliamps);
    std::cout << "slot " << s.slot << " channel " << channel << ", " << r.label << ": two-point calibration, "
              << (o.operator_mode ? "references connected by the operator" : "simulated calibrator") << ", "
              << o.average << " readings per point\n";
    const Pair before = load_pair(s, gain_code, channel);

    Point points[2];
    const double nominal[2] = {low, high};
    const char *names[2] = {"low", "high"};
    try {
        for (int i = 0; i < 2; ++i) {
            points[i].reference = ref->connect(names[i], nominal[i]);
            measure(points[i], s, channel, gain_code, o.average);
        }
    } catch (...) {
        ref->release();
        throw;
    }
    ref->release();
    if (!(points[1].reference > points[0].reference))
        throw ToolError("the high reference (" + general(points[1].reference) + " " + r.unit +
                        ") must lie above the low one (" + general(points[0].reference) + " " + r.unit +
                        "): nothing was written");
    const Pair now = solve(points[0], points[1], gain_code);
    for (Point &p : points)
        predict(p, now, gain_code);
    print_points(points, r);
    std::cout << "  largest error " << fixed(worst_error_percent(points, &Point::before, r), 4)
              << " % of full scale before, " << fixed(worst_error_percent(points, &Point::after, r), 4)
              << " % with the new coefficients\n";
    std::cout << "  coefficients  before: " << pair_text(before) << ", new: " << pair_text(now) << "\n";
    if (!confirmed(*ref, s)) {   // declined: a script sees that nothing was written
        std::cout << "  not written: the EEPROM keeps " << pair_text(before) << "\n";
        return 1;
    }

    stop_if_interrupted();
    backup.before();
    store_pair(s, gain_code, channel, now);
    const Pair loaded = load_pair(s, gain_code, channel);
    if (loaded.gain != now.gain || loaded.offset != now.offset)
        throw ToolError("the EEPROM did not keep the new coefficients (" + pair_text(now) + "; it returns " +
                        pair_text(loaded) + ")");
    std::cout << "  written       " << pair_text(now) << " (to the EEPROM, and loaded)\n";
    if (!s.current() && gain_code == ORV_K5216A_GAIN_2V5)
        std::cout << "                the library stores the 2.5 V pair into the 20 mA pair as well\n";
    if (s.current() && channel == 0)
        std::cout << "                the library stores channel 0 into all five range pairs as well\n";
    if (ref->reconnects()) {
        // The bench can put the references back: readings through the
        // library with the coefficients it has loaded.
        for (Point &p : points) {
            ref->connect("", p.reference);
            p.after = average_reading(s.slot, channel, gain_code, o.average);
        }
        ref->release();
        std::cout << "  measured      largest error " << fixed(worst_error_percent(points, &Point::after, r), 4)
                  << " % of full scale with the loaded coefficients\n";
    }
    if (o.save_default) {
        stop_if_interrupted();
        store_default(s, gain_code, channel, now, *o.save_default);
        std::cout << "  default set   " << *o.save_default << " holds the new pair\n";
    }
    stamp(s, o, o.save_default.has_value(), backup);
    return 0;
}

int run_calibrate(Context &ctx, const CalibrateOptions &o)
{
    install_interrupt_handler();
    // Init's store check may itself write the EEPROM: the copy the context
    // keeps before Init is this command's copy.
    ctx.copies_on_stdout();
    const OpenSlot s = ctx.open_slot(o.slot);
    const std::optional<BackupBeforeWrite> early = ctx.init_copy(o.slot);
    BackupBeforeWrite backup = early ? *early : BackupBeforeWrite(ctx.state(), s.identity());
    // The current part of default set 1 and up overlaps the set below.
    for (const std::optional<int> &set : {o.save_default, o.recover_default})
        if (s.current() && set.value_or(0) != 0)
            throw UsageError("a current module keeps one default set clear of other fields: set 0");
    try {
        if (o.recover_default)
            return run_recover(s, o, backup);
        s.check_channel(o.channel);
        s.check_range(o.range.value_or(s.default_range()));
        return run_calibration(ctx, s, o, backup);
    } catch (const Interrupted &) {
        std::cout << "calibrate INTERRUPTED: "
                  << (backup.taken() ? "what was written stays; slot " + std::to_string(s.slot) +
                                           "'s EEPROM from before is " + backup.path().string()
                                     : std::string("nothing was written"))
                  << "\n";
        return kExitInterrupted;
    } catch (const std::runtime_error &) {
        // A write the EEPROM did not take, or a pair it did not keep: the
        // words before stay, the one that failed may be half written.
        if (backup.taken())
            std::cout << "calibrate FAILED: slot " << s.slot << "'s EEPROM may hold part of what was to be written; "
                      << "its EEPROM from before is " << backup.path().string() << "\n";
        throw;
    }
}

// "LOW,HIGH": two numbers.
CLI::Validator reference_pair()
{
    return CLI::Validator(
        [](std::string &text) -> std::string {
            double lo = 0, hi = 0;
            char extra = 0;
            if (std::sscanf(text.c_str(), "%lf,%lf%c", &lo, &hi, &extra) != 2 || !std::isfinite(lo) ||
                !std::isfinite(hi))
                return text + " is not two values LOW,HIGH, e.g. -8,8";
            return {};
        },
        "");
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
        "");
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
        ->description("input the references go to (default 0); on a current module the channel calibrated");
    auto *reference = cmd->add_option("--reference", o->reference,
                                      "the two reference values in V or mA, low first (default -80 % and +80 % of "
                                      "full scale)")
                          ->check(reference_pair())->type_name("LOW,HIGH");
    cmd->add_option("--low", o->low, "low reference alone (default -80 % of full scale)")->type_name("VALUE")->excludes(reference);
    cmd->add_option("--high", o->high, "high reference alone (default +80 % of full scale)")->type_name("VALUE")->excludes(reference);
    cmd->add_flag("--operator", o->operator_mode,
                  "the operator connects each reference and types its value (on the simulated bench its calibrator "
                  "then takes that value)");
    cmd->add_flag("--yes,-y", o->yes,
                  "ask nothing: take the references as connected and write the new coefficients");
    cmd->add_option("--average", o->average, "readings averaged per point (default 64)")->check(whole_number(1, 100000))->type_name("N");
    cmd->add_option("--save-default", o->save_default, "also store the pair as default set SET, 0 to 2")
        ->check(whole_number(0, kDefaultSets - 1))->type_name("SET");
    auto *recover = cmd->add_option("--recover-default", o->recover_default,
                                    "instead of calibrating, recover the user coefficients from default set SET, 0 to 2")
                        ->check(whole_number(0, kDefaultSets - 1))->type_name("SET");
    cmd->add_flag("--force", o->force, "with --recover-default: recover a set that holds erased words");
    auto *stamp_opt = cmd->add_flag("--stamp-date", o->stamp_date, "store the date stamp (today, or --date)");
    cmd->add_option("--date", o->date, "date for --stamp-date")
        ->check(date_validator())->type_name("YYYY-MM-DD")->needs(stamp_opt);
    cmd->add_flag("--mark", o->mark, "set the save mark");
    recover->excludes(range_opt);
    recover->excludes("--save-default");
    cmd->callback([&chosen, o] { chosen = [o](Context &ctx) { return run_calibrate(ctx, *o); }; });
}

}  // namespace k5216a_tool
