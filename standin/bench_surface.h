// bench_surface.h - how the C bench surface (orv_bench.h) answers: a
// one-line message or a text into the caller's buffer, never beyond its
// size (inside the host library).
#ifndef ORV_HOST_BENCH_SURFACE_H
#define ORV_HOST_BENCH_SURFACE_H

#include "orv_bench.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace orvhost::detail {

// As much of `text` as fits, always terminated; the bytes copied.
inline size_t copy_cut(char *buffer, int32_t size, const std::string &text)
{
    if (!buffer || size < 1)
        return 0;
    const size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

// A failure with its one-line reason (cut to the buffer); returns `code`.
inline int32_t failure(char *buffer, int32_t size, const std::string &text, int32_t code = ORV_BENCH_FAILED)
{
    copy_cut(buffer, size, text);
    return code;
}

// A text for the caller: whole, or cut with ORV_BENCH_TRUNCATED and the
// whole length in *length.
inline int32_t give_text(char *buffer, int32_t size, int32_t *length, const std::string &text)
{
    const size_t whole = std::min(text.size(), static_cast<size_t>(std::numeric_limits<int32_t>::max()));
    if (length)
        *length = static_cast<int32_t>(whole);
    return copy_cut(buffer, size, text) == text.size() ? ORV_BENCH_OK : ORV_BENCH_TRUNCATED;
}

}  // namespace orvhost::detail

#endif
