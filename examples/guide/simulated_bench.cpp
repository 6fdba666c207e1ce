// simulated_bench.cpp - the bench the guide's programs run on when they are
// linked against the stand-in host: what the controller's backplane would
// hold, set up before main() runs, so that the programs themselves use
// nothing but orv_k5216A.h.
//
//   slot 0  voltage module, 8 differential inputs: in 0 dc 1.25 V, in 1 sine
//           4 V at 10 Hz, in 2 ramp -5..5 V over 0.5 s, in 3 dc -2 V with
//           noise, in 4 a 12 mA current through the +-20 mA shunt; a 20 Hz
//           pulse train on its start input
//   slot 1  voltage module, 16 single-ended inputs: in 0 dc 0.5 V, in 1 sine
//           1 V at 50 Hz, in 8 dc 3.3 V, in 15 the counting pattern
//   slot 2  current module, 8 channels: in 0 dc 4 mA, in 1 dc 12 mA, in 2
//           sine 8 mA at 5 Hz around 12 mA, in 3 ramp 4..20 mA over 1 s
//   slots 3-7 empty
// (the k5216a tool's default bench, docs/bench.md).
#include "k5216a_model.h"
#include "orv_host.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

class SimulatedBench {
public:
    SimulatedBench()
    {
        orvhost::set_clock(orvhost::ClockMode::RealTime);
        orvsim::ModuleConfig diff;
        diff.serial = 1001;
        auto m0 = orvsim::plug_module(0, diff);
        m0->set_signal(0, orvsim::Signal::dc(1.25));
        m0->set_signal(1, orvsim::Signal::sine(4.0, 10.0));
        m0->set_signal(2, orvsim::Signal::ramp(-5.0, 5.0, 0.5));
        m0->set_signal(3, orvsim::Signal::dc(-2.0).with_noise(0.005));
        m0->set_signal(4, orvsim::Signal::dc(12.0).in_mA());

        orvsim::ModuleConfig single;
        single.single_ended = true;
        single.serial = 1002;
        auto m1 = orvsim::plug_module(1, single);
        m1->set_signal(0, orvsim::Signal::dc(0.5));
        m1->set_signal(1, orvsim::Signal::sine(1.0, 50.0));
        m1->set_signal(8, orvsim::Signal::dc(3.3));
        m1->set_signal(15, orvsim::Signal::counting());

        orvsim::ModuleConfig current;
        current.type = orvsim::InputType::Current;
        current.serial = 1003;
        auto m2 = orvsim::plug_module(2, current);
        m2->set_signal(0, orvsim::Signal::dc(4.0));
        m2->set_signal(1, orvsim::Signal::dc(12.0));
        m2->set_signal(2, orvsim::Signal::sine(8.0, 5.0, 12.0));
        m2->set_signal(3, orvsim::Signal::ramp(4.0, 20.0, 1.0));

        pulses_ = std::thread([this, m0] {
            while (!stop_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                m0->fire_trigger();
            }
        });
    }
    ~SimulatedBench()
    {
        stop_.store(true);
        pulses_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread pulses_;
};

const SimulatedBench g_bench;

}  // namespace
