// bus_recorder.h - writes the EEPROM bus lines of a module to a VCD file
// (value change dump, IEEE 1364), which PulseView and sigrok-cli open
// (sigrok-cli -I vcd -i bus.vcd -P i2c:scl=scl:sda=sda). It is a monitor of
// the module's I2C bus, which tells it every change of the lines.
#ifndef K5216A_SIM_BUS_RECORDER_H
#define K5216A_SIM_BUS_RECORDER_H

#include "i2c_bus.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace orvsim {

class BusRecorder final : public I2cMonitor {
public:
    BusRecorder() = default;
    ~BusRecorder() override;
    BusRecorder(const BusRecorder &) = delete;
    BusRecorder &operator=(const BusRecorder &) = delete;

    // Opens the file and writes the header with the lines' levels at t_ns.
    bool open(const std::string &path, uint64_t t_ns, bool scl, bool sda);
    // Records the levels at t_ns; writes only what changed.
    void sample(uint64_t t_ns, bool scl, bool sda);
    void lines(uint64_t t_ns, bool scl, bool sda) override { sample(t_ns, scl, sda); }
    void close();
    bool is_open() const { return f_ != nullptr; }

private:
    std::FILE *f_ = nullptr;
    uint64_t t0_ = 0, last_t_ = 0;
    bool scl_ = true, sda_ = true;
};

}  // namespace orvsim

#endif
