// AddExpression: the formula operator "+": the sum; two texts concatenate, two ints give their exact int64 sum.
//
// Tests: tests/results/ExpressionTest.cpp.
#pragma once

#include "results/BinaryExpression.h"

class AddExpression : public BinaryExpression {
public:
    // Takes ownership of both operands.
    AddExpression(Expression* left, Expression* right) : BinaryExpression(left, right) {}

protected:
    void compute(Metric* metric) override;
};
