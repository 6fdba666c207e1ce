// trace_replay.cpp - the replay device.
#include "trace_replay.h"

#include "orv_host.h"

namespace orvsim {

namespace {

// One per slot, all sharing one replay: each access is passed on with the slot number, so a single
// recorded sequence covers the whole backplane.
class ReplayDevice : public orvhost::Device {
public:
    ReplayDevice(std::shared_ptr<TraceReplay> replay, int slot) : replay_(std::move(replay)), slot_(slot) {}
    uint8_t read(unsigned reg) override { return replay_->read(slot_, reg); }
    void write(unsigned reg, uint8_t value) override { replay_->write(slot_, reg, value); }

private:
    // Shared ownership keeps the replay alive as long as a device exists.
    std::shared_ptr<TraceReplay> replay_;
    int slot_;
};

}  // namespace

std::shared_ptr<TraceReplay> TraceReplay::from_file(const std::string &path)
{
    return std::make_shared<TraceReplay>(k5216a_trace::read_trace(path));
}

void TraceReplay::plug()
{
    orvhost::reset();
    // shared_from_this() needs a shared_ptr to own this replay already, as from_file() arranges.
    for (int slot = 0; slot < orvhost::kSlots; ++slot)
        orvhost::insert(slot, std::make_shared<ReplayDevice>(shared_from_this(), slot));
}

}  // namespace orvsim
