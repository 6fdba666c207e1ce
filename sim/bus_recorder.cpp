// bus_recorder.cpp - VCD output of the EEPROM bus lines.
#include "bus_recorder.h"

#include <cinttypes>

namespace orvsim {

BusRecorder::~BusRecorder() { close(); }

bool BusRecorder::open(const std::string &path, uint64_t t_ns, bool scl, bool sda)
{
    // Ends a recording still running, so that its file gets its last time stamp and is not leaked.
    close();
    f_ = std::fopen(path.c_str(), "w");
    if (!f_)
        return false;
    // Times in the file count from here. last_t_ never falls below t0_, so the unsigned
    // differences below cannot wrap.
    t0_ = last_t_ = t_ns;
    scl_ = scl;
    sda_ = sda;
    std::fprintf(f_,
                 "$version k5216a_sim EEPROM bus $end\n"
                 "$timescale 1ns $end\n"
                 "$scope module eeprom $end\n"
                 "$var wire 1 c scl $end\n"
                 "$var wire 1 d sda $end\n"
                 "$upscope $end\n"
                 "$enddefinitions $end\n"
                 "#0\n$dumpvars\n%dc\n%dd\n$end\n",
                 scl ? 1 : 0, sda ? 1 : 0);
    return true;
}

void BusRecorder::sample(uint64_t t_ns, bool scl, bool sda)
{
    if (!f_ || (scl == scl_ && sda == sda_))
        return;
    // Host time may stand still (a zero-cost bus): keep the times rising.
    if (t_ns <= last_t_)
        t_ns = last_t_ + 1;
    // With last_t_ at 100, a change also reported at 100 is written as 101, and the next one at
    // 100 as 102.
    last_t_ = t_ns;
    std::fprintf(f_, "#%" PRIu64 "\n", t_ns - t0_);
    if (scl != scl_)
        std::fprintf(f_, "%dc\n", scl ? 1 : 0);
    if (sda != sda_)
        std::fprintf(f_, "%dd\n", sda ? 1 : 0);
    scl_ = scl;
    sda_ = sda;
}

void BusRecorder::close()
{
    if (!f_)
        return;
    // One nanosecond past the last change, so that the final levels have a width: t0_ 1000 and
    // last_t_ 1500 give #501.
    std::fprintf(f_, "#%" PRIu64 "\n", last_t_ - t0_ + 1);
    std::fclose(f_);
    f_ = nullptr;
}

}  // namespace orvsim
