// eeprom_24c16.cpp - the 24C16-class EEPROM's bus state machine and image.
#include "eeprom_24c16.h"

#include <fstream>

namespace orvsim {

namespace {
constexpr uint8_t kDeviceMask = 0xF0;
constexpr uint8_t kDeviceCode = 0xA0;
constexpr unsigned kFrameBits = 8;   // data bits; the ninth clock is the acknowledge
}  // namespace

Eeprom24C16::Eeprom24C16() { erase(); }

uint16_t Eeprom24C16::word(unsigned addr) const
{
    return static_cast<uint16_t>(byte(addr) | byte(addr + 1) << 8);
}

void Eeprom24C16::set_word(unsigned addr, uint16_t v)
{
    set_byte(addr, static_cast<uint8_t>(v));
    set_byte(addr + 1, static_cast<uint8_t>(v >> 8));
}

bool Eeprom24C16::load(const std::string &path, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    EepromImage img{};
    if (!in || !in.read(reinterpret_cast<char *>(img.data()), img.size())) {
        if (error)
            *error = "cannot read 2048 bytes from " + path;
        return false;
    }
    mem_ = img;
    return true;
}

bool Eeprom24C16::save(const std::string &path, std::string *error) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(reinterpret_cast<const char *>(mem_.data()), mem_.size()) ||
        !out.flush()) {
        if (error)
            *error = "cannot write " + path;
        return false;
    }
    return true;
}

void Eeprom24C16::set_write_cycle(unsigned polls, uint64_t ns)
{
    write_polls_ = polls;
    write_ns_ = ns;
}

bool Eeprom24C16::write_cycle_running(uint64_t now_ns) const
{
    return cycle_ && (cycle_nacks_ < write_polls_ || now_ns - cycle_start_ns_ < write_ns_);
}

void Eeprom24C16::set_absent(bool absent)
{
    absent_ = absent;
    if (absent)
        pull_low_ = false;
}

// ---- the bus ----------------------------------------------------------------------

void Eeprom24C16::set_lines(bool scl, bool master_sda, uint64_t now_ns)
{
    const bool line_before = sda();
    const bool scl_before = scl_;
    master_sda_ = master_sda;
    // The data change first: with the clock high it is a start or a stop.
    if (scl_before && sda() != line_before) {
        if (line_before)
            start_condition();
        else
            stop_condition(now_ns);
    }
    scl_ = scl;
    if (!scl_before && scl)
        rising_edge();
    else if (scl_before && !scl)
        falling_edge(now_ns);
}

void Eeprom24C16::start_condition()
{
    mode_ = Mode::Address;
    receiving_ = true;
    clocks_ = 0;
    shift_ = 0;
    pull_low_ = false;
    page_mask_ = 0;                     // an unfinished write is abandoned
}

void Eeprom24C16::stop_condition(uint64_t now_ns)
{
    if (mode_ == Mode::WriteData && page_mask_ != 0) {
        for (unsigned i = 0; i < kPageSize; ++i)
            if (page_mask_ & (1u << i)) {
                mem_[page_base_ + i] = page_[i];
                ++bytes_written_;
            }
        page_mask_ = 0;
        cycle_ = true;
        cycle_nacks_ = 0;
        cycle_start_ns_ = now_ns;
        ++write_cycles_;
        if (write_hook_)
            write_hook_(mem_);
    }
    mode_ = Mode::Idle;
    clocks_ = 0;
    pull_low_ = false;
}

void Eeprom24C16::rising_edge()
{
    if (mode_ == Mode::Idle)
        return;
    ++clocks_;
    if (clocks_ <= kFrameBits) {
        if (receiving_)
            shift_ = static_cast<uint8_t>(shift_ << 1 | (sda() ? 1 : 0));
    } else if (!receiving_) {
        master_ack_ = !sda();           // the master's acknowledge of our byte
    }
}

void Eeprom24C16::falling_edge(uint64_t now_ns)
{
    if (mode_ == Mode::Idle)
        return;
    if (clocks_ == kFrameBits) {
        if (receiving_) {
            bool ack = accept_byte(shift_, now_ns);
            pull_low_ = ack && !absent_;
            if (!ack)
                mode_ = Mode::Idle;     // off the bus until the next start
        } else {
            pull_low_ = false;          // release for the master's acknowledge
        }
        return;
    }
    if (clocks_ > kFrameBits) {         // end of the acknowledge clock
        clocks_ = 0;
        pull_low_ = false;
        if (mode_ == Mode::ReadData) {
            if (receiving_ || master_ack_) {
                receiving_ = false;
                load_next_read_byte();
            } else {
                mode_ = Mode::Idle;     // not acknowledged: the read is over
            }
        }
        return;
    }
    if (!receiving_ && clocks_ > 0)     // next bit of the byte being sent
        pull_low_ = !((shift_ >> (kFrameBits - 1 - clocks_)) & 1);
}

void Eeprom24C16::load_next_read_byte()
{
    shift_ = mem_[counter_];
    counter_ = (counter_ + 1) % kSize;
    pull_low_ = !(shift_ & 0x80);
}

bool Eeprom24C16::accept_address(uint8_t b, uint64_t now_ns)
{
    if ((b & kDeviceMask) != kDeviceCode || absent_)
        return false;
    if (write_cycle_running(now_ns)) {
        ++cycle_nacks_;
        return false;
    }
    cycle_ = false;
    if (miss_ack_) {
        miss_ack_ = false;
        return false;
    }
    unsigned block = (b >> 1) & 7;
    counter_ = block * kBlockSize + (counter_ % kBlockSize);
    mode_ = (b & 1) ? Mode::ReadData : Mode::ByteAddress;
    return true;
}

bool Eeprom24C16::accept_byte(uint8_t b, uint64_t now_ns)
{
    shift_ = 0;
    switch (mode_) {
    case Mode::Address:
        return accept_address(b, now_ns);
    case Mode::ByteAddress:
        counter_ = (counter_ / kBlockSize) * kBlockSize + b;
        page_base_ = counter_ & ~(kPageSize - 1);
        mode_ = Mode::WriteData;
        return true;
    case Mode::WriteData: {
        unsigned i = counter_ % kPageSize;
        page_[i] = b;
        page_mask_ = static_cast<uint16_t>(page_mask_ | 1u << i);
        counter_ = page_base_ + (i + 1) % kPageSize;
        return true;
    }
    default:
        return false;
    }
}

}  // namespace orvsim
