// DerivedColumns: see DerivedColumns.h. The trace names are those of the
// query class's operations that forward here.
#include "results/DerivedColumns.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/List.h"
#include "foundation/UTF8String.h"
#include "foundation/XDPString.h"
#include "platform/baseservices/zvw.h"
#include "results/Expression.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "results/SafeArithmetic.h"

namespace {

// Operand kinds of the two-operand form.
enum { OPERAND_INT = 0, OPERAND_STRING = 1, OPERAND_UTF8 = 2, OPERAND_INT64 = 3, OPERAND_UNSET = -1 };

// Becomes the column's value when one operand is a string and the other UTF-8, whichever comes
// first.
const char kMixedTexts[] = "Cannot concatenate string and UTF8";

const char* textOr(const char* text, const char* otherwise) { return text != nullptr ? text : otherwise; }

// Signed and unsigned 64-bit values share one kind; whatever is neither text nor 64-bit counts as
// int.
int mapMetricType(const ResultMetric* value) {
    if (value->isString()) return OPERAND_STRING;
    if (value->isUTF8String()) return OPERAND_UTF8;
    if (value->isNumber64() || value->isNumberU64()) return OPERAND_INT64;
    return OPERAND_INT;
}

// A text counts as 0, which is what an int first operand meets when the second is a string. A
// 64-bit value keeps its low 32 bits: 4294967301 gives 5.
int getIntValue(const ResultMetric* value) {
    if (value->isNumber()) return value->getMetricValue();
    if (value->isNumber64() || value->isNumberU64()) return (int)(uint32_t)value->getMetricValueU64();
    return 0;
}

// An unsigned value above the signed range comes out negative here.
long long getIntValue64(const ResultMetric* value) {
    if (value->isNumber()) return value->getMetricValue();
    if (value->isNumber64() || value->isNumberU64()) return value->getMetricValue64();
    return 0;
}

// Gives an empty text for a missing one, so callers can append the result unchecked.
const char* utf8Bytes(const ResultMetric* value) {
    UTF8String* text = value->getUTF8StringData();
    return text != nullptr ? textOr(text->getUTF8Value(), "") : "";
}

// a op b in 32-bit arithmetic: + - * wrap, a zero divisor gives 0.
int applyInt32(char op, int a, int b, bool* known) {
    *known = true;
    switch (op) {
        case '+':
            // Signed overflow is undefined in C++, so the sum is made in unsigned: INT32_MAX + 1
            // becomes INT32_MIN.
            return (int)((uint32_t)a + (uint32_t)b);
        case '-':
            return (int)((uint32_t)a - (uint32_t)b);
        case '*':
            return (int)((uint32_t)a * (uint32_t)b);
        case '/':
            return divideInt32(a, b);
        case '%': {
            if (b == 0) return 0;
            // Starting with 100.0 makes the whole product a double, so it cannot overflow an int:
            // a = 2 and b = 3 give 66.67.
            double x = 100.0 * a / b;
            int r = truncateToInt32(x);
            // Rounds up only above one half: 66.67 becomes 67, while 1 of 8 is 12.5 and stays 12.
            // The limit keeps r++ from overflowing.
            if (x - r > 0.5 && r < INT32_MAX) r++;
            return r;
        }
        default:
            *known = false;
            // The caller traces the unknown operator but still stores this 0 as the column's
            // value.
            return 0;
    }
}

// The same rules as applyInt32, in 64 bits.
long long applyInt64(char op, long long a, long long b, bool* known) {
    *known = true;
    switch (op) {
        case '+':
            return (long long)((unsigned long long)a + (unsigned long long)b);
        case '-':
            return (long long)((unsigned long long)a - (unsigned long long)b);
        case '*':
            return (long long)((unsigned long long)a * (unsigned long long)b);
        case '/':
            return divideInt64(a, b);
        case '%': {
            if (b == 0) return 0;
            // Operands beyond 2^53 may lose their lowest digits as doubles, so the percentage of
            // very large counts is approximate.
            double x = 100.0 * (double)a / (double)b;
            long long r = truncateToInt64(x);
            if (x - (double)r > 0.5 && r < INT64_MAX) r++;
            return r;
        }
        default:
            *known = false;
            return 0;
    }
}

}  // namespace

DerivedColumns::DerivedColumns() = default;

// The list owns its metrics but holds them as const void pointers, hence the two casts before the
// delete.
DerivedColumns::~DerivedColumns() {
    for (int i = 0; i < columns.getCount(); i++) {
        delete static_cast<Metric*>(const_cast<void*>(columns.get(i)));
    }
}

// Each value is added to the row before the next column is worked out, so a later column can name
// an earlier one. A column whose value is null is left out of the row.
void DerivedColumns::calculate(ResultInstance* row) {
    TLG1_ENTER("ResultsManager::internalCalculateDerived");
    if (row == nullptr) return;
    ListIterator each = columns.iterator();
    while (each.hasNext()) {
        ResultMetric* value = valueOf(static_cast<Metric*>(const_cast<void*>(each.next())), row);
        if (value != nullptr) row->addDerivedMetric(value);
    }
}

// An expression takes precedence; the two-operand form is used only without one. The caller gets a
// new object to own, or null.
ResultMetric* DerivedColumns::valueOf(Metric* m, ResultInstance* row) {
    TLG1_BLOCK("ResultsManager::internalCalculateDerived");
    TLG1_TRACE(TLG1_DETAIL1, "Calculating derived attribute %s", textOr(m->getVWRKMetricName(), ""));
    // The tree keeps node values and history: one row at a time, on
    // whichever thread (collection, event, join) computes it.
    return m->getExpression() != nullptr ? formulaValue(m, row) : operandValue(m, row);
}

ResultMetric* DerivedColumns::formulaValue(Metric* m, ResultInstance* row) {
    TLG1_ENTER("ResultsManager::formulaValue");
    Expression* root = m->getExpression();
    TLG1_TRACE(TLG1_DETAIL1, "Calculating expression formula: %s", textOr(m->getExpressionFormula(), ""));
    root->calculate(m, row);
    // The type is asked for after calculate, since the result is left in the root node and read
    // from there.
    switch (root->getType()) {
        case EXPR_INT:
            return new ResultMetric(m, root->getInt());
        case EXPR_INT64:
            return new ResultMetric(m, root->getInt64());
        case EXPR_UINT64:
            return new ResultMetric(m, root->getUInt64());
        case EXPR_STRING: {
            UTF8String* text = new UTF8String();
            text->initFromUTF8String(root->getString());
            return new ResultMetric(m, text);
        }
        case EXPR_DOUBLE: {
            double x = root->getDouble();
            // A scale moves decimals into the int before the rest is cut off: 1.239 with scale 2
            // is stored as 123. A scale of 0 or less changes nothing.
            if (m->getScale() > 0) x *= pow(10.0, m->getScale());
            return new ResultMetric(m, truncateToInt32(x));
        }
        default:
            TLG1_TRACE(TLG1_ERROR, "Unknown result type: %d", (int)root->getType());
            // Null makes calculate skip the column for this row.
            return nullptr;
    }
}

// Settles the operands first, then one common kind, then computes in that kind. An operand is a
// metric of the row or a literal held by m.
ResultMetric* DerivedColumns::operandValue(Metric* m, ResultInstance* row) {
    TLG1_ENTER("ResultsManager::operandValue");
    const char* arg1 = textOr(m->getArg1(), "");
    const char* arg2 = textOr(m->getArg2(), "");
    const char op = m->getOp();
    TLG1_TRACE(TLG1_DETAIL1, "Derived attribute %s %s %d %d", arg1, arg2, (int)m->getArg1IsMetric(),
               (int)m->getArg2IsMetric());

    ResultMetric* first = nullptr;
    ResultMetric* second = nullptr;
    if (m->getArg1IsMetric()) {
        // A metric that is not found stays null and is treated below as a literal: its arg value
        // in arithmetic, its name in a text.
        first = row->getMetric(arg1);
        if (first == nullptr) TLG1_TRACE(TLG1_ERROR, "metric1 %s not found in result instance", arg1);
    }
    if (m->getArg2IsMetric()) {
        second = row->getMetric(arg2);
        if (second == nullptr) TLG1_TRACE(TLG1_ERROR, "metric2 %s not found in result instance", arg2);
    }

    // The first operand's kind decides; a 64-bit second operand widens a
    // 32-bit first one, and a literal first operand takes the second's kind.
    int kind = OPERAND_UNSET;
    if (m->getArg1IsMetric()) kind = first != nullptr ? mapMetricType(first) : OPERAND_INT;
    if (m->getArg2IsMetric()) {
        int kind2 = second != nullptr ? mapMetricType(second) : OPERAND_INT;
        // Only an int first operand is widened. Beside a text second operand it stays int, and the
        // text counts as 0.
        if (kind == OPERAND_INT && kind2 == OPERAND_INT64) {
            kind = OPERAND_INT64;
        } else if (kind == OPERAND_UNSET) {
            kind = kind2;
        }
    }
    // Two literals give no kind to go by, so they are computed as ints.
    if (kind == OPERAND_UNSET) kind = OPERAND_INT;

    switch (kind) {
        case OPERAND_INT64: {
            long long a = first != nullptr ? getIntValue64(first) : (long long)m->getArg1Value();
            long long b = second != nullptr ? getIntValue64(second) : (long long)m->getArg2Value();
            bool known;
            long long result = applyInt64(op, a, b, &known);
            if (!known) TLG1_TRACE(TLG1_DETAIL1, "Unknown operation %c", op);
            TLG1_TRACE(TLG1_DETAIL1, "Int64 derived result %lld %c %lld = %lld", a, op, b, result);
            // The result is a signed 64-bit metric even when the operands were unsigned.
            return new ResultMetric(m, result);
        }
        case OPERAND_STRING: {
            XDP::String text;
            // The operator is not looked at for texts: "a" and "b" give "a@b".
            if (second != nullptr && second->isUTF8String()) {
                text.copy(kMixedTexts);
            } else {
                text.copy(first != nullptr ? textOr(first->getStringValue(), "") : arg1);
                text.append("@");
                if (second == nullptr) {
                    text.append(arg2);
                } else if (second->isString()) {
                    text.append(textOr(second->getStringValue(), ""));
                }
            }
            return new ResultMetric(m, textOr(text.getText(), ""));
        }
        case OPERAND_UTF8: {
            XDP::String bytes;
            // The mirror of the string case: here a plain string as second operand is the mix that
            // cannot be joined.
            if (second != nullptr && second->isString()) {
                bytes.copy(kMixedTexts);
            } else {
                bytes.copy(first != nullptr ? utf8Bytes(first) : arg1);
                bytes.append("@");
                if (second == nullptr) {
                    bytes.append(arg2);
                } else if (second->isUTF8String()) {
                    bytes.append(utf8Bytes(second));
                }
            }
            UTF8String* text = new UTF8String();
            text->initFromUTF8String(textOr(bytes.getText(), ""));
            return new ResultMetric(m, text);
        }
        default: {
            // Reached for ints, including metrics that were not found, which use the literal value
            // here.
            int a = first != nullptr ? getIntValue(first) : m->getArg1Value();
            int b = second != nullptr ? getIntValue(second) : m->getArg2Value();
            bool known;
            int result = applyInt32(op, a, b, &known);
            if (!known) TLG1_TRACE(TLG1_DETAIL1, "Unknown operation %c", op);
            TLG1_TRACE(TLG1_DETAIL1, "Int derived result %d %c %d = %d", a, op, b, result);
            return new ResultMetric(m, result);
        }
    }
}
