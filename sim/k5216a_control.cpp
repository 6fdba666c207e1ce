// k5216a_control.cpp - the control face of the simulated k5216A: what the
// bench sets (signals, errors, faults, the EEPROM) and what it observes.
#include "k5216a_model.h"

#include "bus_recorder.h"

#include <algorithm>

namespace orvsim {

namespace {
constexpr unsigned kInputs = K5216AModel::kInputs;
}  // namespace

// The model must not be null, as it is dereferenced here; model_ shares ownership of the object m_
// refers to.
K5216AControl::K5216AControl(std::shared_ptr<K5216AModel> model)
    : model_(std::move(model)), m_(*model_)
{
}

// ---- the module's own errors ------------------------------------------------------

void K5216AControl::set_errors_from(const Coefficients &c)
{
    // Stores the coefficients and derives the range and channel errors from them. The EEPROM
    // contents stay as they are.
    Guard lock(m_);
    m_.set_errors(c);
}

Coefficients K5216AControl::coefficients() const
{
    // The guard takes the slot's lock when the module is plugged, else the model's own mutex. The
    // returned copy is made before the guard lets go.
    Guard lock(m_);
    return m_.coef_;
}

void K5216AControl::set_ideal()
{
    // Resets the derived errors only; coefficients() still returns the set last given.
    Guard lock(m_);
    for (auto &e : m_.range_err_)
        e = {};
    for (auto &e : m_.channel_err_)
        e = {};
}

// ---- start condition ------------------------------------------------------------------

bool K5216AControl::fire_trigger(std::optional<uint64_t> at_ns)
{
    Guard lock(m_);
    if (!m_.arm_trigger_)
        return false;
    // The arming is used up even when a scan is already running, so such a trigger returns false
    // and can't start a later scan.
    m_.arm_trigger_ = false;
    if (m_.running_)
        return false;
    // The time may lie in the past; the next catch-up makes the conversions due since. With
    // divisor 125 the period is 1 ms, so a start 5 ms ago has five due.
    m_.start_scan(at_ns.value_or(m_.now()));
    return true;
}

// ---- bus recording ----------------------------------------------------------------------

bool K5216AControl::record_bus(const std::string &vcd_path)
{
    Guard lock(m_);
    // The new recorder is opened first, with the lines' present levels; if that fails, a recording
    // already running goes on.
    auto r = std::make_unique<BusRecorder>();
    if (!r->open(vcd_path, m_.now(), m_.bus_.scl(), m_.bus_.sda()))
        return false;
    m_.recorder_ = std::move(r);
    m_.bus_.set_monitor(m_.recorder_.get());
    return true;
}

void K5216AControl::stop_recording()
{
    Guard lock(m_);
    // The bus lets go of the recorder before it is destroyed, since it calls its monitor on every
    // line change.
    m_.bus_.set_monitor(nullptr);
    m_.recorder_.reset();
}

EepromImage K5216AControl::eeprom_image() const
{
    Guard lock(m_);
    return m_.eeprom_.image();
}

void K5216AControl::set_eeprom_image(const EepromImage &img)
{
    Guard lock(m_);
    m_.eeprom_.set_image(img);
}

uint16_t K5216AControl::eeprom_word(unsigned addr) const
{
    Guard lock(m_);
    return m_.eeprom_.word(addr);
}

void K5216AControl::set_eeprom_word(unsigned addr, uint16_t v)
{
    Guard lock(m_);
    m_.eeprom_.set_word(addr, v);
}

bool K5216AControl::load_eeprom(const std::string &path, std::string *error)
{
    Guard lock(m_);
    return m_.eeprom_.load(path, error);
}

bool K5216AControl::save_eeprom(const std::string &path, std::string *error) const
{
    Guard lock(m_);
    return m_.eeprom_.save(path, error);
}

void K5216AControl::set_eeprom_write_cycle(unsigned polls, uint64_t ns)
{
    // Switching Fault::LongWriteCycle on or off sets the write cycle as well and so replaces this
    // setting.
    Guard lock(m_);
    m_.eeprom_.set_write_cycle(polls, ns);
}

// ---- control ----------------------------------------------------------------------------

void K5216AControl::set_signal(unsigned input, const Signal &s)
{
    Guard lock(m_);
    // An input out of range is ignored here, whereas signal() wraps it round.
    if (input < kInputs)
        m_.signals_[input] = s;
}

void K5216AControl::set_all_signals(const Signal &s)
{
    Guard lock(m_);
    m_.signals_.fill(s);
}

Signal K5216AControl::signal(unsigned input) const
{
    Guard lock(m_);
    return m_.signals_[input % kInputs];
}

void K5216AControl::set_busy_reads(unsigned n)
{
    Guard lock(m_);
    // Takes effect with the next command strobe, which loads the countdown: with n = 2 the two
    // status reads after it show busy.
    m_.busy_reads_ = n;
}

void K5216AControl::set_fifo_depth(unsigned samples)
{
    Guard lock(m_);
    m_.depth_ = std::clamp(samples, 1u, K5216AModel::kMaxFifoDepth);
    m_.fifo_.assign(m_.depth_, 0);
    // The ring is emptied because its indices belong to the old depth. A half-read sample must be
    // forgotten too: with no samples left, fifo_bytes() would wrap below zero.
    m_.head_ = m_.count_ = 0;
    m_.low_read_ = false;
}

unsigned K5216AControl::fifo_depth() const
{
    Guard lock(m_);
    return m_.depth_;
}

void K5216AControl::set_fault(Fault f, bool on)
{
    Guard lock(m_);
    // Goes through switch_fault because some faults also act on the EEPROM and its bus.
    m_.switch_fault(f, on);
}

void K5216AControl::set_fault_after(Fault f, uint64_t accesses)
{
    Guard lock(m_);
    m_.later_fault_ = f;
    // Counted down before each register access is carried out: with 3, two accesses pass and the
    // third already meets the fault. 0 means no pending fault, and a new call replaces the one
    // waiting.
    m_.later_countdown_ = accesses;
}

bool K5216AControl::fault(Fault f) const
{
    Guard lock(m_);
    return m_.faulty(f);
}

void K5216AControl::set_identity(uint8_t id)
{
    Guard lock(m_);
    m_.identity_ = id;
}

void K5216AControl::force_overflow()
{
    Guard lock(m_);
    // Samples due by now are stored first; once the overflow is set, later ones are only counted
    // as lost.
    m_.catch_up(m_.now());
    m_.overflow_ = true;
}

void K5216AControl::miss_eeprom_ack()
{
    Guard lock(m_);
    m_.eeprom_.miss_next_ack();
}

// ---- observation ------------------------------------------------------------------------

unsigned K5216AControl::fifo_samples()
{
    Guard lock(m_);
    m_.catch_up(m_.now());
    // Whole samples only: three stored with one low byte read are 5 bytes, hence 2.
    return m_.fifo_bytes() / 2;
}

bool K5216AControl::fifo_overflow()
{
    Guard lock(m_);
    m_.catch_up(m_.now());
    return m_.overflow_;
}

bool K5216AControl::scanning() const
{
    Guard lock(m_);
    return m_.running_;
}

uint64_t K5216AControl::scan_start_ns() const
{
    Guard lock(m_);
    return m_.t0_;
}

uint64_t K5216AControl::conversions()
{
    Guard lock(m_);
    m_.catch_up(m_.now());
    // Single conversions count as well as scanned ones, and so do those whose samples were lost. A
    // scan start sets the count back to 0.
    return m_.seq_;
}

uint64_t K5216AControl::samples_lost()
{
    Guard lock(m_);
    m_.catch_up(m_.now());
    return m_.lost_;
}

uint16_t K5216AControl::pacer_divisor() const
{
    Guard lock(m_);
    return m_.divisor_;
}

unsigned K5216AControl::scan_length() const
{
    Guard lock(m_);
    // The length as the command gave it; the scan itself uses at most kMaxScanEntries.
    return m_.scan_len_;
}

uint8_t K5216AControl::scan_entry(unsigned i) const
{
    Guard lock(m_);
    return i < hw::kMaxScanEntries ? m_.scan_list_[i] : 0;
}

uint8_t K5216AControl::selection() const
{
    Guard lock(m_);
    return m_.selection_;
}

uint8_t K5216AControl::start_source() const
{
    Guard lock(m_);
    return m_.start_source_;
}

bool K5216AControl::interrupt_request()
{
    Guard lock(m_);
    // A conversion that is due may complete the block and raise the request, so it is made before
    // the flag is read.
    m_.catch_up(m_.now());
    return m_.int_request_;
}

bool K5216AControl::interrupt_enabled() const
{
    Guard lock(m_);
    return m_.int_enable_;
}

unsigned K5216AControl::interrupt_block() const
{
    Guard lock(m_);
    return hw::kBlockSamples[m_.int_code_];
}

uint64_t K5216AControl::commands_run() const
{
    Guard lock(m_);
    return m_.commands_;
}

std::shared_ptr<K5216AControl> make_module(const ModuleConfig &cfg)
{
    // Until the module has a backplane its clock reads 0, so a trigger fired without a time starts
    // the scan at 0.
    return std::make_shared<K5216AControl>(std::make_shared<K5216AModel>(cfg));
}

std::shared_ptr<K5216AControl> plug_module(int slot, const ModuleConfig &cfg)
{
    auto m = make_module(cfg);
    // The caller's control object and the host's device work on the same model.
    orvhost::insert(slot, m->device());
    return m;
}

}  // namespace orvsim
