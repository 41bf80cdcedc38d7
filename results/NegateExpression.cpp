// NegateExpression: see NegateExpression.h.
#include "results/NegateExpression.h"

#include "platform/baseservices/zvw.h"

// Negates the value of one operand, which this node owns and deletes. A row goes first to the
// compiled program, if one was set; otherwise the operand is calculated and its value negated.
NegateExpression::NegateExpression(Expression* operand) : Expression(EXPR_CLASS_COMPUTED), operand(operand) {}

NegateExpression::~NegateExpression() { delete operand; }

void NegateExpression::setProgram(std::unique_ptr<CompiledFormula> compiled) { program = std::move(compiled); }

void NegateExpression::calculate(Metric* metric, ResultInstance* row) {
    // True from run means the row is done; false falls back to walking the tree.
    if (program != nullptr && program->run(this, metric, row)) return;
    TLG1_ENTER("NegateExpression::calculate");
    if (operand != nullptr) operand->calculate(metric, row);
    ExpressionType type = operand != nullptr ? operand->getType() : EXPR_NONE;
    ExpressionValue negated;
    // The type is tested first: a null operand gives EXPR_NONE, so the call through operand is
    // skipped and the column gets its default value.
    if (type == EXPR_NONE || !negateValue(operand->getValue(), negated)) {
        TLG1_TRACE(TLG1_ERROR, "Error: unsupported type: exp1=%d", (int)type);
        setDefaultValue(metric);
        return;
    }
    setValue(negated);
    switch (type) {
    case EXPR_INT:
        TLG1_TRACE(TLG1_DETAIL1, "-(%d) = %d", operand->getInt(), getInt());
        break;
    case EXPR_INT64:
        TLG1_TRACE(TLG1_DETAIL1, "-(%lld) = %lld", operand->getInt64(), getInt64());
        break;
    case EXPR_UINT64:
        TLG1_TRACE(TLG1_DETAIL1, "-(%llu) = %llu", operand->getUInt64(), getUInt64());
        break;
    default:
        TLG1_TRACE(TLG1_DETAIL1, "-(%g) = %g", operand->getDouble(), getDouble());
        break;
    }
}
