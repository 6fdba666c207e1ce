// trace_replay.h - a module that answers from a recorded host-call trace.
//
// A TraceReplay (the checks of k5216a_trace::Replay) plugs a replay device
// into every slot of the stand-in backplane: each register access the
// library makes there is checked against the next recorded one, a read
// answers the recorded value, and the first access that differs is kept as
// the divergence: which access, what the trace expected, what came.
#ifndef ORVSIM_TRACE_REPLAY_H
#define ORVSIM_TRACE_REPLAY_H

#include "k5216a_trace.h"

#include <memory>
#include <string>

namespace orvsim {

class TraceReplay : public k5216a_trace::Replay, public std::enable_shared_from_this<TraceReplay> {
public:
    using k5216a_trace::Replay::Replay;
    static std::shared_ptr<TraceReplay> from_file(const std::string &path);

    // A replay device into each of the eight slots (the backplane is reset first).
    void plug();
};

}  // namespace orvsim

#endif
