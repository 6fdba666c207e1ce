// k5216a_model.cpp - the device face of the simulated k5216A: registers,
// command processor, front end, FIFO, scan engine and interrupt request
// (behaviour described in k5216a_model.h).
#include "k5216a_model.h"

#include "bus_recorder.h"

#include <algorithm>
#include <cmath>

namespace orvsim {

namespace {

using namespace hw;

constexpr double kFullScale[K5216AModel::kRanges] = {10.0, 5.0, 2.5, 1.25};
constexpr double kShuntOhms = 125.0;
constexpr double kCounts = 32768.0;

int16_t saturate(double counts)
{
    double r = std::nearbyint(counts);
    return static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
}

}  // namespace

K5216AModel::K5216AModel(const ModuleConfig &cfg)
    : cfg_(cfg), fifo_(kDefaultFifoDepth), bus_(&eeprom_)
{
    cfg_.firmware_l1 &= 0x0F;
    set_errors(factory_coefficients(cfg_.serial));
    eeprom_.set_image(cfg_.eeprom == EepromContents::Factory ? factory_image(coef_)
                                                             : erased_image());
}

K5216AModel::~K5216AModel() = default;

uint64_t K5216AModel::now() const
{
    orvhost::Backplane *bp = bp_.load();
    return bp ? bp->now_ns() : 0;
}

uint64_t K5216AModel::period_ns(uint16_t divisor)
{
    return divisor == 0 ? 4000u : 8000u * static_cast<uint64_t>(divisor);
}

// ---- registers -----------------------------------------------------------------------

void K5216AModel::count_access()
{
    if (later_countdown_ != 0 && --later_countdown_ == 0)
        switch_fault(later_fault_, true);
}

void K5216AModel::switch_fault(Fault f, bool on)
{
    faults_[static_cast<unsigned>(f)] = on;
    if (f == Fault::NoEeprom) {
        eeprom_.set_absent(on);
        if (on)
            bus_.release();
    }
    if (f == Fault::LongWriteCycle)
        eeprom_.set_write_cycle(on ? kLongWriteCyclePolls : Eeprom24C16::kDefaultWritePolls);
}

uint8_t K5216AModel::read(unsigned reg)
{
    count_access();
    switch (reg) {
    case kRegIdentity:
        return identity_;
    case kRegStatus:
        return status();
    case kRegCountLow:
        return count_low();
    case kRegCountHigh:
        return count_high();
    case kRegFifoData:
        catch_up_for_data_read();
        return pop_byte();
    case kRegEeprom:
        return bus_.sda() ? 1 : 0;
    case kRegVersion:
        return static_cast<uint8_t>(static_cast<unsigned>(cfg_.type) << 4 | cfg_.firmware_l1);
    default:
        return 0;
    }
}

void K5216AModel::write(unsigned reg, uint8_t value)
{
    count_access();
    switch (reg) {
    case kRegStrobe:
        ++commands_;
        busy_left_ = busy_reads_;
        run_command(cmd_reg_, data_reg_, now());
        break;
    case kRegCmdData:
        data_reg_ = value;
        break;
    case kRegCommand:
        cmd_reg_ = value;
        break;
    case kRegIntClear:
        if (value & 1) {
            catch_up_now();
            int_request_ = false;
            check_interrupt();          // a full block still waiting raises again
        }
        break;
    case kRegUnlock:
        if (value & 1) {
            catch_up_now();
            overflow_ = false;
        }
        break;
    case kRegFifoClear:
        catch_up_now();
        clear_line_ = value & 1;
        if (clear_line_) {
            head_ = count_ = 0;
            low_read_ = false;
        }
        break;
    case kRegEeprom:
        eeprom_lines(value, now());
        break;
    case kRegIntSetting:
        catch_up_now();
        int_code_ = value & 7;
        check_interrupt();
        break;
    case kRegIntEnable:
        catch_up_now();
        int_enable_ = value & 1;
        if (!int_enable_)
            int_request_ = false;
        check_interrupt();
        break;
    default:
        break;
    }
    if (reg != kRegCmdData && reg != kRegCommand && reg != kRegEeprom)
        event_moved();          // a command, or interrupt or FIFO control
}

// A FIFO data read takes what the FIFO already holds: while it holds a
// sample, only every kUntimedReads-th data read asks the time (and stores
// the conversions due by then), so conversions are stored at most that many
// reads late, each with its own time. Asking the time is the costly part of
// a port access on the host, and data reads are most of a scan's reads.
// Every other access asks, the status read too: after an idle stretch it
// must show what happened meanwhile (an overflow), and each of the
// library's readers reads the status before the data.
void K5216AModel::catch_up_for_data_read()
{
    if (count_ > 0 && ++untimed_reads_ < kUntimedReads)
        return;
    untimed_reads_ = 0;
    catch_up_now();
}

uint8_t K5216AModel::status()
{
    catch_up_now();
    uint8_t s = 0;
    if (busy_left_ > 0) {
        --busy_left_;
        s |= kStatusBusy;
    }
    if (faulty(Fault::BusyStuck))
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
    const uint8_t number = cmd & ~kCmdFlag;
    const bool flag = cmd & kCmdFlag;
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
        info_request(flag, data, info_armed);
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
        if (!faulty(Fault::NoConversion))
            push_sample(w);
        break;
    }
    case kCmdStartSource:
        start_source_ = data;
        arm_timer_ = (data & kStartOnTick) != 0;
        arm_trigger_ = (data & kStartOnTrigger) != 0;
        break;
    default:
        if (number >= kCmdScanEntry)
            scan_list_[number - kCmdScanEntry] = data;
        break;
    }
}

// Command 2: the scan-list length, or (flag set, armed by a flag-clear
// length of 0x55) the info request.
void K5216AModel::info_request(bool flag, uint8_t data, bool armed)
{
    if (!flag) {
        scan_len_ = data;
        info_armed_ = data == kInfoKey;
    } else if (data == kInfoKey && armed && !faulty(Fault::NoInfoAnswer)) {
        uint8_t jumper = cfg_.single_ended ? 1 : 0;
        push_sample(static_cast<uint16_t>(cfg_.firmware_l2 << 8 | jumper));
    }
}

// ---- front end -------------------------------------------------------------------------

uint16_t K5216AModel::convert(uint8_t sel, uint64_t t_ns)
{
    const unsigned range = sel_range(sel);
    const unsigned routing = sel_routing(sel);
    const unsigned bank = sel_bank_input(sel);
    const uint64_t sequence = seq_++;
    if (routing < kRouteLow || routing > kRouteDiff)
        return 0;                               // no input: 0 V
    const unsigned input = (routing == kRouteHigh ? 8 : 0) + bank;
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

void K5216AModel::set_errors(const Coefficients &c)
{
    coef_ = c;
    for (unsigned r = 0; r < kRanges; ++r)
        range_err_[r] = error_of(c.gain[r], c.offset[r]);
    for (unsigned k = 0; k < 8; ++k)
        channel_err_[k] = error_of(c.ch_gain[k], c.ch_offset[k]);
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
    const unsigned at = head_ + count_;
    fifo_[at < depth_ ? at : at - depth_] = w;
    ++count_;
    check_interrupt();
}

// The read of the low byte latches the high byte of the same count.
uint8_t K5216AModel::count_low()
{
    catch_up_now();
    unsigned bytes = fifo_bytes();
    count_high_latch_ = static_cast<uint8_t>(bytes >> 8);
    count_latched_ = true;
    return static_cast<uint8_t>(bytes);
}

uint8_t K5216AModel::count_high()
{
    if (count_latched_) {
        count_latched_ = false;
        return count_high_latch_;
    }
    catch_up_now();
    return static_cast<uint8_t>(fifo_bytes() >> 8);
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
    if (++head_ == depth_)
        head_ = 0;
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
    event_moved();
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
    const bool no_result = faulty(Fault::NoConversion);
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
    orvhost::Backplane *bp = bp_.load();
    if (!running_ && bp)
        start_scan(bp->last_tick_ns());
}

void K5216AModel::service()
{
    catch_up_now();
}

// The scan's conversion that completes the interrupt's block: its time.
uint64_t K5216AModel::next_event_ns()
{
    const unsigned block = kBlockSamples[int_code_];
    const unsigned stored = fifo_bytes() / 2;
    if (!int_enable_ || int_request_ || !running_ || overflow_ || clear_line_ || scan_len_ == 0 ||
        faulty(Fault::NoConversion))
        return orvhost::kNoEvent;
    if (stored >= block)
        return next_ns_;                // served by the next conversion's catch-up at the latest
    return next_ns_ + (block - stored - 1) * period_;
}

// Tells the dispatch thread to ask next_event_ns() again; only an enabled
// request has an event (a polled read's commands wake nobody).
void K5216AModel::event_moved()
{
    orvhost::Backplane *bp = bp_.load();
    if (bp && int_enable_)
        bp->reschedule();
}

// ---- interrupt request -----------------------------------------------------------

void K5216AModel::check_interrupt()
{
    if (!int_enable_ || int_request_ || fifo_bytes() / 2 < kBlockSamples[int_code_])
        return;
    int_request_ = true;
    orvhost::Backplane *bp = bp_.load();
    if (bp)
        bp->raise_interrupt(slot_.load());
}

bool K5216AModel::interrupt_asserted()
{
    return int_request_;
}

void K5216AModel::plugged(orvhost::Backplane *backplane, int slot)
{
    bp_.store(backplane);
    slot_.store(slot);
}

// The host holds its lock of the slot around every device call; the control
// functions take the same lock, so one lock guards each access. A model in
// no slot guards itself.
K5216AModel::Guard::Guard(const K5216AModel &m)
    : m_(m), bp_(m.bp_.load()), slot_(m.slot_.load())
{
    if (bp_)
        bp_->lock_slot(slot_);
    else
        m_.own_.lock();
}

K5216AModel::Guard::~Guard()
{
    if (bp_)
        bp_->unlock_slot(slot_);
    else
        m_.own_.unlock();
}

// ---- EEPROM lines --------------------------------------------------------------------

void K5216AModel::eeprom_lines(uint8_t value, uint64_t t)
{
    const bool scl = value & kEepClock;
    const bool master = (value & kEepDrive) ? (value & kEepData) != 0 : true;
    bus_.set_lines(scl, master, t);
}

}  // namespace orvsim
