// scripted_device.h - a device for unit tests whose register reads follow a
// script and which records every access made to it.
#ifndef ORV_SCRIPTED_DEVICE_H
#define ORV_SCRIPTED_DEVICE_H

#include "orv_host.h"

#include <array>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace orvhost {

class ORVHOST_API ScriptedDevice : public Device {
public:
    static constexpr unsigned kRegs = 256;
    struct Access { bool write; unsigned reg; uint8_t value; };

    // Reads of reg return these values in order, then the register's fallback.
    void queue(unsigned reg, std::initializer_list<uint8_t> values);
    void queue(unsigned reg, uint8_t value, size_t times);
    // What a read of reg returns once its queue is empty (0 unless set).
    void set_fallback(unsigned reg, uint8_t value);
    // A function that answers every read instead of the queues (nullptr: off).
    void set_reader(std::function<uint8_t(unsigned reg)> reader);
    // Called after every write.
    void set_writer(std::function<void(unsigned reg, uint8_t value)> writer);

    std::vector<Access> accesses() const;
    std::vector<uint8_t> writes_to(unsigned reg) const;
    size_t reads_of(unsigned reg) const;
    void clear_record();

    uint8_t read(unsigned reg) override;
    void write(unsigned reg, uint8_t value) override;

private:
    mutable std::mutex mutex_;
    std::array<std::deque<uint8_t>, kRegs> queues_{};
    std::array<uint8_t, kRegs> fallback_{};
    std::function<uint8_t(unsigned)> reader_;
    std::function<void(unsigned, uint8_t)> writer_;
    std::vector<Access> record_;
};

}  // namespace orvhost

#endif
