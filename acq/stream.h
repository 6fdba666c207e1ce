// stream.h - a scan's samples on their way to a file as they are read:
// what the file says about the scan, the samples' calibration, and the
// writers (CSV, HDF5).
//
// A writer keeps at most about a second of samples before it writes them
// out; after flush() the file holds every sample handed in so far as whole
// rows (one row per pass through the scan list) and reads as valid, also
// when the program is killed right after.
#ifndef K5216A_TOOL_STREAM_H
#define K5216A_TOOL_STREAM_H

#include "context.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace k5216a_tool {

// A raw count at either end of the converter's range: the input is over
// range and the value is not the input's.
inline bool over_range(int16_t raw) { return raw == INT16_MIN || raw == INT16_MAX; }

// One entry of the scan list.
struct ScanColumn {
    std::string name;            // "ch0_V"; the entry number added for a repeated channel
    int16_t channel = 0;
    int16_t gain_code = 0;
    uint16_t coefficient_gain = 0;    // the coefficients the library calibrates with
    int16_t coefficient_offset = 0;
};

// What a reader of the file needs to trust its data.
struct ScanHeader {
    std::vector<ScanColumn> columns;
    int slot = 0;
    double requested_rate = 0;
    double achieved_rate = 0;    // conversions per second, all entries together
    std::string start_utc;       // "2026-12-24T00:10:00Z"
    std::string module;          // "voltage module, 8 differential inputs"
    uint32_t serial = 0;         // 0: not known
    std::string library;         // "0x2006 (Dec 21 2026)"
    std::string tool;
    std::string readout;         // "poll", "block" or "irq"
};

// How the scan ended, for the file's last word.
struct ScanEnd {
    uint64_t samples = 0;        // all entries together
    std::string stop;            // "complete", "FIFO overflow: ...", "interrupted (Ctrl-C)", ...
    int64_t lost = 0;            // -1: not known (the module stopped at an overflow)
    uint64_t over_range = 0;
};

// The header's columns for a plan on an open slot: names, and the
// coefficients the library holds for each entry.
std::vector<ScanColumn> scan_columns(const OpenSlot &slot, const std::vector<int16_t> &channels,
                                     const std::vector<int16_t> &gains);

// Raw counts to volts or mA through the library's Calibrate operations,
// looked up from a table per entry (one per distinct coefficient set).
class Calibration {
public:
    Calibration(const OpenSlot &slot, const std::vector<ScanColumn> &columns);
    float value(size_t entry, int16_t raw) const { return tables_[entry][static_cast<uint16_t>(raw)]; }

private:
    std::vector<std::vector<float>> distinct_;
    std::vector<const float *> tables_;
};

class ScanWriter {
public:
    virtual ~ScanWriter() = default;
    // The next n samples in scan-list order, raw and calibrated.
    virtual void write(const int16_t *raw, const float *values, size_t n) = 0;
    // Out to the file, whole rows; a last, partial row waits for finish().
    virtual void flush() = 0;
    // Writes what is left (a partial last row with empty cells) and how the
    // scan ended, and closes the file.
    virtual void finish(const ScanEnd &end) = 0;
};

// An empty path: standard output. Throws ToolError with the reason when the
// file cannot be created.
std::unique_ptr<ScanWriter> open_csv(const std::string &path, const ScanHeader &header);
// Throws ToolError when this build has no HDF5 (see hdf5_built()).
std::unique_ptr<ScanWriter> open_hdf5(const std::string &path, const ScanHeader &header);
bool hdf5_built();
bool is_hdf5_path(const std::string &path);   // ends in .h5 or .hdf5

// Creates (or truncates) a file the command will write later, so that a
// path that cannot be written is found before the scan; throws ToolError
// with the reason. The file is removed again when it did not exist.
void check_writable(const std::string &path, const std::string &what);

// "No such file or directory": the reason of the last failed C library call.
std::string last_error();

}  // namespace k5216a_tool

#endif
