// trace_replay.cpp - the replay device.
#include "trace_replay.h"

#include "orv_host.h"

namespace orvsim {

namespace {

using k5216a_trace::Access;

class ReplayDevice : public orvhost::Device {
public:
    ReplayDevice(std::shared_ptr<TraceReplay> replay, int slot) : replay_(std::move(replay)), slot_(slot) {}
    uint8_t read(unsigned reg) override { return replay_->read(slot_, reg); }
    void write(unsigned reg, uint8_t value) override { replay_->write(slot_, reg, value); }

private:
    std::shared_ptr<TraceReplay> replay_;
    int slot_;
};

Access access_of(int slot, bool write, unsigned reg, uint8_t value)
{
    return {0, write, slot, reg, value, 0, 0};
}

// What matters of an access: a read's value is the trace's to give.
bool same(const Access &want, const Access &got)
{
    return want.slot == got.slot && want.write == got.write && want.reg == got.reg &&
           (!want.write || want.value == got.value);
}

std::string describe_got(const Access &a)
{
    if (a.write)
        return k5216a_trace::describe(a);
    std::string text = k5216a_trace::describe(a);
    return text.substr(0, text.rfind(" = "));   // a read has no value of its own
}

}  // namespace

std::string TraceReplay::Divergence::text() const
{
    return "access " + std::to_string(access) + ": expected " + expected + ", got " + got;
}

TraceReplay::TraceReplay(const k5216a_trace::Trace &trace)
{
    for (const Access &a : k5216a_trace::accesses(trace))
        if (a.slot >= 0)
            expected_.push_back(a);
}

std::shared_ptr<TraceReplay> TraceReplay::from_file(const std::string &path)
{
    return std::make_shared<TraceReplay>(k5216a_trace::read_trace(path));
}

void TraceReplay::plug()
{
    orvhost::reset();
    for (int slot = 0; slot < orvhost::kSlots; ++slot)
        orvhost::insert(slot, std::make_shared<ReplayDevice>(shared_from_this(), slot));
}

bool TraceReplay::check(const Access &got)
{
    if (divergence_)
        return false;
    if (next_ >= expected_.size()) {
        divergence_ = Divergence{next_, "end of trace", describe_got(got)};
        return false;
    }
    const Access &want = expected_[next_];
    if (!same(want, got)) {
        divergence_ = Divergence{next_, want.write ? k5216a_trace::describe(want) : describe_got(want),
                                 describe_got(got)};
        return false;
    }
    ++next_;
    return true;
}

uint8_t TraceReplay::read(int slot, unsigned reg)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return check(access_of(slot, false, reg, 0)) ? expected_[next_ - 1].value : 0;
}

void TraceReplay::write(int slot, unsigned reg, uint8_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    check(access_of(slot, true, reg, value));
}

size_t TraceReplay::matched() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return next_;
}

std::optional<TraceReplay::Divergence> TraceReplay::divergence(bool at_end) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (divergence_ || !at_end || next_ == expected_.size())
        return divergence_;
    const Access &want = expected_[next_];
    return Divergence{next_, want.write ? k5216a_trace::describe(want) : describe_got(want), "no further access"};
}

}  // namespace orvsim
