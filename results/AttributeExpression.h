// AttributeExpression: a column reference in a formula. Its value is the
// row's value of the column of that framework name (derived values the row
// received earlier in column order included).
//
// Tests: tests/results/ExpressionTest.cpp.
#pragma once

#include "results/Expression.h"

class AttributeExpression : public Expression {
public:
    // Takes ownership of name (malloc'd).
    explicit AttributeExpression(char* name);
    ~AttributeExpression() override;

    // The row's value of the column: uint64, int64, int (a mapped number as
    // mapped), or text (UTF-8 bytes). A missing column gives the name itself
    // as text in a STRING_DATA column, else int 0.
    void calculate(Metric* metric, ResultInstance* row) override;

    const char* getName() const { return name; }

private:
    char* name;
};
