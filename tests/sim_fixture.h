// sim_fixture.h - a module model in a slot of a fresh backplane, reached
// through its registers with the host's port calls (no driver library).
#ifndef K5216A_TEST_SIM_FIXTURE_H
#define K5216A_TEST_SIM_FIXTURE_H

#include "ORVSDK.h"
#include "k5216a_model.h"
#include "orv_host.h"

#include <gtest/gtest.h>

#include <memory>

namespace k5216a_test {

namespace hw = orvsim::hw;

class SimSlot : public ::testing::Test {
protected:
    static constexpr int kSlot = 4;
    std::shared_ptr<orvsim::K5216AControl> mod;

    void SetUp() override { plug({}); }
    void TearDown() override { orvhost::reset(); }

    // A fresh backplane with a new module; the deterministic clock moves only
    // by advance() (port accesses cost no time), so sample times are exact.
    void plug(const orvsim::ModuleConfig &cfg, bool ideal = true)
    {
        orvhost::reset();
        orvhost::set_clock(orvhost::ClockMode::Deterministic, 0);
        mod = orvsim::plug_module(kSlot, cfg);
        if (ideal)
            mod->set_ideal();
    }

public:
    // Register helpers, also for interrupt stubs (plain functions).
    static uint8_t rd(unsigned reg)
    {
        return static_cast<uint8_t>(_orv_inp(orvhost::slot_base(kSlot) + reg));
    }
    static void wr(unsigned reg, uint8_t v) { _orv_outp(orvhost::slot_base(kSlot) + reg, v); }

    // Command, data, strobe; returns the number of status reads that found busy.
    static unsigned command(uint8_t cmd, uint8_t data, unsigned limit = 100000)
    {
        wr(hw::kRegCommand, cmd);
        wr(hw::kRegCmdData, data);
        wr(hw::kRegStrobe, 0);
        unsigned busy = 0;
        while ((rd(hw::kRegStatus) & hw::kStatusBusy) && busy < limit)
            ++busy;
        return busy;
    }
    static uint16_t sample()
    {
        uint8_t lo = rd(hw::kRegFifoData);
        uint8_t hi = rd(hw::kRegFifoData);
        return static_cast<uint16_t>(hi << 8 | lo);
    }
    static unsigned fifo_bytes()
    {
        uint8_t lo = rd(hw::kRegCountLow);
        uint8_t hi = rd(hw::kRegCountHigh);
        return hi * 256u + lo;
    }
    static uint8_t sel(unsigned range, unsigned routing, unsigned bank)
    {
        return static_cast<uint8_t>(range << 6 | routing << 3 | bank);
    }
    // Pacer divisor, scan list (selection bytes); the scan is not started.
    static void configure(uint16_t divisor, std::initializer_list<uint8_t> list)
    {
        command(hw::kCmdPacerLow, static_cast<uint8_t>(divisor));
        command(hw::kCmdPacerHigh, static_cast<uint8_t>(divisor >> 8));
        command(hw::kCmdScanLength, static_cast<uint8_t>(list.size()));
        uint8_t i = 0;
        for (uint8_t s : list)
            command(static_cast<uint8_t>(hw::kCmdScanEntry + i++), s);
    }
    static void run() { command(hw::kCmdRun1, 1); }
    static void stop() { command(hw::kCmdRun1 | hw::kCmdFlag, 1); }
};

}  // namespace k5216a_test

#endif
