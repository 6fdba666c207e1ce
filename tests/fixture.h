// fixture.h - shared set-up for the driver tests: a fresh backplane with a
// scripted device in a slot and the call trace on.
#ifndef K5216A_TEST_FIXTURE_H
#define K5216A_TEST_FIXTURE_H

#include "k5216a_regs.h"
#include "orv_host.h"
#include "scripted_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace k5216a_test {

// Register numbers as the tests name them: the module's own (k5216a_regs.h).
namespace hw = orvsim::hw;
enum : unsigned { R_ID = hw::kRegIdentity, R_STROBE = hw::kRegStrobe, R_DATA = hw::kRegCmdData,
                  R_CMD = hw::kRegCommand, R_STATUS = hw::kRegStatus, R_CNT_LO = hw::kRegCountLow,
                  R_CNT_HI = hw::kRegCountHigh, R_UNLOCK = hw::kRegUnlock, R_FIFO = hw::kRegFifoData,
                  R_EEP = hw::kRegEeprom, R_INTSET = hw::kRegIntSetting, R_INTEN = hw::kRegIntEnable,
                  R_VERSION = hw::kRegVersion };
constexpr uint8_t ST_BUSY = hw::kStatusBusy, ST_OVERFLOW = hw::kStatusOverflow, ST_READY = hw::kStatusReady;

// A module command as the trace shows it: command register, data.
struct Cmd {
    uint8_t command;   // number | 0x80 when the flag is set
    uint8_t data;
    bool operator==(const Cmd &o) const { return command == o.command && data == o.data; }
};
inline std::ostream &operator<<(std::ostream &os, const Cmd &c)
{
    return os << "{0x" << std::hex << unsigned(c.command) << ", 0x" << unsigned(c.data) << std::dec
              << "}";
}

// The module commands sent to a slot, in order (each command register write
// paired with the data register write that follows it).
inline std::vector<Cmd> commands(int slot)
{
    std::vector<Cmd> out;
    std::vector<orvhost::TraceEntry> t = orvhost::trace_of(orvhost::Call::Outp, slot);
    for (size_t i = 0; i + 1 < t.size(); ++i)
        if (t[i].reg() == R_CMD && t[i + 1].reg() == R_DATA)
            out.push_back({static_cast<uint8_t>(t[i].value), static_cast<uint8_t>(t[i + 1].value)});
    return out;
}

class ScriptedSlot : public ::testing::Test {
protected:
    static constexpr int kSlot = 3;
    std::shared_ptr<orvhost::ScriptedDevice> dev;

    void SetUp() override { plug(kSlot); }
    void TearDown() override { orvhost::reset(); }

    std::shared_ptr<orvhost::ScriptedDevice> plug(int slot)
    {
        orvhost::reset();
        dev = std::make_shared<orvhost::ScriptedDevice>();
        orvhost::insert(slot, dev);
        orvhost::trace_enable(true);
        return dev;
    }
};

}  // namespace k5216a_test

#endif
