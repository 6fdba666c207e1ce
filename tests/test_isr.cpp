// Scan interrupt service: installation and removal at host-call level, and
// the stubs on the host's dispatch thread with the module model.
#include "fixture.h"
#include "k5216a_model.h"
#include "orv_k5216A.h"
#include "test_scan_support.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace k5216a_test;
using Events = std::vector<std::string>;

namespace {

// A non-null callback for tests that only look at the installation calls.
void ORV_K5216A_CALL ignore_slot(int32_t) {}

class Isr : public ScriptedSlot {};

TEST_F(Isr, InstallationWritesPortAndRegistersThenCallsTheHostInOrder)
{
    // Only the low byte of the last argument reaches register 8: 0x1234 writes 0x34. Register 9
    // gets 1 here as well as for the argument 5 below.
    ASSERT_EQ(orv_k5216A_InstallBurstScanISR(kSlot, ignore_slot, 0x1234), 0);
    EXPECT_EQ(events(kSlot), (Events{"bp 7006=ff", "w8=34", "w9=01", "PrepareSlotInterrupt(3,0)",
                                     "AttachSlotHandler(3)", "SetSlotHandlerParam(3,97)",
                                     "SwitchSlotInterrupt(3,1)"}));
    EXPECT_TRUE(orvhost::handler_attached(kSlot));
    EXPECT_TRUE(orvhost::interrupt_switched_on(kSlot));
    // The same value as the 97 in the event list.
    EXPECT_EQ(orvhost::handler_param(kSlot), 0x61);
}

TEST_F(Isr, RefusedAttachReturnsMinus100AfterTwoHostCalls)
{
    orvhost::refuse_attach(kSlot, true);
    EXPECT_EQ(orv_k5216A_InstallBurstScanISR(kSlot, ignore_slot, 5), ORV_K5216A_ERR_ATTACH);
    // The port and register writes come before the attach, so they have already happened when it
    // is refused. No handler parameter is set and the interrupt is not switched on.
    EXPECT_EQ(events(kSlot), (Events{"bp 7006=ff", "w8=05", "w9=01", "PrepareSlotInterrupt(3,0)",
                                     "AttachSlotHandler(3)"}));
    EXPECT_FALSE(orvhost::interrupt_switched_on(kSlot));
}

TEST_F(Isr, UninstallationWhereNothingWasInstalledRunsItsWholeSequence)
{
    // The removal does not look for an installed handler first. It stops the scan and switches the
    // interrupt off before detaching.
    EXPECT_EQ(orv_k5216A_UnInstallBurstScanISR(kSlot), 0);
    EXPECT_EQ(events(kSlot), (Events{"cmd 83 01", "w5=01", "clear", "w3=01", "SwitchSlotInterrupt(3,0)",
                                     "DetachSlotHandler(3)"}));
}

TEST_F(Isr, UninstallationStopsWithTheScanModeCodesNumber)
{
    set_scan_mode_code_2(kSlot);
    EXPECT_EQ(orv_k5216A_UnInstallBurstScanISR(kSlot), 0);
    EXPECT_EQ(commands(kSlot), (std::vector<Cmd>{{0x84, 1}}));
}

TEST_F(Isr, ClearIntWritesRegister3Only)
{
    orv_k5216A_ClearInt(kSlot);
    EXPECT_EQ(events(kSlot), (Events{"w3=01"}));
    // Counts the raw register accesses, so an extra read or write beside the one event would fail
    // here.
    EXPECT_EQ(dev->accesses().size(), 1u);
}

TEST_F(Isr, RefusedArgumentsTouchNothing)
{
    EXPECT_EQ(orv_k5216A_InstallBurstScanISR(kSlot, nullptr, 0), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_EQ(orv_k5216A_InstallBurstScanISR(8, ignore_slot, 0), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_EQ(orv_k5216A_InstallBurstScanISR(-1, ignore_slot, 0), ORV_K5216A_ERR_ARGUMENT);
    EXPECT_EQ(orv_k5216A_UnInstallBurstScanISR(8), ORV_K5216A_ERR_ARGUMENT);
    // This call returns nothing, so its refusal shows only in the empty trace.
    orv_k5216A_ClearInt(-1);
    EXPECT_TRUE(orvhost::trace().empty());
}

// ---- with the module model --------------------------------------------------------

std::atomic<int> g_calls_a{0}, g_calls_b{0};
// Starts at a value that is no slot, so a 2 can only come from the callback.
std::atomic<int32_t> g_slot_b{-1};
std::atomic<bool> g_b_on_dispatch{false};

void ORV_K5216A_CALL callback_a(int32_t) { ++g_calls_a; }
void ORV_K5216A_CALL callback_b(int32_t slot)
{
    // The results are stored before the counter goes up at the end. The test thread waits on that
    // counter, so once it sees 1 the slot and thread flags are already set.
    g_slot_b.store(slot);
    g_b_on_dispatch.store(orvhost::on_dispatch_thread());
    // Eight words match the block size chosen by argument 0 at installation.
    uint16_t block[8];
    int16_t n = 0;
    orv_k5216A_ReadFIFO_InISR(slot, block, 0, &n);   // the block, so the request stays down
    orv_k5216A_ClearInt(slot);
    ++g_calls_b;
}

TEST(IsrOnModel, InterruptOfSlot2CallsTheLastInstalledCallbackWithItsSlotOnTheDispatchThread)
{
    orvhost::reset();
    auto m2 = orvsim::plug_module(2);
    auto m5 = orvsim::plug_module(5);
    ASSERT_EQ(orv_k5216A_Init(2), 0);
    ASSERT_EQ(orv_k5216A_Init(5), 0);
    ASSERT_EQ(orv_k5216A_InstallBurstScanISR(2, callback_a, 0), 0);   // block of 8
    // The callback is shared by the slots: this later installation replaces callback_a for slot 2
    // too, though each slot keeps its own handler on the host.
    ASSERT_EQ(orv_k5216A_InstallBurstScanISR(5, callback_b, 0), 0);
    // Eight polled conversions fill slot 2's FIFO with one block.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(orv_k5216A_Set_ChannelGain(2, 1, 0), 0);
    // The interrupt arrives on another thread, so the test polls for it. The deadline turns a
    // missing interrupt into a failure instead of a hang.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_calls_b.load() == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Exactly one call: reading the block and clearing the interrupt kept it from being raised
    // again.
    ASSERT_EQ(g_calls_b.load(), 1);
    EXPECT_EQ(g_slot_b.load(), 2);
    EXPECT_TRUE(g_b_on_dispatch.load());
    EXPECT_EQ(g_calls_a.load(), 0);
    // Slot 5 raised nothing, so the call to callback_b came from slot 2.
    EXPECT_EQ(orvhost::interrupts_delivered(5), 0u);
    // Both handlers are removed before the reset takes the modules away.
    EXPECT_EQ(orv_k5216A_UnInstallBurstScanISR(2), 0);
    EXPECT_EQ(orv_k5216A_UnInstallBurstScanISR(5), 0);
    EXPECT_FALSE(orvhost::handler_attached(2));
    orvhost::reset();
}

}  // namespace
