// MultiplyExpression: see MultiplyExpression.h.
#include "results/MultiplyExpression.h"

#include "platform/baseservices/zvw.h"

// Multiplies the operands' values with multiplyValues and stores the product as this node's value.
// If multiplyValues refuses the pair, unsupported handles the column and no product is stored.
void MultiplyExpression::compute(Metric* metric) {
    TLG1_ENTER("MultiplyExpression::compute");
    ExpressionValue product;
    if (!multiplyValues(left->getValue(), right->getValue(), product)) {
        unsupported(metric, "*");
        return;
    }
    setValue(product);
    // The product's type picks the trace format: two ints, as in 3 * 4, take the EXPR_INT64 case.
    switch (product.type) {
    case EXPR_INT64:
        TLG1_TRACE(TLG1_DETAIL1, "%lld * %lld = %lld", left->getInt64(), right->getInt64(), getInt64());
        break;
    case EXPR_UINT64:
        TLG1_TRACE(TLG1_DETAIL1, "%llu * %llu = %llu", left->getUInt64(), right->getUInt64(), getUInt64());
        break;
    default:
        TLG1_TRACE(TLG1_DETAIL1, "%g * %g = %g", left->getDouble(), right->getDouble(), getDouble());
        break;
    }
}
