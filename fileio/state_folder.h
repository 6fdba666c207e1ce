// state_folder.h - where the k5216a tool and the simulated bench keep what
// lasts between runs (the bench file, the modules' EEPROM images, the
// locks, the backups): one rule for both.
#ifndef K5216A_STATE_FOLDER_H
#define K5216A_STATE_FOLDER_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace k5216a_files {

namespace fs = std::filesystem;

// The folder: `option` when not empty, else $K5216A_STATE, else on Windows
// %LOCALAPPDATA%\k5216a, elsewhere $XDG_STATE_HOME/k5216a (an absolute one),
// else ~/.local/state/k5216a; on Windows with the system's separators
// ("C:/data" is "C:\data"), so that the paths shown in it read as one.
// Throws FileError ("no state folder: HOME is not set; ...") when there is
// none.
fs::path state_folder(const std::string &option = "");

// The EEPROM image the simulated bench keeps of a module, by its serial
// number: STATE/eeprom-SERIAL.bin.
fs::path eeprom_image_file(const fs::path &state, uint32_t serial);
// The serial number in the name of such an image ("1001" of
// eeprom-1001.bin); nullopt for any other name.
std::optional<std::string> eeprom_image_serial(const fs::path &path);

}  // namespace k5216a_files

#endif
