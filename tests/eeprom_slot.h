// eeprom_slot.h - a module model (erased EEPROM unless asked otherwise) in
// one slot, for the end-to-end tests of the calibration store.
#ifndef K5216A_TEST_EEPROM_SLOT_H
#define K5216A_TEST_EEPROM_SLOT_H

#include "sim_fixture.h"

#include <vector>

namespace k5216a_test {

class EepromSlot : public SimSlot {
protected:
    void SetUp() override { plug(orvsim::InputType::Voltage); }

    // The module with its own errors (not ideal) and the given EEPROM.
    void plug(orvsim::InputType type, orvsim::EepromContents eeprom = orvsim::EepromContents::Erased)
    {
        orvsim::ModuleConfig cfg;
        cfg.type = type;
        cfg.eeprom = eeprom;
        SimSlot::plug(cfg, false);
    }

    // Every byte of the EEPROM set to v (a pattern that written bytes differ
    // from, so that changed_since sees each of them).
    void fill_eeprom(uint8_t v)
    {
        orvsim::EepromImage img;
        img.fill(v);
        mod->set_eeprom_image(img);
    }

    // EEPROM addresses (block × 256 + byte) whose contents differ from `before`.
    std::vector<unsigned> changed_since(const orvsim::EepromImage &before) const
    {
        const orvsim::EepromImage now = mod->eeprom_image();
        std::vector<unsigned> out;
        for (unsigned a = 0; a < now.size(); ++a)
            if (now[a] != before[a])
                out.push_back(a);
        return out;
    }
};

// Byte addresses first, first + 1, ..., last.
inline std::vector<unsigned> bytes(unsigned first, unsigned last)
{
    std::vector<unsigned> v;
    for (unsigned a = first; a <= last; ++a)
        v.push_back(a);
    return v;
}
inline std::vector<unsigned> operator+(std::vector<unsigned> a, const std::vector<unsigned> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace k5216a_test

#endif
