// interrupt.cpp - Ctrl-C sets a flag instead of ending the process.
#include "interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace k5216a_tool {

namespace {

// Lock-free so that a signal handler may set it.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// What stopped the program, named for its files and its summary.
std::atomic<const char *> g_cause{"Ctrl-C"};
static_assert(std::atomic<const char *>::is_always_lock_free);

#ifdef _WIN32
constexpr DWORD kClosingGraceMs = 10000;   // longer than Windows waits
// The thread waiting in an InterruptibleRead, else null.
std::atomic<HANDLE> g_reader{nullptr};

BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        g_cause.store(event == CTRL_C_EVENT ? "Ctrl-C" : event == CTRL_BREAK_EVENT ? "Ctrl-Break"
                                                                                  : "the console's closing");
        g_interrupted.store(true);
        if (const HANDLE reader = g_reader.load())
            CancelSynchronousIo(reader);
        // Windows ends the process as soon as the handler of a closing
        // console returns (and at the latest 5 s after the close): the
        // handler waits, so that the command stops as at Ctrl-C, its files
        // whole, and its own return from main ends the process.
        if (event == CTRL_CLOSE_EVENT)
            Sleep(kClosingGraceMs);
        return TRUE;
    default:
        return FALSE;
    }
}
#else
extern "C" void on_signal(int signal)
{
    g_cause.store(signal == SIGTERM ? "SIGTERM" : "Ctrl-C");
    g_interrupted.store(true);
}
#endif

}  // namespace

void install_interrupt_handler()
{
    static const bool installed = [] {
#ifdef _WIN32
        SetConsoleCtrlHandler(on_console_event, TRUE);
#else
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: a blocking read returns EINTR and the loop looks
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
#endif
        return true;
    }();
    (void)installed;
}

bool interrupted()
{
    return g_interrupted.load();
}

const char *interruption()
{
    return g_cause.load();
}

void interrupt_now()
{
    g_interrupted.store(true);
}

#ifdef _WIN32
InterruptibleRead::InterruptibleRead()
{
    HANDLE self = nullptr;   // a real handle of this thread (GetCurrentThread's is a pseudo one)
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    g_reader.store(self);
}

InterruptibleRead::~InterruptibleRead()
{
    if (const HANDLE self = g_reader.exchange(nullptr))
        CloseHandle(self);
}
#else
InterruptibleRead::InterruptibleRead() = default;
InterruptibleRead::~InterruptibleRead() = default;
#endif

namespace {

bool input_is_terminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stdin)) != 0;
#else
    return ::isatty(STDIN_FILENO) == 1;
#endif
}

}  // namespace

std::optional<std::string> read_answer(const std::string &question)
{
    std::cout << question << std::flush;
    std::string line;
    bool got = false;
    {
        const InterruptibleRead read;
        if (!interrupted())
            got = static_cast<bool>(std::getline(std::cin, line));
    }
    if (!got || interrupted())
        return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    if (!input_is_terminal())
        std::cout << line << "\n";
    return line;
}

}  // namespace k5216a_tool
