// NumberExpression: a numeric literal of a formula, fixed when parsed.
//
// Tests: tests/results/ExpressionTest.cpp.
#pragma once

#include "results/Expression.h"

class NumberExpression : public Expression {
public:
    // An integer literal read as atoi reads it (limited to 32 bits).
    explicit NumberExpression(const char* text);
    // A floating literal.
    explicit NumberExpression(double value);

    // The value stays as built.
    void calculate(Metric* metric, ResultInstance* row) override;
};
