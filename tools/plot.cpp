// plot.cpp - gnuplot as a child process.
#include "plot.h"

#include "results.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace k5216a_tool {

namespace {

const char kInstallHint[] = "gnuplot is not installed; install it with: apt-get install gnuplot-nox";

// A gnuplot string literal: single quotes, inner ones doubled.
std::string quoted(const std::string &text)
{
    std::string q = "'";
    for (char c : text) {
        if (c == '\'')
            q += '\'';
        if (c != '\n' && c != '\r')
            q += c;
    }
    return q + "'";
}

std::string script(const std::string &csv, const std::string &title)
{
    std::string s;
    s += "set terminal pngcairo size 1200,700 noenhanced\n";
    s += "set datafile separator ','\n";
    s += "set title " + quoted(title) + "\n";
    s += "set xlabel 'time (s)'\nset ylabel 'V or mA'\nset grid\nset key outside right\n";
    s += "$data << EOD\n" + csv + "EOD\n";
    s += "plot for [i=2:*] $data using 1:i with lines title columnheader(i)\n";
    return s;
}

// MSG_NOSIGNAL: a gnuplot that dies early shows as its exit status, not as
// a SIGPIPE that ends the tool.
bool send_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void plot_csv(const std::string &csv, const std::string &title, const std::string &png_path)
{
    // The picture goes to a file beside the target, renamed over it when
    // gnuplot has succeeded: a failure leaves an earlier file alone.
    const std::string tmp = png_path + ".tmp" + std::to_string(::getpid());
    const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        throw ToolError("cannot write " + png_path + ": " + std::strerror(errno));
    // gnuplot's standard input: a socket, so that sending can refuse SIGPIPE.
    int pipe_fd[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipe_fd) != 0) {
        ::close(out);
        ::unlink(tmp.c_str());
        throw ToolError(std::string("cannot start gnuplot: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fd[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    char arg0[] = "gnuplot";
    char *argv[] = {arg0, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fd[0]);
    ::close(out);
    if (spawned != 0) {
        ::close(pipe_fd[1]);
        ::unlink(tmp.c_str());
        throw ToolError(spawned == ENOENT ? kInstallHint : std::string("cannot start gnuplot: ") + std::strerror(spawned));
    }
    const bool sent = send_all(pipe_fd[1], script(csv, title));
    ::close(pipe_fd[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!sent || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ::unlink(tmp.c_str());
        // A shell-less exec failure shows as exit status 127.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
            throw ToolError(kInstallHint);
        throw ToolError("gnuplot could not draw " + png_path + " (its messages are above)");
    }
    if (::rename(tmp.c_str(), png_path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(tmp.c_str());
        throw ToolError("cannot write " + png_path + ": " + why);
    }
}

}  // namespace k5216a_tool
