// DivideExpression: see DivideExpression.h.
#include "results/DivideExpression.h"

#include "platform/baseservices/zvw.h"

// Stores the quotient of the operands' held values, then traces both operands and the stored
// result as doubles.
void DivideExpression::compute(Metric*) {
    TLG1_ENTER("DivideExpression::compute");
    setValue(divideValues(left->getValue(), right->getValue()));
    TLG1_TRACE(TLG1_DETAIL1, "%g / %g = %g", left->getDouble(), right->getDouble(), getDouble());
}
