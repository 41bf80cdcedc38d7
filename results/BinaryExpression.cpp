// BinaryExpression: see BinaryExpression.h.
#include "results/BinaryExpression.h"

#include "platform/baseservices/zvw.h"

// Evaluates an operator node with two operands. A compiled program gets the first try; when there
// is none or its run returns false, the operands are calculated and the subclass's compute
// combines them.
BinaryExpression::BinaryExpression(Expression* left, Expression* right)
    : Expression(EXPR_CLASS_COMPUTED), left(left), right(right) {}

void BinaryExpression::setProgram(std::unique_ptr<CompiledFormula> compiled) { program = std::move(compiled); }

BinaryExpression::~BinaryExpression() {
    delete left;
    delete right;
}

void BinaryExpression::calculate(Metric* metric, ResultInstance* row) {
    if (program != nullptr && program->run(this, metric, row)) return;
    // Left goes first because the leftmost column reference does the row lookup that later
    // references share.
    if (left != nullptr) left->calculate(metric, row);
    if (right != nullptr) right->calculate(metric, row);
    // Past this check compute can dereference both operands.
    if (left == nullptr || right == nullptr) {
        unsupported(metric, "operand");
        return;
    }
    compute(metric);
}

void BinaryExpression::unsupported(Metric* metric, const char* operation) {
    TLG1_ENTER("BinaryExpression::unsupported");
    TLG1_TRACE(TLG1_ERROR, "Error: unsupported types for %s: exp1=%d exp2=%d", operation,
               left != nullptr ? (int)left->getType() : 0, right != nullptr ? (int)right->getType() : 0);
    setDefaultValue(metric);
}
