// test_scan_support.h - helpers of the initialisation, interrupt, scan and
// FIFO tests: a compact view of the host-call trace, and a scripted FIFO.
#ifndef K5216A_TEST_SCAN_SUPPORT_H
#define K5216A_TEST_SCAN_SUPPORT_H

#include "fixture.h"
#include "orv_k5216A.h"

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace k5216a_test {

// The trace of one slot as a list of events, in order:
//   "cmd 83 01"        a module command (command register, data)
//   "clear"            the FIFO clear (register 6 written 0, 1, 0)
//   "eeprom"           a run of EEPROM line accesses (register 7)
//   "w5=01"            any other register write
//   "r0", "r4", ...    reads of the identity, count and version registers
//   "bp 7006=ff"       a write to the backplane port
//   "Attach(3)", "SwitchSlotInterrupt(3,1)", "SetBPTimerOut(128,128)", ...
// Slot base lookups, status and FIFO data reads are left out.
inline std::vector<std::string> events(int slot)
{
    using orvhost::Call;
    std::vector<std::string> out;
    std::vector<orvhost::TraceEntry> t = orvhost::trace();
    char buf[64];
    auto push = [&](const std::string &e) {
        if (e == "eeprom" && !out.empty() && out.back() == "eeprom")
            return;
        out.push_back(e);
    };
    for (size_t i = 0; i < t.size(); ++i) {
        const orvhost::TraceEntry &e = t[i];
        switch (e.call) {
        case Call::GetSlotOffset:
            break;
        case Call::Outp:
            if (e.slot == -1) {
                std::snprintf(buf, sizeof buf, "bp %04x=%02x", e.offset, unsigned(e.value));
                push(buf);
            } else if (e.slot != slot || e.reg() == R_STROBE || e.reg() == R_DATA) {
                // strobe and data belong to the command written before them
            } else if (e.reg() == R_CMD) {
                unsigned data = 0xFFFF;
                for (size_t j = i + 1; j < t.size(); ++j)
                    if (t[j].call == Call::Outp && t[j].slot == slot && t[j].reg() == R_DATA) {
                        data = unsigned(t[j].value);
                        break;
                    }
                std::snprintf(buf, sizeof buf, "cmd %02x %02x", unsigned(e.value), data);
                push(buf);
            } else if (e.reg() == R_EEP) {
                push("eeprom");
            } else if (e.reg() == R_FIFO) {
                if (e.value == 1)   // the middle write of 0, 1, 0
                    push("clear");
            } else {
                std::snprintf(buf, sizeof buf, "w%u=%02x", e.reg(), unsigned(e.value));
                push(buf);
            }
            break;
        case Call::Inp:
            if (e.slot != slot)
                break;
            if (e.reg() == R_EEP)
                push("eeprom");
            else if (e.reg() == R_ID || e.reg() == R_CNT_LO || e.reg() == R_CNT_HI ||
                     e.reg() == R_VERSION)
                push("r" + std::to_string(e.reg()));
            break;
        case Call::SetBPTimerOut:
        case Call::SetBPTimerInterruptPriority:
        case Call::PrepareSlotInterrupt:
        case Call::SwitchSlotInterrupt:
        case Call::SetSlotHandlerParam:
            std::snprintf(buf, sizeof buf, "%s(%u,%d)", orvhost::call_name(e.call) + 4, e.offset,
                          e.value);
            push(buf);
            break;
        case Call::KillBPTimer:
        case Call::AttachSlotHandler:
        case Call::DetachSlotHandler:
            std::snprintf(buf, sizeof buf, "%s(%u)", orvhost::call_name(e.call) + 4, e.offset);
            push(buf);
            break;
        }
    }
    return out;
}

// A one-entry scan configuration with scan mode 1, after which the slot's
// scan mode code is 2 (stop and run commands number 4); the trace is cleared.
inline void set_scan_mode_code_2(int slot)
{
    const int16_t channel = 0, gain = 0;
    float rate;
    orv_k5216A_ConfigBurstScan(slot, &channel, &gain, 1, 1000.0f, ORV_K5216A_SCAN_MODE_1, 0, 0, &rate);
    orvhost::trace_clear();
}

// A FIFO behind the status, count and data registers of a scripted device:
// data ready while it holds a byte, the overflow bit while `overflow` is
// set. Reads of other registers return 0 (a module that is never busy).
struct ScriptedFifo {
    std::deque<uint8_t> bytes;
    bool overflow = false;

    void push_samples(uint16_t first, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            uint16_t w = static_cast<uint16_t>(first + i);
            bytes.push_back(static_cast<uint8_t>(w));
            bytes.push_back(static_cast<uint8_t>(w >> 8));
        }
    }
    uint8_t read(unsigned reg)
    {
        switch (reg) {
        case R_STATUS:
            return static_cast<uint8_t>((bytes.empty() ? 0 : ST_READY) | (overflow ? ST_OVERFLOW : 0));
        case R_FIFO: {
            if (bytes.empty())
                return 0;
            uint8_t b = bytes.front();
            bytes.pop_front();
            return b;
        }
        case R_CNT_LO:
            return static_cast<uint8_t>(bytes.size());
        case R_CNT_HI:
            return static_cast<uint8_t>(bytes.size() >> 8);
        default:
            return 0;
        }
    }
    void attach(orvhost::ScriptedDevice &dev)
    {
        dev.set_reader([this](unsigned reg) { return read(reg); });
    }
};

}  // namespace k5216a_test

#endif
