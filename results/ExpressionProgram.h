// ExpressionProgram: a parsed formula compiled to a flat list of steps over
// numbers, which the tree's root runs in place of its node-by-node
// calculation.
//
// A tree compiles when it holds only numeric literals, column references,
// the operators and the functions min, max, sum, average, stddev,
// stddev100, last, round, abs, sqrt and trend in the shapes they take
// numbers or a history in (no text literal, no unknown function, no list
// where a number is read). Each step calculates with the nodes' own rules
// (ExpressionValue.h, FormulaFunctions.h) and `last` keeps the call node's
// own history, so both forms give the same value and type and either may
// calculate any row.
//
// The program calculates a row only when the outcome is a number without
// trace output: it reads every referenced value first and leaves the row to
// the tree, before anything changed, when a value is text (or of no known
// kind), or missing in a text column or not yet traced missing; it also
// leaves every row to the tree while a trace class other than errors is on
// for a unit the calculation goes through, so trace output stays the tree's.
//
// Tests: tests/results/ExpressionProgramTest.cpp.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "results/CompiledFormula.h"
#include "results/ExpressionColumns.h"
#include "results/ExpressionValue.h"
#include "results/FormulaFunctions.h"

class AttributeExpression;
class Expression;
class FunctionExpression;
class Metric;
class ResultInstance;

class ExpressionProgram : public CompiledFormula {
public:
    // Compiles the tree under root and gives it to root when it compiles
    // (and root is an operator or a function call).
    static void link(Expression* root);
    // The compiled form of the tree under root, or null.
    static std::unique_ptr<ExpressionProgram> compile(Expression* root);

    // Sets root's value for row as root->calculate(metric, row) would, and
    // returns true; or returns false having changed nothing.
    bool run(Expression* root, Metric* metric, ResultInstance* row) override;

    // What a step does.
    // The tree compiles to steps on a stack, which are then laid out on
    // fixed places (the columns', the literals' and one per stack depth):
    // each step reads its operands where they are and writes its result in
    // place, so a row makes no copies.
    enum Op : unsigned char {
        NUMBER,  // pushes number
        COLUMN,  // pushes the value of column slot operand
        COPY,    // laid out: a value to the place a function reads its arguments from
        ADD,
        SUBTRACT,
        MULTIPLY,
        DIVIDE,
        PERCENTAGE,
        NEGATE,
        STATISTIC,  // operand: a FormulaStatistic over count values
        ROUND,
        ABS,
        SQRT,
        TREND,  // over count values: a history, then the lookahead if given
        LAST,   // records the number on top in call's history (operand: the count); pushes the history
    };
    struct Step;
    // What a laid-out step runs for a row: the operators' for the operand
    // types of typedFor, else their general form.
    typedef void (*Exec)(const Step& step, ResultInstance* row);
    struct Step {
        Op op;
        int operand;
        int count;
        ExpressionValue number;
        FunctionExpression* call;
        Exec exec;
        // Laid out: the places of the result and of the (first) operands.
        int out, a, b;
        ExpressionValue *outValue, *aValue, *bValue;
    };

private:
    ExpressionProgram() = default;
    // Appends the steps of the tree under e; false when it does not compile.
    bool add(Expression* e, int nesting);
    void push(Op op, int operand = 0, int count = 0, FunctionExpression* call = nullptr);
    // Turns the stack steps into steps on fixed places.
    void layOut();
    // Whether every unit the tree's calculation goes through traces errors
    // at most (checked again when the trace settings change).
    bool tracesQuiet();
    // Picks each step's Exec for the column types of column: the types of
    // every operand follow from them.
    void type(const ExpressionValue* column);

    std::vector<Step> steps;
    ExpressionColumns columns;
    int slots = 0;
    // Per slot, its first reference: a row without the column goes to the
    // tree until the reference traced it.
    std::vector<AttributeExpression*> references;
    std::vector<ExpressionValue> values;   // the columns', the literals', then one per stack depth
    int result = 0;                        // the place of the root's value
    int depth = 0, maxDepth = 0;           // of the stack while compiling
    std::vector<ExpressionType> typedFor;  // the column types the typed steps are for
    bool typesKnown = false;
    uint32_t checkedGeneration = 0;
    bool quiet = false;
};
