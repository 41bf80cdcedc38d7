// FunctionExpression: a call of a built-in function in a formula (see
// FormulaFunctions.h). It owns its argument nodes and the function's state,
// which it sets up at its first calculation and frees once, when destroyed.
//
// Tests: tests/results/ExpressionTest.cpp and FormulaFunctionsTest.cpp.
#pragma once

#include <memory>

#include "results/CompiledFormula.h"
#include "results/Expression.h"
#include "results/FormulaFunctions.h"


class FunctionExpression : public Expression {
public:
    // Takes ownership of name (malloc'd; freed here) and of arguments (a
    // List of Expression*, deleted with its nodes). An unknown name is
    // traced as an error and leaves the node without function: it keeps no
    // value.
    FunctionExpression(char* name, List* arguments);
    ~FunctionExpression() override;

    // Calculates the arguments in order, then the function; the node takes
    // the function's result (double, int64, text, or a list borrowed from
    // the function's state).
    void calculate(Metric* metric, ResultInstance* row) override;

    // The table name of the function, or null when unknown.
    const char* getFunctionName() const { return entry != nullptr ? entry->name : nullptr; }
    List* getArguments() const { return arguments; }
    // Calculates rows with program when it can (see CompiledFormula.h).
    void setProgram(std::unique_ptr<CompiledFormula> compiled);
    // The function's state, set up on first use (null for a stateless one).
    void* functionState() {
        if (state == nullptr && entry != nullptr && entry->setup != nullptr) state = entry->setup();
        return state;
    }

private:
    const FormulaFunctionEntry* entry;  // null: unknown name
    List* arguments;
    void* state;
    std::unique_ptr<CompiledFormula> program;  // the root's, when the tree compiles
};
