// tool_runner.h - runs the built k5216a program as a process for the tool's
// tests (tests/test_tool*.cpp), each test with a state folder of its own.
//
// The program's path comes in as K5216A_TOOL (tools/CMakeLists.txt); a
// runner may be given another copy (the hardware folder's). On Windows the
// runs are started with CreateProcess (the tests of the Windows build run
// under wine) in a console of the test's own, so that Ctrl-C can reach
// them; the POSIX build spawns them.
#ifndef K5216A_TOOL_RUNNER_H
#define K5216A_TOOL_RUNNER_H

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

namespace k5216a_tool_test {

namespace fs = std::filesystem;

#ifdef _WIN32
using Process = HANDLE;   // a started run
using Handle = HANDLE;    // a run's standard input or output
const Handle kNoHandle = nullptr;
#else
using Process = pid_t;
using Handle = int;
constexpr Handle kNoHandle = -1;
#endif

// A pipe between the test and a run: ends[0] is read, ends[1] written; the
// run gets ends[child_end] (on Windows only that end is inherited).
inline bool make_pipe(Handle ends[2], int child_end)
{
#ifdef _WIN32
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(&ends[0], &ends[1], &inherit, 0))
        return false;
    ::SetHandleInformation(ends[1 - child_end], HANDLE_FLAG_INHERIT, 0);
    return true;
#else
    (void)child_end;
    return ::pipe(ends) == 0;
#endif
}

inline void close_handle(Handle h)
{
#ifdef _WIN32
    ::CloseHandle(h);
#else
    ::close(h);
#endif
}

// The exit code of a run that was killed (128 + SIGKILL, as shells report it).
constexpr int kKilledExit = 137;

// A short pause of the test while it waits for a run.
inline void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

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
    explicit ToolRunner(std::string program = K5216A_TOOL) : program_(std::move(program))
    {
#ifdef _WIN32
        for (unsigned n = 0;; ++n) {   // a new folder of this process
            dir_ = fs::temp_directory_path() /
                   ("k5216a-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(n));
            std::error_code ec;
            if (fs::create_directory(dir_, ec))
                break;
            if (ec || n > 1000)
                throw std::runtime_error("cannot make a test folder " + dir_.string());
        }
#else
        std::string pattern = (fs::temp_directory_path() / "k5216a-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
#endif
        env_["K5216A_STATE"] = (dir_ / "state").string();
        env_["K5216A_BENCH"] = "";   // the state folder's bench, unless a test names one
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

#ifdef _WIN32
    // Runs `k5216a args...`; stdout and stderr are collected in files, so a
    // chatty run cannot block on a full pipe.
    Outcome run(const std::vector<std::string> &args) const { return finish(start(args)); }

    // Starts `k5216a args...` and returns at once. in and out, when given,
    // are the run's standard input and output (the caller's pipes).
    Process start(const std::vector<std::string> &args, Handle in = kNoHandle, Handle out = kNoHandle) const
    {
        own_console();
        std::string command = quoted(windows_path(program_));
        for (const std::string &a : args)
            command += " " + quoted(a);
        std::string block;   // name=value\0...\0
        for (const std::string &e : environment())
            block += e + '\0';
        block += '\0';

        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        std::vector<HANDLE> opened;   // closed once the run has its copies
        const auto open = [&opened](HANDLE h) { return opened.push_back(h), h; };
        const std::string in_file = stdin_file_.empty() ? "NUL" : stdin_file_.string();
        HANDLE std_in = in != kNoHandle ? in
                                        : open(::CreateFileA(in_file.c_str(), GENERIC_READ,
                                                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                                             FILE_ATTRIBUTE_NORMAL, nullptr));
        HANDLE std_out = out != kNoHandle ? out : open(output_file(out_path(), inherit));
        HANDLE std_err = open(output_file(dir_ / "stderr.txt", inherit));
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = std_in;
        startup.hStdOutput = std_out;
        startup.hStdError = std_err;
        PROCESS_INFORMATION process{};
        const BOOL started = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, block.data(),
                                              nullptr, &startup, &process);
        for (HANDLE h : opened)
            if (h != INVALID_HANDLE_VALUE)
                ::CloseHandle(h);
        if (!started)
            throw std::runtime_error("cannot run " + program_);
        ::CloseHandle(process.hThread);
        return process.hProcess;
    }

    // Ctrl-C, as the console delivers it to the programs attached to it:
    // the run's and this test's (which lets it pass).
    void ctrl_c(Process) const { ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0); }

    // Ends the run at once, as a kill does.
    void kill(Process p) const { ::TerminateProcess(p, kKilledExit); }

    // True while the started run has not ended.
    bool running(Process p) const { return ::WaitForSingleObject(p, 0) == WAIT_TIMEOUT; }

    // Waits for the started run to end.
    Outcome finish(Process p) const
    {
        ::WaitForSingleObject(p, INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(p, &code);
        ::CloseHandle(p);
        Outcome r;
        r.exit_code = static_cast<int>(code);
        r.out = unix_lines(read_text(out_path()));
        r.err = unix_lines(read_text(dir_ / "stderr.txt"));
        return r;
    }

#else
    // Runs `k5216a args...`; stdout and stderr are collected in files, so a
    // chatty run cannot block on a full pipe.
    Outcome run(const std::vector<std::string> &args) const { return finish(start(args)); }

    // Starts `k5216a args...` and returns at once. stdin_fd and stdout_fd, when
    // not -1, are the run's standard input and output (the caller's pipes).
    Process start(const std::vector<std::string> &args, Handle stdin_fd = kNoHandle, Handle stdout_fd = kNoHandle) const
    {
        std::vector<std::string> argv_text = {program_};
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
        const int spawned = posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error("cannot run " + program_);
        return pid;
    }

    // Ctrl-C (SIGINT).
    void ctrl_c(Process pid) const { ::kill(pid, SIGINT); }

    // Ends the run at once (SIGKILL).
    void kill(Process pid) const { ::kill(pid, SIGKILL); }

    // True while the started run has not ended (it is left for finish() to collect).
    bool running(Process pid) const
    {
        siginfo_t info{};
        return !(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid);
    }

    // Waits for the started run to end.
    Outcome finish(Process pid) const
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

#endif

    // Waits until the started run has written `text` to its standard output
    // file (true), or has ended without it (false).
    bool wait_for_output(Process p, const std::string &text) const
    {
        for (;;) {
            if (read_text(out_path()).find(text) != std::string::npos)
                return true;
            if (!running(p))
                return read_text(out_path()).find(text) != std::string::npos;
            pause_ms(2);
        }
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
#ifdef _WIN32
        char *block = ::GetEnvironmentStringsA();
        for (const char *e = block; *e; e += std::strlen(e) + 1)
            add_unless_set(env, e);
        ::FreeEnvironmentStringsA(block);
#else
        for (char **e = environ; *e; ++e)
            add_unless_set(env, *e);
#endif
        for (const auto &[name, value] : env_)
            env.push_back(name + "=" + value);
        return env;
    }

    void add_unless_set(std::vector<std::string> &env, const std::string &entry) const
    {
        // (Windows keeps the current folders of drives as "=C:=C:\...".)
        if (!env_.count(entry.substr(0, entry.find('=', 1))))
            env.push_back(entry);
    }

#ifdef _WIN32
    // A path as Windows names it: wine shows the build machine's root
    // folder as drive Z:.
    static std::string windows_path(const std::string &path)
    {
        return path.size() > 1 && path[0] == '/' ? "Z:" + path : path;
    }

    // A run's standard output or error with its lines ended as on Linux
    // (the C run time's text mode ends them with CR LF).
    static std::string unix_lines(std::string text)
    {
        std::string::size_type at = 0;
        while ((at = text.find("\r\n", at)) != std::string::npos)
            text.erase(at, 1);
        return text;
    }

    // This test's own console, made before its first run: the runs share it,
    // so that Ctrl-C reaches them and no other test's. The test itself lets
    // Ctrl-C pass, and keeps its standard handles (its output stays CTest's).
    static void own_console()
    {
        static const bool made = [] {
            const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE), out = ::GetStdHandle(STD_OUTPUT_HANDLE),
                         err = ::GetStdHandle(STD_ERROR_HANDLE);
            ::FreeConsole();
            const bool ok = ::AllocConsole() != 0;
            ::SetStdHandle(STD_INPUT_HANDLE, in);
            ::SetStdHandle(STD_OUTPUT_HANDLE, out);
            ::SetStdHandle(STD_ERROR_HANDLE, err);
            ::SetConsoleCtrlHandler(pass_ctrl_c, TRUE);
            return ok;
        }();
        (void)made;
    }
    static BOOL WINAPI pass_ctrl_c(DWORD event) { return event == CTRL_C_EVENT; }

    // An argument as the C run time's parser reads it back.
    static std::string quoted(const std::string &arg)
    {
        if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
            return arg;
        std::string q = "\"";
        size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            q.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            q += c;
        }
        q.append(backslashes * 2, '\\');
        return q + "\"";
    }

    static HANDLE output_file(const fs::path &path, SECURITY_ATTRIBUTES &inherit)
    {
        return ::CreateFileA(path.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
#endif

    fs::path out_path() const { return dir_ / "stdout.txt"; }

    std::string program_;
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
