// PercentageExpression: the formula operator "%": 100 x left / right (0 for a zero divisor), rounded half up below 100 for the integer types.
//
// Tests: tests/results/ExpressionTest.cpp.
#pragma once

#include "results/BinaryExpression.h"

class PercentageExpression : public BinaryExpression {
public:
    // Takes ownership of both operands.
    PercentageExpression(Expression* left, Expression* right) : BinaryExpression(left, right) {}

protected:
    void compute(Metric* metric) override;
};
