// SubtractExpression: the formula operator "-": the difference; two ints subtract in 32 bits with wrap-around.
//
// Tests: tests/results/ExpressionTest.cpp.
#pragma once

#include "results/BinaryExpression.h"

class SubtractExpression : public BinaryExpression {
public:
    // Takes ownership of both operands.
    SubtractExpression(Expression* left, Expression* right) : BinaryExpression(left, right) {}

protected:
    void compute(Metric* metric) override;
};
