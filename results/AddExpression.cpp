// AddExpression: see AddExpression.h.
#include "results/AddExpression.h"

#include <string.h>

#include "platform/baseservices/zvw.h"

// Combines the values that BinaryExpression::calculate has already placed in left and right. Two
// texts are joined and return early; other pairs go through addValues, and a false return from it
// ends in unsupported.
void AddExpression::compute(Metric* metric) {
    TLG1_ENTER("AddExpression::compute");
    if (resultType(EXPR_STRING, EXPR_INT64) == EXPR_STRING) {
        const char* a = left->getString();
        const char* b = right->getString();
        size_t la = strlen(a), lb = strlen(b);
        char* out = textBuffer(la + lb);
        memcpy(out, a, la);
        // lb + 1 takes b's terminating zero along: "ab" + "c" copies 2 bytes, then 2 more, so
        // textBuffer(3) must hold 4.
        memcpy(out + la, b, lb + 1);
        TLG1_TRACE(TLG1_DETAIL1, "'%s' + '%s' = '%s'", a, b, out);
        return;
    }
    ExpressionValue sum;
    if (!addValues(left->getValue(), right->getValue(), sum)) {
        unsupported(metric, "+");
        return;
    }
    setValue(sum);
    // The result is already set; the type only selects the trace format.
    switch (sum.type) {
    case EXPR_INT64:
        TLG1_TRACE(TLG1_DETAIL1, "%lld + %lld = %lld", left->getInt64(), right->getInt64(), getInt64());
        break;
    case EXPR_UINT64:
        TLG1_TRACE(TLG1_DETAIL1, "%llu + %llu = %llu", left->getUInt64(), right->getUInt64(), getUInt64());
        break;
    default:
        TLG1_TRACE(TLG1_DETAIL1, "%g + %g = %g", left->getDouble(), right->getDouble(), getDouble());
        break;
    }
}
