// csv_text.h - the CSV's numbers as text, for the writer's hot loop: an
// unsigned count, and a value with a fixed number of decimals ("%.*f"
// rounded half away from zero, never "-0.00000"). Each puts its text at p
// and returns the end; neither writes a terminating zero.
#ifndef K5216A_ACQ_CSV_TEXT_H
#define K5216A_ACQ_CSV_TEXT_H

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace k5216a_acq {

constexpr size_t kMostDigits = 20;   // the digits of the largest uint64_t

constexpr uint64_t power_of_ten(int n) { return n == 0 ? 1 : 10 * power_of_ten(n - 1); }

// "00", "01", ... "99": two digits at a time.
inline constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[2 * i] = static_cast<char>('0' + i / 10);
        t[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

inline char *put_pair(char *p, uint32_t v)
{
    std::memcpy(p, &kDigitPairs[2 * v], 2);
    return p + 2;
}

// Decimal digits of an unsigned number (at most kMostDigits); one and two
// digits, the common case, without a call.
inline char *put_digits(char *p, uint64_t v)
{
    if (v < 10) {
        *p = static_cast<char>('0' + v);
        return p + 1;
    }
    if (v < 100)
        return put_pair(p, static_cast<uint32_t>(v));
    return std::to_chars(p, p + kMostDigits, v).ptr;
}

// x to the nearest integer, halfway cases away from zero: std::llround
// without the call, for |x| below 2^63 (x less its whole part is exact).
inline int64_t round_half_away(double x)
{
    const auto whole = static_cast<int64_t>(x);   // toward zero
    const double rest = x - static_cast<double>(whole);
    return whole + (rest >= 0.5) - (rest <= -0.5);
}

// v with `Decimals` decimals: v * 10^Decimals rounded half away from zero,
// then the whole part, the point and the decimals, two at a time from the
// right. A value that rounds to zero is "0.00000", whatever its sign. At
// most kMostDigits + Decimals + 2 bytes. |v| * 10^Decimals stays below 2^63:
// the module's values are tens at most, and the time column's seconds
// reach 2^63 microseconds after 292,000 years.
template <int Decimals>
char *put_fixed(char *p, double v)
{
    static_assert(Decimals >= 1 && Decimals <= 9, "the decimals are a uint32_t");
    constexpr uint64_t kScale = power_of_ten(Decimals);
    int64_t q = round_half_away(v * static_cast<double>(kScale));
    if (q < 0) {
        *p++ = '-';
        q = -q;
    }
    const auto u = static_cast<uint64_t>(q);
    p = put_digits(p, u / kScale);
    *p = '.';
    auto decimals = static_cast<uint32_t>(u % kScale);
    char *const end = p + 1 + Decimals;
    char *d = end;
    for (int i = 0; i < Decimals / 2; ++i, decimals /= 100)
        put_pair(d -= 2, decimals % 100);
    if constexpr (Decimals % 2 != 0)
        p[1] = static_cast<char>('0' + decimals);
    return end;
}

}  // namespace k5216a_acq

#endif
