// DivideExpression: the formula operator "/": the quotient, always a double; a zero divisor gives 0.0.
//
// Tests: tests/results/ExpressionTest.cpp.
#pragma once

#include "results/BinaryExpression.h"

class DivideExpression : public BinaryExpression {
public:
    // Takes ownership of both operands.
    DivideExpression(Expression* left, Expression* right) : BinaryExpression(left, right) {}

protected:
    void compute(Metric* metric) override;
};
