// MultiplyExpression: see MultiplyExpression.h.
#include "results/MultiplyExpression.h"

#include "platform/baseservices/zvw.h"

void MultiplyExpression::compute(Metric* metric) {
    TLG1_ENTER("MultiplyExpression::compute");
    switch (resultType(EXPR_NONE, EXPR_INT64)) {
        case EXPR_INT64: {
            long long a = left->getInt64(), b = right->getInt64();
            setInt64((long long)((unsigned long long)a * (unsigned long long)b));
            TLG1_TRACE(TLG1_DETAIL1, "%lld * %lld = %lld", a, b, getInt64());
            break;
        }
        case EXPR_UINT64: {
            unsigned long long a = left->getUInt64(), b = right->getUInt64();
            setUInt64(a * b);
            TLG1_TRACE(TLG1_DETAIL1, "%llu * %llu = %llu", a, b, getUInt64());
            break;
        }
        case EXPR_DOUBLE: {
            double a = left->getDouble(), b = right->getDouble();
            setDouble(a * b);
            TLG1_TRACE(TLG1_DETAIL1, "%g * %g = %g", a, b, getDouble());
            break;
        }
        default:
            unsupported(metric, "*");
            break;
    }
}
