// console_text.cpp - UTF-8 to a Windows console as UTF-16.
#include "console_text.h"

#include <iostream>
#include <streambuf>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace k5216a_tool {

#ifdef _WIN32

namespace {

// The length of the longest prefix of `text` that ends on a whole UTF-8
// sequence: what follows waits for the rest of its character.
size_t whole_characters(const std::string &text)
{
    size_t end = text.size();
    size_t back = 0;   // continuation bytes at the end
    while (back < 3 && back < end && (static_cast<unsigned char>(text[end - 1 - back]) & 0xC0) == 0x80)
        ++back;
    if (back == end)
        return end;
    const unsigned char lead = static_cast<unsigned char>(text[end - 1 - back]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length > back + 1 ? end - 1 - back : end;
}

// The text as UTF-16: UTF-8, or where it is none, the system's code page, in
// which Windows hands a program the names on its command line (a file
// "Messung-März.csv" that the tool names back).
std::wstring utf16(const char *text, int bytes)
{
    UINT code_page = CP_UTF8;
    int units = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text, bytes, nullptr, 0);
    if (units == 0 && bytes > 0) {
        code_page = CP_ACP;
        units = ::MultiByteToWideChar(code_page, 0, text, bytes, nullptr, 0);
    }
    std::wstring wide(static_cast<size_t>(units), L'\0');
    ::MultiByteToWideChar(code_page, code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, text, bytes, wide.data(), units);
    return wide;
}

// A stream buffer that writes to a console with WriteConsoleW, line by line
// as a terminal takes its text.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}
    ~ConsoleBuffer() override { sync(); }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        pending_.append(s, static_cast<size_t>(n));
        if (std::char_traits<char>::find(s, static_cast<size_t>(n), '\n') && sync() != 0)
            return 0;
        return n;
    }
    int sync() override
    {
        const size_t whole = whole_characters(pending_);
        if (whole == 0)
            return 0;
        const std::wstring wide = utf16(pending_.data(), static_cast<int>(whole));
        pending_.erase(0, whole);
        for (size_t at = 0; at < wide.size();) {
            DWORD written = 0;
            if (!::WriteConsoleW(console_, wide.data() + at, static_cast<DWORD>(wide.size() - at), &written, nullptr) ||
                written == 0)
                return -1;
            at += written;
        }
        return 0;
    }

private:
    HANDLE console_;
    std::string pending_;   // written, not yet on the console
};

// The console behind a standard handle, else null.
HANDLE console_of(DWORD which)
{
    const HANDLE h = ::GetStdHandle(which);
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && h != nullptr && ::GetConsoleMode(h, &mode) ? h : nullptr;
}

}  // namespace

struct ConsoleText::Streams {
    struct Redirected {
        std::ostream &stream;
        std::unique_ptr<ConsoleBuffer> buffer;
        std::streambuf *own = nullptr;
    };
    Redirected out{std::cout, nullptr, nullptr}, err{std::cerr, nullptr, nullptr};
};

ConsoleText::ConsoleText() : streams_(std::make_unique<Streams>())
{
    for (auto [redirected, which] : {std::pair{&streams_->out, STD_OUTPUT_HANDLE}, {&streams_->err, STD_ERROR_HANDLE}})
        if (const HANDLE console = console_of(which)) {
            redirected->stream.flush();
            redirected->buffer = std::make_unique<ConsoleBuffer>(console);
            redirected->own = redirected->stream.rdbuf(redirected->buffer.get());
        }
}

ConsoleText::~ConsoleText()
{
    for (Streams::Redirected *redirected : {&streams_->out, &streams_->err})
        if (redirected->buffer) {
            redirected->stream.flush();
            redirected->stream.rdbuf(redirected->own);
        }
}

#else

struct ConsoleText::Streams {};
ConsoleText::ConsoleText() = default;
ConsoleText::~ConsoleText() = default;

#endif

}  // namespace k5216a_tool
