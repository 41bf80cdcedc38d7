// StringExpression: a text literal of a formula, fixed when parsed.
//
// Tests: tests/results/ExpressionTest.cpp.
#pragma once

#include "results/Expression.h"

class StringExpression : public Expression {
public:
    // literal is the token text, quotes included: the quotes are stripped
    // and the escapes \n \r \t \" resolved (a backslash before any other
    // character gives that character).
    explicit StringExpression(const char* literal);

    // The value stays as built.
    void calculate(Metric* metric, ResultInstance* row) override;
};
