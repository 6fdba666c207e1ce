// stream.cpp - the scan's columns and calibration, the CSV writer.
#include "stream.h"

#include "orv_k5216A.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

namespace k5216a_acq {

namespace {

constexpr size_t kWriteAt = size_t{1} << 20;   // bytes of whole rows that are written out at once

// Decimal digits of an unsigned number, at p; returns the end.
char *put_digits(char *p, uint64_t v, int min_digits = 1)
{
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v || n < min_digits);
    while (n)
        *p++ = tmp[--n];
    return p;
}

constexpr uint64_t power_of_ten(int n) { return n == 0 ? 1 : 10 * power_of_ten(n - 1); }

// "%.*f" for the CSV's hot loop, without "-0.00000"; the decimals are a
// template argument, so the divisions by the scale compile to multiplies.
template <int Decimals>
char *put_fixed(char *p, double v)
{
    constexpr uint64_t kScale = power_of_ten(Decimals);
    int64_t q = std::llround(v * static_cast<double>(kScale));
    if (q < 0) {
        *p++ = '-';
        q = -q;
    }
    p = put_digits(p, static_cast<uint64_t>(q) / kScale);
    *p++ = '.';
    return put_digits(p, static_cast<uint64_t>(q) % kScale, Decimals);
}

// The text of a value cell, remembered by the value's bits: a scan repeats
// few values (a steady input, a module's noise around it), so most cells
// are copied instead of formatted.
class CellCache {
public:
    char *put(char *p, float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        Cell &c = cells_[(bits * 0x9E3779B1u) >> (32 - kBits)];
        if (c.length == 0 || c.bits != bits) {
            char text[48];
            const size_t n = static_cast<size_t>(put_fixed<5>(text, static_cast<double>(v)) - text);
            if (n > sizeof c.text) {
                std::memcpy(p, text, n);
                return p + n;
            }
            c.bits = bits;
            c.length = static_cast<uint8_t>(n);
            std::memcpy(c.text, text, n);
        }
        std::memcpy(p, c.text, c.length);
        return p + c.length;
    }

private:
    static constexpr unsigned kBits = 12;
    struct Cell {
        uint32_t bits = 0;
        uint8_t length = 0;         // 0: empty
        char text[27] = {};
    };
    std::vector<Cell> cells_ = std::vector<Cell>(size_t{1} << kBits);
};

class CsvWriter final : public ScanWriter {
public:
    CsvWriter(const std::string &path, const ScanHeader &h)
        : file_(path.empty() ? stdout : std::fopen(path.c_str(), "wb")), own_(!path.empty()),
          name_(path.empty() ? "standard output" : path), entries_(h.columns.size()),
          rate_(h.achieved_rate)
    {
        if (!file_)
            throw output_error("cannot create " + path + ": " + last_error());
        text_ = "time_s";
        for (const ScanColumn &c : h.columns)
            text_ += "," + c.name;
        text_ += ",over_range\n";
        row_start_ = text_.size();
        flush();
    }
    ~CsvWriter() override
    {
        if (own_ && file_)
            std::fclose(file_);
    }

    void write(const int16_t *raw, const float *values, size_t n) override
    {
        char cell[48];
        for (size_t k = 0; k < n; ++k) {
            char *p = cell;
            if (entry_ == 0)
                p = put_fixed<6>(p, static_cast<double>(row_ * entries_) / rate_);
            *p++ = ',';
            p = cells_.put(p, values[k]);
            text_.append(cell, static_cast<size_t>(p - cell));
            row_over_ += over_range(raw[k]);
            if (++entry_ == entries_)
                end_row();
        }
        if (row_start_ >= kWriteAt)
            flush();
    }

    void flush() override
    {
        if (row_start_ == 0)
            return;
        const size_t written = std::fwrite(text_.data(), 1, row_start_, file_);
        if (written != row_start_ || std::fflush(file_) != 0)
            throw output_error("cannot write " + name_ + ": " + last_error());
        text_.erase(0, row_start_);
        row_start_ = 0;
    }

    void finish(const ScanEnd &) override
    {
        if (entry_ != 0) {
            for (; entry_ < entries_; ++entry_)
                text_ += ",";
            end_row();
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
    void end_row()
    {
        char cell[16];
        cell[0] = ',';
        char *p = put_digits(cell + 1, row_over_);
        *p++ = '\n';
        text_.append(cell, static_cast<size_t>(p - cell));
        row_start_ = text_.size();
        entry_ = 0;
        row_over_ = 0;
        ++row_;
    }

    FILE *file_;
    bool own_;
    std::string name_;
    size_t entries_;
    double rate_;
    CellCache cells_;
    std::string text_;        // whole rows up to row_start_, then the row being filled
    size_t row_start_ = 0;
    size_t entry_ = 0;
    uint64_t row_ = 0;
    unsigned row_over_ = 0;
};

}  // namespace

std::vector<ScanColumn> scan_columns(int slot, bool current, const std::vector<int16_t> &channels,
                                     const std::vector<int16_t> &gains)
{
    std::vector<ScanColumn> columns;
    std::set<std::string> used;
    for (size_t i = 0; i < channels.size(); ++i) {
        ScanColumn c;
        c.channel = channels[i];
        c.gain_code = gains[i];
        c.name = "ch" + std::to_string(c.channel) + "_" + range_unit(c.gain_code);
        if (!used.insert(c.name).second)
            c.name += "_entry" + std::to_string(i);
        if (current)
            orv_k5216A_Read_mA_GainOffset(slot, c.channel, &c.coefficient_gain, &c.coefficient_offset);
        else
            orv_k5216A_ReadGainOffset(slot, c.gain_code, &c.coefficient_gain, &c.coefficient_offset);
        columns.push_back(c);
    }
    return columns;
}

Calibration::Calibration(int slot, bool current, const std::vector<ScanColumn> &columns)
{
    // A current module calibrates per channel, a voltage module per range.
    std::map<int, size_t> table_of;
    distinct_.reserve(columns.size());
    for (const ScanColumn &c : columns) {
        const int key = current ? c.channel : c.gain_code;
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
        tables_.push_back(distinct_[table_of[current ? c.channel : c.gain_code]].data());
}

std::unique_ptr<ScanWriter> open_csv(const std::string &path, const ScanHeader &header)
{
    return std::make_unique<CsvWriter>(path, header);
}

bool is_hdf5_path(const std::string &path)
{
    const std::filesystem::path ext = std::filesystem::path(path).extension();
    return ext == ".h5" || ext == ".hdf5";
}

}  // namespace k5216a_acq
