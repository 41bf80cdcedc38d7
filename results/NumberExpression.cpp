// NumberExpression: see NumberExpression.h.
#include "results/NumberExpression.h"

#include "platform/baseservices/zvw.h"
#include "results/SafeArithmetic.h"

// Holds a formula's literal, stored once by the constructor as an int read from text or as a
// double, so that calculate has nothing to work out and just traces it.
NumberExpression::NumberExpression(const char* text) : Expression(EXPR_CLASS_NUMBER) { setInt(parseDecimal(text)); }

NumberExpression::NumberExpression(double value) : Expression(EXPR_CLASS_NUMBER) { setDouble(value); }

void NumberExpression::calculate(Metric*, ResultInstance*) {
    TLG1_ENTER("NumberExpression::calculate");
    if (getType() == EXPR_INT) {
        TLG1_TRACE(TLG1_DETAIL1, "%d", getInt());
    } else {
        TLG1_TRACE(TLG1_DETAIL1, "%g", getDouble());
    }
}
