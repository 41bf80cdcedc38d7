// SubtractExpression: see SubtractExpression.h.
#include "results/SubtractExpression.h"

#include <stdint.h>

#include "platform/baseservices/zvw.h"

// Subtracts the right operand from the left in the type resultType picks, and stores the result
// with that type's setter. A type without a case goes to unsupported.
void SubtractExpression::compute(Metric* metric) {
    TLG1_ENTER("SubtractExpression::compute");
    switch (resultType(EXPR_NONE, EXPR_INT)) {
        case EXPR_INT: {
            int a = left->getInt(), b = right->getInt();
            // Unsigned subtraction wraps where signed overflow would be undefined: -2147483648 - 1
            // gives 2147483647. The 64-bit case does the same.
            setInt((int)(uint32_t)((uint32_t)a - (uint32_t)b));
            TLG1_TRACE(TLG1_DETAIL1, "%d - %d = %d", a, b, getInt());
            break;
        }
        case EXPR_INT64: {
            long long a = left->getInt64(), b = right->getInt64();
            setInt64((long long)((unsigned long long)a - (unsigned long long)b));
            TLG1_TRACE(TLG1_DETAIL1, "%lld - %lld = %lld", a, b, getInt64());
            break;
        }
        case EXPR_UINT64: {
            unsigned long long a = left->getUInt64(), b = right->getUInt64();
            // A difference below zero wraps: 3 - 5 gives 18446744073709551614.
            setUInt64(a - b);
            TLG1_TRACE(TLG1_DETAIL1, "%llu - %llu = %llu", a, b, getUInt64());
            break;
        }
        case EXPR_DOUBLE: {
            double a = left->getDouble(), b = right->getDouble();
            setDouble(a - b);
            TLG1_TRACE(TLG1_DETAIL1, "%g - %g = %g", a, b, getDouble());
            break;
        }
        default:
            unsupported(metric, "-");
            break;
    }
}
