// trace_replay.h - a module that answers from a recorded host-call trace.
//
// A TraceReplay holds the register accesses of a trace (k5216a_trace.h) and
// plugs a replay device into every slot of the stand-in backplane. Each
// register access the library makes is checked against the next recorded one
// (slot, read or write, register, and the value of a write); a read answers
// the recorded value. The first access that differs is kept as the
// divergence: which access, what the trace expected, what came. From then on
// nothing is compared any more and every read answers 0 (no data, not busy),
// so the library's bounded waits end soon.
//
// Compared: the accesses to the slots' registers, in order. Not compared:
// accesses to ports outside every slot (the backplane port), the other host
// calls, the times, and the callbacks (a trace whose stubs ran is replayed
// as the application thread's accesses only when no stub made any).
#ifndef ORVSIM_TRACE_REPLAY_H
#define ORVSIM_TRACE_REPLAY_H

#include "k5216a_trace.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvsim {

class TraceReplay : public std::enable_shared_from_this<TraceReplay> {
public:
    struct Divergence {
        size_t access;          // 0-based index among the compared accesses
        std::string expected;   // "slot 0 write command data register (1) = 0x4a", or "end of trace"
        std::string got;
        std::string text() const;
    };

    explicit TraceReplay(const k5216a_trace::Trace &trace);
    static std::shared_ptr<TraceReplay> from_file(const std::string &path);

    // A replay device into each of the eight slots (the backplane is reset first).
    void plug();

    // One access made by the library (called by the slots' devices).
    uint8_t read(int slot, unsigned reg);
    void write(int slot, unsigned reg, uint8_t value);

    size_t recorded() const { return expected_.size(); }
    size_t matched() const;
    // The first divergence so far; with at_end, also a trace that the
    // library left before its end.
    std::optional<Divergence> divergence(bool at_end = true) const;

private:
    bool check(const k5216a_trace::Access &got);

    std::vector<k5216a_trace::Access> expected_;
    mutable std::mutex mutex_;
    size_t next_ = 0;
    std::optional<Divergence> divergence_;
};

}  // namespace orvsim

#endif
