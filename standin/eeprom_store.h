// eeprom_store.h - one module's EEPROM image in the state folder, shared by
// every process that plugs the module: the module is one device, so a write
// cycle of one program never undoes another's.
//
// Each completed write cycle is merged into the image on disk under the
// image's lock file (eeprom-SERIAL.bin.lock): the image is read, the bytes
// of that cycle alone are put in, and the result replaces the file (a
// temporary file, then rename), so that the bytes another process stored
// meanwhile stay. The lock file counts the merges; a process compares the
// count at each selection of the EEPROM and reads the image again when it
// changed, so that it sees the other's writes at its next transfer at the
// latest. Reading never takes the lock and never writes: a read-only
// folder serves reads.
#ifndef K5216A_SIM_EEPROM_STORE_H
#define K5216A_SIM_EEPROM_STORE_H

#include "factory_image.h"
#include "file_lock.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace orvsim {

class EepromStore {
public:
    explicit EepromStore(std::filesystem::path image);

    const std::filesystem::path &image() const { return image_; }

    // The stored image; nullopt when there is none yet. BenchError when the
    // file is not an image (not a regular file of exactly 2048 bytes).
    std::optional<EepromImage> load();
    // The stored image when another process changed it since this store
    // last read or wrote it; nullopt otherwise (and when it cannot be read:
    // the module keeps what it has).
    std::optional<EepromImage> changed();
    // Merges the bytes `mask` of the page at `page_base` of `memory` into
    // the stored image (a new one starts from `memory`), and makes `memory`
    // the merged image. BenchError when it cannot be stored; the file is
    // then as before.
    void store_cycle(EepromImage &memory, unsigned page_base, uint16_t mask);

private:
    std::filesystem::path image_;
    k5216a_files::SharedLock lock_;
    std::optional<uint64_t> seen_;   // the lock's count when this store last had the image
};

}  // namespace orvsim

#endif
