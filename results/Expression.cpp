// Expression: see Expression.h.
#include "results/Expression.h"

#include <stdlib.h>
#include <string.h>

#include "platform/baseservices/zvw.h"
#include "results/Metric.h"
#include "results/SafeArithmetic.h"

Expression::Expression(ExpressionClass expressionClass)
    : type(EXPR_NONE), expressionClass(expressionClass), text(nullptr), textCapacity(0), list(nullptr) {
    value.u64 = 0;
}

void Expression::setType(ExpressionType newType) {
    if (newType != type) {
        free(text);
        text = nullptr;
        textCapacity = 0;
        list = nullptr;  // borrowed: its owner frees it
    }
    type = newType;
}

int Expression::getInt() const {
    switch (type) {
        case EXPR_INT:
            return value.i;
        case EXPR_INT64:
        case EXPR_UINT64:
            return (int)(uint32_t)value.u64;
        case EXPR_DOUBLE:
            return truncateToInt32(value.d);
        default:
            return 0;
    }
}

long long Expression::getInt64() const {
    switch (type) {
        case EXPR_INT:
            return value.i;
        case EXPR_INT64:
            return value.i64;
        case EXPR_UINT64:
            return (long long)value.u64;
        case EXPR_DOUBLE:
            return truncateToInt64(value.d);
        default:
            return 0;
    }
}

unsigned long long Expression::getUInt64() const {
    switch (type) {
        case EXPR_INT:
            return (unsigned long long)(long long)value.i;
        case EXPR_INT64:
        case EXPR_UINT64:
            return value.u64;
        case EXPR_DOUBLE:
            return truncateToUInt64(value.d);
        default:
            return 0;
    }
}

double Expression::getDouble() const {
    switch (type) {
        case EXPR_INT:
            return value.i;
        case EXPR_INT64:
            return (double)value.i64;
        case EXPR_UINT64:
            return (double)value.u64;
        case EXPR_DOUBLE:
            return value.d;
        default:
            return 0.0;
    }
}

const char* Expression::getString() const { return type == EXPR_STRING && text != nullptr ? text : ""; }

void Expression::setDefaultValue(Metric* metric) {
    TLG1_ENTER("Expression::setDefaultValue");
    RAW_METRIC_TYPE raw = metric != nullptr ? metric->getRawMetricType() : NUMERIC_DATA;
    if (raw == STRING_DATA || raw == PREVIOUS_STRING_DATA) {
        setString("");
        TLG1_TRACE(TLG1_DETAIL1, "Default value is ''");
    } else if (raw == DELTA_DATA || raw == RATE_DATA) {
        setInt64(0);
        TLG1_TRACE(TLG1_DETAIL1, "Default value is %lld", 0LL);
    } else {
        setInt(0);
        TLG1_TRACE(TLG1_DETAIL1, "Default value is %d", 0);
    }
}

void Expression::setInt(int v) {
    setType(EXPR_INT);
    value.i = v;
}

void Expression::setInt64(long long v) {
    setType(EXPR_INT64);
    value.i64 = v;
}

void Expression::setUInt64(unsigned long long v) {
    setType(EXPR_UINT64);
    value.u64 = v;
}

void Expression::setDouble(double v) {
    setType(EXPR_DOUBLE);
    value.d = v;
}

void Expression::setString(const char* newText) {
    if (newText == nullptr) newText = "";
    size_t length = strlen(newText);
    char* buffer = textBuffer(length);
    memcpy(buffer, newText, length + 1);
}

char* Expression::textBuffer(size_t length) {
    setType(EXPR_STRING);
    if (text == nullptr || textCapacity < length + 1) {
        // Grown, never shrunk: a column's texts tend to have similar sizes.
        char* grown = static_cast<char*>(realloc(text, length + 1));
        if (grown == nullptr) abort();
        text = grown;
        textCapacity = length + 1;
    }
    text[0] = '\0';
    text[length] = '\0';
    return text;
}

void Expression::setList(List* newList) {
    setType(EXPR_LIST);
    list = newList;
}
