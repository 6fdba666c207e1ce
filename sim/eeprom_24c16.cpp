// eeprom_24c16.cpp - the 24C16-class EEPROM: its byte-level transfers, the
// write cycle and the image.
#include "eeprom_24c16.h"

#include "whole_file.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace orvsim {

namespace {
constexpr uint8_t kDeviceMask = 0xF0;
constexpr uint8_t kDeviceCode = 0xA0;
}  // namespace

Eeprom24C16::Eeprom24C16() { erase(); }

uint16_t Eeprom24C16::word(unsigned addr) const
{
    // The address wraps per byte: a word at 2047 takes its high byte from address 0.
    return static_cast<uint16_t>(byte(addr) | byte(addr + 1) << 8);
}

void Eeprom24C16::set_word(unsigned addr, uint16_t v)
{
    set_byte(addr, static_cast<uint8_t>(v));
    set_byte(addr + 1, static_cast<uint8_t>(v >> 8));
}

bool Eeprom24C16::read_image(const std::string &path, EepromImage &image, std::string *error)
{
    std::string why;
    try {
        // A longer file is refused as "larger than 2048 bytes", as a shorter one by its size.
        const std::vector<uint8_t> bytes = k5216a_files::read_whole(path, kSize);
        // The image is filled only once the size is known to be right, so a refused file leaves
        // the caller's image as it was.
        if (bytes.size() == kSize) {
            std::copy(bytes.begin(), bytes.end(), image.begin());
            return true;
        }
        why = "cannot read 2048 bytes from " + path + ": it holds " +
              std::to_string(bytes.size()) + " bytes";
    } catch (const k5216a_files::FileError &e) {
        why = e.what();
    }
    if (error)
        *error = why;
    return false;
}

bool Eeprom24C16::load(const std::string &path, std::string *error)
{
    EepromImage img{};
    if (!read_image(path, img, error))
        return false;
    mem_ = img;
    return true;
}

bool Eeprom24C16::save(const std::string &path, std::string *error) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The flush is part of the test because a full disk may show only when the buffered bytes go
    // out.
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
    // Also changes a cycle already running, since write_cycle_running compares with these values
    // at each call.
    write_polls_ = polls;
    write_ns_ = ns;
}

bool Eeprom24C16::write_cycle_running(uint64_t now_ns) const
{
    // Both conditions must be over. With 3 polls and 0 ns, three device addresses are refused and
    // the fourth is acknowledged.
    return cycle_ && (cycle_nacks_ < write_polls_ || now_ns - cycle_start_ns_ < write_ns_);
}

void Eeprom24C16::set_absent(bool absent) { absent_ = absent; }

// ---- the bus ----------------------------------------------------------------------

void Eeprom24C16::start()
{
    // The address counter stays as it is, which is what lets a random read set it by a write and
    // then start again.
    mode_ = Mode::Idle;
    abandon_page();                     // an unfinished write is abandoned
}

void Eeprom24C16::stop(uint64_t now_ns)
{
    // An empty mask means that only the byte address came: no write cycle starts and the counter
    // keeps the new address.
    if (mode_ == Mode::WriteData && page_mask_ != 0)
        commit(now_ns);
    mode_ = Mode::Idle;
}

void Eeprom24C16::commit(uint64_t now_ns)
{
    // Only bytes that were sent are copied; the rest of the page keeps its contents.
    for (unsigned i = 0; i < kPageSize; ++i)
        if (page_mask_ & (1u << i)) {
            mem_[page_base_ + i] = page_[i];
            ++bytes_written_;
        }
    if (write_hook_)
        mem_ = kept_;   // with what the hook took in besides
    page_mask_ = 0;
    cycle_ = true;
    cycle_nacks_ = 0;
    cycle_start_ns_ = now_ns;
    ++write_cycles_;
}

// The memory with the page buffer's bytes and one more, byte i = b.
EepromImage Eeprom24C16::with_page(unsigned i, uint8_t b) const
{
    EepromImage next = mem_;
    for (unsigned k = 0; k < kPageSize; ++k)
        if (page_mask_ & (1u << k))
            next[page_base_ + k] = page_[k];
    next[page_base_ + i] = b;
    return next;
}

// A page write that ends without its stop: the bytes the hook kept go back
// to what the memory holds.
void Eeprom24C16::abandon_page()
{
    if (write_hook_ && page_mask_ != 0) {
        // A copy, because the hook may change what it is given and an abandoned write must leave
        // mem_ alone.
        EepromImage back = mem_;
        write_hook_(back, page_base_, page_mask_);
    }
    page_mask_ = 0;
}

bool Eeprom24C16::address(uint8_t b, uint64_t now_ns)
{
    if ((b & kDeviceMask) != kDeviceCode || absent_)
        return false;
    // Tested before miss_ack_, so a refusal by the write cycle does not use up the single missed
    // acknowledge.
    if (write_cycle_running(now_ns)) {
        ++cycle_nacks_;
        return false;
    }
    cycle_ = false;
    if (miss_ack_) {
        miss_ack_ = false;
        return false;
    }
    if (select_hook_)
        select_hook_(mem_);
    unsigned block = (b >> 1) & 7;
    // Only the block changes. Address byte 0xA6 selects block 3; with the counter at 0x1F5 it
    // becomes 3 * 256 + 0xF5 = 1013.
    counter_ = block * kBlockSize + (counter_ % kBlockSize);
    mode_ = (b & 1) ? Mode::Idle : Mode::ByteAddress;
    return true;
}

bool Eeprom24C16::receive(uint8_t b)
{
    if (absent_)
        return false;
    switch (mode_) {
    case Mode::ByteAddress:
        counter_ = (counter_ / kBlockSize) * kBlockSize + b;
        // Fixed for the whole transfer. Byte address 61 in block 0 gives page base 48, and data
        // bytes go to 61, 62, 63, then 48.
        page_base_ = counter_ & ~(kPageSize - 1);
        mode_ = Mode::WriteData;
        return true;
    case Mode::WriteData: {
        unsigned i = counter_ % kPageSize;
        const uint16_t mask = static_cast<uint16_t>(page_mask_ | 1u << i);
        if (write_hook_) {
            EepromImage next = with_page(i, b);
            if (!write_hook_(next, page_base_, mask)) {
                abandon_page();   // not taken: the byte goes unacknowledged
                // Further data bytes are refused as well, and the stop finds nothing to commit.
                mode_ = Mode::Idle;
                return false;
            }
            kept_ = next;
        }
        page_[i] = b;
        // Set only after the hook agreed, so the mask never covers a refused byte. A byte sent
        // twice to one place replaces the first and counts once.
        page_mask_ = mask;
        counter_ = page_base_ + (i + 1) % kPageSize;
        return true;
    }
    default:
        return false;
    }
}

uint8_t Eeprom24C16::send()
{
    const uint8_t b = mem_[counter_];
    // Reads run on across page and block borders, unlike writes: 255 is followed by 256, and 2047
    // by 0.
    counter_ = (counter_ + 1) % kSize;
    return b;
}

}  // namespace orvsim
