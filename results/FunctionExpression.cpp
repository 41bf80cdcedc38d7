// FunctionExpression: see FunctionExpression.h.
#include "results/FunctionExpression.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/List.h"
#include "platform/baseservices/zvw.h"

// The table is searched only here, by exact and case-sensitive name, with a null name looked up as
// an empty one. entry then points into the constant functions table, so later calculations need no
// lookup and the destructor has nothing of it to free.
FunctionExpression::FunctionExpression(char* name, List* arguments)
    : Expression(EXPR_CLASS_COMPUTED), entry(nullptr), arguments(arguments), state(nullptr) {
    TLG1_ENTER("FunctionExpression::FunctionExpression");
    const char* text = name != nullptr ? name : "";
    for (const FormulaFunctionEntry& candidate : functions) {
        if (strcmp(candidate.name, text) == 0) {
            entry = &candidate;
            break;
        }
    }
    if (entry == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Unknown function %s", text);
    } else {
        TLG1_TRACE(TLG1_DETAIL1, "%s points to %p", text, (void*)entry->function);
    }
    // Freed only after the traces, because text may point into name.
    free(name);
}

void FunctionExpression::setProgram(std::unique_ptr<CompiledFormula> compiled) { program = std::move(compiled); }

FunctionExpression::~FunctionExpression() {
    program.reset();  // before the argument nodes its steps point to
    // The only owner of the state: the list value this node may hold points
    // into it and is never freed on its own.
    if (state != nullptr && entry != nullptr && entry->clean != nullptr) entry->clean(state);
    state = nullptr;
    if (arguments != nullptr) {
        // The list holds untyped pointers, so the nodes are deleted through Expression* before the
        // list goes.
        for (int i = 0; i < arguments->getCount(); i++) {
            delete static_cast<Expression*>(const_cast<void*>(arguments->get(i)));
        }
        delete arguments;
    }
}

void FunctionExpression::calculate(Metric* metric, ResultInstance* row) {
    // When run() returns false, the row is calculated by walking the tree below.
    if (program != nullptr && program->run(this, metric, row)) return;
    TLG1_ENTER("FunctionExpression::calculate");
    // Called for its side effect: the function below is handed the member state, which has to be
    // set up by then.
    functionState();
    // Arguments are calculated even when the name is unknown. In foo(last(x, 5)), last still
    // records the row's value although foo gives no result.
    for (int i = 0; arguments != nullptr && i < arguments->getCount(); i++) {
        Expression* e = static_cast<Expression*>(const_cast<void*>(arguments->get(i)));
        if (e != nullptr) e->calculate(metric, row);
    }
    if (entry == nullptr) return;  // keeps its previous value: none

    FunctionResult result;
    entry->function(result, arguments, row, state);
    switch (result.kind) {
    case FunctionResult::DOUBLE_RESULT:
        setDouble(result.doubleValue);
        TLG1_TRACE(TLG1_DETAIL1, "Double result is %g", result.doubleValue);
        break;
    case FunctionResult::INT64_RESULT:
        setInt64(result.int64Value);
        TLG1_TRACE(TLG1_DETAIL1, "Integer result is %lld", result.int64Value);
        break;
    case FunctionResult::STRING_RESULT:
        setString(result.textValue.c_str());
        break;
    case FunctionResult::LIST_RESULT:
        // Only the pointer is handed on; the list stays part of state.
        setList(result.list);
        TLG1_TRACE(TLG1_DETAIL1, "List result is %p", (void*)result.list);
        break;
    default:
        break;
    }
}
