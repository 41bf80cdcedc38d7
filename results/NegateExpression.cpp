// NegateExpression: see NegateExpression.h.
#include "results/NegateExpression.h"

#include <stdint.h>

#include "platform/baseservices/zvw.h"

NegateExpression::NegateExpression(Expression* operand) : Expression(EXPR_CLASS_COMPUTED), operand(operand) {}

NegateExpression::~NegateExpression() { delete operand; }

void NegateExpression::calculate(Metric* metric, ResultInstance* row) {
    TLG1_ENTER("NegateExpression::calculate");
    if (operand != nullptr) operand->calculate(metric, row);
    ExpressionType type = operand != nullptr ? operand->getType() : EXPR_NONE;
    switch (type) {
        case EXPR_INT:
            setInt((int)(0u - (uint32_t)operand->getInt()));
            TLG1_TRACE(TLG1_DETAIL1, "-(%d) = %d", operand->getInt(), getInt());
            break;
        case EXPR_INT64:
            setInt64((long long)(0ull - (unsigned long long)operand->getInt64()));
            TLG1_TRACE(TLG1_DETAIL1, "-(%lld) = %lld", operand->getInt64(), getInt64());
            break;
        case EXPR_UINT64:
            setUInt64(0ull - operand->getUInt64());
            TLG1_TRACE(TLG1_DETAIL1, "-(%llu) = %llu", operand->getUInt64(), getUInt64());
            break;
        case EXPR_DOUBLE:
            setDouble(-operand->getDouble());
            TLG1_TRACE(TLG1_DETAIL1, "-(%g) = %g", operand->getDouble(), getDouble());
            break;
        default:
            TLG1_TRACE(TLG1_ERROR, "Error: unsupported type: exp1=%d", (int)type);
            setDefaultValue(metric);
            break;
    }
}
