// DivideExpression: see DivideExpression.h.
#include "results/DivideExpression.h"

#include "platform/baseservices/zvw.h"

void DivideExpression::compute(Metric*) {
    TLG1_ENTER("DivideExpression::compute");
    double a = left->getDouble(), b = right->getDouble();
    setDouble(b == 0.0 ? 0.0 : a / b);
    TLG1_TRACE(TLG1_DETAIL1, "%g / %g = %g", a, b, getDouble());
}
