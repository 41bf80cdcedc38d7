// MultiplyExpression: the formula operator "*": the product; two ints give their exact int64 product.
//
// Tests: tests/results/ExpressionTest.cpp.
#pragma once

#include "results/BinaryExpression.h"

class MultiplyExpression : public BinaryExpression {
public:
    // Takes ownership of both operands.
    MultiplyExpression(Expression* left, Expression* right) : BinaryExpression(left, right) {}

protected:
    void compute(Metric* metric) override;
};
