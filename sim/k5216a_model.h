// k5216a_model.h - the simulated k5216A module, a device for a slot of the
// stand-in host's backplane (orvhost::insert, or plug_module below).
//
// Two faces: K5216AModel is the device, what the backplane calls (register
// reads and writes, timer ticks, service, the interrupt line; it reaches the
// host only through the backplane it is plugged into). K5216AControl is the
// bench's back door: input signals, the module's errors, faults, the EEPROM
// image and what the module is doing, for tests and the tool.
//
// Registers (offset from the slot base; numbers in k5216a_regs.h):
//   read  0  identity, 8 (set_identity for a wrong module)
//   write 0  command strobe: runs the command in registers 2 and 1
//   write 1  command data          write 2  command (bit 7 the flag)
//   read  3  status: bit 0 busy, bit 3 FIFO overflow, bit 4 data ready;
//            every other bit reads 0
//   write 3  1: clear the interrupt request (0: nothing)
//   read  4  FIFO byte count, low byte; the read latches the high byte
//   read  5  FIFO byte count, high byte (latched by the read of register 4,
//            else the current one)
//   write 5  1: unlock the FIFO (clears the overflow bit and the lock)
//   read  6  FIFO data, one byte per read, each sample low byte first;
//            an empty FIFO reads 0
//   write 6  FIFO clear line: while it is 1 the FIFO is empty and takes no
//            samples
//   7        EEPROM lines (see below)
//   write 8  interrupt setting: bits 2-0 the block-size code; the request
//            rises at 8, 16, 32, 64, 128, 256, 512 or 2048 samples
//   write 9  interrupt enable: bit 0
//   read 10  version: input type in bits 7-4, firmware level 1 in bits 3-0
//   Other registers read 0 and ignore writes.
//
// Commands (number: flag clear / flag set). A command acts at the strobe;
// the busy bit then reads 1 for the next busy_reads status reads.
//   0, 1   pacer divisor low / high byte; the pacer runs at 125000 / d Hz,
//          250000 Hz for d = 0 (periods of 8 us * d, 4 us)
//   2      scan-list length (the low byte; at most 112 entries are used).
//          Flag set with data 0x55, right after a flag-clear command 2 with
//          data 0x55: the info request; the module puts one word into the
//          FIFO, firmware level 2 in the high byte, the jumper in the low
//          byte (1 single-ended, 0 differential). The length stays 0x55 until
//          the next length command.
//   3, 4   run / stop. Both numbers act alike: run starts the scan at once
//          (also when it is armed), stop ends the scan and disarms a start.
//   5      selection byte for polled conversions
//   6      start one conversion of the selection; the word is in the FIFO
//          when the strobe returns
//   7      start source: 0 no armed start; bits 2-0 non-zero arm the start on
//          the next backplane-timer tick; bits 5-3 non-zero arm it on the
//          external trigger (fire_trigger); an armed start fires once
//   16+i   scan-list entry i (selection byte)
//   Other numbers do nothing but make the module busy.
//
// Selection byte: bits 7-6 module range (0 +-10 V, 1 +-5 V, 2 +-2.5 V,
// 3 +-1.25 V), bits 5-3 routing (1 inputs 0-7, 2 inputs 8-15, 3 the
// differential pair 0-7; 0 and 4-7 reach no input and read 0 V), bits 2-0
// the input in the bank. The model does not check the routing against the
// jumper: input n is simply signal n.
//
// Conversion: counts = value / full scale * 32768, value in volts (a current
// signal on a voltage module through 125 ohms, on a current module every
// signal as mA through its 125 ohm shunt), then the module's gain and offset
// error of that range (of that channel on a current module), rounded and
// saturated to -32768..32767. The counting pattern bypasses all of it.
//
// Scan: the run command (or an armed tick or trigger) starts the scan at
// host time t0: the module's conversion counter restarts at 0, and list
// entry k mod length is converted at t0 + (k + 1) * period, so after a time
// T the scan has produced floor(T / period) samples. Samples are made lazily
// whenever the module is looked at (a register access, service()), each
// with the value of its own conversion time, so an idle model costs nothing.
//
// FIFO: depth samples (8192 unless set). A sample that finds the FIFO full
// is lost and sets the overflow bit; from then on the FIFO is locked: it
// keeps and still delivers what it held but stores nothing new (the scan
// goes on running and counting) until the unlock (register 5 written 1).
// The clear line empties it but neither clears the overflow bit nor unlocks.
//
// Interrupt request: a latch. It is set when it is enabled and the FIFO
// holds at least the block size (checked whenever samples arrive and after
// writes of registers 3, 8 and 9), cleared by writing 1 to register 3, and
// set again at once by that write if the FIFO still holds a full block.
// Each setting is one raise to the host, so a reader that takes one block
// per interrupt and clears the request gets one interrupt per block: none is
// lost (a block left behind re-raises at the clear) and none is waited for
// in vain. interrupt_asserted() reports the latch, so a raise cleared before
// delivery is dropped.
//
// EEPROM line register 7: written bit 2 clock, bit 1 data-drive enable, bit
// 0 data (bit 3 and bits 7-4 are ignored); the master's level is bit 0 when
// bit 1 is set, else released (high). A read returns 1 when the data line
// (wired-AND of the master and the EEPROM) is high, 0 when low.
//
// Time: the host clock of the backplane the module is plugged into; a
// module in no slot stands at time 0.
//
// Thread safety: the host serialises its calls into the device face; every
// control function takes the same lock (the backplane's lock of the model's
// slot), so they may be called from any thread, also while the dispatch
// thread runs a stub that reads the module. eeprom() hands out the EEPROM
// itself and is for set-up only. Plug a model before sharing it between
// threads.
#ifndef K5216A_SIM_MODEL_H
#define K5216A_SIM_MODEL_H

#include "eeprom_24c16.h"
#include "factory_image.h"
#include "i2c_bus.h"
#include "input_signal.h"
#include "k5216a_regs.h"
#include "orv_host.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvsim {

class BusRecorder;
class K5216AControl;

enum class EepromContents : uint8_t { Factory, Erased };

struct ModuleConfig {
    InputType type = InputType::Voltage;
    bool single_ended = false;      // the jumper: 16 single-ended, else 8 differential inputs
    uint8_t firmware_l1 = 1;        // version register bits 3-0
    uint8_t firmware_l2 = 2;        // high byte of the info word
    uint32_t serial = 1;            // picks the module's errors and factory coefficients
    EepromContents eeprom = EepromContents::Factory;
};

enum class Fault : uint8_t {
    BusyStuck,        // the busy bit never clears
    NoInfoAnswer,     // the info request puts nothing into the FIFO
    NoConversion,     // conversions (start command and scan) store nothing
    NoEeprom,         // the EEPROM never acknowledges
    LongWriteCycle,   // the write cycle outlasts 10000 polls (12000 polls)
};
constexpr unsigned kFaults = 5;

// The module as the backplane sees it.
class K5216AModel final : public orvhost::Device {
public:
    static constexpr unsigned kInputs = 16;
    static constexpr unsigned kRanges = 4;
    static constexpr unsigned kMaxScanEntries = hw::kMaxScanEntries;
    static constexpr unsigned kDefaultFifoDepth = 8192;
    static constexpr unsigned kMaxFifoDepth = 32767;   // the byte count has 16 bits
    static constexpr unsigned kDefaultBusyReads = 2;
    static constexpr unsigned kLongWriteCyclePolls = 12000;

    explicit K5216AModel(const ModuleConfig &cfg = {});
    ~K5216AModel() override;

    // ---- orvhost::Device ------------------------------------------------------
    uint8_t read(unsigned reg) override;
    void write(unsigned reg, uint8_t value) override;
    void timer_tick() override;
    void service() override;
    uint64_t next_event_ns() override;
    void plugged(orvhost::Backplane *backplane, int slot) override;
    bool interrupt_asserted() override;

    const ModuleConfig &config() const { return cfg_; }

    // Sample period of a pacer divisor in ns: 8000 * d, 4000 for d = 0.
    static uint64_t period_ns(uint16_t divisor);
    static uint16_t counting_word(unsigned input, uint64_t sequence)
    {
        return static_cast<uint16_t>((input & 0xF) << 12 | (sequence & 0x0FFF));
    }

private:
    friend class K5216AControl;

    struct Error {
        double gain = 1.0;      // raw = (ideal - offset) * gain
        double offset = 0.0;    // counts
    };

    static Error error_of(uint16_t gain, int16_t offset);
    void catch_up(uint64_t now);
    // Asks the time only while a scan runs: without one, nothing is due.
    void catch_up_now()
    {
        if (running_)
            catch_up(now());
    }
    void start_scan(uint64_t t0);
    void run_command(uint8_t cmd, uint8_t data, uint64_t now);
    void info_request(bool flag, uint8_t data, bool armed);
    uint16_t convert(uint8_t sel, uint64_t t_ns);
    void push_sample(uint16_t w);
    uint8_t pop_byte();
    unsigned fifo_bytes() const;
    uint8_t count_low();
    uint8_t count_high();
    void check_interrupt();
    void event_moved();
    uint8_t status();
    void catch_up_for_data_read();
    static constexpr unsigned kUntimedReads = 64;
    void eeprom_lines(uint8_t value, uint64_t now);
    bool faulty(Fault f) const { return faults_[static_cast<unsigned>(f)]; }
    void switch_fault(Fault f, bool on);
    void count_access();
    void set_errors(const Coefficients &c);
    uint64_t now() const;

    // Holds the backplane's lock of the model's slot (its own while in no
    // slot): what every control function runs under.
    class Guard {
    public:
        explicit Guard(const K5216AModel &m);
        ~Guard();
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;

    private:
        const K5216AModel &m_;
        orvhost::Backplane *bp_;
        int slot_;
    };

    ModuleConfig cfg_;
    mutable std::mutex own_;            // the lock while in no slot
    std::atomic<orvhost::Backplane *> bp_{nullptr};
    std::atomic<int> slot_{-1};
    uint8_t identity_ = hw::kIdentity;

    // command processor
    uint8_t cmd_reg_ = 0, data_reg_ = 0;
    unsigned busy_reads_ = kDefaultBusyReads, busy_left_ = 0;
    bool info_armed_ = false;
    uint64_t commands_ = 0;
    bool faults_[kFaults] = {};
    Fault later_fault_ = Fault::BusyStuck;
    uint64_t later_countdown_ = 0;      // register accesses until later_fault_ begins

    // front end
    std::array<Signal, kInputs> signals_{};
    Coefficients coef_{};
    Error range_err_[kRanges];
    Error channel_err_[8];
    uint8_t selection_ = 0;

    // FIFO
    std::vector<uint16_t> fifo_;
    unsigned depth_ = kDefaultFifoDepth;
    unsigned head_ = 0, count_ = 0;
    bool low_read_ = false;             // the head sample's low byte has been read
    unsigned untimed_reads_ = 0;        // data reads since one asked the time
    bool overflow_ = false;
    bool clear_line_ = false;
    uint8_t count_high_latch_ = 0;
    bool count_latched_ = false;
    uint64_t lost_ = 0;

    // scan engine
    uint16_t divisor_ = 0;
    uint8_t scan_len_ = 0;
    uint8_t scan_list_[kMaxScanEntries] = {};
    uint8_t start_source_ = 0;
    bool arm_timer_ = false, arm_trigger_ = false;
    bool running_ = false;
    uint64_t t0_ = 0;
    uint64_t seq_ = 0;                  // conversions since the scan start
    uint64_t scan_k_ = 0;               // scan conversions since the scan start
    uint64_t next_ns_ = 0;              // time of the next scan conversion
    uint64_t period_ = 4000;

    // interrupt
    unsigned int_code_ = 0;
    bool int_enable_ = false, int_request_ = false;

    // EEPROM: the bit-level bus decoder with the 24C16 behind it
    Eeprom24C16 eeprom_;
    I2cBus bus_;
    std::unique_ptr<BusRecorder> recorder_;   // a monitor of bus_ while recording
};

// The module as the bench sees it: signals, errors, faults, the EEPROM and
// observation. Every function holds the model's lock (see above).
class K5216AControl {
public:
    explicit K5216AControl(std::shared_ptr<K5216AModel> model);

    // The device, to put into a slot (orvhost::insert).
    const std::shared_ptr<K5216AModel> &device() const { return model_; }
    const ModuleConfig &config() const { return m_.cfg_; }
    int slot() const { return m_.slot_.load(); }

    // ---- inputs -------------------------------------------------------------------
    void set_signal(unsigned input, const Signal &s);   // input 0-15
    void set_all_signals(const Signal &s);
    Signal signal(unsigned input) const;

    // ---- the module's own errors ------------------------------------------------
    // Errors that the coefficients c correct exactly (a new model uses
    // factory_coefficients(serial)); the coefficients are kept (coefficients()).
    void set_errors_from(const Coefficients &c);
    Coefficients coefficients() const;
    // No errors at all: counts = value / full scale * 32768.
    void set_ideal();

    // ---- timing and size ------------------------------------------------------------
    void set_busy_reads(unsigned n);
    void set_fifo_depth(unsigned samples);   // 1 to kMaxFifoDepth
    unsigned fifo_depth() const;

    // ---- start condition ------------------------------------------------------------
    // The external trigger input: starts a scan armed on it (start source
    // bits 5-3) at host time at_ns, else now (a line that reaches several
    // modules gives them all one instant); otherwise nothing. true: it
    // started the scan.
    bool fire_trigger(std::optional<uint64_t> at_ns = std::nullopt);

    // ---- faults ---------------------------------------------------------------------
    void set_fault(Fault f, bool on);
    bool fault(Fault f) const;
    // The fault begins during the `accesses`-th register access from now
    // (counted over reads and writes; 0 cancels), so that it can strike in
    // the middle of an operation. One such fault waits at a time.
    void set_fault_after(Fault f, uint64_t accesses);
    void set_identity(uint8_t id);
    // The FIFO overflows now: overflow bit set, FIFO locked, contents kept.
    void force_overflow();
    // The EEPROM ignores the next device-address acknowledge, once.
    void miss_eeprom_ack();

    // ---- EEPROM --------------------------------------------------------------------
    EepromImage eeprom_image() const;
    void set_eeprom_image(const EepromImage &img);
    uint16_t eeprom_word(unsigned addr) const;
    void set_eeprom_word(unsigned addr, uint16_t v);
    bool load_eeprom(const std::string &path, std::string *error = nullptr);
    bool save_eeprom(const std::string &path, std::string *error = nullptr) const;
    void set_eeprom_write_cycle(unsigned polls, uint64_t ns = 0);
    Eeprom24C16 &eeprom() { return m_.eeprom_; }   // set-up only (no lock)

    // ---- bus recording (register 7 as the bus sees it) ----------------------------
    // Record clock and data line to a VCD file from now until stop_recording()
    // (or destruction). false when the file cannot be opened.
    bool record_bus(const std::string &vcd_path);
    void stop_recording();

    // ---- what the module is doing ------------------------------------------------
    unsigned fifo_samples();      // whole samples in the FIFO (catches up first)
    bool fifo_overflow();
    bool scanning() const;
    uint64_t scan_start_ns() const;
    uint64_t conversions();       // conversion counter (restarts with every scan)
    uint64_t samples_lost();      // samples refused by a full or locked FIFO
    uint16_t pacer_divisor() const;
    unsigned scan_length() const;
    uint8_t scan_entry(unsigned i) const;
    uint8_t selection() const;
    uint8_t start_source() const;       // last data byte of command 7
    bool interrupt_request();
    bool interrupt_enabled() const;
    unsigned interrupt_block() const;   // samples at which the request rises
    uint64_t commands_run() const;

private:
    using Guard = K5216AModel::Guard;
    std::shared_ptr<K5216AModel> model_;
    K5216AModel &m_;
};

// A new module (device and control face) for `cfg`, in no slot.
std::shared_ptr<K5216AControl> make_module(const ModuleConfig &cfg = {});
// Put a new module into a slot of the host's backplane and return its
// control face.
std::shared_ptr<K5216AControl> plug_module(int slot, const ModuleConfig &cfg = {});

}  // namespace orvsim

#endif
