// text_excerpt.h - a short, quoted and escaped excerpt of outside text for a
// one-line message: never more than a few dozen characters, and nothing that
// a terminal would act on (control bytes and bytes above 0x7E as \xNN).
#ifndef K5216A_SIM_TEXT_EXCERPT_H
#define K5216A_SIM_TEXT_EXCERPT_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace orvsim {

constexpr size_t kExcerptChars = 40;

inline std::string excerpt(const std::string &text, size_t max_chars = kExcerptChars)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size() && i < max_chars; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7E) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += text.size() > max_chars ? "\"..." : "\"";
    return out;
}

}  // namespace orvsim

#endif
