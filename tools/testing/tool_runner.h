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

    // Runs `k5216a args...`; stdout and stderr are collected in files, so a
    // chatty run cannot block on a full pipe.
    Outcome run(const std::vector<std::string> &args) const { return wait(start(args)); }

    // The same, started and left running: standard output goes to
    // stdout_path (default: the collected file), standard input is empty.
    pid_t start(const std::vector<std::string> &args, const std::string &stdout_path = "") const
    {
        const fs::path out = stdout_path.empty() ? stdout_file() : fs::path(stdout_path), err = stderr_file();
        std::error_code ec;
        fs::remove(stdout_file(), ec);   // no earlier run's output in the outcome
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

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, K5216A_TOOL, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error("cannot run " K5216A_TOOL);
        return pid;
    }

    // Waits for a started run to end and collects what it wrote.
    Outcome wait(pid_t pid) const
    {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        Outcome r;
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = read_text(stdout_file());
        r.err = read_text(stderr_file());
        return r;
    }

    // What a started run has written to its standard output so far.
    std::string stdout_so_far() const { return read_text(stdout_file()); }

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
    fs::path stdout_file() const { return dir_ / "stdout.txt"; }
    fs::path stderr_file() const { return dir_ / "stderr.txt"; }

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

    fs::path dir_;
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
