// Expression: see Expression.h.
#include "results/Expression.h"

#include <stdlib.h>
#include <string.h>

#include "platform/baseservices/zvw.h"
#include "results/MetricTypes.h"
#include "results/SafeArithmetic.h"

// Holds a node's typed value together with the storage behind it. Each change of type goes through
// changeType, which drops the old text or list first, so getString and getList cannot hand out
// what an earlier type left. Texts are built in a buffer that textBuffer reuses while the node
// stays a text.
Expression::Expression(ExpressionClass expressionClass)
    : expressionClass(expressionClass), text(nullptr), textCapacity(0), list(nullptr) {}

void Expression::changeType(ExpressionType newType) {
    free(text);
    text = nullptr;
    textCapacity = 0;
    list = nullptr;  // borrowed: its owner frees it
    value.type = newType;
}

const char* Expression::getString() const { return value.type == EXPR_STRING && text != nullptr ? text : ""; }

void Expression::setDefaultValue(Metric* metric) {
    TLG1_ENTER("Expression::setDefaultValue");
    RAW_METRIC_TYPE raw = rawMetricTypeOf(metric);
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

void Expression::setString(const char* newText) {
    if (newText == nullptr) newText = "";
    size_t length = strlen(newText);
    char* buffer = textBuffer(length);
    // The extra byte copies the terminator. newText must not point into this node's own buffer,
    // which textBuffer has already changed.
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
    // The buffer reads as "" until the caller fills it, and its last byte already ends the text.
    text[0] = '\0';
    text[length] = '\0';
    return text;
}
