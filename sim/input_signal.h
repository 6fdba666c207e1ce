// input_signal.h - what is wired to one input of a simulated module.
//
// A Signal is a value over host time (the backplane's clock): volts, or
// milliamperes for a current source. Every kind is a pure function of time,
// so a sample's value depends only on when it was converted, never on how
// often or in which order the model looked at it; the noise kind draws from a
// counter-based generator keyed by (seed, time) for the same reason.
//
// The counting pattern is not an analog value: a conversion of an input that
// carries it yields the raw word (input << 12) | (sequence & 0x0FFF), where
// input is the input number 0-15 and sequence the module's conversion number
// since the last scan start (see K5216AModel). A reader checks that sample k
// of a scan is (input of list entry k mod length) << 12 | (k & 0xFFF): every
// sample present once, in order, from the right channel.
#ifndef K5216A_SIM_INPUT_SIGNAL_H
#define K5216A_SIM_INPUT_SIGNAL_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvsim {

class Signal {
public:
    enum class Kind : uint8_t { Dc, Sine, Ramp, Step, Noise, Waveform, Counting };
    enum class Unit : uint8_t { Volt, MilliAmp };

    // The extremes the bench accepts (bench_spec.h checks them; a waveform
    // file's lines are checked here). Within them every value() is computed
    // without a floating-point exception: no overflow, no invalid operation.
    static constexpr double kMaxLevel = 1000.0;    // V or mA, any level or spread
    static constexpr double kMaxHz = 1e6;          // sine frequency
    static constexpr double kMaxSeconds = 1e7;     // periods, times, spacings

    // A constant level (the default signal is 0 V).
    static Signal dc(double level);
    // level + amplitude * sin(2 pi hz t + phase_rad)
    static Signal sine(double amplitude, double hz, double level = 0.0, double phase_rad = 0.0);
    // Sawtooth from low to high over period_s, then back to low.
    static Signal ramp(double low, double high, double period_s);
    // before until at_s (host time in seconds), after from then on.
    static Signal step(double before, double after, double at_s);
    // Gaussian noise around mean with standard deviation sigma.
    static Signal noise(double mean, double sigma, uint64_t seed = 1);
    // Samples every dt_s seconds, linearly interpolated, repeated when loop.
    static Signal waveform(std::vector<double> samples, double dt_s, bool loop = true);
    // A waveform from a text file: one value per line (spaced dt_s apart) or
    // "time_s,value" per line (dt_s ignored). Blank lines, '#' comments and
    // a header on the first line are skipped. nullopt and *error set (with
    // the line) when the file cannot be read (or is no regular file of at
    // most kMaxWaveformBytes), a line is none of these, a value lies beyond
    // kMaxLevel or a time beyond 0 to kMaxSeconds, it holds no values or
    // its times do not rise (a one-column file needs dt_s > 0).
    static constexpr size_t kMaxWaveformBytes = 32u << 20;
    static std::optional<Signal> from_csv(const std::string &path, double dt_s = 0.0,
                                          bool loop = true, std::string *error = nullptr);
    // The counting pattern described above.
    static Signal counting();

    // Add Gaussian noise to any analog kind.
    Signal &with_noise(double sigma, uint64_t seed = 1);
    // The value is a current in mA. On a voltage module it flows through the
    // 125 ohm shunt of the +-20 mA connection; a current module takes every
    // signal as mA whatever its unit.
    Signal &in_mA();

    Kind kind() const { return kind_; }
    Unit unit() const { return unit_; }
    bool is_counting() const { return kind_ == Kind::Counting; }
    // Value at host time t_ns, in the signal's unit (0 for Counting).
    double value(uint64_t t_ns) const;

private:
    struct Table {
        std::vector<double> t;   // seconds, ascending
        std::vector<double> v;
    };
    static Signal make(Kind kind, double a = 0, double b = 0, double c = 0, double d = 0);
    static Signal table(std::shared_ptr<const Table> t, double dt_s, bool loop);
    static std::optional<std::string> read_waveform_line(const std::string &line, double dt_s, bool first,
                                                         Table &rows);
    Kind kind_ = Kind::Dc;
    Unit unit_ = Unit::Volt;
    double a_ = 0, b_ = 0, c_ = 0, d_ = 0;   // meaning by kind, see input_signal.cpp
    double noise_sigma_ = 0;
    uint64_t seed_ = 1;
    bool loop_ = true;
    std::shared_ptr<const Table> table_;
};

}  // namespace orvsim

#endif
