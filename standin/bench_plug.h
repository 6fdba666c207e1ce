// bench_plug.h - a bench on the stand-in host's backplane: the module models
// in their slots with their signals, front-end errors and EEPROM images.
//
// The images come from the state folder (a module new to it gets its
// factory or erased image; temporary files that killed writers left are
// removed). With write-through, every completed EEPROM write cycle is
// merged into the module's image file at once (eeprom_store.h: under the
// image's lock, temporary file, then rename), so a calibration survives the
// process being killed and two programs on one folder keep each other's
// writes; each selection of the EEPROM takes in what another program
// stored. A folder that cannot be made at all leaves the EEPROM in memory
// after one warning line; a write cycle that the folder cannot keep
// (read-only, full) is not acknowledged, so that the library reports the
// write as failed (one warning line). A module that cannot be set up (a waveform file that
// does not load, an EEPROM image that is not one) leaves its slot empty and
// says why in problem(); the other slots work.
#ifndef K5216A_SIM_BENCH_PLUG_H
#define K5216A_SIM_BENCH_PLUG_H

#include "bench_state.h"
#include "eeprom_store.h"
#include "k5216a_model.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvsim {

class PluggedBench {
public:
    struct Options {
        std::optional<fs::path> state;   // none: every image in memory only
        bool write_through = false;
        std::function<void(const std::string &)> warn;   // takes the one warning line
    };

    // Plugs every module of the bench into its slot (orvhost::insert).
    PluggedBench(BenchSpec bench, Options options);
    // Ends bus recordings and takes the modules out of their slots.
    ~PluggedBench();
    PluggedBench(const PluggedBench &) = delete;
    PluggedBench &operator=(const PluggedBench &) = delete;

    const BenchSpec &bench() const { return bench_; }
    const ModuleSpec *module(int slot) const;       // what the bench puts there
    K5216AControl *model(int slot);                 // null: the slot stayed empty
    // Why a module of the bench is not in its slot; empty when it is.
    const std::string &problem(int slot) const { return problems_[slot]; }

    // Records the EEPROM lines of the slot's module to a VCD file.
    bool record_bus(int slot, const fs::path &vcd);

    // The simulated calibrator: a DC reference on one input (in mA, through
    // the shunt on a voltage module, when milliamps), until restore_input.
    void apply_reference(int slot, unsigned input, double value, bool milliamps);
    void restore_input(int slot, unsigned input);
    // The module's external start input (a scan armed on the trigger).
    void fire_trigger(int slot);
    // One event on the bench's trigger line: every module on it whose scan
    // is armed on the trigger starts, all at one host instant. The slots
    // whose scan it started.
    std::bitset<kBenchSlots> fire_trigger_line();

private:
    std::shared_ptr<K5216AControl> plug(int slot, const ModuleSpec &m);
    Signal bench_signal(int slot, unsigned input) const;
    bool store(int slot, EepromImage &memory, unsigned page_base, uint16_t mask);
    void warn(const std::string &what) const;

    BenchSpec bench_;
    Options options_;
    std::array<std::shared_ptr<K5216AControl>, kBenchSlots> models_;
    std::array<std::string, kBenchSlots> problems_;
    std::array<std::unique_ptr<EepromStore>, kBenchSlots> stores_;
    std::atomic<bool> folder_failed_{false};
    std::atomic<bool> write_refused_{false};   // said once
};

}  // namespace orvsim

#endif
