// stream.h - a scan's samples on their way to a file as they are read:
// what the file says about the scan, the samples' calibration, and the
// writers (CSV, HDF5).
//
// A writer keeps at most about a second of samples before it writes them
// out; after flush() the file holds every sample handed in so far as whole
// rows (one row per pass through the scan list) and reads as valid, also
// when the program is killed right after.
#ifndef K5216A_ACQ_STREAM_H
#define K5216A_ACQ_STREAM_H

#include "errors.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace k5216a_acq {

// A raw count at either end of the converter's range: the input is over
// range and the value is not the input's.
inline bool over_range(int16_t raw) { return ORV_K5216A_ACQ_OVER_RANGE(raw); }
// The over-range counts among n, and their marks (1 where over range):
// in blocks of a fixed length, which the compiler makes vector code of.
constexpr size_t kOverRangeBlock = 64;
inline uint64_t over_range_count(const int16_t *raw, size_t n)
{
    uint64_t count = 0;
    size_t k = 0;
    for (; k + kOverRangeBlock <= n; k += kOverRangeBlock) {
        unsigned block = 0;
        for (size_t j = 0; j < kOverRangeBlock; ++j)
            block += over_range(raw[k + j]);
        count += block;
    }
    for (; k < n; ++k)
        count += over_range(raw[k]);
    return count;
}
inline void over_range_marks(const int16_t *raw, uint8_t *marks, size_t n)
{
    size_t k = 0;
    for (; k + kOverRangeBlock <= n; k += kOverRangeBlock) {
        uint8_t block[kOverRangeBlock];   // a block of its own: its stores cannot touch raw
        for (size_t j = 0; j < kOverRangeBlock; ++j)
            block[j] = over_range(raw[k + j]);
        std::copy(block, block + kOverRangeBlock, marks + k);
    }
    for (; k < n; ++k)
        marks[k] = over_range(raw[k]);
}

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
    uint64_t samples = 0;        // the scan's length, all entries together; 0: until stopped
};

// How the scan ended, for the file's last word.
struct ScanEnd {
    uint64_t samples = 0;        // all entries together
    std::string stop;            // "complete", "FIFO overflow: ...", "interrupted (Ctrl-C)", ...
    int64_t lost = 0;            // -1: not known (the module stopped at an overflow)
    uint64_t over_range = 0;
};

// The header's columns for a scan list on a slot (a current module's when
// `current`): names, and the coefficients the library holds for each entry.
std::vector<ScanColumn> scan_columns(int slot, bool current, const std::vector<int16_t> &channels,
                                     const std::vector<int16_t> &gains);

// Raw counts to volts or mA through the library's Calibrate operations,
// looked up from a table per entry (one per distinct coefficient set).
class Calibration {
public:
    Calibration(int slot, bool current, const std::vector<ScanColumn> &columns);
    float value(size_t entry, int16_t raw) const { return tables_[entry][static_cast<uint16_t>(raw)]; }
    // n samples in scan-list order, the first of them of entry `first`.
    void values(size_t first, const int16_t *raw, float *out, size_t n) const
    {
        if (distinct_.size() == 1) {   // one table serves every entry
            const float *table = tables_.front();
            for (size_t k = 0; k < n; ++k)
                out[k] = table[static_cast<uint16_t>(raw[k])];
            return;
        }
        const size_t entries = tables_.size();
        for (size_t k = 0, entry = first; k < n; ++k) {
            out[k] = value(entry, raw[k]);
            if (++entry == entries)
                entry = 0;
        }
    }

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

// An empty path: standard output. Throws AcqError with the reason when the
// file cannot be created.
std::unique_ptr<ScanWriter> open_csv(const std::string &path, const ScanHeader &header);

// An HDF5 file that holds the scans of several slots, a group each, and the
// acquisition's own attributes at its root. Closed when the last of its
// writers and its holder let go of it.
class Hdf5File;
// Throws AcqError when the file cannot be created, or this build has no
// HDF5 (see hdf5_built()).
std::shared_ptr<Hdf5File> create_hdf5_file(const std::string &path);
// The acquisition's attributes at the file's root.
struct AcquisitionAttributes {
    std::string start_utc;
    std::vector<int32_t> slots;
    std::string start_source;            // "now", "timer" or "trigger"
    std::vector<double> start_skew_s;    // one per slot
    std::string software;
};
void describe_acquisition(Hdf5File &file, const AcquisitionAttributes &a);

// One slot's scan: a file of its own (its datasets and attributes at the
// root), or a group of a shared file.
std::unique_ptr<ScanWriter> open_hdf5(const std::string &path, const ScanHeader &header);
std::unique_ptr<ScanWriter> open_hdf5(const std::shared_ptr<Hdf5File> &file, const std::string &group,
                                      const ScanHeader &header);
bool hdf5_built();
bool is_hdf5_path(const std::string &path);   // ends in .h5 or .hdf5, in any case

}  // namespace k5216a_acq

#endif
