// PercentageExpression: see PercentageExpression.h.
#include "results/PercentageExpression.h"

#include "platform/baseservices/zvw.h"
#include "results/SafeArithmetic.h"

namespace {

// 100 x a / b, 0 for a zero divisor.
double ratio(double a, double b) { return b == 0.0 ? 0.0 : 100.0 * a / b; }

// Integer percentages round half up below 100 only.
double rounded(double x) { return x < 100.0 ? x + 0.5 : x; }

}  // namespace

void PercentageExpression::compute(Metric* metric) {
    TLG1_ENTER("PercentageExpression::compute");
    switch (resultType(EXPR_NONE, EXPR_INT)) {
        case EXPR_INT: {
            int a = left->getInt(), b = right->getInt();
            setInt(truncateToInt32(rounded(ratio(a, b))));
            TLG1_TRACE(TLG1_DETAIL1, "%d %% %d = %d", a, b, getInt());
            break;
        }
        case EXPR_INT64: {
            long long a = left->getInt64(), b = right->getInt64();
            setInt64(truncateToInt64(rounded(ratio((double)a, (double)b))));
            TLG1_TRACE(TLG1_DETAIL1, "%lld %% %lld = %lld", a, b, getInt64());
            break;
        }
        case EXPR_UINT64: {
            unsigned long long a = left->getUInt64(), b = right->getUInt64();
            setUInt64(truncateToUInt64(rounded(ratio((double)a, (double)b))));
            TLG1_TRACE(TLG1_DETAIL1, "%llu %% %llu = %llu", a, b, getUInt64());
            break;
        }
        case EXPR_DOUBLE: {
            double a = left->getDouble(), b = right->getDouble();
            setDouble(ratio(a, b));
            TLG1_TRACE(TLG1_DETAIL1, "%g %% %g = %g", a, b, getDouble());
            break;
        }
        default:
            unsupported(metric, "%");
            break;
    }
}
