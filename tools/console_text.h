// console_text.h - the tool's text on a Windows console.
#ifndef K5216A_TOOL_CONSOLE_TEXT_H
#define K5216A_TOOL_CONSOLE_TEXT_H

#include <memory>

namespace k5216a_tool {

// While it lives, std::cout and std::cerr show the tool's UTF-8 text ("±10 V",
// "µs") as written where they are a Windows console, whose own code page (437,
// 850, 1252, ...) would otherwise turn "±" into "Â±" or "┬▒": the text goes to
// the console as UTF-16. Files and pipes take the bytes as they are, and so
// does every stream elsewhere. At its end both streams are flushed and have
// their own buffers back.
class ConsoleText {
public:
    ConsoleText();
    ~ConsoleText();
    ConsoleText(const ConsoleText &) = delete;
    ConsoleText &operator=(const ConsoleText &) = delete;

private:
    struct Streams;
    std::unique_ptr<Streams> streams_;
};

}  // namespace k5216a_tool

#endif
