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

std::vector<uint8_t> read_whole(const fs::path &path);
void replace(const fs::path &path, const void *data, size_t size);

}  // namespace k5216a_files

#endif
