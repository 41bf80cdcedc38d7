// ExpressionValue: the typed value a formula node holds, how it reads as
// another type, and the operators' rules on numbers. The tree's nodes
// (Expression and its operators) and its compiled form (ExpressionProgram)
// calculate with these same functions, so both give the same value and type.
//
// Tests: tests/results/ExpressionTest.cpp.
#pragma once

#include <stdint.h>

#include "results/SafeArithmetic.h"

// The type of the value a node holds.
enum ExpressionType {
    EXPR_NONE = 0,    // no value produced
    EXPR_INT = 1,     // 32-bit signed
    EXPR_INT64 = 2,   // 64-bit signed
    EXPR_UINT64 = 3,  // 64-bit unsigned
    EXPR_STRING = 4,  // NUL-terminated text in a buffer owned by the node
    EXPR_DOUBLE = 5,
    EXPR_LIST = 6,  // List of double* (borrowed)
};

struct ExpressionValue {
    ExpressionType type = EXPR_NONE;
    union {
        int i;
        long long i64;
        unsigned long long u64;
        double d;
        const void* list;  // a list's values, as its holder keeps them
    };

    ExpressionValue() : u64(0) {}

    static ExpressionValue ofInt(int v) {
        ExpressionValue x;
        x.type = EXPR_INT;
        x.i = v;
        return x;
    }
    static ExpressionValue ofInt64(long long v) {
        ExpressionValue x;
        x.type = EXPR_INT64;
        x.i64 = v;
        return x;
    }
    static ExpressionValue ofUInt64(unsigned long long v) {
        ExpressionValue x;
        x.type = EXPR_UINT64;
        x.u64 = v;
        return x;
    }
    static ExpressionValue ofDouble(double v) {
        ExpressionValue x;
        x.type = EXPR_DOUBLE;
        x.d = v;
        return x;
    }

    // The value read as another type: integers convert by bits (low 32 bits,
    // sign extension), doubles truncate toward zero (limited to the target
    // range); text, none and list read as 0.
    int getInt() const {
        switch (type) {
        case EXPR_INT:
            return i;
        case EXPR_INT64:
        case EXPR_UINT64:
            return (int)(uint32_t)u64;
        case EXPR_DOUBLE:
            return truncateToInt32(d);
        default:
            return 0;
        }
    }
    long long getInt64() const {
        switch (type) {
        case EXPR_INT:
            return i;
        case EXPR_INT64:
            return i64;
        case EXPR_UINT64:
            return (long long)u64;
        case EXPR_DOUBLE:
            return truncateToInt64(d);
        default:
            return 0;
        }
    }
    unsigned long long getUInt64() const {
        switch (type) {
        case EXPR_INT:
            return (unsigned long long)(long long)i;
        case EXPR_INT64:
        case EXPR_UINT64:
            return u64;
        case EXPR_DOUBLE:
            return truncateToUInt64(d);
        default:
            return 0;
        }
    }
    double getDouble() const {
        switch (type) {
        case EXPR_INT:
            return i;
        case EXPR_INT64:
            return (double)i64;
        case EXPR_UINT64:
            return (double)u64;
        case EXPR_DOUBLE:
            return d;
        default:
            return 0.0;
        }
    }
};

// The type of l op r, first matching line:
//   both text        textResult
//   both int         intResult
//   either uint64    uint64
//   either int64     int64
//   either double    double
//   anything else    none (unsupported)
inline ExpressionType operatorType(ExpressionType l, ExpressionType r, ExpressionType textResult,
                                   ExpressionType intResult) {
    if (l == EXPR_STRING && r == EXPR_STRING) return textResult;
    if (l == EXPR_INT && r == EXPR_INT) return intResult;
    if (l == EXPR_UINT64 || r == EXPR_UINT64) return EXPR_UINT64;
    if (l == EXPR_INT64 || r == EXPR_INT64) return EXPR_INT64;
    if (l == EXPR_DOUBLE || r == EXPR_DOUBLE) return EXPR_DOUBLE;
    return EXPR_NONE;
}

// The operators on numbers: each sets out and returns true, or returns
// false when the operand types are unsupported (texts are the operator
// node's own business). Integers wrap, never trap.

// "+": two ints give their exact int64 sum.
inline bool addValues(const ExpressionValue& a, const ExpressionValue& b, ExpressionValue& out) {
    switch (operatorType(a.type, b.type, EXPR_NONE, EXPR_INT64)) {
    case EXPR_INT64:
        out =
            ExpressionValue::ofInt64((long long)((unsigned long long)a.getInt64() + (unsigned long long)b.getInt64()));
        return true;
    case EXPR_UINT64:
        out = ExpressionValue::ofUInt64(a.getUInt64() + b.getUInt64());
        return true;
    case EXPR_DOUBLE:
        out = ExpressionValue::ofDouble(a.getDouble() + b.getDouble());
        return true;
    default:
        return false;
    }
}

// "-": two ints subtract in 32 bits.
inline bool subtractValues(const ExpressionValue& a, const ExpressionValue& b, ExpressionValue& out) {
    switch (operatorType(a.type, b.type, EXPR_NONE, EXPR_INT)) {
    case EXPR_INT:
        out = ExpressionValue::ofInt((int)(uint32_t)((uint32_t)a.getInt() - (uint32_t)b.getInt()));
        return true;
    case EXPR_INT64:
        out =
            ExpressionValue::ofInt64((long long)((unsigned long long)a.getInt64() - (unsigned long long)b.getInt64()));
        return true;
    case EXPR_UINT64:
        out = ExpressionValue::ofUInt64(a.getUInt64() - b.getUInt64());
        return true;
    case EXPR_DOUBLE:
        out = ExpressionValue::ofDouble(a.getDouble() - b.getDouble());
        return true;
    default:
        return false;
    }
}

// "*": two ints give their exact int64 product.
inline bool multiplyValues(const ExpressionValue& a, const ExpressionValue& b, ExpressionValue& out) {
    switch (operatorType(a.type, b.type, EXPR_NONE, EXPR_INT64)) {
    case EXPR_INT64:
        out =
            ExpressionValue::ofInt64((long long)((unsigned long long)a.getInt64() * (unsigned long long)b.getInt64()));
        return true;
    case EXPR_UINT64:
        out = ExpressionValue::ofUInt64(a.getUInt64() * b.getUInt64());
        return true;
    case EXPR_DOUBLE:
        out = ExpressionValue::ofDouble(a.getDouble() * b.getDouble());
        return true;
    default:
        return false;
    }
}

// "/": always a double, whatever the operands (a text reads as 0); a zero
// divisor gives 0.0.
inline ExpressionValue divideValues(const ExpressionValue& a, const ExpressionValue& b) {
    double x = a.getDouble(), y = b.getDouble();
    return ExpressionValue::ofDouble(y == 0.0 ? 0.0 : x / y);
}

// "%": 100 x a / b, 0 for a zero divisor; the integer types round half up
// below 100 only.
inline bool percentageValues(const ExpressionValue& a, const ExpressionValue& b, ExpressionValue& out) {
    auto ratio = [](double x, double y) { return y == 0.0 ? 0.0 : 100.0 * x / y; };
    auto rounded = [](double x) { return x < 100.0 ? x + 0.5 : x; };
    switch (operatorType(a.type, b.type, EXPR_NONE, EXPR_INT)) {
    case EXPR_INT:
        out = ExpressionValue::ofInt(truncateToInt32(rounded(ratio(a.getInt(), b.getInt()))));
        return true;
    case EXPR_INT64:
        out = ExpressionValue::ofInt64(truncateToInt64(rounded(ratio((double)a.getInt64(), (double)b.getInt64()))));
        return true;
    case EXPR_UINT64:
        out = ExpressionValue::ofUInt64(truncateToUInt64(rounded(ratio((double)a.getUInt64(), (double)b.getUInt64()))));
        return true;
    case EXPR_DOUBLE:
        out = ExpressionValue::ofDouble(ratio(a.getDouble(), b.getDouble()));
        return true;
    default:
        return false;
    }
}

// Unary "-": integers wrap (the smallest value stays itself), a double
// flips its sign.
inline bool negateValue(const ExpressionValue& a, ExpressionValue& out) {
    switch (a.type) {
    case EXPR_INT:
        out = ExpressionValue::ofInt((int)(0u - (uint32_t)a.i));
        return true;
    case EXPR_INT64:
        out = ExpressionValue::ofInt64((long long)(0ull - (unsigned long long)a.i64));
        return true;
    case EXPR_UINT64:
        out = ExpressionValue::ofUInt64(0ull - a.u64);
        return true;
    case EXPR_DOUBLE:
        out = ExpressionValue::ofDouble(-a.d);
        return true;
    default:
        return false;
    }
}
