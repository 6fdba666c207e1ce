// factory_image.cpp - factory coefficients and EEPROM images of new modules.
#include "factory_image.h"

namespace orvsim {

namespace {

// Each step can be undone (shifts with xor, odd factors), so different inputs give different
// results. Zero stays zero.
uint32_t mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// A value in -span..span drawn from (serial, item).
int spread(uint32_t serial, uint32_t item, int span)
{
    // The 1 keeps serial 0, item 0 away from mix(0) = 0, which would give -span. For span 24 the
    // remainder by 49 is 0 to 48, shifted to -24 to 24.
    uint32_t h = mix(serial * 0x9E3779B9u + item * 0x85EBCA6Bu + 1u);
    return static_cast<int>(h % static_cast<uint32_t>(2 * span + 1)) - span;
}

constexpr int kGainSpread = 24;
constexpr int kOffsetSpread = 6;

void put_pair(EepromImage &img, unsigned gain_addr, uint16_t gain, int16_t offset)
{
    set_image_word(img, gain_addr, gain);
    // A negative offset is stored in two's complement: -3 becomes 0xFFFD, bytes FD FF.
    set_image_word(img, gain_addr + 2, static_cast<uint16_t>(offset));
}

}  // namespace

Coefficients factory_coefficients(uint32_t serial)
{
    Coefficients c{};
    // The item numbers (0-3, 16-19, 33-39, 49-55) do not overlap, so no two values share a draw.
    // Renumbering them would change the coefficients of existing serial numbers.
    for (unsigned g = 0; g < 4; ++g) {
        c.gain[g] = static_cast<uint16_t>(kNominalGain[g] + spread(serial, g, kGainSpread));
        c.offset[g] = static_cast<int16_t>(spread(serial, 16 + g, kOffsetSpread));
    }
    // Must precede the channel 0 copy, which reads this pair.
    c.gain[4] = c.gain[2];
    c.offset[4] = c.offset[2];
    c.ch_gain[0] = c.gain[4];
    c.ch_offset[0] = c.offset[4];
    for (unsigned k = 1; k < 8; ++k) {
        c.ch_gain[k] = static_cast<uint16_t>(kNominalChannelGain + spread(serial, 32 + k, kGainSpread));
        c.ch_offset[k] = static_cast<int16_t>(spread(serial, 48 + k, kOffsetSpread));
    }
    return c;
}

EepromImage erased_image()
{
    EepromImage img;
    img.fill(0xFF);
    return img;
}

EepromImage factory_image(const Coefficients &c, DateStamp date)
{
    EepromImage img = erased_image();
    for (unsigned g = 0; g < 5; ++g) {
        put_pair(img, layout::user_gain(g), c.gain[g], c.offset[g]);
        put_pair(img, layout::default_gain(0, g), c.gain[g], c.offset[g]);
    }
    // Starts at 1: channel 0 is already stored as gain code 4. Channel 1 goes to 120 and 152.
    for (unsigned k = 1; k < 8; ++k) {
        put_pair(img, layout::user_ch_gain(k), c.ch_gain[k], c.ch_offset[k]);
        put_pair(img, layout::default_ch_gain(0, k), c.ch_gain[k], c.ch_offset[k]);
    }
    for (unsigned at : {layout::kUserDate, layout::kDefaultDate}) {
        set_image_word(img, at, date.year);
        set_image_word(img, at + 2, date.month);
        set_image_word(img, at + 4, date.day);
    }
    set_image_word(img, layout::kSaveMark, layout::kSaveMarkValue);
    return img;
}

}  // namespace orvsim
