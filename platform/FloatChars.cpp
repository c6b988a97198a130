#include "platform/FloatChars.h"

#if !LUMAGEN_HAVE_FLOAT_FROM_CHARS

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether [p, last) starts with `word` (lower case), in any case.
bool StartsWithWord(const char* p, const char* last, const char* word)
{
    const std::size_t n = std::strlen(word);
    if (static_cast<std::size_t>(last - p) < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = p[i] >= 'A' && p[i] <= 'Z' ? static_cast<char>(p[i] - 'A' + 'a') : p[i];
        if (c != word[i])
            return false;
    }
    return true;
}

const char* SkipDigits(const char* p, const char* last)
{
    while (p < last && IsDigit(*p))
        ++p;
    return p;
}

// The end of the number from_chars reads at `first`, or `first` when there is none.
const char* NumberEnd(const char* first, const char* last)
{
    const char* p = first < last && *first == '-' ? first + 1 : first;
    if (StartsWithWord(p, last, "infinity"))
        return p + 8;
    if (StartsWithWord(p, last, "inf"))
        return p + 3;
    if (StartsWithWord(p, last, "nan")) {
        p += 3;
        if (p < last && *p == '(') {
            const char* q = p + 1;
            while (q < last && (IsDigit(*q) || *q == '_' || (*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z')))
                ++q;
            if (q < last && *q == ')')
                return q + 1;
        }
        return p;
    }
    const char* whole = SkipDigits(p, last);
    const char* end = whole;
    if (end < last && *end == '.')
        end = SkipDigits(end + 1, last);
    if (whole == p && end - p <= 1)
        return first;  // no digit on either side of the point
    if (end < last && (*end == 'e' || *end == 'E')) {
        const char* e = end + 1;
        if (e < last && (*e == '+' || *e == '-'))
            ++e;
        const char* digits = SkipDigits(e, last);
        if (digits > e)
            end = digits;
    }
    return end;
}

locale_t CLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace

std::from_chars_result FloatFromChars(const char* first, const char* last, float& value)
{
    const char* end = NumberEnd(first, last);
    if (end == first)
        return {first, std::errc::invalid_argument};
    // strtof_l reads a C string: a copy of exactly the number, so it reads no more than that.
    char shortCopy[64];
    std::string longCopy;
    const std::size_t n = static_cast<std::size_t>(end - first);
    const char* text = shortCopy;
    if (n < sizeof shortCopy) {
        std::memcpy(shortCopy, first, n);
        shortCopy[n] = '\0';
    } else {
        longCopy.assign(first, n);
        text = longCopy.c_str();
    }
    const int savedErrno = errno;
    errno = 0;
    const float v = strtof_l(text, nullptr, CLocale());
    const bool range = errno == ERANGE;
    errno = savedErrno;
    // strtof_l also says ERANGE for a subnormal result, which from_chars reads as it is.
    if (range && (v == 0.0f || std::isinf(v)))
        return {end, std::errc::result_out_of_range};
    value = v;
    return {end, std::errc()};
}

#else

std::from_chars_result FloatFromChars(const char* first, const char* last, float& value)
{
    return std::from_chars(first, last, value, std::chars_format::general);
}

#endif
