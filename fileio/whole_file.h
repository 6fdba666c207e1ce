// whole_file.h - whole-file reads and replacements, for the tool's files and
// the simulated bench's: a file is replaced by writing a temporary file
// beside it and renaming that over it, so that a reader finds the old file
// or the new one, never a part of either.
#ifndef K5216A_WHOLE_FILE_H
#define K5216A_WHOLE_FILE_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace k5216a_files {

namespace fs = std::filesystem;

// A failed read or write: "cannot read PATH: reason" or "cannot write PATH: reason".
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A name beside `path` that no other write of any process uses now.
fs::path temporary_beside(const fs::path &path);

// The bytes of a regular file of at most max_bytes. Anything else (a
// directory, a FIFO, a device, a larger file) is refused without reading it
// or waiting for it: "cannot read PATH: a FIFO, not a regular file",
// "cannot read PATH: larger than N bytes".
std::vector<uint8_t> read_whole(const fs::path &path, size_t max_bytes);
// Replaces a regular file, or makes one. A path that names anything else (a
// device, a FIFO, a directory, or a link to one) is refused and left as it
// is: "cannot write PATH: a character device, not a regular file".
void replace(const fs::path &path, const void *data, size_t size);

// Removes the temporary files in `folder` that writers which no longer run
// left behind (a process killed between its write and its rename); those of
// running processes stay. Best effort: what cannot be removed stays.
void remove_stale_temporaries(const fs::path &folder);

}  // namespace k5216a_files

#endif
