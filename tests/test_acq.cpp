// The acquisition engine end to end on module models with the deterministic
// clock: every sample of each readout once and in order, several slots from
// one trigger that agree sample by sample, one slot's overflow kept to
// itself (or ending all), stops from another thread and from a signal
// handler's flag, a stall ended by its deadline, and the configurations it
// refuses.
//
// The clock moves by a ticker of the test's own, in small steps and only
// while every scanning module's FIFO has room, so that no run depends on how
// fast the machine reads.
#include "k5216a_model.h"
#include "orv_host.h"
#include "orv_k5216A.h"
#include "orv_k5216A_acq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <tuple>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using orvsim::K5216AModel;
using orvsim::Signal;

namespace {

constexpr uint64_t kStepNs = 20000;        // the ticker's step: 5 samples at the top rate
constexpr double kPi = 3.14159265358979323846;
constexpr unsigned kFifoRoom = 2048;       // the ticker waits while a FIFO holds more

struct Module {
    int slot;
    std::shared_ptr<orvsim::K5216AControl> control;
};

class Acq : public ::testing::Test {
protected:
    std::vector<Module> modules;
    std::mutex clock_m;                      // the ticker's step, or a trigger for all
    std::atomic<bool> ticking{false};
    std::thread ticker;

    void SetUp() override
    {
        orvhost::reset();
        orvhost::set_clock(orvhost::ClockMode::Deterministic, 10);
        orvhost::set_delivery(orvhost::Delivery::Thread);
    }
    void TearDown() override
    {
        stop_ticking();
        orvhost::reset();
    }

    Module &plug(int slot, const Signal &input0 = Signal::counting())
    {
        orvsim::ModuleConfig cfg;
        cfg.serial = static_cast<uint32_t>(10 + slot);
        auto control = orvsim::plug_module(slot, cfg);
        control->set_ideal();
        control->set_all_signals(Signal::counting());
        control->set_signal(0, input0);
        EXPECT_EQ(orv_k5216A_Init(slot), ORV_K5216A_OK);
        modules.push_back({slot, control});
        return modules.back();
    }

    void start_ticking()
    {
        ticking = true;
        ticker = std::thread([this] {
            while (ticking) {
                bool room = true;
                for (const Module &m : modules)   // a stopped scan's leftovers wait for nobody
                    room = room && (!m.control->scanning() || m.control->fifo_samples() < kFifoRoom);
                if (!room) {
                    std::this_thread::yield();
                    continue;
                }
                std::lock_guard<std::mutex> lock(clock_m);
                orvhost::advance(kStepNs);
            }
        });
    }
    void stop_ticking()
    {
        ticking = false;
        if (ticker.joinable())
            ticker.join();
    }

    // Runs the acquisition to its end (a bound of a minute: a hang fails).
    void run(orv_k5216A_acq *acq)
    {
        start_ticking();
        ASSERT_EQ(orv_k5216A_acq_start(acq), ORV_K5216A_ACQ_OK) << orv_k5216A_acq_message(acq);
        EXPECT_EQ(orv_k5216A_acq_wait(acq, 60000), ORV_K5216A_ACQ_OK);
        stop_ticking();
    }

    // Creates the acquisition and runs it to its end; null when it could
    // not be made.
    orv_k5216A_acq *create_and_run(const orv_k5216A_acq_config &c);

public:
    // The one start event of a trigger start: every module's start input in
    // the same instant of the clock.
    void fire()
    {
        std::lock_guard<std::mutex> lock(clock_m);
        for (const Module &m : modules)
            m.control->fire_trigger();
    }
};

orv_k5216A_acq_slot_status slot_status(orv_k5216A_acq *acq, int index)
{
    orv_k5216A_acq_slot_status s{};
    EXPECT_EQ(orv_k5216A_acq_status(acq, index, &s), ORV_K5216A_ACQ_OK);
    return s;
}

orv_k5216A_acq_slot_config slot_config(int slot, std::vector<int16_t> channels, float rate, int readout, uint64_t rows)
{
    orv_k5216A_acq_slot_config c{};
    c.slot = slot;
    c.count = static_cast<int32_t>(channels.size());
    for (size_t i = 0; i < channels.size(); ++i) {
        c.channels[i] = channels[i];
        c.gains[i] = ORV_K5216A_GAIN_10V;
    }
    c.rate = rate;
    c.readout = readout;
    c.rows = rows;
    return c;
}

orv_k5216A_acq_config config_of(orv_k5216A_acq_slot_config *slots, int count)
{
    orv_k5216A_acq_config c{};
    c.slots = slots;
    c.slot_count = count;
    return c;
}

// Each slot's samples as the callback gives them (one vector per slot: the
// callbacks of different slots run on different threads).
struct Collected {
    std::vector<std::vector<int16_t>> raw = std::vector<std::vector<int16_t>>(ORV_K5216A_ACQ_MAX_SLOTS);
    std::vector<std::vector<float>> values = std::vector<std::vector<float>>(ORV_K5216A_ACQ_MAX_SLOTS);
};

void ORV_K5216A_CALL collect(void *user, int32_t index, const int16_t *raw, const float *values, int32_t count)
{
    auto *c = static_cast<Collected *>(user);
    c->raw[static_cast<size_t>(index)].insert(c->raw[static_cast<size_t>(index)].end(), raw, raw + count);
    c->values[static_cast<size_t>(index)].insert(c->values[static_cast<size_t>(index)].end(), values, values + count);
}

// A configuration whose samples the callback collects into `got`.
orv_k5216A_acq_config collecting(orv_k5216A_acq_slot_config *slots, int count, Collected &got)
{
    orv_k5216A_acq_config c = config_of(slots, count);
    c.on_data = collect;
    c.user = &got;
    return c;
}

// The scan list's counting words: sample k from entry k mod the list's length.
size_t first_wrong(const std::vector<int16_t> &raw, const std::vector<int16_t> &channels)
{
    for (size_t k = 0; k < raw.size(); ++k)
        if (static_cast<uint16_t>(raw[k]) != K5216AModel::counting_word(static_cast<unsigned>(channels[k % channels.size()]), k))
            return k;
    return SIZE_MAX;
}

orv_k5216A_acq *create(const orv_k5216A_acq_config &config)
{
    orv_k5216A_acq *acq = nullptr;
    EXPECT_EQ(orv_k5216A_acq_create(&config, &acq), ORV_K5216A_ACQ_OK) << orv_k5216A_acq_message(nullptr);
    return acq;
}

orv_k5216A_acq *Acq::create_and_run(const orv_k5216A_acq_config &c)
{
    orv_k5216A_acq *acq = create(c);
    if (acq)
        run(acq);
    return acq;
}

// ---- every sample once, in order, through the ring, for each readout ----------------

class AcqReadouts : public Acq, public ::testing::WithParamInterface<int> {};

TEST_P(AcqReadouts, EverySampleOnceInOrderThroughTheRing)
{
    plug(2);
    const std::vector<int16_t> channels = {0, 3, 5};
    constexpr uint64_t kRows = 30000;
    orv_k5216A_acq_slot_config s = slot_config(2, channels, 250000, GetParam(), kRows);
    s.ring_samples = 4096;
    orv_k5216A_acq_config c = config_of(&s, 1);
    orv_k5216A_acq *acq = create(c);
    ASSERT_NE(acq, nullptr);
    const int32_t block_before_start = slot_status(acq, 0).block;

    start_ticking();
    ASSERT_EQ(orv_k5216A_acq_start(acq), ORV_K5216A_ACQ_OK) << orv_k5216A_acq_message(acq);
    std::vector<int16_t> raw, chunk(1000);
    std::vector<float> values(1000);
    for (int tries = 0; tries < 100000; ++tries) {   // bounded: a time-out each 100 ms
        int32_t n = 0;
        const int32_t r = orv_k5216A_acq_read(acq, 0, chunk.data(), values.data(), 1000, 100, &n);
        if (r == ORV_K5216A_ACQ_END)
            break;
        ASSERT_TRUE(r == ORV_K5216A_ACQ_OK || r == ORV_K5216A_ACQ_TIMEOUT) << r;
        if (r == ORV_K5216A_ACQ_OK && slot_status(acq, 0).stop == ORV_K5216A_ACQ_STOP_RUNNING) {
            EXPECT_EQ(n % 3, 0) << "whole rows while the stream runs";
        }
        raw.insert(raw.end(), chunk.begin(), chunk.begin() + n);
    }
    stop_ticking();
    const orv_k5216A_acq_slot_status st = slot_status(acq, 0);
    EXPECT_EQ(st.stop, ORV_K5216A_ACQ_STOP_COMPLETE) << st.message;
    EXPECT_EQ(st.samples, kRows * 3);
    EXPECT_EQ(st.lost, 0);
    EXPECT_EQ(st.readout, GetParam());
    EXPECT_EQ(st.achieved_rate, 250000.0);
    EXPECT_GE(st.first_sample_s, 0.0);
    EXPECT_EQ(raw.size(), kRows * 3);
    EXPECT_EQ(first_wrong(raw, channels), SIZE_MAX);
    if (GetParam() == ORV_K5216A_ACQ_READOUT_IRQ) {
        EXPECT_GT(st.block, 0);
    }
    EXPECT_EQ(st.block, block_before_start) << "the status tells the block from the creation on";
    EXPECT_EQ(orv_k5216A_acq_destroy(acq), ORV_K5216A_ACQ_OK);
    EXPECT_FALSE(orvhost::handler_attached(2));
}

const char *const kReadoutNames[] = {"poll", "block", "irq"};

INSTANTIATE_TEST_SUITE_P(Readouts, AcqReadouts,
                         ::testing::Values(ORV_K5216A_ACQ_READOUT_POLL, ORV_K5216A_ACQ_READOUT_BLOCK,
                                           ORV_K5216A_ACQ_READOUT_IRQ),
                         [](const ::testing::TestParamInfo<int> &p) { return std::string(kReadoutNames[p.param]); });

// ---- the values: the library's calibration of each sample --------------------------

struct CalibrationCase {
    const char *name;
    std::vector<int16_t> gains;   // one per entry, on channels 7, 8, 0, 9, ...
};

class AcqCalibration : public Acq, public ::testing::WithParamInterface<CalibrationCase> {};

// Every value is what orv_k5216A_CalibrateData gives for its raw count with
// the coefficients of its entry's range (a pair of its own for each range
// here), and the over-range count is that of the raw counts.
TEST_P(AcqCalibration, EveryValueIsTheLibrarysForItsEntry)
{
    const std::vector<int16_t> gains = GetParam().gains;
    const std::vector<int16_t> all_channels = {7, 8, 0, 9, 3, 12};   // counting words up to 0x7FFF, from 0x8000
    const std::vector<int16_t> channels(all_channels.begin(), all_channels.begin() + static_cast<std::ptrdiff_t>(gains.size()));
    Module &m = plug(4);
    for (int16_t g = ORV_K5216A_GAIN_10V; g <= ORV_K5216A_GAIN_1V25; ++g) {
        m.control->set_eeprom_word(4u * static_cast<unsigned>(g), static_cast<uint16_t>(30000 + 1000 * g));
        m.control->set_eeprom_word(4u * static_cast<unsigned>(g) + 2, static_cast<uint16_t>(-40 + 30 * g));
    }
    constexpr uint64_t kRows = 6000;
    orv_k5216A_acq_slot_config s = slot_config(4, channels, 100000, ORV_K5216A_ACQ_READOUT_IRQ, kRows);
    std::copy(gains.begin(), gains.end(), s.gains);
    Collected got;
    orv_k5216A_acq_config c = collecting(&s, 1, got);
    orv_k5216A_acq *acq = create_and_run(c);
    ASSERT_NE(acq, nullptr);
    const orv_k5216A_acq_slot_status st = slot_status(acq, 0);
    EXPECT_EQ(st.stop, ORV_K5216A_ACQ_STOP_COMPLETE) << st.message;
    const std::vector<int16_t> &raw = got.raw[0];
    const std::vector<float> &values = got.values[0];
    ASSERT_EQ(raw.size(), kRows * gains.size());
    ASSERT_EQ(values.size(), raw.size());
    size_t wrong = 0;
    uint64_t over = 0;
    for (size_t k = 0; k < raw.size(); ++k) {
        float expected = NAN;
        orv_k5216A_CalibrateData(4, gains[k % gains.size()], raw[k], &expected);
        wrong += std::memcmp(&expected, &values[k], sizeof expected) != 0;
        over += ORV_K5216A_ACQ_OVER_RANGE(raw[k]);
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(over, 0u) << "the counting words reach both ends of the range";
    EXPECT_EQ(st.over_range, over);
    EXPECT_EQ(orv_k5216A_acq_destroy(acq), ORV_K5216A_ACQ_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, AcqCalibration,
    ::testing::Values(CalibrationCase{"one_range", {ORV_K5216A_GAIN_5V, ORV_K5216A_GAIN_5V, ORV_K5216A_GAIN_5V}},
                      CalibrationCase{"mixed_ranges",
                                      {ORV_K5216A_GAIN_10V, ORV_K5216A_GAIN_1V25, ORV_K5216A_GAIN_10V,
                                       ORV_K5216A_GAIN_5V, ORV_K5216A_GAIN_2V5}}),
    [](const ::testing::TestParamInfo<CalibrationCase> &p) { return std::string(p.param.name); });

// ---- several slots from one trigger -----------------------------------------------

// The trigger test's callbacks: the fixture fires, the rows are collected.
struct TriggerHooks {
    Acq *fixture;
    Collected got;
};

int32_t ORV_K5216A_CALL fire_all(void *user, const int32_t *, int32_t)
{
    static_cast<TriggerHooks *>(user)->fixture->fire();
    return 0;
}

void ORV_K5216A_CALL collect_rows(void *user, int32_t index, const int16_t *raw, const float *values, int32_t count)
{
    collect(&static_cast<TriggerHooks *>(user)->got, index, raw, values, count);
}

// The same sine on input 0 of two modules, one trigger: the two streams
// agree sample by sample to within what the sine moves in one conversion
// period, whatever readout each slot has.
TEST_F(Acq, TriggerStartsEverySlotTogether)
{
    constexpr double kAmplitude = 4.0, kHz = 50.0;
    constexpr float kRate = 20000;
    const Signal sine = Signal::sine(kAmplitude, kHz);
    plug(1, sine);
    plug(5, sine);
    orv_k5216A_acq_slot_config s[2] = {slot_config(1, {0}, kRate, ORV_K5216A_ACQ_READOUT_IRQ, 8000),
                                       slot_config(5, {0}, kRate, ORV_K5216A_ACQ_READOUT_POLL, 8000)};
    TriggerHooks hooks{this, {}};
    Collected &got = hooks.got;
    orv_k5216A_acq_config c = config_of(s, 2);
    c.start = ORV_K5216A_ACQ_START_TRIGGER;
    c.fire_trigger = fire_all;
    c.on_data = collect_rows;
    c.user = &hooks;
    orv_k5216A_acq *acq = create_and_run(c);
    ASSERT_NE(acq, nullptr);
    for (int i = 0; i < 2; ++i) {
        const orv_k5216A_acq_slot_status st = slot_status(acq, i);
        EXPECT_EQ(st.stop, ORV_K5216A_ACQ_STOP_COMPLETE) << st.message;
        EXPECT_EQ(st.samples, 8000u);
        EXPECT_EQ(st.start_skew_s, 0.0);   // one start event
    }
    ASSERT_EQ(got.values[0].size(), 8000u);
    ASSERT_EQ(got.values[1].size(), 8000u);
    const double one_period = kAmplitude * 2 * kPi * kHz / kRate;   // the sine's largest step
    double worst = 0;
    for (size_t k = 0; k < 8000; ++k)
        worst = std::max(worst, std::fabs(static_cast<double>(got.values[0][k]) - got.values[1][k]));
    EXPECT_LE(worst, one_period) << "the streams are more than one conversion apart";
    EXPECT_EQ(orv_k5216A_acq_destroy(acq), ORV_K5216A_ACQ_OK);
}

// ---- one slot's overflow is its own -----------------------------------------------

class AcqOverflow : public Acq, public ::testing::WithParamInterface<bool> {};

TEST_P(AcqOverflow, StopsItsSlotAndTheOthersGoOnUnlessStopAll)
{
    const bool stop_all = GetParam();
    plug(0);
    plug(3).control->set_fifo_depth(8);   // overflows at once at the top rate
    orv_k5216A_acq_slot_config s[2] = {slot_config(0, {0, 1}, 250000, ORV_K5216A_ACQ_READOUT_POLL, stop_all ? 0 : 20000),
                                       slot_config(3, {0, 1}, 250000, ORV_K5216A_ACQ_READOUT_POLL, 20000)};
    Collected got;
    orv_k5216A_acq_config c = collecting(s, 2, got);
    c.stop_all = stop_all;
    orv_k5216A_acq *acq = create_and_run(c);
    ASSERT_NE(acq, nullptr);
    const orv_k5216A_acq_slot_status good = slot_status(acq, 0), bad = slot_status(acq, 1);
    EXPECT_EQ(bad.stop, ORV_K5216A_ACQ_STOP_OVERFLOW) << bad.message << " after " << bad.samples;
    EXPECT_EQ(bad.lost, -1);
    EXPECT_EQ(first_wrong(got.raw[1], {0, 1}), SIZE_MAX) << "what was read before the overflow is right";
    if (stop_all) {
        EXPECT_EQ(good.stop, ORV_K5216A_ACQ_STOP_OTHER_SLOT) << good.message;
    } else {
        EXPECT_EQ(good.stop, ORV_K5216A_ACQ_STOP_COMPLETE) << good.message;
        EXPECT_EQ(good.samples, 40000u);
    }
    EXPECT_EQ(good.lost, 0);
    EXPECT_EQ(first_wrong(got.raw[0], {0, 1}), SIZE_MAX);
    EXPECT_EQ(orv_k5216A_acq_destroy(acq), ORV_K5216A_ACQ_OK);
}

INSTANTIATE_TEST_SUITE_P(StopAll, AcqOverflow, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "stop_all" : "alone"; });

// ---- the block readout against a module's own clock ------------------------------

// The block readout asks for the samples its own clock says the pacer has
// made; a module whose crystal runs fast makes more, and that surplus must
// not fill the FIFO. Here the module's clock runs 10% ahead of real time: at
// 25 kS/s the surplus alone fills a FIFO of 10000 in 4 s, and a scan of 6 s
// keeps every sample. Beyond a second's surplus the FIFO leaves the reader a
// quarter of a second of slack, for a loaded machine.
TEST_F(Acq, BlockReadoutKeepsUpWithAPacerFasterThanThisComputersClock)
{
    constexpr unsigned kDepth = 10000;
    constexpr double kAhead = 1.10;
    plug(0).control->set_fifo_depth(kDepth);
    orv_k5216A_acq_slot_config s = slot_config(0, {0, 1}, 25000, ORV_K5216A_ACQ_READOUT_BLOCK, 75000);
    s.fifo_depth = kDepth;
    Collected got;
    orv_k5216A_acq_config c = collecting(&s, 1, got);
    orv_k5216A_acq *acq = create(c);
    ASSERT_NE(acq, nullptr);
    std::atomic<bool> running{true};
    std::thread fast_clock([&] {
        const auto t0 = std::chrono::steady_clock::now();
        uint64_t moved = 0;
        while (running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
            const auto due = static_cast<uint64_t>(static_cast<double>(real.count()) * kAhead);
            if (due > moved) {
                orvhost::advance(due - moved);
                moved = due;
            }
        }
    });
    ASSERT_EQ(orv_k5216A_acq_start(acq), ORV_K5216A_ACQ_OK) << orv_k5216A_acq_message(acq);
    EXPECT_EQ(orv_k5216A_acq_wait(acq, 60000), ORV_K5216A_ACQ_OK);
    running = false;
    fast_clock.join();
    const orv_k5216A_acq_slot_status st = slot_status(acq, 0);
    EXPECT_EQ(st.stop, ORV_K5216A_ACQ_STOP_COMPLETE) << st.message << " after " << st.samples;
    EXPECT_EQ(st.samples, 150000u);
    EXPECT_EQ(first_wrong(got.raw[0], {0, 1}), SIZE_MAX);
    EXPECT_EQ(orv_k5216A_acq_destroy(acq), ORV_K5216A_ACQ_OK);
}

// ---- stops from outside -----------------------------------------------------------

volatile std::sig_atomic_t g_flag = 0;

enum class StopBy { OtherThread, SignalFlag };
class AcqStop : public Acq, public ::testing::WithParamInterface<StopBy> {};

// An endless acquisition ends at a stop from another thread, or at the flag
// of a signal handler, with every sample read kept and counted, and the CSV
// file holding them all as whole rows.
TEST_P(AcqStop, EndsEveryStreamKeepingWhatWasRead)
{
    plug(4);
    plug(6);
    const std::string dir = ::testing::TempDir() + "acq_stop_" + std::to_string(static_cast<int>(GetParam()));
    std::filesystem::create_directories(dir);
    const std::string csv = dir + "/run.csv";
    const char *outputs[] = {csv.c_str()};
    orv_k5216A_acq_slot_config s[2] = {slot_config(4, {0}, 50000, ORV_K5216A_ACQ_READOUT_IRQ, 0),
                                       slot_config(6, {0, 1}, 50000, ORV_K5216A_ACQ_READOUT_BLOCK, 0)};
    g_flag = 0;
    orv_k5216A_acq_config c = config_of(s, 2);
    c.outputs = outputs;
    c.output_count = 1;
    c.stop_flag = &g_flag;
    orv_k5216A_acq *acq = create(c);
    ASSERT_NE(acq, nullptr);
    start_ticking();
    ASSERT_EQ(orv_k5216A_acq_start(acq), ORV_K5216A_ACQ_OK);
    std::thread stopper([&] {
        for (int i = 0; i < 60000 && (slot_status(acq, 0).samples < 5000 || slot_status(acq, 1).samples < 5000); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (GetParam() == StopBy::OtherThread)
            orv_k5216A_acq_stop(acq);
        else
            __atomic_store_n(&g_flag, 1, __ATOMIC_RELAXED);   // as the program's signal handler stores it
    });
    stopper.join();
    EXPECT_EQ(orv_k5216A_acq_wait(acq, 60000), ORV_K5216A_ACQ_OK);
    stop_ticking();
    uint64_t samples[2] = {};
    for (int i = 0; i < 2; ++i) {
        const orv_k5216A_acq_slot_status st = slot_status(acq, i);
        EXPECT_EQ(st.stop, ORV_K5216A_ACQ_STOP_REQUESTED) << st.message;
        EXPECT_EQ(st.lost, 0);
        EXPECT_GE(st.samples, 5000u);
        samples[i] = st.samples;
    }
    EXPECT_EQ(orv_k5216A_acq_destroy(acq), ORV_K5216A_ACQ_OK);
    for (int i = 0; i < 2; ++i) {
        std::ifstream in(dir + "/run-slot" + std::to_string(i == 0 ? 4 : 6) + ".csv");
        ASSERT_TRUE(in) << "one file per slot";
        size_t lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        const uint64_t entries = i == 0 ? 1 : 2;
        EXPECT_EQ(lines - 1, (samples[i] + entries - 1) / entries) << "the header and a row per pass";
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, AcqStop, ::testing::Values(StopBy::OtherThread, StopBy::SignalFlag),
                         [](const ::testing::TestParamInfo<StopBy> &p) {
                             return p.param == StopBy::OtherThread ? "other_thread" : "signal_flag";
                         });

// A program that asks for a ring and does not read it: the reader waits for
// room, the module's FIFO overflows meanwhile and the module stops the scan.
// A stop then ends the slot as overflowed (not as stopped with nothing
// lost), and the samples read that did not fit the ring are named in its
// status rather than dropped from it unsaid.
TEST_F(Acq, AnUnreadRingEndsAsOverflowedAndSaysWhatItCouldNotHold)
{
    const Module &m = plug(1);
    m.control->set_fifo_depth(256);
    orv_k5216A_acq_slot_config s = slot_config(1, {0, 1}, 10000, ORV_K5216A_ACQ_READOUT_POLL, 0);
    s.ring_samples = 16;
    s.fifo_depth = 256;
    Collected got;
    orv_k5216A_acq_config c = collecting(&s, 1, got);
    orv_k5216A_acq *acq = create(c);
    ASSERT_NE(acq, nullptr);
    ASSERT_EQ(orv_k5216A_acq_start(acq), ORV_K5216A_ACQ_OK) << orv_k5216A_acq_message(acq);
    // A millisecond (10 samples) at a time until the reader holds more than
    // the ring takes; then the FIFO's 256 samples and more.
    for (int i = 0; i < 10000 && slot_status(acq, 0).samples <= 16; ++i) {
        orvhost::advance(1000000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    orvhost::advance(100000000);
    EXPECT_EQ(m.control->fifo_samples(), 256u) << "the module's FIFO overflowed";
    EXPECT_EQ(slot_status(acq, 0).stop, ORV_K5216A_ACQ_STOP_RUNNING) << "the reader waits for room";
    orv_k5216A_acq_stop(acq);
    EXPECT_EQ(orv_k5216A_acq_wait(acq, 60000), ORV_K5216A_ACQ_OK);
    const orv_k5216A_acq_slot_status st = slot_status(acq, 0);
    EXPECT_EQ(st.stop, ORV_K5216A_ACQ_STOP_OVERFLOW) << st.message;
    EXPECT_EQ(st.lost, -1);
    std::vector<int16_t> raw, chunk(256);
    int32_t n = 0, r = 0;
    while ((r = orv_k5216A_acq_read(acq, 0, chunk.data(), nullptr, 256, 0, &n)) == ORV_K5216A_ACQ_OK)
        raw.insert(raw.end(), chunk.begin(), chunk.begin() + n);
    EXPECT_EQ(r, ORV_K5216A_ACQ_END);
    EXPECT_EQ(first_wrong(raw, {0, 1}), SIZE_MAX);
    EXPECT_EQ(got.raw[0].size(), st.samples) << "the callback has every sample read";
    EXPECT_LT(raw.size(), st.samples);
    const std::string message = st.message;
    EXPECT_NE(message.find(std::to_string(st.samples - raw.size()) + " samples read did not fit the ring"),
              std::string::npos)
        << message;
    EXPECT_EQ(orv_k5216A_acq_destroy(acq), ORV_K5216A_ACQ_OK);
}

// A slow scan stopped between two interrupts: the samples its FIFO holds
// (fewer than a block, seconds of a slow scan) are the stream's too, read
// after the module stops and before the take-down of the scan interrupt
// clears the FIFO; nothing is left behind and nothing comes twice. The
// clock stands between the steps of the test: no sample is made meanwhile.
TEST_F(Acq, AStopKeepsWhatTheFifoHoldsBetweenInterrupts)
{
    const Module &m = plug(3);
    orv_k5216A_acq_slot_config s = slot_config(3, {0, 1}, 1000, ORV_K5216A_ACQ_READOUT_IRQ, 0);
    s.block = 8;
    Collected got;
    orv_k5216A_acq_config c = collecting(&s, 1, got);
    orv_k5216A_acq *acq = create(c);
    ASSERT_NE(acq, nullptr);
    ASSERT_EQ(orv_k5216A_acq_start(acq), ORV_K5216A_ACQ_OK) << orv_k5216A_acq_message(acq);
    for (int i = 0; i < 41; ++i)   // 20.5 ms: two blocks, and some of the third made
        orvhost::advance(500000);
    for (int i = 0; i < 10000 && slot_status(acq, 0).samples < 16; ++i)   // 10 s at most
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(slot_status(acq, 0).samples, 16u);
    const unsigned held = m.control->fifo_samples();
    ASSERT_GT(held, 0u);
    ASSERT_LT(held, 8u);
    orv_k5216A_acq_stop(acq);
    ASSERT_EQ(orv_k5216A_acq_wait(acq, 60000), ORV_K5216A_ACQ_OK);
    const orv_k5216A_acq_slot_status st = slot_status(acq, 0);
    EXPECT_EQ(st.stop, ORV_K5216A_ACQ_STOP_REQUESTED) << st.message;
    EXPECT_EQ(st.samples, 16u + held);
    EXPECT_EQ(got.raw[0].size(), 16u + held);
    EXPECT_EQ(first_wrong(got.raw[0], {0, 1}), SIZE_MAX);
    EXPECT_EQ(orv_k5216A_acq_destroy(acq), ORV_K5216A_ACQ_OK);
    EXPECT_FALSE(orvhost::handler_attached(3));
}

// A module whose FIFO holds 64 samples: the scan interrupt's block is made
// to fit it (16, where the 8192 of a FIFO not named would give 128, a block
// that never fills before the FIFO overflows), and the scan keeps every
// sample. The clock stands while the FIFO is half full, for the interrupt's
// reader to take the block in.
TEST_F(Acq, TheInterruptBlockFitsASmallFifo)
{
    constexpr unsigned kDepth = 64;
    const Module &m = plug(3);
    m.control->set_fifo_depth(kDepth);
    orv_k5216A_acq_slot_config s = slot_config(3, {0}, 3125, ORV_K5216A_ACQ_READOUT_IRQ, 2000);
    s.fifo_depth = kDepth;
    Collected got;
    orv_k5216A_acq_config c = collecting(&s, 1, got);
    orv_k5216A_acq *acq = create(c);
    ASSERT_NE(acq, nullptr);
    ASSERT_EQ(slot_status(acq, 0).block, 16);
    ASSERT_EQ(orv_k5216A_acq_start(acq), ORV_K5216A_ACQ_OK) << orv_k5216A_acq_message(acq);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);   // a hang fails
    while (slot_status(acq, 0).stop == ORV_K5216A_ACQ_STOP_RUNNING && std::chrono::steady_clock::now() < bound) {
        if (m.control->fifo_samples() < kDepth / 2)
            orvhost::advance(320000);   // one sample
        else
            std::this_thread::yield();
    }
    ASSERT_EQ(orv_k5216A_acq_wait(acq, 60000), ORV_K5216A_ACQ_OK);
    const orv_k5216A_acq_slot_status st = slot_status(acq, 0);
    EXPECT_EQ(st.stop, ORV_K5216A_ACQ_STOP_COMPLETE) << st.message;
    EXPECT_EQ(st.samples, 2000u);
    EXPECT_EQ(got.raw[0].size(), 2000u);
    EXPECT_EQ(first_wrong(got.raw[0], {0}), SIZE_MAX);
    EXPECT_EQ(orv_k5216A_acq_destroy(acq), ORV_K5216A_ACQ_OK);
}

// A module that makes no samples ends as stalled at its deadline, and the
// start now's runs are measured against the first of them.
TEST_F(Acq, StallEndsAtTheDeadline)
{
    plug(2).control->set_fault(orvsim::Fault::NoConversion, true);
    plug(3);
    orv_k5216A_acq_slot_config s[2] = {slot_config(2, {0}, 1000, ORV_K5216A_ACQ_READOUT_POLL, 100),
                                       slot_config(3, {0}, 1000, ORV_K5216A_ACQ_READOUT_POLL, 100)};
    s[0].timeout_ms = 200;
    orv_k5216A_acq_config c = config_of(s, 2);
    orv_k5216A_acq *acq = create_and_run(c);
    ASSERT_NE(acq, nullptr);
    const orv_k5216A_acq_slot_status stalled = slot_status(acq, 0), fine = slot_status(acq, 1);
    EXPECT_EQ(stalled.stop, ORV_K5216A_ACQ_STOP_STALLED) << stalled.message;
    EXPECT_EQ(stalled.samples, 0u);
    EXPECT_EQ(stalled.first_sample_s, -1.0);
    EXPECT_EQ(fine.stop, ORV_K5216A_ACQ_STOP_COMPLETE) << fine.message;
    EXPECT_EQ(std::min(stalled.start_skew_s, fine.start_skew_s), 0.0);   // the first run command
    EXPECT_GE(std::max(stalled.start_skew_s, fine.start_skew_s), 0.0);
    EXPECT_EQ(orv_k5216A_acq_destroy(acq), ORV_K5216A_ACQ_OK);
}

// ---- what is refused ---------------------------------------------------------------

struct RefusedCase {
    const char *name;
    void (*spoil)(orv_k5216A_acq_config &c, orv_k5216A_acq_slot_config *s);
    int32_t code;
};
class AcqRefused : public Acq, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(AcqRefused, NothingIsStartedAndTheSlotsStayFree)
{
    plug(0);
    plug(1);
    orv_k5216A_acq_slot_config s[2] = {slot_config(0, {0}, 1000, 0, 10), slot_config(1, {0}, 1000, 0, 10)};
    orv_k5216A_acq_config c = config_of(s, 2);
    GetParam().spoil(c, s);
    orvhost::trace_clear();
    orvhost::trace_enable(true);
    orv_k5216A_acq *acq = reinterpret_cast<orv_k5216A_acq *>(1);
    EXPECT_EQ(orv_k5216A_acq_create(&c, &acq), GetParam().code);
    EXPECT_EQ(acq, nullptr);
    EXPECT_STRNE(orv_k5216A_acq_message(nullptr), "");
    if (GetParam().code == ORV_K5216A_ACQ_ERR_ARGUMENT) {
        EXPECT_EQ(orvhost::count_of(orvhost::Call::Outp), 0u) << "no module was touched";
    }
    // The slots are free again.
    orv_k5216A_acq_slot_config fine = slot_config(0, {0}, 1000, 0, 10);
    orv_k5216A_acq_config again = config_of(&fine, 1);
    EXPECT_EQ(orv_k5216A_acq_create(&again, &acq), ORV_K5216A_ACQ_OK) << orv_k5216A_acq_message(nullptr);
    EXPECT_EQ(orv_k5216A_acq_destroy(acq), ORV_K5216A_ACQ_OK);
}

const char *const kStdout[] = {"-"};
const char *const kNowhere[] = {"/nonexistent/folder/run.csv"};

INSTANTIATE_TEST_SUITE_P(
    Cases, AcqRefused,
    ::testing::Values(
        RefusedCase{"no_slots", [](orv_k5216A_acq_config &c, orv_k5216A_acq_slot_config *) { c.slot_count = 0; },
                    ORV_K5216A_ACQ_ERR_ARGUMENT},
        RefusedCase{"slot_9", [](orv_k5216A_acq_config &, orv_k5216A_acq_slot_config *s) { s[1].slot = 9; },
                    ORV_K5216A_ACQ_ERR_ARGUMENT},
        RefusedCase{"slot_twice", [](orv_k5216A_acq_config &, orv_k5216A_acq_slot_config *s) { s[1].slot = 0; },
                    ORV_K5216A_ACQ_ERR_ARGUMENT},
        RefusedCase{"empty_list", [](orv_k5216A_acq_config &, orv_k5216A_acq_slot_config *s) { s[1].count = 0; },
                    ORV_K5216A_ACQ_ERR_ARGUMENT},
        RefusedCase{"long_list", [](orv_k5216A_acq_config &, orv_k5216A_acq_slot_config *s) { s[0].count = 113; },
                    ORV_K5216A_ACQ_ERR_ARGUMENT},
        RefusedCase{"channel_16", [](orv_k5216A_acq_config &, orv_k5216A_acq_slot_config *s) { s[0].channels[0] = 16; },
                    ORV_K5216A_ACQ_ERR_ARGUMENT},
        RefusedCase{"gain_5", [](orv_k5216A_acq_config &, orv_k5216A_acq_slot_config *s) { s[0].gains[0] = 5; },
                    ORV_K5216A_ACQ_ERR_ARGUMENT},
        RefusedCase{"rate_0", [](orv_k5216A_acq_config &, orv_k5216A_acq_slot_config *s) { s[0].rate = 0; },
                    ORV_K5216A_ACQ_ERR_ARGUMENT},
        RefusedCase{"rate_nan", [](orv_k5216A_acq_config &, orv_k5216A_acq_slot_config *s) { s[0].rate = NAN; },
                    ORV_K5216A_ACQ_ERR_ARGUMENT},
        RefusedCase{"readout_4", [](orv_k5216A_acq_config &, orv_k5216A_acq_slot_config *s) { s[0].readout = 4; },
                    ORV_K5216A_ACQ_ERR_ARGUMENT},
        RefusedCase{"block_100", [](orv_k5216A_acq_config &, orv_k5216A_acq_slot_config *s) { s[0].block = 100; },
                    ORV_K5216A_ACQ_ERR_ARGUMENT},
        RefusedCase{"start_3", [](orv_k5216A_acq_config &c, orv_k5216A_acq_slot_config *) { c.start = 3; },
                    ORV_K5216A_ACQ_ERR_ARGUMENT},
        RefusedCase{"stdout_of_two",
                    [](orv_k5216A_acq_config &c, orv_k5216A_acq_slot_config *) {
                        c.outputs = kStdout;
                        c.output_count = 1;
                    },
                    ORV_K5216A_ACQ_ERR_ARGUMENT},
        RefusedCase{"unwritable",
                    [](orv_k5216A_acq_config &c, orv_k5216A_acq_slot_config *) {
                        c.outputs = kNowhere;
                        c.output_count = 1;
                    },
                    ORV_K5216A_ACQ_ERR_OUTPUT}),
    [](const ::testing::TestParamInfo<RefusedCase> &p) { return std::string(p.param.name); });

// A current module reads its channels 0 to 7 in mA: a voltage range or a
// higher channel is refused (it gave volts of a current, or no input).
TEST_F(Acq, ACurrentModuleTakesItsOwnChannelsAtTheMilliampereRange)
{
    orvsim::ModuleConfig cfg;
    cfg.type = orvsim::InputType::Current;
    orvsim::plug_module(2, cfg);
    ASSERT_EQ(orv_k5216A_Init(2), ORV_K5216A_OK);
    const struct {
        int16_t channel, gain;
        int32_t code;
    } cases[] = {{7, ORV_K5216A_GAIN_20MA, ORV_K5216A_ACQ_OK},
                 {0, ORV_K5216A_GAIN_10V, ORV_K5216A_ACQ_ERR_ARGUMENT},
                 {1, ORV_K5216A_GAIN_2V5, ORV_K5216A_ACQ_ERR_ARGUMENT},
                 {8, ORV_K5216A_GAIN_20MA, ORV_K5216A_ACQ_ERR_ARGUMENT}};
    for (const auto &k : cases) {
        orv_k5216A_acq_slot_config s = slot_config(2, {0, k.channel}, 1000, 0, 10);
        s.gains[0] = ORV_K5216A_GAIN_20MA;
        s.gains[1] = k.gain;
        orv_k5216A_acq_config c = config_of(&s, 1);
        orv_k5216A_acq *acq = nullptr;
        EXPECT_EQ(orv_k5216A_acq_create(&c, &acq), k.code) << "channel " << k.channel << ", gain code " << k.gain;
        if (k.code != ORV_K5216A_ACQ_OK) {
            EXPECT_NE(std::string(orv_k5216A_acq_message(nullptr)).find("current module"), std::string::npos)
                << orv_k5216A_acq_message(nullptr);
        }
        EXPECT_EQ(orv_k5216A_acq_destroy(acq), ORV_K5216A_ACQ_OK);
    }
}

// A trigger hook that fails fails the start, and the streams it ends say
// so in their status, not that a stop was asked for with nothing lost.
int32_t ORV_K5216A_CALL fail_to_fire(void *, const int32_t *, int32_t) { return 1; }

TEST_F(Acq, AFailedStartIsTheStreamsEnding)
{
    plug(0);
    orv_k5216A_acq_slot_config s = slot_config(0, {0}, 1000, ORV_K5216A_ACQ_READOUT_IRQ, 100);
    orv_k5216A_acq_config c = config_of(&s, 1);
    c.start = ORV_K5216A_ACQ_START_TRIGGER;
    c.fire_trigger = fail_to_fire;
    orv_k5216A_acq *acq = create(c);
    ASSERT_NE(acq, nullptr);
    EXPECT_EQ(orv_k5216A_acq_start(acq), ORV_K5216A_ACQ_ERR_LIBRARY);
    EXPECT_STREQ(orv_k5216A_acq_message(acq), "the start trigger could not be fired");
    EXPECT_EQ(orv_k5216A_acq_wait(acq, 0), ORV_K5216A_ACQ_OK);
    const orv_k5216A_acq_slot_status st = slot_status(acq, 0);
    EXPECT_EQ(st.stop, ORV_K5216A_ACQ_STOP_FAILED) << st.message;
    EXPECT_NE(std::string(st.message).find("the start trigger could not be fired"), std::string::npos) << st.message;
    EXPECT_EQ(orv_k5216A_acq_destroy(acq), ORV_K5216A_ACQ_OK);
    EXPECT_FALSE(orvhost::handler_attached(0));
}

TEST_F(Acq, ASlotBelongsToOneAcquisitionAtATime)
{
    plug(0);
    orv_k5216A_acq_slot_config s = slot_config(0, {0}, 1000, 0, 10);
    orv_k5216A_acq_config c = config_of(&s, 1);
    orv_k5216A_acq *first = create(c), *second = nullptr;
    EXPECT_EQ(orv_k5216A_acq_create(&c, &second), ORV_K5216A_ACQ_ERR_SLOT_BUSY);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(orv_k5216A_acq_start(first), ORV_K5216A_ACQ_OK);
    EXPECT_EQ(orv_k5216A_acq_start(first), ORV_K5216A_ACQ_ERR_STATE);
    EXPECT_EQ(orv_k5216A_acq_start(nullptr), ORV_K5216A_ACQ_ERR_ARGUMENT);
    EXPECT_STREQ(orv_k5216A_acq_message(nullptr), "no acquisition") << "not the busy slot's earlier word";
    EXPECT_EQ(orv_k5216A_acq_destroy(first), ORV_K5216A_ACQ_OK);   // stops it
    second = create(c);
    EXPECT_NE(second, nullptr);
    int32_t n = -1;
    int16_t raw[4];
    EXPECT_EQ(orv_k5216A_acq_read(second, 0, raw, nullptr, 4, 0, &n), ORV_K5216A_ACQ_ERR_STATE) << "no ring";
    EXPECT_EQ(orv_k5216A_acq_destroy(second), ORV_K5216A_ACQ_OK);
}

TEST(AcqFiles, SlotFileNames)
{
    char name[64];
    for (const auto &[path, slot, expected] :
         {std::tuple<const char *, int, const char *>{"run.csv", 3, "run-slot3.csv"}, {"run", 0, "run-slot0"},
          {"data.v2/run", 7, "data.v2/run-slot7"}, {"/tmp/a.b.csv", 1, "/tmp/a.b-slot1.csv"}}) {
        EXPECT_EQ(orv_k5216A_acq_slot_file(path, slot, name, sizeof name), static_cast<int32_t>(std::strlen(expected)));
        EXPECT_STREQ(name, expected);
    }
    EXPECT_EQ(orv_k5216A_acq_slot_file("run.csv", 8, name, sizeof name), ORV_K5216A_ACQ_ERR_ARGUMENT);
    EXPECT_EQ(orv_k5216A_acq_slot_file("run.csv", 0, name, 5), ORV_K5216A_ACQ_ERR_ARGUMENT);
}

// The tool and the engine read an output's kind from its name the same way:
// through this call, the engine's own rule.
TEST(AcqFiles, Hdf5NamesInAnyCase)
{
    for (const auto &[path, hdf5] :
         {std::pair<const char *, int32_t>{"run.h5", 1}, {"RUN.H5", 1}, {"dir.csv/run.Hdf5", 1}, {"run.hdf5", 1},
          {"run.csv", 0}, {"run.h5.csv", 0}, {"h5", 0}, {"dir.h5/run", 0}, {"-", 0}, {"", 0}})
        EXPECT_EQ(orv_k5216A_acq_is_hdf5_name(path), hdf5) << path;
    EXPECT_EQ(orv_k5216A_acq_is_hdf5_name(nullptr), 0);
}

}  // namespace
