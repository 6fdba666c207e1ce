// protocol_costs.h - what each step of the module's register protocol costs
// in host calls, and the bounds of the library's waits: the one home of
// these counts for the fault tests, the fuzzer and the host-call benchmark.
// Counts follow the module's register protocol, with a module whose busy
// bit reads 1 for no status read after a command (one status read each).
#ifndef K5216A_TEST_PROTOCOL_COSTS_H
#define K5216A_TEST_PROTOCOL_COSTS_H

#include <cstdint>

namespace k5216a_test {

// Host calls by kind: slot-base lookups (no bus cycle), register reads and
// writes (one bus cycle each), other host calls.
struct Calls {
    uint64_t lookups = 0, reads = 0, writes = 0, other = 0;
    constexpr Calls operator+(const Calls &o) const
    {
        return {lookups + o.lookups, reads + o.reads, writes + o.writes, other + o.other};
    }
    constexpr Calls operator*(uint64_t n) const { return {lookups * n, reads * n, writes * n, other * n}; }
    // Port accesses: what moves the host's deterministic clock.
    constexpr uint64_t accesses() const { return reads + writes; }
};

namespace cost {

// ---- the library's waits ---------------------------------------------------------
constexpr uint64_t kBusyPolls = 65535;        // status reads of one command's busy wait
constexpr uint64_t kWordPolls = 3001;         // empty polls of one sample word
constexpr uint64_t kInfoWords = 5001;         // sample words read by one info query
constexpr uint64_t kSelectAttempts = 10000;   // device selections of one EEPROM poll

// ---- register steps ----------------------------------------------------------------
constexpr Calls kWrite{0, 0, 1, 0};           // a register write at the base just looked up
constexpr Calls kRead{0, 1, 0, 0};
constexpr Calls kRefresh{1, 0, 0, 0};         // a slot-base lookup
constexpr Calls host(uint64_t n) { return {0, 0, 0, n}; }
constexpr Calls kCommand{1, 1, 3, 0};         // lookup; command, data, strobe; one status read
constexpr Calls kCommandStuck{1, kBusyPolls, 3, 0};   // the busy wait runs out
constexpr Calls kClear{1, 0, 3, 0};           // lookup; register 6: 0, 1, 0
constexpr Calls kSampleWord{1, 4, 0, 0};      // lookup; two status polls, two data reads
constexpr Calls kNoWord{1, kWordPolls, 0, 0}; // a sample word that never comes

// ---- EEPROM bus steps: every access of register 7 looks up the slot base ---------
constexpr Calls eeprom(uint64_t reads, uint64_t writes) { return {reads + writes, reads, writes, 0}; }
constexpr Calls kSelection = eeprom(1, 30);                 // start, device address, acknowledge clock
constexpr Calls kSelectGivesUp = kSelection * kSelectAttempts;
constexpr Calls kByteReadRest = eeprom(10, 77);             // a byte read besides its selection
constexpr Calls kByteRead = kSelection + kByteReadRest;     // 107 writes, 11 reads
constexpr Calls kByteWriteRest = eeprom(2, 55);             // address, data, two acknowledges, stop
constexpr Calls kControlLine = eeprom(0, 1);                // the control line before and after
// A byte write whose write cycle lasts `polls` unanswered selections:
// control line, selection, address and data, the wait, control line.
constexpr Calls byte_write(uint64_t polls)
{
    return kControlLine + kSelection + kByteWriteRest + kSelection * (polls + 1) + kControlLine;
}
// A word write: control line, two byte writes, and one more wait, answered at once.
constexpr Calls word_write(uint64_t polls)
{
    return kControlLine + byte_write(polls) * 2 + kSelection + kControlLine;
}
// A word write besides its five selections.
constexpr Calls kWordWriteRest = kControlLine * 2 + (kControlLine * 2 + kByteWriteRest) * 2;

// ---- operations made of them ---------------------------------------------------------
constexpr Calls kStopUnlockClear = kCommand + kWrite + kClear;
// The info query: length 0x55, the flagged request, with the FIFO cleared
// between, then the answer word(s).
constexpr Calls info_query(Calls command = kCommand, Calls answer = kSampleWord)
{
    return command + kClear + command * 2 + answer;
}
constexpr Calls uninstall(Calls command = kCommand) { return command + kWrite + kClear + kWrite + host(2); }
// Init of a voltage module with a factory EEPROM: identity and version,
// stop, unlock, clear, the info query, stop, the uninstallation, and the
// EEPROM reads (26 bytes: five coefficient pairs, the layout word, the store
// check's words).
constexpr uint64_t kInitBytes = 26;
constexpr Calls init(Calls command = kCommand, Calls answer = kSampleWord, Calls eeprom_reads = kByteRead * kInitBytes)
{
    return kRefresh + kRead * 2 + command + kRefresh + kWrite + kClear + info_query(command, answer) + command +
           uninstall(command) + eeprom_reads + host(1);
}

}  // namespace cost
}  // namespace k5216a_test

#endif
