// NegateExpression: unary minus in a formula. Integers wrap (so the
// smallest value stays itself), a double flips its sign; any other operand
// type writes an error trace and gives the column's neutral value.
//
// Tests: tests/results/ExpressionTest.cpp.
#pragma once

#include <memory>

#include "results/CompiledFormula.h"
#include "results/Expression.h"


class NegateExpression : public Expression {
public:
    // Takes ownership of operand.
    explicit NegateExpression(Expression* operand);
    ~NegateExpression() override;

    void calculate(Metric* metric, ResultInstance* row) override;

    Expression* getOperand() const { return operand; }
    // Calculates rows with program when it can (see CompiledFormula.h).
    void setProgram(std::unique_ptr<CompiledFormula> compiled);

private:
    Expression* operand;
    std::unique_ptr<CompiledFormula> program;  // the root's, when the tree compiles
};
