// eeprom.h - the serial EEPROM bus on register 7 and the EEPROM layout, as the
// rest of the library uses them.
#ifndef K5216A_EEPROM_H
#define K5216A_EEPROM_H

#include <cstdint>

namespace k5216a {

// Error bytes of a byte read, returned in place of the data.
constexpr uint8_t kEepBadBlock = 0xF6;
constexpr uint8_t kEepBadAddress = 0xF7;

constexpr uint16_t kEepBlocks = 8;        // 256 bytes each, block in bits 3-1 of the device address
constexpr uint16_t kEepBlockBytes = 256;

// Random read of one byte (block 0-7, byte address 0-255).
uint8_t EEP_ReadByteAt(int32_t slot, uint16_t block, uint16_t address);

// Words are little-endian: low byte at the address, high byte at address + 1
// (taken modulo 65536). A word write is two single-byte writes, each waiting
// for its write cycle; a byte whose block or address is out of range is not
// sent, but the waits still run. The write returns ORV_K5216A_OK, or
// ORV_K5216A_ERR_EEPROM_WRITE when the EEPROM did not take a byte it was sent.
uint16_t read_word_at(int32_t slot, uint16_t block, uint16_t address);
int32_t write_word_at(int32_t slot, uint16_t block, uint16_t address, uint16_t value);
// The first failure of a run of writes: a code that is not ORV_K5216A_OK
// stays; every write of the run is still made.
inline void keep_first_failure(int32_t *first, int32_t rc)
{
    if (*first == 0)
        *first = rc;
}

// Bit-time busy loop: the count doubles (wrapping) until the counter reaches
// it, 30 iterations for 1500. The volatile counter keeps an optimising
// compiler from removing the loop. Returns the iterations run.
inline uint32_t EEP_Delay(uint32_t count)
{
    volatile uint32_t counter = 0;
    while (counter < count) {
        count *= 2;
        counter = counter + 1;
    }
    return counter;
}
constexpr uint32_t kEepBitDelay = 1500;

// ---- layout of block 0 ------------------------------------------------------------
// Every field is a little-endian word at an even byte address of block 0.
// Coefficients come in pairs: the gain word at the pair's address, the offset
// word kOffsetWord bytes above it.
constexpr uint16_t kEepLayoutBlock = 0;
constexpr uint16_t kOffsetWord = 2;
constexpr uint16_t kPairSize = 4;
constexpr uint16_t kSetSize = 20;                // default sets are 20 bytes apart

// A coefficient area: the range part (gain code g at range + 4g) and the
// current part (channel k, 1-7, at current + 4k). Current channel 0 has no
// pair of its own: it is the area's gain code 4 pair.
struct CoefArea {
    uint16_t range;
    uint16_t current;
};
constexpr CoefArea kUserArea{0, 116};            // bytes 0-19 and 120-147
constexpr CoefArea kDefaultSet0{32, 148};        // set s lies 20 * s bytes higher

// Default set s; its addresses are taken modulo 65536 and never bounded.
inline CoefArea default_set(int32_t set)
{
    uint32_t shift = static_cast<uint32_t>(set) * kSetSize;
    return {static_cast<uint16_t>(kDefaultSet0.range + shift),
            static_cast<uint16_t>(kDefaultSet0.current + shift)};
}
// Address of the gain word of gain code g (0-4) or of channel k (0-7).
inline uint16_t range_pair(CoefArea area, int g)
{
    return static_cast<uint16_t>(area.range + kPairSize * g);
}
inline uint16_t channel_pair(CoefArea area, int k)
{
    return k == 0 ? range_pair(area, 4) : static_cast<uint16_t>(area.current + kPairSize * k);
}

constexpr uint16_t kAddrUserDate = 100;          // three words
constexpr uint16_t kAddrDefaultDate = 106;       // three words
constexpr uint16_t kAddrSaveMark = 114;
constexpr uint16_t kSaveMark = 0x5216;
constexpr uint16_t kAddrLayoutWord = 254;        // 0xFFFF until the store check repairs
constexpr uint16_t kLayoutErased = 0xFFFF;
// The store check's fields: the offset words of gain codes 2 and 4 of default
// set 1; a repair records the address it filled in the layout word.
constexpr uint16_t kAddrSet1Gain2Offset = kDefaultSet0.range + kSetSize + 2 * kPairSize + kOffsetWord;  // 62
constexpr uint16_t kAddrSet1Gain4Offset = kDefaultSet0.range + kSetSize + 4 * kPairSize + kOffsetWord;  // 70
constexpr uint16_t kLayoutRepaired = kAddrSet1Gain2Offset;

// The stores return the first failure of their word writes.
// Store one gain/offset pair of gain code g (0-4) into an area, gain word
// first; gain code 2 is stored into the area's gain code 4 pair as well.
int32_t store_range_pair(int32_t slot, CoefArea area, int g, uint16_t gain, int16_t offset);
// Store the pair of current channel k (0-7); channel 0 fills all five range
// pairs of the area, gain code 0 to 4.
int32_t store_channel_pair(int32_t slot, CoefArea area, int k, uint16_t gain, int16_t offset);
// Read the pair at a gain word's address, gain word first.
void load_pair(int32_t slot, uint16_t address, uint16_t *gain, int16_t *offset);

// The store check that Init runs on a voltage module whose layout word is erased.
void EEP_CheckStore(int32_t slot);

}  // namespace k5216a

#endif
