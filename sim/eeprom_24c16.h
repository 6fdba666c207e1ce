// eeprom_24c16.h - a 24C16-class serial EEPROM (2048 bytes, eight blocks of
// 256) as a byte-level I2C slave; the bit-level bus in front of it is
// I2cBus (i2c_bus.h), which decodes the lines and hands it whole bytes.
//  - device address 1010bbbr: bbb the block, r = 1 for a read. Addresses
//    not of the form 1010xxxx are not for this device: it stays off the
//    bus until the next start;
//  - write: device address, byte address, then data bytes into the page
//    buffer (each acknowledged once on_write_cycle's hook, when set, kept
//    it); the address counter wraps within the 16-byte page; the stop
//    commits the buffer and starts the internal write cycle; a start before
//    the stop abandons the buffer; a stop after the byte address alone only
//    sets the address counter;
//  - read: the read device address sets the block bits of the 11-bit address
//    counter (the byte within the block is the counter's); the EEPROM sends
//    the byte at the counter and moves the counter on (wrapping at 2048),
//    byte after byte while the master acknowledges (sequential read). A
//    random read is a write of the byte address, a repeated start and a read;
//  - write cycle: while it runs the EEPROM acknowledges nothing. It lasts
//    until `polls` device addresses have gone unacknowledged and, when a
//    time is set, until that much host time has passed since the stop
//    (set_write_cycle). Acknowledge polling may end without a stop: the
//    master's next start is a repeated start, which the EEPROM takes as such.
#ifndef K5216A_SIM_EEPROM_24C16_H
#define K5216A_SIM_EEPROM_24C16_H

#include "factory_image.h"
#include "i2c_bus.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace orvsim {

class Eeprom24C16 final : public I2cSlave {
public:
    static constexpr unsigned kSize = kImageSize;
    static constexpr unsigned kBlockSize = 256;
    static constexpr unsigned kPageSize = 16;
    static constexpr unsigned kDefaultWritePolls = 3;

    Eeprom24C16();   // erased: every byte 0xFF

    // ---- the bus (I2cSlave) ----------------------------------------------------
    void start() override;
    bool address(uint8_t addr, uint64_t now_ns) override;
    bool receive(uint8_t byte) override;
    uint8_t send() override;
    void stop(uint64_t now_ns) override;

    // ---- the image -------------------------------------------------------------
    uint8_t byte(unsigned addr) const { return mem_[addr % kSize]; }
    void set_byte(unsigned addr, uint8_t v) { mem_[addr % kSize] = v; }
    // Little-endian word at addr, addr + 1 (block 0 unless addr says otherwise).
    uint16_t word(unsigned addr) const;
    void set_word(unsigned addr, uint16_t v);
    const EepromImage &image() const { return mem_; }
    void set_image(const EepromImage &image) { mem_ = image; }
    void erase() { mem_.fill(0xFF); }
    // Raw 2048-byte files. false (and *error) on a missing or unwritable
    // file, one that is not a regular file or not of exactly 2048 bytes; the
    // image is untouched when a load fails.
    bool load(const std::string &path, std::string *error = nullptr);
    static bool read_image(const std::string &path, EepromImage &image, std::string *error = nullptr);
    bool save(const std::string &path, std::string *error = nullptr) const;

    // ---- the write cycle ---------------------------------------------------------
    // Length: `polls` unacknowledged device addresses, and at least `ns` of
    // host time when ns > 0 (polls 0 with ns > 0: time alone).
    void set_write_cycle(unsigned polls, uint64_t ns = 0);
    bool write_cycle_running(uint64_t now_ns) const;
    uint64_t bytes_written() const { return bytes_written_; }   // committed by stops
    uint64_t write_cycles() const { return write_cycles_; }
    // Keeps a page write's bytes before the EEPROM acknowledges each data
    // byte, e.g. to store the image: it runs with the whole memory as the
    // write cycle would leave it and the bytes of the page write so far
    // (`mask` over the 16 bytes of the page at `page_base`), and may change
    // that memory (take in what another writer stored); the write cycle at
    // the stop leaves the memory so. False: the byte cannot be kept and is
    // not acknowledged, as by an EEPROM that does not take a write, so that
    // the master sees the write fail. A page write abandoned before its stop
    // (or refused) runs it once more with the memory as it is, to put the
    // bytes kept so far back.
    using WriteHook = std::function<bool(EepromImage &memory, unsigned page_base, uint16_t mask)>;
    void on_write_cycle(WriteHook hook) { write_hook_ = std::move(hook); }
    // Runs at every acknowledged selection, before the transfer reads or
    // writes a byte, with the whole memory, which it may replace (with
    // what another writer stored since).
    void on_select(std::function<void(EepromImage &memory)> hook) { select_hook_ = std::move(hook); }

    // ---- faults --------------------------------------------------------------------
    // Absent: the EEPROM takes nothing (nothing acknowledges).
    void set_absent(bool absent);
    bool absent() const { return absent_; }
    // The next device address meant for this EEPROM goes unacknowledged once.
    void miss_next_ack() { miss_ack_ = true; }

private:
    enum class Mode : uint8_t { Idle, ByteAddress, WriteData };
    void commit(uint64_t now_ns);
    EepromImage with_page(unsigned i, uint8_t b) const;
    void abandon_page();

    EepromImage mem_{};
    Mode mode_ = Mode::Idle;
    unsigned counter_ = 0;        // 11-bit address counter
    // page buffer of the write in progress
    std::array<uint8_t, kPageSize> page_{};
    uint16_t page_mask_ = 0;      // which bytes of page_ hold data
    unsigned page_base_ = 0;
    // write cycle
    unsigned write_polls_ = kDefaultWritePolls;
    uint64_t write_ns_ = 0;
    bool cycle_ = false;
    unsigned cycle_nacks_ = 0;
    uint64_t cycle_start_ns_ = 0;
    uint64_t bytes_written_ = 0, write_cycles_ = 0;
    bool absent_ = false, miss_ack_ = false;
    WriteHook write_hook_;
    EepromImage kept_{};          // the memory as write_hook_ kept the page write
    std::function<void(EepromImage &)> select_hook_;
};

}  // namespace orvsim

#endif
