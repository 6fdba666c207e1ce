// The library from several threads at once, as an application runs it: one
// thread per module, each with its own slot, doing polled readings and EEPROM
// reads, while the host's dispatch thread runs the scan callback of another
// slot. The library orders the polled conversions with its one lock; every
// other call stays on its own slot. Built with ThreadSanitizer by the tsan
// preset, these tests show no data race in the library, the stand-in host or
// the module model.
#include "ORVSDK.h"
#include "k5216a_model.h"
#include "orv_host.h"
#include "orv_k5216A.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using orvsim::InputType;
using orvsim::K5216AModel;
using orvsim::Signal;

// One module per polling thread: the slot, its kind, the channel and range
// the thread reads, and the level on that input (volts, or milliamperes on
// the current module).
struct Station {
    int32_t slot;
    InputType type;
    bool single_ended;
    int16_t channel;
    int16_t gain;
    double level;
    double tolerance;   // two counts of the range
};
constexpr Station kStations[] = {
    {0, InputType::Voltage, false, 3, ORV_K5216A_GAIN_10V, 4.25, 2 / 3276.8},
    {1, InputType::Voltage, true, 9, ORV_K5216A_GAIN_2V5, -1.5, 2 / 13107.2},
    {2, InputType::Current, false, 5, ORV_K5216A_GAIN_20MA, 12.0, 2 / 1638.4},
};
constexpr int kReadsPerThread = 300;
constexpr double kCountsPerUnit[] = {3276.8, 6553.6, 13107.2, 26214.4, 1638.4};

class Threads : public ::testing::Test {
protected:
    std::vector<std::shared_ptr<orvsim::K5216AControl>> mods;

    void SetUp() override
    {
        orvhost::reset();
        orvhost::set_clock(orvhost::ClockMode::Deterministic);
        for (const Station &s : kStations) {
            orvsim::ModuleConfig cfg;
            cfg.type = s.type;
            cfg.single_ended = s.single_ended;
            cfg.serial = static_cast<uint32_t>(100 + s.slot);
            auto m = orvsim::plug_module(s.slot, cfg);
            m->set_signal(static_cast<unsigned>(s.channel), Signal::dc(s.level));
            ASSERT_EQ(orv_k5216A_Init(s.slot), 0);
            mods.push_back(m);
        }
    }
    void TearDown() override { orvhost::reset(); }
};

// One station's thread: the three polled reads in turn on its channel, an
// EEPROM word now and then, and the conversion of raw counts it holds.
// Returns the number of readings outside the tolerance.
int run_station(const Station &s)
{
    int bad = 0;
    const int32_t user_gain_word = s.type == InputType::Current ? 136 : 4 * s.gain;   // channel 5, or the range
    const int32_t gain_word = orv_k5216A_EEP_ReadWord(s.slot, 0, user_gain_word);
    for (int i = 0; i < kReadsPerThread; ++i) {
        float value = 0;
        switch (i % 3) {
        case 0:
            if (orv_k5216A_ReadAI(s.slot, s.channel, s.gain, &value) != 0)
                ++bad;
            break;
        case 1: {
            int16_t count = 0;
            if (orv_k5216A_ReadAIHex(s.slot, s.channel, s.gain, &count) != 0)
                ++bad;
            value = static_cast<float>(count / kCountsPerUnit[s.gain]);
            break;
        }
        default: {
            uint16_t raw = 0;
            if (orv_k5216A_ReadADRaw(s.slot, s.channel, s.gain, &raw) != 0)
                ++bad;
            if (s.type == InputType::Current)
                orv_k5216A_Calibrate_CH_mA(s.slot, s.channel, static_cast<int16_t>(raw), &value);
            else
                orv_k5216A_CalibrateData(s.slot, s.gain, static_cast<int16_t>(raw), &value);
            break;
        }
        }
        if (std::fabs(value - s.level) > s.tolerance)
            ++bad;
        if (i % 50 == 0 && orv_k5216A_EEP_ReadWord(s.slot, 0, user_gain_word) != gain_word)
            ++bad;
    }
    return bad;
}

void run_stations(std::array<std::atomic<int>, 3> &bad)
{
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 3; ++i)
        threads.emplace_back([&bad, i] { bad[i] = run_station(kStations[i]); });
    for (std::thread &t : threads)
        t.join();
}

TEST_F(Threads, PolledReadsOnSeveralSlotsFromSeveralThreads)
{
    std::array<std::atomic<int>, 3> bad{};
    run_stations(bad);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(bad[i].load(), 0) << "slot " << kStations[i].slot;
}

// ---- an interrupt-driven scan on a fourth slot meanwhile ------------------------------

constexpr int32_t kScanSlot = 5;
constexpr int16_t kBlockCode = 2;            // 32 samples per interrupt
constexpr size_t kBlock = 32;
constexpr size_t kWanted = 64 * kBlock;
constexpr uint64_t kPeriodNs = 1000000;      // 1 kS/s: the polling threads' bus time cannot fill the FIFO

// Written only by the scan callback on the dispatch thread; `taken` hands
// the samples to the test thread.
struct Collector {
    std::array<uint16_t, kWanted> samples{};
    std::atomic<size_t> taken{0};
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
};
Collector *g_collector;

// Takes one block; once it has all it wants it leaves the request standing,
// so no further interrupt comes and the test thread may use the slot again.
void ORV_K5216A_CALL on_block(int32_t slot)
{
    Collector &c = *g_collector;
    const size_t at = c.taken.load(std::memory_order_relaxed);
    int16_t n = 0;
    if (slot != kScanSlot || !orvhost::on_dispatch_thread() ||
        orv_k5216A_ReadFIFO_InISR(slot, &c.samples[at], kBlockCode, &n) != 0 || n != int16_t(kBlock)) {
        ++c.failures;
        return;
    }
    c.taken.store(at + kBlock, std::memory_order_release);
    if (at + kBlock == kWanted)
        c.done.store(true, std::memory_order_release);
    else
        orv_k5216A_ClearInt(slot);
}

bool wait_for(const std::function<bool()> &cond)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;   // a hang, not a speed limit
        std::this_thread::yield();
    }
    return true;
}

// The scan slot's module, Init done, configured to scan its input 0, which
// counts, at `hz`.
std::shared_ptr<orvsim::K5216AControl> scan_module(float hz)
{
    auto scan = orvsim::plug_module(kScanSlot);
    scan->set_signal(0, Signal::counting());
    EXPECT_EQ(orv_k5216A_Init(kScanSlot), 0);
    const int16_t ch = 0, gain = ORV_K5216A_GAIN_10V;
    float rate = 0;
    orv_k5216A_ConfigBurstScan(kScanSlot, &ch, &gain, 1, hz, ORV_K5216A_SCAN_MODE_1, ORV_K5216A_START_NOW, 0, &rate);
    EXPECT_EQ(rate, hz);
    return scan;
}

// Every sample the callback took, once and in order.
void expect_every_sample(const Collector &collector)
{
    ASSERT_EQ(collector.taken.load(std::memory_order_acquire), kWanted);
    for (size_t k = 0; k < kWanted; ++k)
        ASSERT_EQ(collector.samples[k], K5216AModel::counting_word(0, k)) << "sample " << k;
}

TEST_F(Threads, InterruptDrivenScanWhileOtherSlotsArePolled)
{
    std::shared_ptr<orvsim::K5216AControl> scan;
    ASSERT_NO_FATAL_FAILURE(scan = scan_module(1000.0f));
    Collector collector;
    g_collector = &collector;
    ASSERT_EQ(orv_k5216A_InstallBurstScanISR(kScanSlot, on_block, kBlockCode), 0);
    ASSERT_EQ(orv_k5216A_StartBurstScan(kScanSlot), 0);

    std::array<std::atomic<int>, 3> bad{};
    std::thread stations([&bad] { run_stations(bad); });
    // Time passes in steps of four blocks; each step waits until the
    // callback has taken every complete block.
    bool flowing = true;
    while (flowing && !collector.done.load(std::memory_order_acquire)) {
        orvhost::advance(4 * kBlock * kPeriodNs);
        flowing = wait_for([&] {
            return collector.done.load(std::memory_order_acquire) || collector.failures.load() != 0 ||
                   scan->fifo_samples() < kBlock;
        }) && collector.failures.load() == 0;
    }
    stations.join();
    ASSERT_TRUE(flowing) << collector.failures.load() << " failed callbacks";

    // The callback is finished with the slot (its last request stands).
    orv_k5216A_StopBurstScan(kScanSlot);
    EXPECT_EQ(orv_k5216A_UnInstallBurstScanISR(kScanSlot), 0);
    g_collector = nullptr;

    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(bad[i].load(), 0) << "slot " << kStations[i].slot;
    EXPECT_EQ(scan->samples_lost(), 0u);
    expect_every_sample(collector);
}

// At the controller's pace the dispatch thread's callback and a polling
// thread of another slot take turns on the one bus; every sample still
// arrives once and in order.
TEST_F(Threads, PacedInterruptReadoutBesideAPollingThread)
{
    std::shared_ptr<orvsim::K5216AControl> scan;
    ASSERT_NO_FATAL_FAILURE(scan = scan_module(25000.0f));
    Collector collector;
    g_collector = &collector;
    orvhost::set_clock(orvhost::ClockMode::Paced, 1000);
    ASSERT_EQ(orv_k5216A_InstallBurstScanISR(kScanSlot, on_block, kBlockCode), 0);
    ASSERT_EQ(orv_k5216A_StartBurstScan(kScanSlot), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread poller([&stop, &wrong] {
        while (!stop.load())
            wrong += orv_k5216A_GetFirmwareVer_L1(kStations[0].slot) != 1;
    });
    const bool flowing = wait_for([&] {
        return collector.done.load(std::memory_order_acquire) || collector.failures.load() != 0;
    });
    stop.store(true);
    poller.join();
    orv_k5216A_StopBurstScan(kScanSlot);
    EXPECT_EQ(orv_k5216A_UnInstallBurstScanISR(kScanSlot), 0);
    g_collector = nullptr;
    ASSERT_TRUE(flowing);
    EXPECT_EQ(collector.failures.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(scan->samples_lost(), 0u);
    expect_every_sample(collector);
}

}  // namespace

namespace {

// The host's real-time clock may be set again while another thread makes
// port accesses (each of which reads the clock).
TEST(ThreadsHost, ClockSetWhilePortsAreAccessed)
{
    orvhost::reset();
    orvhost::set_clock(orvhost::ClockMode::RealTime);
    auto mod = orvsim::plug_module(0);
    std::atomic<bool> stop{false};
    std::thread poller([&stop] {
        while (!stop.load())
            orv_k5216A_GetFirmwareVer_L1(0);
    });
    for (int i = 0; i < 200; ++i)
        orvhost::set_clock(orvhost::ClockMode::RealTime);
    stop.store(true);
    poller.join();
    EXPECT_EQ(orvhost::clock_mode(), orvhost::ClockMode::RealTime);
    orvhost::reset();
}

}  // namespace

namespace {

// Notes the host time of every access it gets; the host serialises them.
class TimeRecorder final : public orvhost::Device {
public:
    uint8_t read(unsigned) override
    {
        times.push_back(bp_->now_ns());
        return 0;
    }
    void write(unsigned, uint8_t) override {}
    void plugged(orvhost::Backplane *bp, int) override { bp_ = bp; }
    std::vector<uint64_t> times;

private:
    orvhost::Backplane *bp_ = nullptr;
};

// In real time a slot's accesses from several threads see the host clock
// in the order they were made, and a sleep is never shorter in host time.
TEST(ThreadsHost, RealTimeAccessesOfASlotSeeTimeInOrder)
{
    constexpr int kThreads = 4, kReads = 20000;
    orvhost::reset();
    auto dev = std::make_shared<TimeRecorder>();
    orvhost::insert(0, dev);
    orvhost::set_clock(orvhost::ClockMode::RealTime);
    std::vector<std::thread> readers;
    for (int i = 0; i < kThreads; ++i)
        readers.emplace_back([] {
            for (int k = 0; k < kReads; ++k)
                _orv_inp(orvhost::slot_base(0));
        });
    for (std::thread &t : readers)
        t.join();
    ASSERT_EQ(dev->times.size(), size_t{kThreads} * kReads);
    for (size_t k = 1; k < dev->times.size(); ++k)
        ASSERT_LE(dev->times[k - 1], dev->times[k]) << "access " << k;

    const uint64_t before = orvhost::now_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(orvhost::now_ns() - before, 20000000u);
    orvhost::reset();
}

}  // namespace

namespace {

uint64_t wall_ns_of(const std::function<void()> &work)
{
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
}

// At the controller's pace every port access holds its thread for its window
// of real time, and the accesses of several threads (on a module's slot and
// on empty ones, reads and writes) take turns on the one bus: together they
// take at least all their windows end to end. (A thread leaves its last
// window a little early, by the host's own time around it, and the host
// clock may run 0.1% fast: one window's worth of slack.)
TEST(ThreadsHost, PacedAccessesTakeTurnsOnTheOneBus)
{
    constexpr uint64_t kPortNs = 20000;
    constexpr int kThreads = 4, kAccesses = 200;
    orvhost::reset();
    auto mod = orvsim::plug_module(0);
    orvhost::set_clock(orvhost::ClockMode::Paced, kPortNs);
    EXPECT_EQ(orvhost::ns_per_access(), kPortNs);

    const uint64_t alone = wall_ns_of([] {
        for (int k = 0; k < kAccesses; ++k)
            orv_k5216A_GetFirmwareVer_L1(0);
    });
    EXPECT_GE(alone, (kAccesses - 1) * kPortNs);

    const uint64_t together = wall_ns_of([] {
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([i] {
                for (int k = 0; k < kAccesses; ++k) {
                    if (i % 2)
                        _orv_outp(orvhost::slot_base(i) + 1, 0);
                    else
                        _orv_inp(orvhost::slot_base(i));
                }
            });
        for (std::thread &t : threads)
            t.join();
    });
    EXPECT_GE(together, (kThreads * kAccesses - 1) * kPortNs);
    EXPECT_EQ(orv_k5216A_GetFirmwareVer_L1(0), 1) << "the module answers as in real time";
    orvhost::reset();
}

}  // namespace
