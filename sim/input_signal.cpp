// input_signal.cpp - input signals as pure functions of host time.
#include "input_signal.h"

#include "fp_traps_held.h"
#include "text_excerpt.h"
#include "whole_file.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace orvsim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A stateless mixer in unsigned arithmetic that wraps modulo 2^64: equal inputs give equal
// outputs. The constant is added first because the shifts and multiplications alone would map 0 to
// 0.
uint64_t splitmix64(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A standard normal value keyed by (seed, t_ns) (Box-Muller on two hashes).
double gauss(uint64_t seed, uint64_t t_ns)
{
    // The time is hashed before the seed is mixed in. A plain seed ^ t_ns would give seed 1 at
    // time 0 and seed 0 at time 1 the same value.
    uint64_t h1 = splitmix64(seed ^ splitmix64(t_ns));
    uint64_t h2 = splitmix64(h1);
    // The shift leaves 53 bits, which a double holds exactly. The added 1 keeps u1 above zero, so
    // the logarithm stays finite; the smallest u1, 2^-53, limits the result to about 8.57
    // deviations either way.
    double u1 = (static_cast<double>(h1 >> 11) + 1.0) * 0x1.0p-53;   // (0, 1]
    double u2 = static_cast<double>(h2 >> 11) * 0x1.0p-53;           // [0, 1)
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

}  // namespace

// Parameters by kind:
//   Dc: a level.  Sine: a amplitude, b hz, c level, d phase.
//   Ramp: a low, b high, c period.  Step: a before, b after, c time.
//   Noise: a mean (noise_sigma_ the deviation).  Waveform: table_, c dt (0: timed).
Signal Signal::make(Kind kind, double a, double b, double c, double d)
{
    // Whatever the four parameters don't cover keeps its default: volts, no added noise, no table.
    Signal s;
    s.kind_ = kind;
    s.a_ = a;
    s.b_ = b;
    s.c_ = c;
    s.d_ = d;
    return s;
}

Signal Signal::dc(double level) { return make(Kind::Dc, level); }

Signal Signal::sine(double amplitude, double hz, double level, double phase_rad)
{
    return make(Kind::Sine, amplitude, hz, level, phase_rad);
}

Signal Signal::ramp(double low, double high, double period_s)
{
    return make(Kind::Ramp, low, high, period_s);
}

Signal Signal::step(double before, double after, double at_s)
{
    return make(Kind::Step, before, after, at_s);
}

Signal Signal::noise(double mean, double sigma, uint64_t seed)
{
    // with_noise returns a reference to the temporary; returning by value copies the signal out
    // before the temporary ends.
    return make(Kind::Noise, mean).with_noise(sigma, seed);
}

Signal Signal::table(std::shared_ptr<const Table> t, double dt_s, bool loop)
{
    // The spacing goes into c_, where value() reads it only for a table of one row. Copies of the
    // signal share the one constant table.
    Signal s = make(Kind::Waveform, 0.0, 0.0, dt_s);
    s.loop_ = loop;
    s.table_ = std::move(t);
    return s;
}

Signal Signal::waveform(std::vector<double> samples, double dt_s, bool loop)
{
    auto t = std::make_shared<Table>();
    // Each time is multiplied out from its index, not summed, so rounding doesn't build up along
    // the table. The samples are moved away only after the loop, which still needs their count.
    for (size_t i = 0; i < samples.size(); ++i)
        t->t.push_back(static_cast<double>(i) * dt_s);
    t->v = std::move(samples);
    return table(std::move(t), dt_s, loop);
}

namespace {

bool blank(const char *p)
{
    while (*p == ' ' || *p == '\t' || *p == '\r')
        ++p;
    return *p == '\0';
}

// strtod with the exceptions held: "1e400" is a number out of range, not a
// trap.
double parse_number(const char *p, char **end)
{
    // The guard lives until strtod has returned. An overflowing number comes back as an infinity,
    // which out_of_bounds then refuses.
    const FpTrapsHeld held;
    return std::strtod(p, end);
}

std::string general(double v, const char *format = "%g")
{
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// Why a value or a time of a line is not one the bench accepts; empty when it is.
std::string out_of_bounds(double v, double lo, double hi, const char *what)
{
    // strtod also accepts "inf" and "nan", hence the test for finite. Both limits are themselves
    // accepted.
    if (std::isfinite(v) && v >= lo && v <= hi)
        return {};
    // The limits get 15 digits so that 1e7 reads 10000000; plain %g would print 1e+07.
    const std::string range = general(lo, "%.15g") + " to " + general(hi, "%.15g");
    if (!std::isfinite(v))
        return std::string(what) + " is not a finite number (the bench takes " + range + ")";
    return std::string(what) + " " + general(v) + " is outside " + range;
}

}  // namespace

// One line of a waveform file into the table; the reason when it is neither
// a value, a time and a value, a blank line, a '#' comment nor (first line
// only) a header.
std::optional<std::string> Signal::read_waveform_line(const std::string &line, double dt_s, bool first,
                                                      Table &rows)
{
    const char *p = line.c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    // A '#' counts only at the start of the text: "5 # note" is refused further down.
    if (blank(p) || *p == '#')
        return std::nullopt;
    char *end = nullptr;
    const double a = parse_number(p, &end);
    // Only the file's very first line may be a header. One that follows a comment line is refused,
    // and so is a first line that begins with a number but doesn't parse, such as "1st,volts".
    if (end == p)
        return first ? std::nullopt : std::optional<std::string>(excerpt(line) + " is not a number");
    const char *q = end;
    while (*q == ' ' || *q == '\t')
        ++q;
    if (blank(q)) {
        if (std::string why = out_of_bounds(a, -kMaxLevel, kMaxLevel, "the value"); !why.empty())
            return why;
        // The time comes from the number of rows so far, so skipped lines take up no time: with
        // dt_s 0.5 the third value lies at 1.0 s. With dt_s 0 every time is 0, which from_csv
        // refuses as soon as there are two values.
        rows.t.push_back(static_cast<double>(rows.v.size()) * dt_s);
        rows.v.push_back(a);
        return std::nullopt;
    }
    if (*q == ',' || *q == ';') {
        const char *r = q + 1;
        char *end2 = nullptr;
        const double b = parse_number(r, &end2);
        // Nothing numeric after the separator, or a third column, falls through to the refusal at
        // the end.
        if (end2 != r && blank(end2)) {
            std::string why = out_of_bounds(a, 0.0, kMaxSeconds, "the time");
            if (why.empty())
                why = out_of_bounds(b, -kMaxLevel, kMaxLevel, "the value");
            if (!why.empty())
                return why;
            // Times and values are pushed in pairs, as value() indexes both vectors with one
            // count.
            rows.t.push_back(a);
            rows.v.push_back(b);
            return std::nullopt;
        }
    }
    return excerpt(line) + " is not a value or time_s,value";
}

std::optional<Signal> Signal::from_csv(const std::string &path, double dt_s, bool loop,
                                       std::string *error)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (error)
            *error = "cannot open " + path + ": no such file";
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    try {
        bytes = k5216a_files::read_whole(path, kMaxWaveformBytes);
    } catch (const k5216a_files::FileError &e) {
        if (error)
            *error = e.what();
        return std::nullopt;
    }
    auto rows = std::make_shared<Table>();
    const std::string text(bytes.begin(), bytes.end());
    size_t at = 0;
    for (unsigned number = 1; at < text.size(); ++number) {
        size_t next = text.find('\n', at);
        // A last line without a line end runs to the end of the text; at then passes the size and
        // the loop stops.
        if (next == std::string::npos)
            next = text.size();
        std::string line = text.substr(at, next - at);
        at = next + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();   // a CRLF line end
        // The line is parsed as a C string, so text behind a NUL would otherwise go unseen.
        if (line.find('\0') != std::string::npos) {
            if (error)
                *error = "line " + std::to_string(number) + " of " + path + ": a NUL byte; not a text file";
            return std::nullopt;
        }
        if (std::optional<std::string> bad = read_waveform_line(line, dt_s, number == 1, *rows)) {
            if (error)
                *error = "line " + std::to_string(number) + " of " + path + ": " + *bad;
            return std::nullopt;
        }
    }
    const char *problem = rows->v.empty() ? "no values in " : nullptr;
    // Equal times are refused too: value() divides by the difference of neighbouring times.
    for (size_t i = 1; i < rows->t.size() && !problem; ++i)
        if (!(rows->t[i] > rows->t[i - 1]))
            problem = "times do not rise (or no sample spacing given) in ";
    if (problem) {
        if (error)
            *error = problem + path;
        return std::nullopt;
    }
    return Signal::table(std::move(rows), dt_s, loop);
}

Signal Signal::counting() { return make(Kind::Counting); }

Signal &Signal::with_noise(double sigma, uint64_t seed)
{
    // Replaces any earlier noise setting; a sigma of 0 switches the noise off.
    noise_sigma_ = sigma;
    seed_ = seed;
    return *this;
}

Signal &Signal::in_mA()
{
    // Only the unit changes, not the number. The model's convert() does the scaling: 20 mA through
    // 125 ohms becomes 2.5 V.
    unit_ = Unit::MilliAmp;
    return *this;
}

double Signal::value(uint64_t t_ns) const
{
    // Nanoseconds convert exactly up to 2^53, about 104 days of host time.
    const double t = static_cast<double>(t_ns) * 1e-9;
    double v = 0.0;
    switch (kind_) {
    case Kind::Dc:
        v = a_;
        break;
    case Kind::Sine:
        v = c_ + a_ * std::sin(2.0 * kPi * b_ * t + d_);
        break;
    case Kind::Ramp: {
        // From 10 to 20 over 4 s, t = 5 s gives phase 0.25 and the value 12.5. A period of 0 holds
        // the low level.
        double phase = c_ > 0 ? std::fmod(t, c_) / c_ : 0.0;
        v = a_ + (b_ - a_) * phase;
        break;
    }
    case Kind::Step:
        v = t < c_ ? a_ : b_;
        break;
    case Kind::Noise:
        // Only the mean; the deviation is added after the switch, as for the other analog kinds.
        v = a_;
        break;
    case Kind::Waveform: {
        const Table &w = *table_;
        size_t n = w.v.size();
        // The table repeats every span: its last time plus one step.
        double step = n > 1 ? w.t[n - 1] - w.t[n - 2] : (c_ > 0 ? c_ : 1.0);
        // Times 0, 1, 2 s give step 1 and span 3, so a looping signal at t = 3.25 s is read at
        // 0.25 s.
        double span = w.t[n - 1] + step;
        double x = t;
        if (loop_ && span > 0)
            x = std::fmod(t, span);
        // Before the first time the first value holds. After the last, a signal that doesn't loop
        // holds its last value, while a looping one heads for the first: values 0, 1, 2 at those
        // times give 1 at x = 2.5. This also settles a table of one row.
        if (x <= w.t[0]) {
            v = w.v[0];
        } else if (x >= w.t[n - 1]) {
            // Between the last point and the wrap: back towards the first.
            v = loop_ ? w.v[n - 1] + (w.v[0] - w.v[n - 1]) * (x - w.t[n - 1]) / step : w.v[n - 1];
        } else {
            // The search keeps w.t[lo] <= x < w.t[hi], true at the start because the branches
            // above took both ends. It stops at neighbouring rows, whose times differ.
            size_t lo = 0, hi = n - 1;
            while (hi - lo > 1) {
                size_t mid = (lo + hi) / 2;
                (w.t[mid] <= x ? lo : hi) = mid;
            }
            double f = (x - w.t[lo]) / (w.t[hi] - w.t[lo]);
            v = w.v[lo] + (w.v[hi] - w.v[lo]) * f;
        }
        break;
    }
    case Kind::Counting:
        // Returns past the noise step; convert() builds the counting word itself and doesn't ask
        // for a value.
        return 0.0;
    }
    // Keyed by time alone besides the seed: asking again for the same t_ns gives the same noise,
    // and two signals with one seed deviate alike at equal times.
    if (noise_sigma_ != 0.0)
        v += noise_sigma_ * gauss(seed_, t_ns);
    return v;
}

}  // namespace orvsim
