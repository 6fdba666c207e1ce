// interrupt.h - Ctrl-C for the tool's long commands.
//
// Once the handler is installed, Ctrl-C (SIGINT), SIGTERM and, on Windows,
// the console's Ctrl-C / Ctrl-Break / close events no longer end the process:
// they set a flag that long-running loops poll with interrupted() so they can
// stop cleanly, keep what they have, and exit with kExitInterrupted.
#ifndef K5216A_TOOL_INTERRUPT_H
#define K5216A_TOOL_INTERRUPT_H

#include <optional>
#include <string>

namespace k5216a_tool {

// The exit code of a command stopped by Ctrl-C (128 + SIGINT, as shells report it).
constexpr int kExitInterrupted = 130;

// Installs the handler; calling it again does nothing more.
void install_interrupt_handler();

// True once Ctrl-C (or SIGTERM) arrived after install_interrupt_handler(),
// or interrupt_now() was called.
bool interrupted();

// What interrupted: "Ctrl-C", "SIGTERM" (on Windows "Ctrl-Break" or "the
// console's closing"); "Ctrl-C" for interrupt_now().
const char *interruption();

// The same as Ctrl-C, from the program itself (a key that ends a command).
void interrupt_now();

// While one lives, Ctrl-C also ends the calling thread's blocking read of
// standard input, a pipe's too: a POSIX signal breaks the read itself, while
// Windows calls the console's handler in a thread of its own, which then
// cancels the read. Made around a wait for the operator's answer.
// A question on standard output and its answer, a line of standard input
// (trailing blanks cut; echoed when the input is not a terminal, so that the
// output reads as the session it was); nullopt at the end of the input, and
// when Ctrl-C came while waiting (interrupted() then says so).
std::optional<std::string> read_answer(const std::string &question);

class InterruptibleRead {
public:
    InterruptibleRead();
    ~InterruptibleRead();
    InterruptibleRead(const InterruptibleRead &) = delete;
    InterruptibleRead &operator=(const InterruptibleRead &) = delete;
};

}  // namespace k5216a_tool

#endif
