// Integer arithmetic of the result pipeline that never traps and is never
// undefined: values computed from samples are limited to the target range
// (2147483647 and -2147483648 for 32 bits) instead of overflowing, a zero
// divisor gives 0, and a double that is not a number gives 0.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <cmath>

// value limited to the 32-bit range.
inline int clampToInt32(long long value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return (int)value;
}

// value truncated toward zero and limited to the 32-bit range; NaN gives 0.
inline int truncateToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return (int)value;
}

// value truncated toward zero and limited to the 64-bit range; NaN gives 0.
inline long long truncateToInt64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is the first double above the range; every double below it fits.
    if (value >= 9223372036854775808.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return (long long)value;
}

// value truncated toward zero as an unsigned 64-bit number: above the range
// the maximum, a negative value wraps as its signed 64-bit truncation does;
// NaN gives 0.
inline unsigned long long truncateToUInt64(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 18446744073709551616.0) return UINT64_MAX;
    if (value >= 0.0) return (unsigned long long)value;
    return (unsigned long long)truncateToInt64(value);
}

// a / b truncated toward zero; b = 0 gives 0, the minimum by -1 the maximum.
inline int divideInt32(int a, int b) {
    if (b == 0) return 0;
    if (a == INT32_MIN && b == -1) return INT32_MAX;
    return a / b;
}

inline long long divideInt64(long long a, long long b) {
    if (b == 0) return 0;
    if (a == INT64_MIN && b == -1) return INT64_MAX;
    return a / b;
}

// A number read as atoi reads it (leading white space, sign, digits up to the
// first other character, 0 without digits), limited to the 32-bit range
// rather than left undefined when it does not fit.
inline int parseDecimal(const char* text) {
    if (text == nullptr) return 0;
    return clampToInt32(strtoll(text, nullptr, 10));
}
