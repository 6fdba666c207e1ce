// eeprom.h - the serial EEPROM bus on register 7 and the EEPROM layout, as the
// rest of the library uses them.
#ifndef K5216A_EEPROM_H
#define K5216A_EEPROM_H

#include <cstdint>

namespace k5216a {

// Error bytes of a byte read, returned in place of the data.
constexpr uint8_t kEepBadBlock = 0xF6;
constexpr uint8_t kEepBadAddress = 0xF7;

// Random read of one byte (block 0-7, byte address 0-255).
uint8_t EEP_ReadByteAt(int32_t slot, uint16_t block, uint16_t address);

// ---- layout of block 0 ------------------------------------------------------------
constexpr uint16_t kAddrLayoutWord = 254;   // 0xFFFF until the store check repairs

// The store check that Init runs on a voltage module whose layout word is erased.
void EEP_CheckStore(int32_t slot);

}  // namespace k5216a

#endif
