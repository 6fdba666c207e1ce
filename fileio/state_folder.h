// state_folder.h - where the k5216a tool and the simulated bench keep what
// lasts between runs (the bench file, the modules' EEPROM images, the
// locks, the backups): one rule for both.
#ifndef K5216A_STATE_FOLDER_H
#define K5216A_STATE_FOLDER_H

#include <filesystem>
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

}  // namespace k5216a_files

#endif
