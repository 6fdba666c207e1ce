/*
 * Answers register reads from per-register queues, fallback bytes or a reader function, and logs
 * each access in one list that the query methods filter. One mutex guards all of this state.
 * Reader and writer callbacks are copied under the lock and called after it is released, so they
 * may call queue() or accesses() without deadlocking on the non-recursive mutex.
 */
#include "scripted_device.h"

namespace orvhost {

// The index wraps at kRegs, so values queued for 0x105 are served to reads of register 5.
void ScriptedDevice::queue(unsigned reg, std::initializer_list<uint8_t> values)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint8_t v : values)
        queues_[reg % kRegs].push_back(v);
}

void ScriptedDevice::queue(unsigned reg, uint8_t value, size_t times)
{
    std::lock_guard<std::mutex> lock(mutex_);
    queues_[reg % kRegs].insert(queues_[reg % kRegs].end(), times, value);
}

void ScriptedDevice::set_fallback(unsigned reg, uint8_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fallback_[reg % kRegs] = value;
}

void ScriptedDevice::set_reader(std::function<uint8_t(unsigned)> reader)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reader_ = std::move(reader);
}

void ScriptedDevice::set_writer(std::function<void(unsigned, uint8_t)> writer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    writer_ = std::move(writer);
}

std::vector<ScriptedDevice::Access> ScriptedDevice::accesses() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

// The log keeps reg as it was passed, without wrapping: a write to 0x105 is not found under 5.
std::vector<uint8_t> ScriptedDevice::writes_to(unsigned reg) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> out;
    for (const Access &a : record_)
        if (a.write && a.reg == reg)
            out.push_back(a.value);
    return out;
}

size_t ScriptedDevice::reads_of(unsigned reg) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const Access &a : record_)
        n += (!a.write && a.reg == reg);
    return n;
}

void ScriptedDevice::clear_record()
{
    std::lock_guard<std::mutex> lock(mutex_);
    record_.clear();
}

uint8_t ScriptedDevice::read(unsigned reg)
{
    std::function<uint8_t(unsigned)> reader;
    uint8_t value;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reader = reader_;
        std::deque<uint8_t> &q = queues_[reg % kRegs];
        if (q.empty()) {
            value = fallback_[reg % kRegs];
        } else {
            value = q.front();
            q.pop_front();
        }
    }
    // The queue's front value is already consumed here, even though the reader's answer replaces
    // it.
    if (reader)
        value = reader(reg);
    std::lock_guard<std::mutex> lock(mutex_);
    record_.push_back({false, reg, value});
    return value;
}

void ScriptedDevice::write(unsigned reg, uint8_t value)
{
    std::function<void(unsigned, uint8_t)> writer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Logged before the callback runs, so a writer that calls accesses() already sees this
        // write.
        record_.push_back({true, reg, value});
        writer = writer_;
    }
    if (writer)
        writer(reg, value);
}

}  // namespace orvhost
