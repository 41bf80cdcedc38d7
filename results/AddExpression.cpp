// AddExpression: see AddExpression.h.
#include "results/AddExpression.h"

#include <string.h>

#include "platform/baseservices/zvw.h"

void AddExpression::compute(Metric* metric) {
    TLG1_ENTER("AddExpression::compute");
    switch (resultType(EXPR_STRING, EXPR_INT64)) {
        case EXPR_STRING: {
            const char* a = left->getString();
            const char* b = right->getString();
            size_t la = strlen(a), lb = strlen(b);
            char* out = textBuffer(la + lb);
            memcpy(out, a, la);
            memcpy(out + la, b, lb + 1);
            TLG1_TRACE(TLG1_DETAIL1, "'%s' + '%s' = '%s'", a, b, out);
            break;
        }
        case EXPR_INT64: {
            long long a = left->getInt64(), b = right->getInt64();
            setInt64((long long)((unsigned long long)a + (unsigned long long)b));
            TLG1_TRACE(TLG1_DETAIL1, "%lld + %lld = %lld", a, b, getInt64());
            break;
        }
        case EXPR_UINT64: {
            unsigned long long a = left->getUInt64(), b = right->getUInt64();
            setUInt64(a + b);
            TLG1_TRACE(TLG1_DETAIL1, "%llu + %llu = %llu", a, b, getUInt64());
            break;
        }
        case EXPR_DOUBLE: {
            double a = left->getDouble(), b = right->getDouble();
            setDouble(a + b);
            TLG1_TRACE(TLG1_DETAIL1, "%g + %g = %g", a, b, getDouble());
            break;
        }
        default:
            unsupported(metric, "+");
            break;
    }
}
