// PercentageExpression: see PercentageExpression.h.
#include "results/PercentageExpression.h"

#include "platform/baseservices/zvw.h"

// Lets percentageValues calculate the result from both operand values, stores it, then traces it.
// If that call returns false, the metric is reported through unsupported and no value is set.
void PercentageExpression::compute(Metric* metric) {
    TLG1_ENTER("PercentageExpression::compute");
    ExpressionValue percentage;
    if (!percentageValues(left->getValue(), right->getValue(), percentage)) {
        unsupported(metric, "%");
        return;
    }
    // Stored before the switch because the trace lines read the result back through this object's
    // getters; the result's type picks the matching getter and format, with double as the
    // fallback.
    setValue(percentage);
    switch (percentage.type) {
    case EXPR_INT:
        TLG1_TRACE(TLG1_DETAIL1, "%d %% %d = %d", left->getInt(), right->getInt(), getInt());
        break;
    case EXPR_INT64:
        TLG1_TRACE(TLG1_DETAIL1, "%lld %% %lld = %lld", left->getInt64(), right->getInt64(), getInt64());
        break;
    case EXPR_UINT64:
        TLG1_TRACE(TLG1_DETAIL1, "%llu %% %llu = %llu", left->getUInt64(), right->getUInt64(), getUInt64());
        break;
    default:
        TLG1_TRACE(TLG1_DETAIL1, "%g %% %g = %g", left->getDouble(), right->getDouble(), getDouble());
        break;
    }
}
