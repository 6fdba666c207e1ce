// eeprom_store.cpp - the shared EEPROM image: merged write cycles under a lock.
#include "eeprom_store.h"

#include "bench_spec.h"
#include "eeprom_24c16.h"
#include "whole_file.h"

#include <system_error>

namespace orvsim {

namespace fs = std::filesystem;

EepromStore::EepromStore(fs::path image) : image_(image), lock_(fs::path(image) += ".lock") {}

std::optional<EepromImage> EepromStore::load()
{
    const uint64_t count = lock_.changes();
    std::error_code ec;
    if (!fs::exists(image_, ec))
        return std::nullopt;
    EepromImage image{};
    std::string error;
    if (!Eeprom24C16::read_image(image_.string(), image, &error))
        throw BenchError(error);
    seen_ = count;
    return image;
}

std::optional<EepromImage> EepromStore::changed()
{
    const uint64_t count = lock_.changes();
    if (seen_ && *seen_ == count)
        return std::nullopt;
    // No image yet (the usual case of a new module): asked without the
    // error a failed read would build, at every selection of the EEPROM.
    std::error_code ec;
    if (!fs::exists(image_, ec))
        return std::nullopt;
    EepromImage image{};
    if (!Eeprom24C16::read_image(image_.string(), image))
        return std::nullopt;
    seen_ = count;
    return image;
}

void EepromStore::store_cycle(EepromImage &memory, unsigned page_base, uint16_t mask)
{
    EepromImage merged = memory;
    try {
        seen_ = lock_.change([&] {
            std::error_code ec;
            if (fs::exists(image_, ec)) {
                std::string error;
                if (!Eeprom24C16::read_image(image_.string(), merged, &error))
                    throw BenchError(error);
                for (unsigned i = 0; i < Eeprom24C16::kPageSize; ++i)
                    if (mask & (1u << i))
                        merged[page_base + i] = memory[page_base + i];
            }
            k5216a_files::replace(image_, merged.data(), merged.size());
        });
    } catch (const k5216a_files::FileError &e) {
        throw BenchError(e.what());
    }
    memory = merged;
}

}  // namespace orvsim
