// The module's interrupt request and the host's delivery of it, and the
// backplane timer: block sizes, clear and re-raise, an interrupt-driven
// reader that loses nothing, manual and threaded delivery.
#include "orv_k5216A.h"
#include "sim_fixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace k5216a_test;
using orvsim::K5216AModel;
using orvsim::Signal;

namespace {

// Samples per block, indexed by the code written to register 8; code 0 is 8 samples, code 3 is 64.
constexpr uint16_t kBlocks[ORV_K5216A_BLOCK_CODES] = ORV_K5216A_BLOCK_SIZES;

// Atomic because the stub may run on the dispatch thread while the test reads the count.
std::atomic<int> g_stub_calls{0};
// The stubs can clear this flag but never set it, so one call on a wrong thread stays visible. A
// test that checks it sets it to true first.
std::atomic<bool> g_stub_on_dispatch{true};

// Leaves the request standing: it does not write register 3, so one raise gives one call until the
// test itself clears the request.
int32_t ORVSDK_CALL counting_stub()
{
    ++g_stub_calls;
    if (!orvhost::on_dispatch_thread())
        g_stub_on_dispatch = false;
    return 0;
}

class Interrupts : public SimSlot {
protected:
    // The base class comes first because it provides mod. With manual delivery a stub runs when
    // the test asks for it, and one channel gives a sample every 4000 ns, the unit of the
    // advance() calls below. The scan is not started here; each test calls run() itself.
    void SetUp() override
    {
        SimSlot::SetUp();
        g_stub_calls = 0;
        orvhost::set_delivery(orvhost::Delivery::Manual);
        mod->set_signal(0, Signal::counting());
        configure(0, {0x08});
    }
    // Attaching is not enough for delivery: the slot's interrupt has to be switched on as well. A
    // failed ASSERT leaves this helper, not the test that called it.
    static void attach(orv_HostHandler stub)
    {
        ASSERT_NE(orv_AttachSlotHandler(kSlot, stub), 0);
        orv_SwitchSlotInterrupt(kSlot, 1);
    }
    // The block code goes in before the enable, because enabling raises the request at once if a
    // full block is already waiting, and that must be judged by the new size.
    static void enable(unsigned code)
    {
        wr(8, static_cast<uint8_t>(code));
        wr(9, 1);
    }
};

class BlockCode : public Interrupts, public ::testing::WithParamInterface<unsigned> {};

TEST_P(BlockCode, RequestRisesAtTheBlockSize)
{
    const unsigned code = GetParam();
    attach(counting_stub);
    enable(code);
    run();
    // One sample short of a block: for code 0 that is 7 samples or 28000 ns, and the next 4000 ns
    // bring the eighth.
    orvhost::advance(4000ull * (kBlocks[code] - 1));
    EXPECT_FALSE(mod->interrupt_request());
    EXPECT_EQ(orvhost::deliver_pending(), 0);
    orvhost::advance(4000);
    EXPECT_TRUE(mod->interrupt_request());
    EXPECT_EQ(orvhost::deliver_pending(), 1);
    // Still high, but one raise is one delivery.
    orvhost::advance(4000ull * kBlocks[code]);
    EXPECT_EQ(orvhost::deliver_pending(), 0);
    EXPECT_EQ(g_stub_calls, 1);
    EXPECT_EQ(mod->interrupt_block(), kBlocks[code]);
}

// The time the module gives the dispatch thread is the one at which the
// request rises.
TEST_P(BlockCode, NextEventIsWhenTheRequestRises)
{
    attach(counting_stub);
    enable(GetParam());
    run();
    const std::shared_ptr<orvhost::Device> dev = orvhost::device(kSlot);
    const uint64_t due = dev->next_event_ns();
    // Must hold before the subtraction below, which is unsigned and would wrap if the event were
    // not in the future.
    ASSERT_GT(due, orvhost::now_ns());
    orvhost::advance(due - orvhost::now_ns() - 1);
    EXPECT_FALSE(mod->interrupt_request());
    orvhost::advance(1);
    EXPECT_TRUE(mod->interrupt_request());
    EXPECT_EQ(dev->next_event_ns(), orvhost::kNoEvent);   // already up
}

INSTANTIATE_TEST_SUITE_P(Codes, BlockCode, ::testing::Range(0u, 8u));

TEST_F(Interrupts, NoEventWithoutARunningScanAndAnEnabledRequest)
{
    const std::shared_ptr<orvhost::Device> dev = orvhost::device(kSlot);
    EXPECT_EQ(dev->next_event_ns(), orvhost::kNoEvent);
    enable(0);
    EXPECT_EQ(dev->next_event_ns(), orvhost::kNoEvent);   // no scan yet
    run();
    EXPECT_NE(dev->next_event_ns(), orvhost::kNoEvent);
    wr(9, 0);
    EXPECT_EQ(dev->next_event_ns(), orvhost::kNoEvent);   // request disabled
    // Enabled again before the stop, so that the stopped scan alone explains the missing event.
    wr(9, 1);
    stop();
    EXPECT_EQ(dev->next_event_ns(), orvhost::kNoEvent);   // scan stopped
}

TEST_F(Interrupts, ClearRaisesAgainWhileAFullBlockWaits)
{
    attach(counting_stub);
    enable(0);
    run();
    orvhost::advance(4000 * 20);                      // two full blocks and 4
    EXPECT_EQ(orvhost::deliver_pending(), 1);
    // The clear lets the request drop and rise again at once, and this counts as a new raise with
    // its own delivery.
    wr(3, 1);                                         // 20 >= 8: up again
    EXPECT_EQ(orvhost::deliver_pending(), 1);
    // Takes 16 of the 20 samples, leaving 4; the four that arrive at the end of the test complete
    // the next block of 8.
    for (int i = 0; i < 16; ++i)
        sample();
    wr(3, 0);                                         // 0 does not clear
    EXPECT_TRUE(mod->interrupt_request());
    wr(3, 1);                                         // 4 left: stays low
    EXPECT_FALSE(mod->interrupt_request());
    EXPECT_EQ(orvhost::deliver_pending(), 0);
    orvhost::advance(4000 * 4);
    EXPECT_EQ(orvhost::deliver_pending(), 1);
}

// Handed to the dispatch thread: the stub runs there, and the call returns
// once it has, so a test stays in step with it.
TEST_F(Interrupts, DeliveryHandedToTheDispatchThreadRunsThereAndWaits)
{
    g_stub_on_dispatch = true;
    attach(counting_stub);
    enable(0);
    run();
    EXPECT_EQ(orvhost::deliver_on_dispatch_thread(), 0);
    orvhost::advance(4000 * 8);
    EXPECT_EQ(orvhost::deliver_on_dispatch_thread(), 1);
    EXPECT_EQ(g_stub_calls, 1);
    EXPECT_TRUE(g_stub_on_dispatch);
    EXPECT_EQ(orvhost::deliver_pending(), 0);         // nothing left behind
}

TEST_F(Interrupts, ARequestClearedBeforeDeliveryIsDropped)
{
    attach(counting_stub);
    enable(0);
    run();
    orvhost::advance(4000 * 8);
    EXPECT_TRUE(mod->interrupt_request());
    // Stopped first so that no samples come in behind the reads. The block has to be read before
    // the clear, which would otherwise find 8 samples and raise the request again.
    stop();
    for (int i = 0; i < 8; ++i)
        sample();
    wr(3, 1);
    EXPECT_EQ(orvhost::deliver_pending(), 0);
    EXPECT_EQ(g_stub_calls, 0);
}

TEST_F(Interrupts, DisableDropsTheRequest)
{
    enable(0);
    run();
    orvhost::advance(4000 * 8);
    EXPECT_TRUE(mod->interrupt_request());
    wr(9, 0);
    EXPECT_FALSE(mod->interrupt_enabled());
    EXPECT_FALSE(mod->interrupt_request());
    // A hundred more samples gather while disabled without raising anything; they are kept, so the
    // enable below finds a block waiting and raises at once.
    orvhost::advance(4000 * 100);
    EXPECT_FALSE(mod->interrupt_request());
    wr(9, 1);                                         // enabled with a block waiting
    EXPECT_TRUE(mod->interrupt_request());
}

TEST_F(Interrupts, RaiseWhileSwitchedOffIsDeliveredWhenSwitchedOn)
{
    ASSERT_NE(orv_AttachSlotHandler(kSlot, counting_stub), 0);
    enable(0);
    run();
    orvhost::advance(4000 * 8);
    // The raise is held back, not lost: nothing is delivered yet, and the same raise arrives after
    // the switch.
    EXPECT_EQ(orvhost::deliver_pending(), 0);
    orv_SwitchSlotInterrupt(kSlot, 1);
    EXPECT_EQ(orvhost::deliver_pending(), 1);
}

// An interrupt-driven reader as an application would write it: take one
// block when the count shows it complete, acknowledge the request.
struct Reader {
    unsigned block = 8;
    bool clear_first = false;
    std::vector<uint16_t> got;
    unsigned incomplete = 0;

    // Takes at most one block and relies on the clear to raise again if another is waiting.
    // Clearing first raises again while the current block is still in the FIFO, so a later call
    // may find too little; that is counted in incomplete and takes nothing. The clear is written
    // in that case too, since a request left high would give no new raise.
    void on_interrupt()
    {
        if (clear_first)
            SimSlot::wr(3, 1);
        // The FIFO count is in bytes, two to a sample.
        unsigned samples = SimSlot::fifo_bytes() / 2;
        if (samples >= block) {
            for (unsigned i = 0; i < block; ++i)
                got.push_back(SimSlot::sample());
        } else {
            ++incomplete;
        }
        if (!clear_first)
            SimSlot::wr(3, 1);
    }
};

// The stub takes no argument, so it finds its reader here. The pointer does not own it: the reader
// is a local of the test, set before the stub is attached and reset once no delivery can follow.
Reader *g_reader = nullptr;
std::mutex g_reader_mutex;
std::condition_variable g_reader_cv;

// Holds the mutex for the whole call, so a test holding it never sees a half-read block; the
// notify wakes a test waiting for the FIFO to drain.
int32_t ORVSDK_CALL reader_stub()
{
    std::lock_guard<std::mutex> lock(g_reader_mutex);
    g_reader->on_interrupt();
    if (!orvhost::on_dispatch_thread())
        g_stub_on_dispatch = false;
    g_reader_cv.notify_all();
    return 0;
}

// Sample k must be the k-th counting word, so a lost, repeated or swapped sample shows at the
// first index where it matters.
void expect_every_sample_in_order(const std::vector<uint16_t> &got, size_t want)
{
    ASSERT_EQ(got.size(), want);
    for (size_t k = 0; k < got.size(); ++k)
        ASSERT_EQ(got[k], K5216AModel::counting_word(0, k)) << "sample " << k;
}

struct ReaderCase {
    unsigned code;
    bool clear_first;
    uint64_t step_ns;   // how far the clock moves between deliveries
};
class InterruptReader : public Interrupts, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(InterruptReader, OneBlockPerInterruptLosesNothing)
{
    const ReaderCase &c = GetParam();
    Reader reader;
    reader.block = kBlocks[c.code];
    reader.clear_first = c.clear_first;
    g_reader = &reader;
    attach(reader_stub);
    enable(c.code);
    run();
    const uint64_t t0 = orvhost::now_ns();
    // For blocks of 8 this is 5003 blocks or 40024 samples. The loop also ends after 4 s of
    // simulated time, so a request that never comes again fails the test instead of hanging it.
    const size_t want_blocks = 40000 / reader.block + 3;
    while (reader.got.size() < want_blocks * reader.block &&
           orvhost::now_ns() - t0 < 4000ull * 1000000) {
        orvhost::advance(c.step_ns);
        orvhost::deliver_pending();
    }
    stop();
    orvhost::deliver_pending();
    EXPECT_FALSE(mod->fifo_overflow());
    // Given its own size, this checks the order alone; the number of samples is checked on the
    // next line.
    expect_every_sample_in_order(reader.got, reader.got.size());
    EXPECT_GE(reader.got.size(), want_blocks * reader.block);
    // Whatever is left is less than a block: nothing was waited for in vain.
    EXPECT_LT(mod->fifo_samples(), reader.block);
    g_reader = nullptr;
}

// At 4000 ns a sample, the steps run from less than one sample (3000) to 2250 samples (9000000).
// 37000 is 9.25 samples, so deliveries drift against blocks of 8 and several blocks can be
// waiting.
INSTANTIATE_TEST_SUITE_P(
    Orders, InterruptReader,
    ::testing::Values(ReaderCase{0, false, 4000}, ReaderCase{0, true, 4000},
                      ReaderCase{0, false, 37000}, ReaderCase{0, true, 37000},
                      ReaderCase{3, false, 1000000}, ReaderCase{3, true, 1000000},
                      ReaderCase{7, false, 3000}, ReaderCase{7, true, 9000000}));

TEST_F(Interrupts, DispatchThreadRunsTheReader)
{
    Reader reader;
    reader.block = 64;
    g_reader = &reader;
    g_stub_on_dispatch = true;
    orvhost::set_delivery(orvhost::Delivery::Thread);
    attach(reader_stub);
    enable(3);
    run();
    const size_t want = 64 * 200;
    for (int i = 0; i < 400; ++i) {
        // 37 samples a step is less than a block of 64, so some steps complete none. The 400 steps
        // make 14800 samples, enough for the 12800 wanted.
        orvhost::advance(4000 * 37);
        std::unique_lock<std::mutex> lock(g_reader_mutex);
        // The stub catches up with every complete block before we move on.
        bool caught_up = g_reader_cv.wait_for(lock, std::chrono::seconds(20), [&] {
            return mod->fifo_samples() < reader.block;
        });
        ASSERT_TRUE(caught_up) << "no delivery";
        if (reader.got.size() >= want)
            break;
    }
    {
        // The lock ends with this scope, before reset(): that call waits for a running stub, and a
        // stub waiting for this mutex would never finish.
        std::lock_guard<std::mutex> lock(g_reader_mutex);
        stop();
        expect_every_sample_in_order(reader.got, reader.got.size());
        EXPECT_GE(reader.got.size(), want);
        EXPECT_TRUE(g_stub_on_dispatch);
    }
    orvhost::reset();                                 // waits for a running stub
    g_reader = nullptr;
}

// ---- backplane timer -----------------------------------------------------------------

std::atomic<int> g_ticks{0};
std::atomic<bool> g_tick_in_timer_context{true};
std::atomic<uint64_t> g_tick_time{0};

int32_t ORVSDK_CALL tick_cb()
{
    ++g_ticks;
    g_tick_time = orvhost::last_tick_ns();
    if (!orvhost::on_timer_thread())
        g_tick_in_timer_context = false;
    return 0;
}

// Kills the timer from inside its own callback, which makes it a one-shot.
int32_t ORVSDK_CALL tick_once_cb()
{
    tick_cb();
    return orv_KillBPTimer(0);
}

class Timer : public SimSlot {
protected:
    void SetUp() override
    {
        SimSlot::SetUp();
        g_ticks = 0;
        g_tick_in_timer_context = true;
        orvhost::set_delivery(orvhost::Delivery::Manual);
    }
};

TEST_F(Timer, TicksEveryPeriodUntilKilled)
{
    orv_SetBPTimerOut(0x80, 0x80, tick_cb);
    // The two arguments multiply to a period in microseconds: 128 * 128 = 16384 us.
    const uint64_t period = 0x80 * 0x80 * 1000ull;
    EXPECT_EQ(orvhost::timer_period_ns(), period);
    const uint64_t t0 = orvhost::now_ns();
    orvhost::advance(period - 1);
    EXPECT_EQ(g_ticks, 0);
    orvhost::advance(1);
    EXPECT_EQ(g_ticks, 1);
    EXPECT_EQ(g_tick_time, t0 + period);
    // The clock ends 5 ns past the third tick, yet the callback must see the time of the tick
    // itself, t0 + 3 * period.
    orvhost::advance(2 * period + 5);                 // two more ticks, at their times
    EXPECT_EQ(g_ticks, 3);
    EXPECT_EQ(g_tick_time, t0 + 3 * period);
    EXPECT_TRUE(g_tick_in_timer_context);
    EXPECT_FALSE(orvhost::on_timer_thread());
    orv_KillBPTimer(0);
    orvhost::advance(10 * period);
    EXPECT_EQ(g_ticks, 3);
}

TEST_F(Timer, ACallbackThatKillsTheTimerFiresOnce)
{
    orv_SetBPTimerOut(0x80, 0x80, tick_once_cb);
    // A single step over 100 periods: the ticks after the kill must not be made up.
    orvhost::advance(100 * 0x80 * 0x80 * 1000ull);
    EXPECT_EQ(g_ticks, 1);
    EXPECT_FALSE(orvhost::timer_running());
}

TEST_F(Timer, FiresOnTheHostThreadInRealTime)
{
    orvhost::set_clock(orvhost::ClockMode::RealTime);
    orv_SetBPTimerOut(1, 1000, tick_once_cb);          // 1 ms
    // Waits up to about 10 s but leaves at the first tick, so a slow machine does not fail the
    // test.
    for (int i = 0; i < 2000 && g_ticks == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(g_ticks, 1);
    EXPECT_TRUE(g_tick_in_timer_context);
    EXPECT_GE(g_tick_time, 1000000u);
}

TEST_F(Timer, RealTimeScanRaisesOnTheDispatchThread)
{
    // The model runs on the steady clock: the dispatch thread keeps it
    // moving and delivers its request without anyone touching the module.
    g_stub_calls = 0;
    g_stub_on_dispatch = true;
    orvhost::set_clock(orvhost::ClockMode::RealTime);
    orvhost::set_delivery(orvhost::Delivery::Thread);
    ASSERT_NE(orv_AttachSlotHandler(kSlot, counting_stub), 0);
    orv_SwitchSlotInterrupt(kSlot, 1);
    configure(0, {0x08});
    wr(8, 7);
    wr(9, 1);
    run();
    for (int i = 0; i < 2000 && g_stub_calls == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stays at 1 however long the scan runs on, because the stub never clears the request and so
    // no second raise comes.
    EXPECT_EQ(g_stub_calls, 1);
    EXPECT_TRUE(g_stub_on_dispatch);
}

}  // namespace
