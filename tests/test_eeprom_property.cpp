// EEPROM words, property test: random word writes and reads over all eight
// blocks, through the library's bit-level bus and the module model's 24C16,
// against a plain byte array. Block and byte address are taken as 16-bit
// unsigned values: a block above 7 reads 0xF6 and writes nothing, a byte
// address above 255 reads 0xF7 and writes nothing, and the high byte of a
// word lives at address + 1 (modulo 65536).
#include "k5216a_model.h"
#include "orv_host.h"
#include "orv_k5216A.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

constexpr int kSlot = 6;
constexpr unsigned kBlocks = 8, kBlockBytes = 256;

class Reference {
public:
    explicit Reference(const orvsim::EepromImage &image) : mem_(image) {}

    void write_word(int32_t block, int32_t address, int32_t value)
    {
        const uint16_t b = static_cast<uint16_t>(block), a = static_cast<uint16_t>(address);
        put(b, a, static_cast<uint8_t>(value));
        put(b, static_cast<uint16_t>(a + 1), static_cast<uint8_t>(value >> 8));
    }
    int32_t read_word(int32_t block, int32_t address) const
    {
        const uint16_t b = static_cast<uint16_t>(block), a = static_cast<uint16_t>(address);
        return get(b, static_cast<uint16_t>(a + 1)) << 8 | get(b, a);
    }
    const orvsim::EepromImage &image() const { return mem_; }

private:
    void put(uint16_t block, uint16_t address, uint8_t v)
    {
        if (block < kBlocks && address < kBlockBytes)
            mem_[block * kBlockBytes + address] = v;
    }
    uint8_t get(uint16_t block, uint16_t address) const
    {
        if (block >= kBlocks)
            return 0xF6;
        if (address >= kBlockBytes)
            return 0xF7;
        return mem_[block * kBlockBytes + address];
    }
    orvsim::EepromImage mem_;
};

// Mostly in range; now and then the edges and what lies past them.
int32_t pick_block(std::mt19937 &rng)
{
    static constexpr int32_t kOdd[] = {8, 9, 15, -1, 65536, 65543};
    if (rng() % 16 == 0)
        return kOdd[rng() % 6];
    return static_cast<int32_t>(rng() % kBlocks);
}
int32_t pick_address(std::mt19937 &rng)
{
    static constexpr int32_t kOdd[] = {254, 255, 256, 300, -1, 65535, 65536 + 17, 0x7FFFFFFF};
    if (rng() % 16 == 0)
        return kOdd[rng() % 8];
    return static_cast<int32_t>(rng() % kBlockBytes);
}

TEST(EepromProperty, RandomWordWritesAndReadsMatchAPlainArray)
{
    orvhost::reset();
    orvhost::set_clock(orvhost::ClockMode::Deterministic);
    auto mod = orvsim::plug_module(kSlot);
    std::mt19937 rng(20160908);
    orvsim::EepromImage start;
    for (uint8_t &b : start)
        b = static_cast<uint8_t>(rng());
    mod->set_eeprom_image(start);
    Reference ref(start);

    constexpr int kSteps = 3000;
    for (int step = 0; step < kSteps; ++step) {
        const int32_t block = pick_block(rng), address = pick_address(rng);
        if (rng() % 2) {
            const int32_t value = static_cast<int32_t>(rng());
            ASSERT_EQ(orv_k5216A_EEP_WriteWord(kSlot, block, address, value), 0);
            ref.write_word(block, address, value);
        } else {
            ASSERT_EQ(orv_k5216A_EEP_ReadWord(kSlot, block, address), ref.read_word(block, address))
                << "step " << step << ": block " << block << ", address " << address;
        }
        if (step % 250 == 0) {
            ASSERT_EQ(mod->eeprom_image(), ref.image()) << "step " << step;
        }
    }
    EXPECT_EQ(mod->eeprom_image(), ref.image());
    orvhost::reset();
}

}  // namespace
