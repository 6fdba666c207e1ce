// plot.cpp - the min/max envelope and gnuplot as a child process.
#include "plot.h"

#include "format.h"
#include "progress.h"
#include "results.h"
#include "system_error.h"
#include "whole_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Folds rows of samples into a bounded table of minima and maxima, writes that table into a
// gnuplot script and feeds the script to a gnuplot child process whose output becomes the PNG.
// write_plot drives the last part: script builds the text from the envelope, run_gnuplot sends it
// and waits for the child, and replace moves the temporary file over the target. run_gnuplot and
// replace have a Windows and a POSIX form with one contract: they return on success and throw
// ToolError otherwise. An envelope needs at least one row before it can be plotted.
extern char **environ;
#endif

namespace k5216a_tool {

// ---- the envelope ----

PlotEnvelope::PlotEnvelope(std::vector<PlotChannel> channels, double seconds_per_row, size_t columns)
    : channels_(std::move(channels)), seconds_per_row_(seconds_per_row), capacity_(columns),
      bins_(columns * channels_.size(), Extremes{INFINITY, -INFINITY})
{
    // An even count lets halve() pair column 2i with 2i + 1 and leave none over; capacity_ itself
    // stays the same for the object's life.
    if (columns < 2 || columns % 2 != 0)
        throw std::invalid_argument("PlotEnvelope: an even number of columns, at least 2");
}

void PlotEnvelope::add(const float *values)
{
    // The step to the next column waits until a row needs it, so a scan that ends just as the
    // table fills is not merged. With capacity 4 and width 1, rows 0 to 3 fill the columns; row 4
    // makes column_ 4, halve() sets width 2 and column_ 2, and row 4 lands in column 2.
    if (filled_ == width_) {   // the column is full: the next one
        filled_ = 0;
        if (++column_ == capacity_)
            halve();
    }
    for (size_t c = 0; c < channels_.size(); ++c) {
        const float v = values[c];
        // A missing value leaves the channel's extremes alone, but the row is still counted below,
        // so time advances alike for all channels.
        if (std::isnan(v))
            continue;
        Extremes &e = at(column_, c);
        e.min = std::min(e.min, v);
        e.max = std::max(e.max, v);
    }
    used_ = column_ + 1;
    ++filled_;
    ++rows_;
}

// Column pairs into one column each; the upper half becomes empty.
void PlotEnvelope::halve()
{
    const size_t n = channels_.size();
    for (size_t i = 0; i < capacity_ / 2; ++i)
        for (size_t c = 0; c < n; ++c) {
            // Merging in place works upwards: the target i lies below every pair still to be read.
            // An empty column's infinities leave its partner's extremes unchanged.
            const Extremes a = at(2 * i, c), b = at(2 * i + 1, c);
            at(i, c) = Extremes{std::min(a.min, b.min), std::max(a.max, b.max)};
        }
    // Without this reset, new rows would be mixed with the old extremes of columns that have
    // already been merged downwards.
    std::fill(bins_.begin() + static_cast<std::ptrdiff_t>(capacity_ / 2 * n), bins_.end(), Extremes{INFINITY, -INFINITY});
    width_ *= 2;
    // This is the index of the first empty column. add() has already set filled_ to 0 and raises
    // used_ to include the column once the row is in.
    used_ = column_ = capacity_ / 2;
}

double PlotEnvelope::column_time(size_t i) const
{
    // With 4 rows per column and 0.001 s per row, column 3 starts at 3 * 4 * 0.001 = 0.012 s.
    return static_cast<double>(i) * static_cast<double>(width_) * seconds_per_row_;
}

bool PlotEnvelope::extremes(size_t i, size_t c, float &min, float &max) const
{
    const Extremes &e = at(i, c);
    // An untouched entry still holds INFINITY and -INFINITY and fails this test; min and max are
    // then not written. A single value gives min == max and passes.
    if (!(e.min <= e.max))
        return false;
    min = e.min;
    max = e.max;
    return true;
}

std::string plot_title(const std::string &what, double rate_hz, size_t channels, std::time_t when)
{
    const std::string date = utc_text(when, "%Y-%m-%d %H:%M:%S UTC");
    char rate[80];
    // A count of 0 takes the short form too, so the division has a divisor of at least 2.
    if (channels > 1)
        std::snprintf(rate, sizeof rate, "%.3f Hz (%.3f Hz per channel)", rate_hz, rate_hz / static_cast<double>(channels));
    else
        std::snprintf(rate, sizeof rate, "%.3f Hz", rate_hz);
    return what + ", " + rate + ", " + date;
}

namespace {

// ---- the script ----

// A gnuplot string literal: single quotes, inner ones doubled.
std::string quoted(const std::string &text)
{
    std::string q = "'";
    for (char c : text) {
        if (c == '\'')
            q += '\'';
        // Line breaks are dropped, since gnuplot reads its commands line by line and the literal
        // has to end on the line it began.
        if (c != '\n' && c != '\r')
            q += c;
    }
    return q + "'";
}

std::string number(double v)
{
    char text[40];
    // Nine significant digits keep the times of neighbouring columns distinct for an envelope of a
    // few thousand columns.
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// Each column as two rows at its time, the minima and then the maxima of
// every channel: a line through them draws each pixel column's full span,
// and a column of single values draws the plain trace. NaN where a channel
// has no value in the column (gnuplot leaves it out).
std::string data_block(const PlotEnvelope &env)
{
    std::string s = "$data << EOD\n";
    char cell[40];
    for (size_t i = 0; i < env.columns(); ++i) {
        std::string lows, highs;
        for (size_t c = 0; c < env.channels().size(); ++c) {
            float lo = 0, hi = 0;
            if (env.extremes(i, c, lo, hi)) {
                std::snprintf(cell, sizeof cell, " %.6g", static_cast<double>(lo));
                lows += cell;
                std::snprintf(cell, sizeof cell, " %.6g", static_cast<double>(hi));
                highs += cell;
            } else {
                // The placeholder keeps the number of fields per row constant, which script()
                // relies on when it addresses channel c as field c + 2.
                lows += " NaN";
                highs += " NaN";
            }
        }
        const std::string t = number(env.column_time(i));
        // For one channel between -1 and 2 in the column at 0.012 s this adds the rows "0.012 -1"
        // and "0.012 2".
        s += t + lows + "\n" + t + highs + "\n";
    }
    // The named block stays in gnuplot's memory, so each panel's plot command can read it again
    // although it is sent once.
    return s + "EOD\n";
}

// The units in the order the channels first use them.
std::vector<std::string> units_of(const std::vector<PlotChannel> &channels)
{
    std::vector<std::string> units;
    for (const PlotChannel &ch : channels)
        if (std::find(units.begin(), units.end(), ch.unit) == units.end())
            units.push_back(ch.unit);
    return units;
}

// A panel whose traces are all flat gets a range around their value (where
// gnuplot would warn of an empty range); any other, its own autoscale.
std::string flat_range(const PlotEnvelope &env, const std::string &unit)
{
    float lo = INFINITY, hi = -INFINITY;
    for (size_t c = 0; c < env.channels().size(); ++c) {
        if (env.channels()[c].unit != unit)
            continue;
        for (size_t i = 0; i < env.columns(); ++i) {
            float a = 0, b = 0;
            if (env.extremes(i, c, a, b)) {
                lo = std::min(lo, a);
                hi = std::max(hi, b);
            }
        }
    }
    // If no channel of the unit has a value, lo stays INFINITY and hi -INFINITY; they differ and
    // the panel is autoscaled.
    if (!(lo == hi))
        return "[*:*]";
    // One percent of the value, but at least 0.001 so that a trace at zero gets a range as well: a
    // constant 5 gives [4.95:5.05], a constant 0 gives [-0.001:0.001].
    const double margin = std::max(0.01 * std::fabs(static_cast<double>(lo)), 0.001);
    return "[" + number(lo - margin) + ":" + number(hi + margin) + "]";
}

std::string script(const PlotEnvelope &env, const std::string &title)
{
    const std::vector<std::string> units = units_of(env.channels());
    const int height = units.size() == 1 ? 700 : 400 * static_cast<int>(units.size());
    // The key, outside on the right, is as wide as the longest name with
    // its line sample and spacing (10 characters).
    size_t longest = 0;
    for (const PlotChannel &ch : env.channels())
        longest = std::max(longest, ch.name.size());
    std::string s = "set terminal pngcairo size 1200," + std::to_string(height) + " noenhanced\n";
    s += "set grid\nset key outside right\nset lmargin 12\nset rmargin " + std::to_string(longest + 10) + "\n";
    // The data has to come before the plot commands that refer to $data.
    s += data_block(env);
    s += "set multiplot layout " + std::to_string(units.size()) + ",1 title " + quoted(title) + "\n";
    // All panels share this range, so their time axes line up. It is not empty, because write_plot
    // refuses an envelope without rows.
    s += "set xrange [0:" + number(env.seconds()) + "]\n";
    for (size_t u = 0; u < units.size(); ++u) {
        s += "set ylabel " + quoted(units[u]) + "\n";
        s += "set yrange " + flat_range(env, units[u]) + "\n";
        s += u + 1 == units.size() ? "set xlabel 'time (s)'\n" : "unset xlabel\n";
        std::string plots;
        for (size_t c = 0; c < env.channels().size(); ++c) {
            const PlotChannel &ch = env.channels()[c];
            if (ch.unit != units[u])
                continue;
            plots += plots.empty() ? "plot " : ", ";
            // Field 1 is the time, so channel c is field c + 2. The line type follows the channel
            // and not its place in the panel, so colours do not start again in the next panel:
            // with units V, mA, V the first panel draws fields 2 and 4 with line types 1 and 3.
            plots += "$data using 1:" + std::to_string(c + 2) + " with lines linetype " + std::to_string(c + 1) +
                     " title " + quoted(ch.name);
        }
        s += plots + "\n";
    }
    return s + "unset multiplot\n";
}

// ---- gnuplot ----

// Sends the script in slices, the progress bar counting them.
template <typename Send>
bool send_with_progress(const std::string &text, Send send)
{
    constexpr size_t kSlice = 64 * 1024;
    Progress progress("plot", text.size(), "bytes");
    // A text of 150000 bytes goes out as 65536, 65536 and 18928. The first slice that fails ends
    // the sending, and the Progress destructor clears the bar on either return.
    for (size_t done = 0; done < text.size();) {
        const size_t n = std::min(kSlice, text.size() - done);
        if (!send(text.data() + done, n))
            return false;
        done += n;
        progress.update(done);
    }
    return true;
}

#ifdef _WIN32

const char kInstallHint[] = "gnuplot is not on the PATH; install it from gnuplot.info and add its bin folder to the PATH";

// gnuplot's exit code (its standard output into `tmp`).
void run_gnuplot(const std::string &text, const std::string &tmp, const std::string &png_path)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        throw ToolError("cannot write " + png_path + ": " + k5216a_files::system_error());
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        const DWORD why = GetLastError();
        CloseHandle(out);
        throw ToolError("cannot start gnuplot: " + k5216a_files::system_error(why));
    }
    // The child must not inherit the write end: holding a copy of it, gnuplot would never see the
    // end of its own input.
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = read_end;
    si.hStdOutput = out;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    char command[] = "gnuplot";
    const BOOL started = CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // The error is read before the CloseHandle calls, which could overwrite it.
    const DWORD start_error = started ? 0 : GetLastError();
    // The child has its own copies now. If the read end stayed open here, writing to a gnuplot
    // that has died could block instead of failing.
    CloseHandle(read_end);
    CloseHandle(out);
    if (!started) {
        CloseHandle(write_end);
        throw ToolError(start_error == ERROR_FILE_NOT_FOUND || start_error == ERROR_PATH_NOT_FOUND
                            ? kInstallHint
                            : "cannot start gnuplot: " + k5216a_files::system_error(start_error));
    }
    const bool sent = send_with_progress(text, [write_end](const char *p, size_t n) {
        while (n > 0) {
            DWORD written = 0;
            // A write may take only part of the bytes, so the loop moves on by what was written; a
            // write of nothing counts as failure, or the loop might not end.
            if (!WriteFile(write_end, p, static_cast<DWORD>(n), &written, nullptr) || written == 0)
                return false;
            p += written;
            n -= written;
        }
        return true;
    });
    // Closing the write end is what tells gnuplot that the script is complete. It must come before
    // the wait, or both processes would wait for each other.
    CloseHandle(write_end);
    WaitForSingleObject(pi.hProcess, INFINITE);
    // Starting from 1 makes a failed query of the exit code count as a failed plot.
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    if (!sent || code != 0)
        throw ToolError("gnuplot could not draw " + png_path + " (its messages are above)");
}

void replace(const std::string &tmp, const std::string &png_path)
{
    // Without the flag the move would fail whenever an earlier picture exists.
    if (!MoveFileExA(tmp.c_str(), png_path.c_str(), MOVEFILE_REPLACE_EXISTING))
        throw ToolError("cannot write " + png_path + ": " + k5216a_files::system_error());
}

#else

const char kInstallHint[] = "gnuplot is not installed; install it with: apt-get install gnuplot-nox";

// MSG_NOSIGNAL: a gnuplot that dies early shows as its exit status, not as
// a SIGPIPE that ends the tool.
bool send_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        // A signal that interrupts the call before any byte is taken is no failure; the same bytes
        // are sent again.
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        p += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

void run_gnuplot(const std::string &text, const std::string &tmp, const std::string &png_path)
{
    const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        throw ToolError("cannot write " + png_path + ": " + std::strerror(errno));
    // gnuplot's standard input: a socket, so that sending can refuse SIGPIPE.
    int pipe_fd[2];
    // Close-on-exec on both ends keeps gnuplot from holding the sending end, which would hide the
    // end of its input from it.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipe_fd) != 0) {
        ::close(out);
        throw ToolError(std::string("cannot start gnuplot: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made here do not carry the close-on-exec flag, so descriptors 0 and 1 survive
    // into gnuplot while the originals close.
    posix_spawn_file_actions_adddup2(&actions, pipe_fd[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    char arg0[] = "gnuplot";
    char *argv[] = {arg0, nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself and does not report through errno, so the
    // messages below use `spawned`.
    const int spawned = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fd[0]);
    ::close(out);
    if (spawned != 0) {
        ::close(pipe_fd[1]);
        throw ToolError(spawned == ENOENT ? kInstallHint : std::string("cannot start gnuplot: ") + std::strerror(spawned));
    }
    const bool sent =
        send_with_progress(text, [fd = pipe_fd[1]](const char *p, size_t n) { return send_all(fd, p, n); });
    ::close(pipe_fd[1]);
    // The sending end is closed by now, so gnuplot sees the end of its input and can exit; waiting
    // earlier could block for good.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A shell-less exec failure shows as exit status 127.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        throw ToolError(kInstallHint);
    // A child ended by a signal has no exit status and fails the WIFEXITED test. An incomplete
    // script counts as failure even if gnuplot exits with 0.
    if (!sent || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw ToolError("gnuplot could not draw " + png_path + " (its messages are above)");
}

void replace(const std::string &tmp, const std::string &png_path)
{
    // rename puts the new file in the old one's place in one step, so a reader finds either the
    // earlier picture or the finished one.
    if (::rename(tmp.c_str(), png_path.c_str()) != 0)
        throw ToolError("cannot write " + png_path + ": " + std::strerror(errno));
}

#endif

}  // namespace

void write_plot(const PlotEnvelope &envelope, const std::string &title, const std::string &png_path)
{
    // Refused before a temporary file is made or gnuplot is started.
    if (envelope.rows() == 0)
        throw ToolError("no samples to plot; " + png_path + " is not written");
    const std::string tmp = k5216a_files::temporary_beside(png_path).string();
    try {
        run_gnuplot(script(envelope, title), tmp, png_path);
        replace(tmp, png_path);
    } catch (...) {
        // This also runs when the file was never created. The result of the removal is ignored, so
        // the caller gets the original error.
        std::remove(tmp.c_str());
        throw;
    }
}

}  // namespace k5216a_tool
