// k5216a_model.cpp - registers, command processor, front end, FIFO, scan
// engine and interrupt request of the simulated k5216A (behaviour described
// in k5216a_model.h).
#include "k5216a_model.h"

#include "bus_recorder.h"

#include <algorithm>
#include <cmath>

namespace orvsim {

namespace {

enum : unsigned {
    kRegIdentity = 0, kRegStrobe = 0, kRegCmdData = 1, kRegCommand = 2, kRegStatus = 3,
    kRegIntClear = 3, kRegCountLow = 4, kRegCountHigh = 5, kRegUnlock = 5, kRegFifoData = 6,
    kRegFifoClear = 6, kRegEeprom = 7, kRegIntSetting = 8, kRegIntEnable = 9, kRegVersion = 10,
};
enum : uint8_t {
    kCmdPacerLow = 0, kCmdPacerHigh = 1, kCmdScanLength = 2, kCmdRun1 = 3, kCmdRun2 = 4,
    kCmdSelect = 5, kCmdStart = 6, kCmdStartSource = 7, kCmdScanEntry = 0x10,
};
constexpr uint8_t kFlag = 0x80;
constexpr uint8_t kInfoKey = 0x55;
constexpr uint8_t kStatusBusy = 0x01, kStatusOverflow = 0x08, kStatusReady = 0x10;
constexpr uint8_t kEepClock = 0x04, kEepDrive = 0x02, kEepData = 0x01;

constexpr double kFullScale[K5216AModel::kRanges] = {10.0, 5.0, 2.5, 1.25};
constexpr double kShuntOhms = 125.0;
constexpr double kCounts = 32768.0;

int16_t saturate(double counts)
{
    double r = std::nearbyint(counts);
    return static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
}

}  // namespace

K5216AModel::K5216AModel(const ModuleConfig &cfg) : cfg_(cfg), fifo_(kDefaultFifoDepth)
{
    cfg_.firmware_l1 &= 0x0F;
    coef_ = factory_coefficients(cfg_.serial);
    set_errors_from(coef_);
    eeprom_.set_image(cfg_.eeprom == EepromContents::Factory ? factory_image(coef_)
                                                             : erased_image());
}

K5216AModel::~K5216AModel() = default;

uint64_t K5216AModel::now() const { return orvhost::now_ns(); }

uint64_t K5216AModel::period_ns(uint16_t divisor)
{
    return divisor == 0 ? 4000u : 8000u * static_cast<uint64_t>(divisor);
}

// ---- registers -----------------------------------------------------------------------

uint8_t K5216AModel::read(unsigned reg)
{
    switch (reg) {
    case kRegIdentity:
        return identity_;
    case kRegStatus:
        return status();
    case kRegCountLow: {
        catch_up(now());
        unsigned bytes = fifo_bytes();
        count_high_latch_ = static_cast<uint8_t>(bytes >> 8);
        count_latched_ = true;
        return static_cast<uint8_t>(bytes);
    }
    case kRegCountHigh:
        if (count_latched_) {
            count_latched_ = false;
            return count_high_latch_;
        }
        catch_up(now());
        return static_cast<uint8_t>(fifo_bytes() >> 8);
    case kRegFifoData:
        catch_up(now());
        return pop_byte();
    case kRegEeprom:
        return eeprom_.sda() ? 1 : 0;
    case kRegVersion:
        return static_cast<uint8_t>(static_cast<unsigned>(cfg_.type) << 4 | cfg_.firmware_l1);
    default:
        return 0;
    }
}

void K5216AModel::write(unsigned reg, uint8_t value)
{
    const uint64_t t = now();
    switch (reg) {
    case kRegStrobe:
        ++commands_;
        busy_left_ = busy_reads_;
        run_command(cmd_reg_, data_reg_, t);
        break;
    case kRegCmdData:
        data_reg_ = value;
        break;
    case kRegCommand:
        cmd_reg_ = value;
        break;
    case kRegIntClear:
        if (value & 1) {
            catch_up(t);
            int_request_ = false;
            check_interrupt();          // a full block still waiting raises again
        }
        break;
    case kRegUnlock:
        if (value & 1) {
            catch_up(t);
            overflow_ = false;
        }
        break;
    case kRegFifoClear:
        catch_up(t);
        clear_line_ = value & 1;
        if (clear_line_) {
            head_ = count_ = 0;
            low_read_ = false;
        }
        break;
    case kRegEeprom:
        eeprom_lines(value, t);
        break;
    case kRegIntSetting:
        catch_up(t);
        int_code_ = value & 7;
        check_interrupt();
        break;
    case kRegIntEnable:
        catch_up(t);
        int_enable_ = value & 1;
        if (!int_enable_)
            int_request_ = false;
        check_interrupt();
        break;
    default:
        break;
    }
}

uint8_t K5216AModel::status()
{
    catch_up(now());
    uint8_t s = 0;
    if (busy_left_ > 0) {
        --busy_left_;
        s |= kStatusBusy;
    }
    if (faults_[static_cast<int>(Fault::BusyStuck)])
        s |= kStatusBusy;
    if (overflow_)
        s |= kStatusOverflow;
    if (fifo_bytes() > 0)
        s |= kStatusReady;
    return s;
}

// ---- command processor -------------------------------------------------------------

void K5216AModel::run_command(uint8_t cmd, uint8_t data, uint64_t t)
{
    const uint8_t number = cmd & 0x7F;
    const bool flag = cmd & kFlag;
    const bool info_armed = info_armed_;
    info_armed_ = false;
    catch_up(t);
    switch (number) {
    case kCmdPacerLow:
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | data);
        period_ = period_ns(divisor_);
        break;
    case kCmdPacerHigh:
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | data << 8);
        period_ = period_ns(divisor_);
        break;
    case kCmdScanLength:
        if (!flag) {
            scan_len_ = data;
            info_armed_ = data == kInfoKey;
        } else if (data == kInfoKey && info_armed &&
                   !faults_[static_cast<int>(Fault::NoInfoAnswer)]) {
            uint8_t jumper = cfg_.single_ended ? 1 : 0;
            push_sample(static_cast<uint16_t>(cfg_.firmware_l2 << 8 | jumper));
        }
        break;
    case kCmdRun1:
    case kCmdRun2:
        if (flag) {
            running_ = false;
            arm_timer_ = arm_trigger_ = false;
        } else {
            start_scan(t);
        }
        break;
    case kCmdSelect:
        selection_ = data;
        break;
    case kCmdStart: {
        uint16_t w = convert(selection_, t);
        if (!faults_[static_cast<int>(Fault::NoConversion)])
            push_sample(w);
        break;
    }
    case kCmdStartSource:
        start_source_ = data;
        arm_timer_ = (data & 0x07) != 0;
        arm_trigger_ = (data & 0x38) != 0;
        break;
    default:
        if (number >= kCmdScanEntry)
            scan_list_[number - kCmdScanEntry] = data;
        break;
    }
}

// ---- front end -------------------------------------------------------------------------

uint16_t K5216AModel::convert(uint8_t sel, uint64_t t_ns)
{
    const unsigned range = sel >> 6;
    const unsigned routing = (sel >> 3) & 7;
    const unsigned bank = sel & 7;
    const uint64_t sequence = seq_++;
    if (routing < 1 || routing > 3)
        return 0;                               // no input: 0 V
    const unsigned input = (routing == 2 ? 8 : 0) + bank;
    const Signal &s = signals_[input];
    if (s.is_counting())
        return counting_word(input, sequence);
    double v = s.value(t_ns);
    const bool current = cfg_.type == InputType::Current;
    if (current || s.unit() == Signal::Unit::MilliAmp)
        v *= kShuntOhms * 1e-3;                 // mA through the shunt
    const Error &e = current ? channel_err_[bank] : range_err_[range];
    double ideal = v / kFullScale[range] * kCounts;
    return static_cast<uint16_t>(saturate((ideal - e.offset) * e.gain));
}

// calibrated = (raw * G >> 15) + O = ideal  <=>  raw = (ideal - O) * 32768 / G;
// the library's shift rounds down, so the module's errors carry half a count
// the other way and a calibrated reading is centred on the ideal count.
K5216AModel::Error K5216AModel::error_of(uint16_t gain, int16_t offset)
{
    if (gain == 0)
        return {};
    return {kCounts / gain, offset - 0.5};
}

void K5216AModel::set_errors_from(const Coefficients &c)
{
    Guard lock(*this);
    coef_ = c;
    for (unsigned r = 0; r < kRanges; ++r)
        range_err_[r] = error_of(c.gain[r], c.offset[r]);
    for (unsigned k = 0; k < 8; ++k)
        channel_err_[k] = error_of(c.ch_gain[k], c.ch_offset[k]);
}

Coefficients K5216AModel::coefficients() const
{
    Guard lock(*this);
    return coef_;
}

void K5216AModel::set_ideal()
{
    Guard lock(*this);
    for (Error &e : range_err_)
        e = {};
    for (Error &e : channel_err_)
        e = {};
}

// ---- FIFO ---------------------------------------------------------------------------

unsigned K5216AModel::fifo_bytes() const { return 2 * count_ - (low_read_ ? 1 : 0); }

void K5216AModel::push_sample(uint16_t w)
{
    if (clear_line_)
        return;
    if (overflow_ || count_ == depth_) {
        overflow_ = true;
        ++lost_;
        return;
    }
    fifo_[(head_ + count_) % depth_] = w;
    ++count_;
    check_interrupt();
}

uint8_t K5216AModel::pop_byte()
{
    if (count_ == 0)
        return 0;
    const uint16_t w = fifo_[head_];
    if (!low_read_) {
        low_read_ = true;
        return static_cast<uint8_t>(w);
    }
    low_read_ = false;
    head_ = (head_ + 1) % depth_;
    --count_;
    return static_cast<uint8_t>(w >> 8);
}

// ---- scan engine -------------------------------------------------------------------

void K5216AModel::start_scan(uint64_t t0)
{
    running_ = true;
    arm_timer_ = arm_trigger_ = false;
    t0_ = t0;
    seq_ = 0;
    scan_k_ = 0;
    next_ns_ = t0 + period_;
}

// Makes every scan conversion due by `t`. Once nothing more can be stored
// (FIFO locked, clear line high, no conversion result) the rest is counted
// in one step, so a long idle stretch costs no more than a FIFO's worth.
void K5216AModel::catch_up(uint64_t t)
{
    if (!running_ || t < next_ns_)
        return;
    const unsigned len = std::min<unsigned>(scan_len_, kMaxScanEntries);
    uint64_t due = (t - next_ns_) / period_ + 1;
    const bool no_result = faults_[static_cast<int>(Fault::NoConversion)];
    while (due > 0 && len > 0 && !overflow_ && !clear_line_ && !no_result) {
        uint16_t w = convert(scan_list_[scan_k_ % len], next_ns_);
        ++scan_k_;
        next_ns_ += period_;
        --due;
        push_sample(w);
    }
    if (due > 0) {
        if (overflow_ && len > 0)
            lost_ += due;
        seq_ += len > 0 ? due : 0;
        scan_k_ += len > 0 ? due : 0;
        next_ns_ += due * period_;
    }
}

void K5216AModel::timer_tick()
{
    if (!arm_timer_)
        return;
    arm_timer_ = false;
    if (!running_)
        start_scan(orvhost::last_tick_ns());
}

void K5216AModel::fire_trigger()
{
    Guard lock(*this);
    if (!arm_trigger_)
        return;
    arm_trigger_ = false;
    if (!running_)
        start_scan(now());
}

void K5216AModel::service()
{
    catch_up(now());
}

// ---- interrupt request -----------------------------------------------------------

void K5216AModel::check_interrupt()
{
    if (!int_enable_ || int_request_ || fifo_bytes() / 2 < kBlockSamples[int_code_])
        return;
    int_request_ = true;
    const int slot = slot_.load();
    if (slot >= 0)
        orvhost::raise_interrupt(slot);
}

bool K5216AModel::interrupt_asserted()
{
    return int_request_;
}

void K5216AModel::plugged(int slot) { slot_.store(slot); }

int K5216AModel::slot() const { return slot_.load(); }

// The host holds its lock of the slot around every device call; the control
// functions take the same lock, so one lock guards each access. A model in
// no slot guards itself.
K5216AModel::Guard::Guard(const K5216AModel &m) : m_(m), slot_(m.slot_.load())
{
    if (slot_ >= 0)
        orvhost::lock_slot(slot_);
    else
        m_.own_.lock();
}

K5216AModel::Guard::~Guard()
{
    if (slot_ >= 0)
        orvhost::unlock_slot(slot_);
    else
        m_.own_.unlock();
}

// ---- EEPROM lines --------------------------------------------------------------------

void K5216AModel::eeprom_lines(uint8_t value, uint64_t t)
{
    const bool scl = value & kEepClock;
    const bool master = (value & kEepDrive) ? (value & kEepData) != 0 : true;
    eeprom_.set_lines(scl, master, t);
    if (recorder_)
        recorder_->sample(t, eeprom_.scl(), eeprom_.sda());
}

bool K5216AModel::record_bus(const std::string &vcd_path)
{
    Guard lock(*this);
    auto r = std::make_unique<BusRecorder>();
    if (!r->open(vcd_path, now(), eeprom_.scl(), eeprom_.sda()))
        return false;
    recorder_ = std::move(r);
    return true;
}

void K5216AModel::stop_recording()
{
    Guard lock(*this);
    recorder_.reset();
}

EepromImage K5216AModel::eeprom_image() const
{
    Guard lock(*this);
    return eeprom_.image();
}

void K5216AModel::set_eeprom_image(const EepromImage &img)
{
    Guard lock(*this);
    eeprom_.set_image(img);
}

uint16_t K5216AModel::eeprom_word(unsigned addr) const
{
    Guard lock(*this);
    return eeprom_.word(addr);
}

void K5216AModel::set_eeprom_word(unsigned addr, uint16_t v)
{
    Guard lock(*this);
    eeprom_.set_word(addr, v);
}

bool K5216AModel::load_eeprom(const std::string &path, std::string *error)
{
    Guard lock(*this);
    return eeprom_.load(path, error);
}

bool K5216AModel::save_eeprom(const std::string &path, std::string *error) const
{
    Guard lock(*this);
    return eeprom_.save(path, error);
}

void K5216AModel::set_eeprom_write_cycle(unsigned polls, uint64_t ns)
{
    Guard lock(*this);
    eeprom_.set_write_cycle(polls, ns);
}

// ---- control ----------------------------------------------------------------------------

void K5216AModel::set_signal(unsigned input, const Signal &s)
{
    Guard lock(*this);
    if (input < kInputs)
        signals_[input] = s;
}

void K5216AModel::set_all_signals(const Signal &s)
{
    Guard lock(*this);
    signals_.fill(s);
}

Signal K5216AModel::signal(unsigned input) const
{
    Guard lock(*this);
    return signals_[input % kInputs];
}

void K5216AModel::set_busy_reads(unsigned n)
{
    Guard lock(*this);
    busy_reads_ = n;
}

void K5216AModel::set_fifo_depth(unsigned samples)
{
    Guard lock(*this);
    depth_ = std::clamp(samples, 1u, kMaxFifoDepth);
    fifo_.assign(depth_, 0);
    head_ = count_ = 0;
    low_read_ = false;
}

unsigned K5216AModel::fifo_depth() const
{
    Guard lock(*this);
    return depth_;
}

void K5216AModel::set_fault(Fault f, bool on)
{
    Guard lock(*this);
    faults_[static_cast<int>(f)] = on;
    if (f == Fault::NoEeprom)
        eeprom_.set_absent(on);
    if (f == Fault::LongWriteCycle)
        eeprom_.set_write_cycle(on ? kLongWriteCyclePolls : Eeprom24C16::kDefaultWritePolls);
}

bool K5216AModel::fault(Fault f) const
{
    Guard lock(*this);
    return faults_[static_cast<int>(f)];
}

void K5216AModel::set_identity(uint8_t id)
{
    Guard lock(*this);
    identity_ = id;
}

void K5216AModel::force_overflow()
{
    Guard lock(*this);
    catch_up(now());
    overflow_ = true;
}

void K5216AModel::miss_eeprom_ack()
{
    Guard lock(*this);
    eeprom_.miss_next_ack();
}

// ---- observation ------------------------------------------------------------------------

unsigned K5216AModel::fifo_samples()
{
    Guard lock(*this);
    catch_up(now());
    return fifo_bytes() / 2;
}

bool K5216AModel::fifo_overflow()
{
    Guard lock(*this);
    catch_up(now());
    return overflow_;
}

bool K5216AModel::scanning() const
{
    Guard lock(*this);
    return running_;
}

uint64_t K5216AModel::scan_start_ns() const
{
    Guard lock(*this);
    return t0_;
}

uint64_t K5216AModel::conversions()
{
    Guard lock(*this);
    catch_up(now());
    return seq_;
}

uint64_t K5216AModel::samples_lost()
{
    Guard lock(*this);
    catch_up(now());
    return lost_;
}

uint16_t K5216AModel::pacer_divisor() const
{
    Guard lock(*this);
    return divisor_;
}

unsigned K5216AModel::scan_length() const
{
    Guard lock(*this);
    return scan_len_;
}

uint8_t K5216AModel::scan_entry(unsigned i) const
{
    Guard lock(*this);
    return i < kMaxScanEntries ? scan_list_[i] : 0;
}

uint8_t K5216AModel::selection() const
{
    Guard lock(*this);
    return selection_;
}

uint8_t K5216AModel::start_source() const
{
    Guard lock(*this);
    return start_source_;
}

bool K5216AModel::interrupt_request()
{
    Guard lock(*this);
    catch_up(now());
    return int_request_;
}

bool K5216AModel::interrupt_enabled() const
{
    Guard lock(*this);
    return int_enable_;
}

unsigned K5216AModel::interrupt_block() const
{
    Guard lock(*this);
    return kBlockSamples[int_code_];
}

uint64_t K5216AModel::commands_run() const
{
    Guard lock(*this);
    return commands_;
}

std::shared_ptr<K5216AModel> plug_module(int slot, const ModuleConfig &cfg)
{
    auto m = std::make_shared<K5216AModel>(cfg);
    orvhost::insert(slot, m);
    return m;
}

}  // namespace orvsim
