// i2c_master.h - a small bit-level I2C master for the EEPROM model tests
// (written for the tests, independent of the library's bus code).
#ifndef K5216A_TEST_I2C_MASTER_H
#define K5216A_TEST_I2C_MASTER_H

#include <cstdint>
#include <functional>
#include <vector>

namespace k5216a_test {

// A textbook I2C master: clock driven, data released for reading, a
// not-acknowledge after the last byte of a read, a stop at the end of every
// transfer. It sets the line levels through `lines` and reads the data line
// through `sda`.
class I2cMaster {
public:
    using Lines = std::function<void(bool scl, bool sda)>;
    using Sense = std::function<bool()>;
    I2cMaster(Lines lines, Sense sda) : lines_(std::move(lines)), sda_(std::move(sda)) {}

    void start()
    {
        lines(scl_, true);
        lines(true, true);
        lines(true, false);
        lines(false, false);
    }
    void stop()
    {
        lines(false, false);
        lines(true, false);
        lines(true, true);
    }
    void bit(bool b)
    {
        lines(false, b);
        lines(true, b);
        lines(false, b);
    }
    bool read_bit()
    {
        lines(false, true);
        lines(true, true);
        bool b = sda_();
        lines(false, true);
        return b;
    }
    bool write_byte(uint8_t b)   // true: acknowledged
    {
        for (int i = 7; i >= 0; --i)
            bit((b >> i) & 1);
        return !read_bit();
    }
    uint8_t read_byte(bool ack)
    {
        uint8_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = static_cast<uint8_t>(v << 1 | read_bit());
        bit(!ack);
        return v;
    }
    bool select(uint8_t device)
    {
        start();
        return write_byte(device);
    }

    static uint8_t dev(unsigned block, bool read = false)
    {
        return static_cast<uint8_t>(0xA0 | block << 1 | (read ? 1 : 0));
    }

    bool write(unsigned block, uint8_t addr, const std::vector<uint8_t> &data)
    {
        bool ok = select(dev(block)) && write_byte(addr);
        for (uint8_t b : data)
            ok = write_byte(b) && ok;
        stop();
        return ok;
    }
    // Acknowledge polling: unacknowledged selections until the EEPROM answers.
    unsigned poll(unsigned limit = 100000)
    {
        unsigned nacks = 0;
        while (!select(dev(0)) && nacks < limit)
            ++nacks;
        stop();
        return nacks;
    }
    std::vector<uint8_t> read(unsigned block, uint8_t addr, size_t n)
    {
        std::vector<uint8_t> out;
        if (!select(dev(block)) || !write_byte(addr))
            return out;
        if (!select(dev(block, true)))     // repeated start
            return out;
        for (size_t i = 0; i < n; ++i)
            out.push_back(read_byte(i + 1 < n));
        stop();
        return out;
    }
    int current(unsigned block)
    {
        if (!select(dev(block, true)))
            return -1;
        uint8_t v = read_byte(false);
        stop();
        return v;
    }

private:
    void lines(bool scl, bool sda)
    {
        scl_ = scl;
        lines_(scl, sda);
    }
    Lines lines_;
    Sense sda_;
    bool scl_ = true;
};

}  // namespace k5216a_test

#endif
