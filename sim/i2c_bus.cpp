// i2c_bus.cpp - the bit-level I2C decoder in front of a byte-level slave.
#include "i2c_bus.h"

#include <cstdio>

namespace orvsim {

namespace {
constexpr unsigned kFrameBits = 8;   // data bits; the ninth clock is the acknowledge
}  // namespace

void I2cBus::set_lines(bool scl, bool master_sda, uint64_t now_ns)
{
    const bool line_before = sda();
    const bool scl_before = scl_;
    master_sda_ = master_sda;
    // The data change first: with the clock high it is a start or a stop.
    if (scl_before && sda() != line_before) {
        if (line_before)
            start_condition(now_ns);
        else
            stop_condition(now_ns);
    }
    scl_ = scl;
    if (!scl_before && scl)
        rising_edge(now_ns);
    else if (scl_before && !scl)
        falling_edge(now_ns);
    if (monitor_)
        monitor_->lines(now_ns, scl_, sda());
}

void I2cBus::release()
{
    pull_low_ = false;
    state_ = State::Idle;
}

void I2cBus::emit(I2cEvent::Kind kind, uint64_t now_ns, uint8_t byte, bool ack)
{
    if (monitor_)
        monitor_->event({kind, byte, ack, now_ns});
}

void I2cBus::start_condition(uint64_t now_ns)
{
    state_ = State::Address;
    receiving_ = true;
    clocks_ = 0;
    shift_ = 0;
    pull_low_ = false;
    if (slave_)
        slave_->start();
    emit(I2cEvent::Kind::Start, now_ns);
}

void I2cBus::stop_condition(uint64_t now_ns)
{
    if (slave_)
        slave_->stop(now_ns);
    state_ = State::Idle;
    clocks_ = 0;
    pull_low_ = false;
    emit(I2cEvent::Kind::Stop, now_ns);
}

void I2cBus::rising_edge(uint64_t now_ns)
{
    if (state_ == State::Idle)
        return;
    ++clocks_;
    if (clocks_ <= kFrameBits) {
        if (receiving_)
            shift_ = static_cast<uint8_t>(shift_ << 1 | (sda() ? 1 : 0));
        frame_ = static_cast<uint8_t>(frame_ << 1 | (sda() ? 1 : 0));
        return;
    }
    if (!receiving_)
        master_ack_ = !sda();           // the master's acknowledge of our byte
    if (clocks_ == kFrameBits + 1)
        emit(I2cEvent::Kind::Byte, now_ns, frame_, !sda());
}

void I2cBus::falling_edge(uint64_t now_ns)
{
    if (state_ == State::Idle)
        return;
    if (clocks_ == kFrameBits) {
        if (receiving_) {
            bool ack = take_byte(shift_, now_ns);
            shift_ = 0;
            pull_low_ = ack;
            if (!ack)
                state_ = State::Refused;
        } else {
            pull_low_ = false;          // release for the master's acknowledge
        }
        return;
    }
    if (clocks_ > kFrameBits) {         // end of the acknowledge clock
        clocks_ = 0;
        pull_low_ = false;
        if (state_ == State::Refused)
            state_ = State::Idle;       // off the bus until the next start
        if (state_ == State::Read) {
            if (receiving_ || master_ack_) {
                receiving_ = false;
                send_next_byte();
            } else {
                state_ = State::Idle;   // not acknowledged: the read is over
            }
        }
        return;
    }
    if (!receiving_ && clocks_ > 0)     // next bit of the byte being sent
        pull_low_ = !((shift_ >> (kFrameBits - 1 - clocks_)) & 1);
}

bool I2cBus::take_byte(uint8_t b, uint64_t now_ns)
{
    if (!slave_)
        return false;
    if (state_ == State::Address) {
        if (!slave_->address(b, now_ns))
            return false;
        state_ = (b & 1) ? State::Read : State::Write;
        return true;
    }
    return slave_->receive(b);
}

void I2cBus::send_next_byte()
{
    shift_ = slave_->send();
    pull_low_ = !(shift_ & 0x80);
}

void I2cTranscript::event(const I2cEvent &e)
{
    char tok[8];
    switch (e.kind) {
    case I2cEvent::Kind::Start: std::snprintf(tok, sizeof tok, "S"); break;
    case I2cEvent::Kind::Stop: std::snprintf(tok, sizeof tok, "P"); break;
    case I2cEvent::Kind::Byte:
        std::snprintf(tok, sizeof tok, "%02X%c", e.byte, e.ack ? '+' : '-');
        break;
    }
    if (!text_.empty())
        text_ += ' ';
    text_ += tok;
}

}  // namespace orvsim
