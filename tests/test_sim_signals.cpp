// Input signals of the simulated bench as functions of host time.
#include "input_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

using orvsim::Signal;

namespace {

// Evaluates signals at chosen host times in nanoseconds and compares them with values worked out
// by hand. A signal is asked through value(t) and answers from the time alone, so the same time
// can be asked again in any order. Shapes are built in code or read from CSV files that the tests
// write to the temporary folder and remove afterwards.
constexpr uint64_t kMs = 1000000;
constexpr double kPi = 3.14159265358979323846;

TEST(Signals, ShapesOverTime)
{
    EXPECT_DOUBLE_EQ(Signal::dc(1.5).value(123456789), 1.5);
    EXPECT_DOUBLE_EQ(Signal().value(0), 0.0);

    // Arguments are amplitude, frequency, offset and phase. A period is 20 ms and the phase starts
    // at the crest: 0.5 + 2 = 2.5, at 5 ms the offset alone, at 10 ms 0.5 - 2 = -1.5.
    Signal sine = Signal::sine(2.0, 50.0, 0.5, kPi / 2);
    EXPECT_NEAR(sine.value(0), 2.5, 1e-12);
    EXPECT_NEAR(sine.value(10 * kMs), -1.5, 1e-9);            // half a period on
    EXPECT_NEAR(sine.value(5 * kMs), 0.5, 1e-9);

    // Climbs 4 V in 4 ms, so 1 V per ms; 5 ms wraps round to 1 ms and reads 0 again.
    Signal ramp = Signal::ramp(-1.0, 3.0, 0.004);
    EXPECT_NEAR(ramp.value(0), -1.0, 1e-12);
    EXPECT_NEAR(ramp.value(1 * kMs), 0.0, 1e-9);
    EXPECT_NEAR(ramp.value(5 * kMs), 0.0, 1e-9);              // wrapped

    Signal step = Signal::step(0.25, -0.25, 0.002);
    EXPECT_DOUBLE_EQ(step.value(2 * kMs - 1), 0.25);
    EXPECT_DOUBLE_EQ(step.value(2 * kMs), -0.25);
}

TEST(Signals, NoiseIsReproducibleAndHasItsSpread)
{
    Signal a = Signal::noise(1.0, 0.5, 42);
    Signal b = Signal::noise(1.0, 0.5, 42);
    Signal c = Signal::noise(1.0, 0.5, 43);
    double sum = 0, sq = 0;
    unsigned same_as_c = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        uint64_t t = static_cast<uint64_t>(i) * 4000;
        double v = a.value(t);
        ASSERT_EQ(v, b.value(t));
        // Another seed must give another sequence; a few chance matches are tolerated.
        same_as_c += v == c.value(t);
        sum += v;
        sq += v * v;
    }
    double mean = sum / n;
    double sd = std::sqrt(sq / n - mean * mean);
    // The mean of 20000 values scatters by about 0.5 / sqrt(20000) = 0.0035, so 0.02 leaves ample
    // room.
    EXPECT_NEAR(mean, 1.0, 0.02);
    EXPECT_NEAR(sd, 0.5, 0.02);
    EXPECT_LT(same_as_c, 5u);
    // The same time gives the same value, whenever it is asked for.
    EXPECT_EQ(a.value(4000), a.value(4000));

    Signal noisy_dc = Signal::dc(2.0).with_noise(0.01, 7);
    EXPECT_NEAR(noisy_dc.value(12345), 2.0, 0.1);
    EXPECT_NE(noisy_dc.value(12345), 2.0);
}

TEST(Signals, WaveformInterpolatesAndLoops)
{
    // Three points 1 ms apart make a 3 ms round, because the way back from the last point to the
    // first takes a step too: at 2.5 ms the value is halfway from 3 to 0.
    Signal w = Signal::waveform({0.0, 1.0, 3.0}, 0.001);
    EXPECT_NEAR(w.value(0), 0.0, 1e-12);
    EXPECT_NEAR(w.value(kMs / 2), 0.5, 1e-9);
    EXPECT_NEAR(w.value(3 * kMs / 2), 2.0, 1e-9);
    EXPECT_NEAR(w.value(5 * kMs / 2), 1.5, 1e-9);            // back towards the first
    EXPECT_NEAR(w.value(3 * kMs + kMs / 2), 0.5, 1e-9);      // second round
    // Without looping the last value is held.
    Signal once = Signal::waveform({0.0, 1.0, 3.0}, 0.001, false);
    EXPECT_NEAR(once.value(10 * kMs), 3.0, 1e-12);
}

std::string write_file(const char *name, const char *text)
{
    std::string path = ::testing::TempDir() + name;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is returned.
    std::ofstream(path) << text;
    return path;
}

TEST(Signals, CsvOfValuesOrTimedValues)
{
    std::string values = write_file("sig_values.csv", "volts\n# comment\n1.0\n2.0\n-1.0\n");
    auto v = Signal::from_csv(values, 0.01);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->kind(), Signal::Kind::Waveform);
    EXPECT_NEAR(v->value(5 * kMs), 1.5, 1e-9);
    EXPECT_NEAR(v->value(20 * kMs), -1.0, 1e-9);

    // The times come from the first column, so the spacing argument may be 0. Comma and semicolon
    // both separate columns.
    std::string timed = write_file("sig_timed.csv", "t,v\n0, 0\n0.5, 10\n1.0; 0\n");
    auto t = Signal::from_csv(timed, 0.0, false);
    ASSERT_TRUE(t.has_value());
    EXPECT_NEAR(t->value(250 * kMs), 5.0, 1e-9);
    EXPECT_NEAR(t->value(750 * kMs), 5.0, 1e-9);
    EXPECT_NEAR(t->value(5000 * kMs), 0.0, 1e-9);

    // CRLF line ends (a file written on Windows) read as LF ones.
    std::string crlf = write_file("sig_crlf.csv", "volts\r\n1.0\r\n2.0\r\n");
    auto c = Signal::from_csv(crlf, 0.01);
    ASSERT_TRUE(c.has_value());
    EXPECT_NEAR(c->value(5 * kMs), 1.5, 1e-9);
    std::remove(crlf.c_str());

    std::string err;
    EXPECT_FALSE(Signal::from_csv(values + ".missing", 0.01, true, &err).has_value());
    EXPECT_NE(err.find("cannot open"), std::string::npos);
    std::string empty = write_file("sig_empty.csv", "just a header\n");
    EXPECT_FALSE(Signal::from_csv(empty, 0.01, true, &err).has_value());
    EXPECT_NE(err.find("no values"), std::string::npos);
    EXPECT_FALSE(Signal::from_csv(values, 0.0, true, &err).has_value());   // no spacing
    // Equal times are refused just like falling ones.
    std::string backwards = write_file("sig_back.csv", "0,1\n0.5,2\n0.5,3\n");
    EXPECT_FALSE(Signal::from_csv(backwards, 0.0, true, &err).has_value());
    EXPECT_NE(err.find("times do not rise"), std::string::npos);
    for (const std::string &p : {values, timed, empty, backwards})
        std::remove(p.c_str());
}

TEST(Signals, UnitAndCounting)
{
    EXPECT_EQ(Signal::dc(4.0).unit(), Signal::Unit::Volt);
    EXPECT_EQ(Signal::dc(4.0).in_mA().unit(), Signal::Unit::MilliAmp);
    EXPECT_TRUE(Signal::counting().is_counting());
    EXPECT_FALSE(Signal::dc(0).is_counting());
}

}  // namespace
