// context.h - what a command works with: the state folder, the simulated
// bench where the host library has one, and the slots it has opened through
// the library. What a slot holds is learned from the library and the module
// itself, so every command but the bench's works on any host.
#ifndef K5216A_TOOL_CONTEXT_H
#define K5216A_TOOL_CONTEXT_H

#include "eeprom_image.h"
#include "session.h"
#include "state.h"

#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace k5216a_tool {

// Options every command takes.
struct GlobalOptions {
    std::string state;        // --state DIR
    std::string record_bus;   // --record-bus FILE.vcd
    std::string wait = "5s";  // --wait TIME: for a lock another run holds
    std::string holder;       // this run in the locks it holds: command line and pid
};

// The samples the module's FIFO holds.
constexpr unsigned kModuleFifoSamples = 8192;

// A slot as the library sees it after orv_k5216A_Init.
struct OpenSlot {
    int slot = 0;
    bool is_current = false;             // from the library (orv_k5216A_acq_current_module)
    unsigned channels = 8;               // from the module's jumper: 8 differential or 16 single-ended
    std::optional<uint32_t> serial;      // where the host tells it (the simulated bench)
    unsigned fifo_depth = kModuleFifoSamples;   // smaller where the simulated bench says so

    bool current() const { return is_current; }
    ModuleIdentity identity() const { return {slot, is_current, serial}; }
    std::string wiring() const;         // "8 differential inputs"
    std::string kind() const;           // "voltage module, 8 differential inputs"
    // Usage errors for a channel the wiring lacks, or a range the module has not.
    void check_channel(int channel) const;
    void check_range(int gain_code) const;
    int default_range() const;          // 20 mA on a current module, else 10 V
};

class Context {
public:
    explicit Context(GlobalOptions options) : options_(std::move(options)) {}

    // Another state folder than the options name; before the first state().
    void use_state_folder(const std::string &dir) { options_.state = dir; }

    State &state();
    // The host library's simulated bench, set up at the first call; null on
    // a host without one (the controller).
    Session *bench();

    // orv_k5216A_Init on the slot, then its jumper; the first slot opened
    // records its EEPROM bus when --record-bus was given. Throws a
    // LibraryError when the slot holds no module. Where Init's store check
    // will write the EEPROM (a voltage module whose layout word is erased,
    // the word at byte 62 zero and the one at 70 not), a copy of it is
    // kept first (init_copy), named on standard error, or on standard
    // output after copies_on_stdout().
    OpenSlot open_slot(int slot);
    // The same, but nullopt for a slot without a module.
    std::optional<OpenSlot> try_open_slot(int slot);
    // The module of a slot for EEPROM work, which needs no Init (Init may
    // itself write the EEPROM: a backup must see it as it is). Throws when
    // the slot holds no module.
    ModuleIdentity open_eeprom(int slot);
    // The module of a slot without Init, as open_eeprom but without the
    // bench's checks and the recording; nullopt for a slot without one.
    std::optional<ModuleIdentity> identify(int slot);

    // The copy kept before Init wrote the slot's EEPROM, where one was; a
    // command that writes the EEPROM goes on with it.
    std::optional<BackupBeforeWrite> init_copy(int slot) const;
    void copies_on_stdout() { copy_news_ = &std::cout; }

    // End of the command: EEPROM images back to the state folder, the
    // bench off the backplane, the state folder released.
    void finish();

private:
    void check_plugged(const Session &bench, int slot);
    void start_recording(int slot);
    void keep_copy_before_init(int slot);

    GlobalOptions options_;
    std::unique_ptr<State> state_;
    std::unique_ptr<Session> session_;
    bool recording_ = false;
    std::map<int, BackupBeforeWrite> init_copies_;
    std::ostream *copy_news_ = &std::cerr;
};

}  // namespace k5216a_tool

#endif
