// BinaryExpression: base of the operators with two operands. It owns both
// operands and calculates left, then right, before its own step.
//
// The result type follows the operand types, first matching line:
//   both text        Add: text,  others unsupported
//   both int         Add: int64, Subtract: int, Multiply: int64, Percentage: int
//   either uint64    uint64
//   either int64     int64
//   either double    double
//   anything else    unsupported
// (Divide always gives double.) Both operands are then read as the result
// type. An unsupported combination writes an error trace and gives the
// column's neutral value.
//
// Tests: tests/results/ExpressionTest.cpp.
#pragma once

#include <memory>

#include "results/CompiledFormula.h"
#include "results/Expression.h"


class BinaryExpression : public Expression {
public:
    // Takes ownership of both operands.
    BinaryExpression(Expression* left, Expression* right);
    ~BinaryExpression() override;

    // Calculates both operands, then the operator's own step.
    void calculate(Metric* metric, ResultInstance* row) override;

    Expression* getLeft() const { return left; }
    Expression* getRight() const { return right; }
    // Calculates rows with program when it can (see CompiledFormula.h).
    void setProgram(std::unique_ptr<CompiledFormula> compiled);

protected:
    // The type of left op right by the table above (EXPR_NONE: unsupported).
    // textResult: what two texts give; intResult: what two ints give.
    ExpressionType resultType(ExpressionType textResult, ExpressionType intResult) const {
        return operatorType(left->getType(), right->getType(), textResult, intResult);
    }
    // The operator's step once both operands hold their values.
    virtual void compute(Metric* metric) = 0;
    // Error trace and the column's neutral value.
    void unsupported(Metric* metric, const char* operation);

    Expression* left;
    Expression* right;

private:
    std::unique_ptr<CompiledFormula> program;  // the root's, when the tree compiles
};
