// tool_runner.h - runs the built k5216a program as a process for the tool's
// tests (tests/test_tool*.cpp), each test with a state folder of its own.
//
// The program's path comes in as K5216A_TOOL (tools/CMakeLists.txt).
#ifndef K5216A_TOOL_RUNNER_H
#define K5216A_TOOL_RUNNER_H

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace k5216a_tool_test {

namespace fs = std::filesystem;

struct Outcome {
    int exit_code = -1;
    std::string out, err;

    std::vector<std::string> out_lines() const { return lines(out); }
    std::vector<std::string> err_lines() const { return lines(err); }
    static std::vector<std::string> lines(const std::string &text)
    {
        std::vector<std::string> v;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            v.push_back(line);
        return v;
    }
};

inline std::string read_text(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ToolRunner {
public:
    ToolRunner()
    {
        std::string pattern = (fs::temp_directory_path() / "k5216a-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        env_["K5216A_STATE"] = (dir_ / "state").string();
    }
    ~ToolRunner()
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    ToolRunner(const ToolRunner &) = delete;
    ToolRunner &operator=(const ToolRunner &) = delete;

    // The test's own folder (the state folder is state/ inside it).
    const fs::path &dir() const { return dir_; }
    fs::path state() const { return dir_ / "state"; }
    fs::path file(const std::string &name) const { return dir_ / name; }
    // An environment variable for the following runs ("" keeps it set empty).
    void set_env(const std::string &name, const std::string &value) { env_[name] = value; }

    // Text the following runs read as their standard input (else /dev/null).
    void set_stdin(const std::string &text)
    {
        std::ofstream(dir_ / "stdin.txt", std::ios::binary) << text;
        stdin_file_ = dir_ / "stdin.txt";
    }

    // Runs `k5216a args...`; stdout and stderr are collected in files, so a
    // chatty run cannot block on a full pipe.
    Outcome run(const std::vector<std::string> &args) const { return finish(start(args)); }

    // Starts `k5216a args...` and returns at once. stdin_fd and stdout_fd, when
    // not -1, are the run's standard input and output (the caller's pipes).
    pid_t start(const std::vector<std::string> &args, int stdin_fd = -1, int stdout_fd = -1) const
    {
        std::vector<std::string> argv_text = {K5216A_TOOL};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text = environment();
        std::vector<char *> envp;
        for (std::string &e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        const std::string in = stdin_file_.empty() ? "/dev/null" : stdin_file_.string();
        const fs::path out = out_path(), err = dir_ / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdin_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
        if (stdout_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, K5216A_TOOL, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error("cannot run " K5216A_TOOL);
        return pid;
    }

    // Waits until the started run has written `text` to its standard output
    // file (true), or has ended without it (false).
    bool wait_for_output(pid_t pid, const std::string &text) const
    {
        for (;;) {
            if (read_text(out_path()).find(text) != std::string::npos)
                return true;
            siginfo_t info{};   // the run ended: left for finish() to collect
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
                return read_text(out_path()).find(text) != std::string::npos;
            ::usleep(2000);
        }
    }

    // Waits for the started run to end.
    Outcome finish(pid_t pid) const
    {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        Outcome r;
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = read_text(out_path());
        r.err = read_text(dir_ / "stderr.txt");
        return r;
    }

    // The value of `k5216a read args...` (its first reading); NaN when the
    // run fails.
    double reading(const std::vector<std::string> &args) const
    {
        std::vector<std::string> full = {"read"};
        full.insert(full.end(), args.begin(), args.end());
        const Outcome r = run(full);
        const std::vector<std::string> lines = r.out_lines();
        double t = 0, v = 0;
        if (r.exit_code != 0 || lines.size() < 2 || std::sscanf(lines[1].c_str(), "%lf s %lf", &t, &v) != 2)
            return NAN;
        return v;
    }

private:
    std::vector<std::string> environment() const
    {
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!env_.count(entry.substr(0, entry.find('='))))
                env.push_back(entry);
        }
        for (const auto &[name, value] : env_)
            env.push_back(name + "=" + value);
        return env;
    }

    fs::path out_path() const { return dir_ / "stdout.txt"; }

    fs::path dir_;
    fs::path stdin_file_;
    std::map<std::string, std::string> env_;
};

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The numbers of a CSV line.
inline std::vector<double> csv_numbers(const std::string &line)
{
    std::vector<double> v;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');)
        v.push_back(cell.empty() ? 0.0 : std::stod(cell));
    return v;
}

}  // namespace k5216a_tool_test

#endif
