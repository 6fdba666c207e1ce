// fp_traps_held.h - the floating-point exceptions held for a scope: text
// from outside (bench files, waveform files) is parsed with every exception
// masked, so that a number that overflows is a number refused and never a
// trap in a program that runs with traps on. The caller's environment
// (its traps and flags) is as before afterwards.
#ifndef K5216A_SIM_FP_TRAPS_HELD_H
#define K5216A_SIM_FP_TRAPS_HELD_H

#include <cfenv>

namespace orvsim {

class FpTrapsHeld {
public:
    FpTrapsHeld() { std::feholdexcept(&saved_); }
    ~FpTrapsHeld() { std::fesetenv(&saved_); }
    FpTrapsHeld(const FpTrapsHeld &) = delete;
    FpTrapsHeld &operator=(const FpTrapsHeld &) = delete;

private:
    std::fenv_t saved_;
};

}  // namespace orvsim

#endif
