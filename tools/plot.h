// plot.h - channels over time as a PNG, drawn by gnuplot from a min/max
// envelope that holds a fixed number of columns whatever the scan's length.
#ifndef K5216A_TOOL_PLOT_H
#define K5216A_TOOL_PLOT_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace k5216a_tool {

struct PlotChannel {
    std::string name;   // the legend, e.g. "ch0_V"
    std::string unit;   // "V" or "mA": one panel per unit, labelled with it
};

// The smallest and the largest value of every channel in each of at most
// `columns` stretches of rows. Rows are fed one at a time, for a scan of any
// length, known or not: when the columns are full, neighbours are merged
// pairwise and each column then covers twice as many rows. Memory is fixed
// by the channel and column counts.
class PlotEnvelope {
public:
    // At least twice the picture's width in pixels, so that every pixel
    // column of the plot has a column of its own.
    static constexpr size_t kColumns = 2048;

    // seconds_per_row: the time from one row (one pass through the scan
    // list) to the next. columns: even, at least 2.
    PlotEnvelope(std::vector<PlotChannel> channels, double seconds_per_row, size_t columns = kColumns);

    // One row: a value per channel, in the order of the channels; NaN for a
    // value the row lacks (the last, partial pass of a stopped scan).
    void add(const float *values);

    const std::vector<PlotChannel> &channels() const { return channels_; }
    uint64_t rows() const { return rows_; }
    // Columns in use, and how many rows each covers.
    size_t columns() const { return used_; }
    uint64_t rows_per_column() const { return width_; }
    // The time from the first row to the end of the last.
    double seconds() const { return static_cast<double>(rows_) * seconds_per_row_; }
    // The time of the first row of column i.
    double column_time(size_t i) const;
    // The extremes of channel c in column i; false when the column holds no
    // value of that channel.
    bool extremes(size_t i, size_t c, float &min, float &max) const;

private:
    struct Extremes {
        float min, max;
    };
    Extremes &at(size_t column, size_t channel) { return bins_[column * channels_.size() + channel]; }
    const Extremes &at(size_t column, size_t channel) const { return bins_[column * channels_.size() + channel]; }
    void halve();

    std::vector<PlotChannel> channels_;
    double seconds_per_row_;
    size_t capacity_;
    std::vector<Extremes> bins_;   // capacity_ columns of one entry per channel
    size_t used_ = 0;
    size_t column_ = 0;       // the column the last row went into
    uint64_t width_ = 1;      // rows per column
    uint64_t filled_ = 0;     // rows of the last column so far (width_ when full)
    uint64_t rows_ = 0;
};

// "k5216A slot 0 BurstScan, 1984.127 Hz (992.063 Hz per channel),
// 2026-12-23 23:41:05 UTC": the conversion rate shared by `channels`.
std::string plot_title(const std::string &what, double rate_hz, size_t channels, std::time_t when);

// Draws the envelope into png_path, one panel per unit, with a progress bar
// on a terminal. gnuplot runs without a shell: the script and the data go
// through its standard input, the picture comes from its standard output
// into a file beside the target, renamed over it when gnuplot has succeeded,
// so no path or name of the user's reaches the script and a failure leaves
// an earlier picture alone. Throws ToolError when gnuplot is missing (saying
// how to get it) or fails.
void write_plot(const PlotEnvelope &envelope, const std::string &title, const std::string &png_path);

}  // namespace k5216a_tool

#endif
