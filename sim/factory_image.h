// factory_image.h - the calibration a new simulated module leaves the
// factory with, and the EEPROM image that holds it.
//
// A module's front end has its own gain and offset error per range (per
// channel on a current module). The factory measured them and stored the
// coefficients that correct them: calibrated = (gain * raw >> 15) + offset.
// The model derives its errors from these same coefficients, so a reading
// calibrated with them comes out right (within a count of rounding).
#ifndef K5216A_SIM_FACTORY_IMAGE_H
#define K5216A_SIM_FACTORY_IMAGE_H

#include <array>
#include <cstdint>

namespace orvsim {

enum class InputType : uint8_t { Voltage = 0, Current = 1 };

constexpr unsigned kImageSize = 2048;
using EepromImage = std::array<uint8_t, kImageSize>;

// Gain codes 0-4 (+-10 V, +-5 V, +-2.5 V, +-1.25 V, +-20 mA) and current
// channels 0-7. Channel 0 of a current module shares the pair of gain code 4.
struct Coefficients {
    uint16_t gain[5];
    int16_t offset[5];
    uint16_t ch_gain[8];
    int16_t ch_offset[8];
};

// The nominal gains the library falls back on.
constexpr uint16_t kNominalGain[5] = {32890, 32900, 32880, 32890, 32880};
constexpr uint16_t kNominalChannelGain = 32880;

// Coefficients of the module with this serial number: gains within +-24 of
// the nominal ones, offsets within +-6 counts, the same for every run. Gain
// code 4 (+-20 mA, measured on the +-2.5 V range through an exact shunt)
// carries the pair of gain code 2; current channel 0 carries that of gain
// code 4.
Coefficients factory_coefficients(uint32_t serial);

// Date stamps of a factory image: three words, as the library stores them.
struct DateStamp {
    uint16_t year = 2016, month = 9, day = 8;
};

// Block 0 laid out as the library reads it: user coefficients (range part at
// 0-19, current part at 120-147), default set 0 with the same coefficients
// (32-51, 152-179), user and default dates (100-105, 106-111), the save mark
// 0x5216 at 114; every other byte, the layout word at 254/255 and blocks 1-7
// erased (0xFF).
EepromImage factory_image(const Coefficients &c, DateStamp date = {});
EepromImage erased_image();

// Byte addresses of the fields (block 0).
namespace layout {
constexpr unsigned user_gain(unsigned g) { return 4 * g; }
constexpr unsigned user_offset(unsigned g) { return 4 * g + 2; }
constexpr unsigned default_gain(unsigned set, unsigned g) { return 32 + 20 * set + 4 * g; }
constexpr unsigned default_offset(unsigned set, unsigned g) { return 34 + 20 * set + 4 * g; }
// Current channels 1-7 (channel 0 is gain code 4).
constexpr unsigned user_ch_gain(unsigned k) { return 116 + 4 * k; }
constexpr unsigned user_ch_offset(unsigned k) { return 118 + 4 * k; }
constexpr unsigned default_ch_gain(unsigned set, unsigned k) { return 148 + 20 * set + 4 * k; }
constexpr unsigned default_ch_offset(unsigned set, unsigned k) { return 150 + 20 * set + 4 * k; }
constexpr unsigned kUserDate = 100;
constexpr unsigned kDefaultDate = 106;
constexpr unsigned kSaveMark = 114;
constexpr uint16_t kSaveMarkValue = 0x5216;
constexpr unsigned kLayoutWord = 254;
}  // namespace layout

// Little-endian word access on an image.
inline uint16_t image_word(const EepromImage &img, unsigned addr)
{
    return static_cast<uint16_t>(img[addr % kImageSize] | img[(addr + 1) % kImageSize] << 8);
}
inline void set_image_word(EepromImage &img, unsigned addr, uint16_t v)
{
    img[addr % kImageSize] = static_cast<uint8_t>(v);
    img[(addr + 1) % kImageSize] = static_cast<uint8_t>(v >> 8);
}

}  // namespace orvsim

#endif
