// i2c_bus.h - a bit-level I2C bus: it takes the levels a master puts on
// the clock and data lines, decodes start, stop, bytes and acknowledges,
// and hands whole bytes to the slave behind it, which works in bytes only
// (the split of QEMU's bit-banged I2C bus and its EEPROM model).
//
// The data line is the wired-AND of the master's level and the slave's: the
// slave only ever pulls it low, and only while the clock is low, so it never
// makes a start or stop itself.
//  - start (data falls while the clock is high) and stop (data rises while
//    the clock is high), also in the middle of a byte; a start at any point
//    is a (repeated) start; a change of clock and data in one step is the
//    data change first, then the clock edge;
//  - bits are sampled on the rising clock edge, most significant first;
//  - the first byte after a start is the device address (bit 0 set for a
//    read); the slave acknowledges it or stays off the bus until the next
//    start; every byte it takes is acknowledged by pulling the line low
//    during the ninth clock;
//  - a read: after the address the slave sends a byte from the following
//    falling edge; an acknowledge of the master (line low on the ninth
//    clock) asks for the next byte; no acknowledge, or a stop, ends the
//    read. A master that clocks no not-acknowledge has its stop's clock
//    pulse with the line low taken as an acknowledge, and the stop that
//    follows while the clock is still high ends the transfer before the
//    slave drives anything.
// A monitor (the bus recorder, a test's transcript) sees every line change
// and every decoded event.
#ifndef K5216A_SIM_I2C_BUS_H
#define K5216A_SIM_I2C_BUS_H

#include <cstdint>
#include <string>

namespace orvsim {

// A byte-level slave.
class I2cSlave {
public:
    virtual ~I2cSlave() = default;
    // A start condition (also a repeated one).
    virtual void start() {}
    // The device address after a start: true to take the transfer (and
    // acknowledge).
    virtual bool address(uint8_t addr, uint64_t now_ns) = 0;
    // A byte from the master in a write transfer: true to acknowledge.
    virtual bool receive(uint8_t byte) = 0;
    // The next byte for the master in a read transfer.
    virtual uint8_t send() = 0;
    // A stop condition.
    virtual void stop(uint64_t now_ns) { (void)now_ns; }
};

struct I2cEvent {
    enum class Kind : uint8_t { Start, Stop, Byte };
    Kind kind;
    uint8_t byte = 0;        // Byte: the eight bits of the frame
    bool ack = false;        // Byte: the line was low at the ninth clock
    uint64_t t_ns = 0;
};

class I2cMonitor {
public:
    virtual ~I2cMonitor() = default;
    virtual void lines(uint64_t t_ns, bool scl, bool sda) { (void)t_ns, (void)scl, (void)sda; }
    virtual void event(const I2cEvent &e) { (void)e; }
};

class I2cBus {
public:
    explicit I2cBus(I2cSlave *slave = nullptr) : slave_(slave) {}

    void attach(I2cSlave *slave) { slave_ = slave; }
    void set_monitor(I2cMonitor *monitor) { monitor_ = monitor; }

    // The master's levels: clock, and the data level it drives (true when
    // it drives high or releases the line).
    void set_lines(bool scl, bool master_sda, uint64_t now_ns);
    bool scl() const { return scl_; }
    bool sda() const { return master_sda_ && !pull_low_; }   // the data line
    // The slave lets go of the line and waits for the next start (it left
    // the bus).
    void release();

private:
    // Refused: the slave took no byte; off the bus from the end of this
    // acknowledge clock until the next start.
    enum class State : uint8_t { Idle, Address, Write, Read, Refused };
    void start_condition(uint64_t now_ns);
    void stop_condition(uint64_t now_ns);
    void rising_edge(uint64_t now_ns);
    void falling_edge(uint64_t now_ns);
    bool take_byte(uint8_t b, uint64_t now_ns);   // true: acknowledge
    void send_next_byte();
    void emit(I2cEvent::Kind kind, uint64_t now_ns, uint8_t byte = 0, bool ack = false);

    I2cSlave *slave_ = nullptr;
    I2cMonitor *monitor_ = nullptr;
    bool scl_ = true, master_sda_ = true, pull_low_ = false;
    State state_ = State::Idle;
    bool receiving_ = false;      // the current frame's 8 bits come from the master
    unsigned clocks_ = 0;         // rising edges in the current 9-clock frame
    uint8_t shift_ = 0;
    uint8_t frame_ = 0;           // the current frame's byte, for the monitor
    bool master_ack_ = false;
};

// A monitor that writes the decoded traffic as text, one token per event:
// "S" start, "P" stop, a byte in hex followed by "+" (acknowledged) or "-".
class I2cTranscript : public I2cMonitor {
public:
    void event(const I2cEvent &e) override;
    const std::string &text() const { return text_; }
    void clear() { text_.clear(); }

private:
    std::string text_;
};

}  // namespace orvsim

#endif
