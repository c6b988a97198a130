// Reading a float from text as std::from_chars(first, last, value, std::chars_format::general)
// does: an optional '-', then a decimal number with an optional exponent, "inf", "infinity" or
// "nan" (with an optional "(chars)"), in any case; no blanks, no '+', no hexadecimal form (of
// "0x1" only the "0" is read). Never reads past `last` and never depends on the locale.
//
// A value too large or too small to be anything but infinity or zero gives
// result_out_of_range and leaves `value` as it was; one that is not there gives
// invalid_argument with `ptr` at `first`. The C++ library's own call where it has one; where it
// has none (libstdc++ before GCC 11) the C library's strtof_l under the "C" locale, on a copy
// of exactly the characters from_chars would read (cmake/Fallbacks.cmake chooses).
#pragma once

#include <charconv>

std::from_chars_result FloatFromChars(const char* first, const char* last, float& value);
