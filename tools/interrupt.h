// interrupt.h - Ctrl-C for the tool's long commands.
//
// Once the handler is installed, Ctrl-C (SIGINT), SIGTERM and, on Windows,
// the console's Ctrl-C / Ctrl-Break / close events no longer end the process:
// they set a flag that long-running loops poll with interrupted() so they can
// stop cleanly, keep what they have, and exit with kExitInterrupted.
#ifndef K5216A_TOOL_INTERRUPT_H
#define K5216A_TOOL_INTERRUPT_H

namespace k5216a_tool {

// The exit code of a command stopped by Ctrl-C (128 + SIGINT, as shells report it).
constexpr int kExitInterrupted = 130;

// Installs the handler; calling it again does nothing more.
void install_interrupt_handler();

// True once Ctrl-C (or SIGTERM) arrived after install_interrupt_handler(),
// or interrupt_now() was called.
bool interrupted();

// The same as Ctrl-C, from the program itself (a key that ends a command).
void interrupt_now();

}  // namespace k5216a_tool

#endif
