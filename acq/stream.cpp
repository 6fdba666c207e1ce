// stream.cpp - the scan's columns and calibration, the CSV writer.
#include "stream.h"

#include "csv_text.h"

#include "orv_k5216A.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

namespace k5216a_acq {

namespace {

constexpr size_t kWriteAt = size_t{1} << 20;   // bytes of whole rows that are written out at once

constexpr size_t kMostSample = 96;   // bytes a sample adds at most: time, value, the row's end
constexpr size_t kPartSamples = 4096;   // samples formatted between checks for room and a write

// The row being filled.
struct Row {
    uint64_t number = 0;      // rows before it
    size_t entry = 0;         // its entries so far
    unsigned over = 0;        // their over-range count
    size_t whole_bytes = 0;   // the text's bytes of whole rows, before it
};

class CsvWriter final : public ScanWriter {
public:
    CsvWriter(const std::string &path, const ScanHeader &h)
        : file_(path.empty() ? stdout : std::fopen(path.c_str(), "wb")), own_(!path.empty()),
          path_(path), name_(path.empty() ? "standard output" : path), entries_(h.columns.size()),
          rate_(h.achieved_rate)
    {
        if (!file_)
            throw output_error("cannot create " + path + ": " + last_error());
        std::string head = "time_s";
        for (const ScanColumn &c : h.columns)
            head += "," + c.name;
        head += ",over_range\n";
        room(head.size());
        used_ = row_.whole_bytes = static_cast<size_t>(std::copy(head.begin(), head.end(), text_.begin()) - text_.begin());
        flush();
    }
    ~CsvWriter() override
    {
        if (own_ && file_)
            std::fclose(file_);
    }

    void write(const int16_t *raw, const float *values, size_t n) override
    {
        for (size_t done = 0; done < n && file_;) {   // a write failed: the file stays as it was cut back
            const size_t part = std::min(n - done, kPartSamples);
            put_samples(raw + done, values + done, part);
            done += part;
            if (row_.whole_bytes >= kWriteAt)
                flush();
        }
    }

    void flush() override
    {
        if (row_.whole_bytes == 0 || !file_)
            return;
        errno = 0;
        const size_t written = std::fwrite(text_.data(), 1, row_.whole_bytes, file_);
        if (written != row_.whole_bytes || std::fflush(file_) != 0)
            fail();
        whole_ += row_.whole_bytes;
        whole_rows_ = row_.number;
        used_ = static_cast<size_t>(std::copy(text_.begin() + static_cast<ptrdiff_t>(row_.whole_bytes),
                                              text_.begin() + static_cast<ptrdiff_t>(used_), text_.begin()) -
                                    text_.begin());
        row_.whole_bytes = 0;
    }

    void finish(const ScanEnd &) override
    {
        if (!file_)
            return;
        if (row_.entry != 0) {
            room(entries_ + kMostSample);
            char *p = text_.data() + used_;
            for (; row_.entry < entries_; ++row_.entry)
                *p++ = ',';
            used_ = static_cast<size_t>(end_row(text_.data(), p, row_) - text_.data());
        }
        flush();
        if (own_) {
            FILE *f = file_;
            file_ = nullptr;
            if (std::fclose(f) != 0)
                throw output_error("cannot write " + name_ + ": " + last_error());
        }
    }

private:
    // A write that failed (a full disk) may have left part of a row: the
    // file is cut back to its last whole row and written no more.
    [[noreturn]] void fail()
    {
        const std::string why = last_error();
        if (own_) {
            std::fclose(file_);
            std::error_code ec;
            std::filesystem::resize_file(path_, whole_, ec);
        }
        file_ = nullptr;
        throw output_error("cannot write " + name_ + ": " + why +
                        (own_ ? "; it keeps its first " + std::to_string(whole_rows_) + " rows" : ""));
    }

    void put_samples(const int16_t *raw, const float *values, size_t n)
    {
        room(n * kMostSample);
        // The writer's state in locals, which the compiler keeps in
        // registers: the text's char stores would make it reload members.
        Row row = row_;
        const size_t entries = entries_;
        const double rate = rate_;
        char *const text = text_.data();
        char *p = text + used_;
        for (size_t k = 0; k < n; ++k) {
            if (row.entry == 0)
                p = put_fixed<6>(p, static_cast<double>(row.number * entries) / rate);
            *p++ = ',';
            p = put_fixed<5>(p, static_cast<double>(values[k]));
            row.over += over_range(raw[k]);
            if (++row.entry == entries)
                p = end_row(text, p, row);
        }
        used_ = static_cast<size_t>(p - text);
        row_ = row;
    }

    // The row's over-range count and its end, at p; returns the end.
    static char *end_row(const char *text, char *p, Row &row)
    {
        *p++ = ',';
        p = put_digits(p, row.over);
        *p++ = '\n';
        row.whole_bytes = static_cast<size_t>(p - text);
        row.entry = 0;
        row.over = 0;
        ++row.number;
        return p;
    }

    // At least `bytes` free after the text so far.
    void room(size_t bytes)
    {
        if (text_.size() - used_ < bytes)
            text_.resize(used_ + bytes);
    }

    FILE *file_;              // null once closed or after a failed write
    bool own_;
    std::string path_, name_;
    uint64_t whole_ = 0;      // bytes of the file known written: whole rows
    uint64_t whole_rows_ = 0;
    size_t entries_;
    double rate_;
    std::vector<char> text_;  // whole rows up to row_.whole_bytes, then the row being filled, up to used_
    size_t used_ = 0;
    Row row_;
};

}  // namespace

namespace {

// What a column's coefficient pair belongs to: a current module calibrates
// per channel, a voltage module per range.
int calibration_key(bool current, const ScanColumn &c) { return current ? c.channel : c.gain_code; }

}  // namespace

std::vector<ScanColumn> scan_columns(int slot, bool current, const std::vector<int16_t> &channels,
                                     const std::vector<int16_t> &gains)
{
    std::vector<ScanColumn> columns;
    std::set<std::string> used;
    std::map<int, size_t> loaded;   // a coefficient pair's first column: each pair is read from the EEPROM once
    for (size_t i = 0; i < channels.size(); ++i) {
        ScanColumn c;
        c.channel = channels[i];
        c.gain_code = gains[i];
        c.name = "ch" + std::to_string(c.channel) + "_" + range_unit(c.gain_code);
        if (!used.insert(c.name).second)
            c.name += "_entry" + std::to_string(i);
        const auto pair = loaded.find(calibration_key(current, c));
        if (pair != loaded.end()) {
            c.coefficient_gain = columns[pair->second].coefficient_gain;
            c.coefficient_offset = columns[pair->second].coefficient_offset;
        } else if (current) {
            orv_k5216A_Read_mA_GainOffset(slot, c.channel, &c.coefficient_gain, &c.coefficient_offset);
        } else {
            orv_k5216A_ReadGainOffset(slot, c.gain_code, &c.coefficient_gain, &c.coefficient_offset);
        }
        loaded.emplace(calibration_key(current, c), i);
        columns.push_back(c);
    }
    return columns;
}

Calibration::Calibration(int slot, bool current, const std::vector<ScanColumn> &columns)
{
    std::map<int, size_t> table_of;
    distinct_.reserve(columns.size());
    for (const ScanColumn &c : columns) {
        const int key = calibration_key(current, c);
        if (table_of.count(key))
            continue;
        table_of[key] = distinct_.size();
        std::vector<float> table(65536);
        for (int raw = INT16_MIN; raw <= INT16_MAX; ++raw) {
            float &v = table[static_cast<uint16_t>(raw)];
            if (current)
                orv_k5216A_Calibrate_CH_mA(slot, c.channel, static_cast<int16_t>(raw), &v);
            else
                orv_k5216A_CalibrateData(slot, c.gain_code, static_cast<int16_t>(raw), &v);
        }
        distinct_.push_back(std::move(table));
    }
    for (const ScanColumn &c : columns)
        tables_.push_back(distinct_[table_of[calibration_key(current, c)]].data());
}

std::unique_ptr<ScanWriter> open_csv(const std::string &path, const ScanHeader &header)
{
    return std::make_unique<CsvWriter>(path, header);
}

bool is_hdf5_path(const std::string &path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".h5" || ext == ".hdf5";
}

}  // namespace k5216a_acq
