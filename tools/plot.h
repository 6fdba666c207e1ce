// plot.h - channels over time as a PNG, drawn by gnuplot.
#ifndef K5216A_TOOL_PLOT_H
#define K5216A_TOOL_PLOT_H

#include <string>

namespace k5216a_tool {

// Draws every data column of a CSV table (header line, then rows; the first
// column the time in seconds) into png_path. gnuplot runs without a shell:
// the script and the data go through its standard input, the picture comes
// from its standard output into the file, so no path or name of the user's
// reaches the script. Throws ToolError when gnuplot is missing (saying how
// to install it) or fails.
void plot_csv(const std::string &csv, const std::string &title, const std::string &png_path);

}  // namespace k5216a_tool

#endif
