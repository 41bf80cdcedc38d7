// The built-in functions a formula may call by name, and the table that
// binds each name to its function.
//
// A function reads its calculated argument nodes and fills a FunctionResult.
// Arguments of type list (made by `last`) contribute each of their values;
// how other arguments are read is stated per function. Wrong argument counts
// or types never stop the agent: the function gives its neutral result
// (0.0, int64 0 or "") with a trace line.
//
// Only `last` keeps state: per row name, a ring of the row's last values.
// The state belongs to the call node that set it up (FunctionExpression),
// which frees it exactly once with the entry's clean-up.
#pragma once

#include <string>

#include "results/ExpressionValue.h"

class Expression;
class List;
class ResultInstance;

// What a function returns.
struct FunctionResult {
    enum Kind { DOUBLE_RESULT = 0, LIST_RESULT = 1, INT64_RESULT = 2, STRING_RESULT = 3 };

    int kind = DOUBLE_RESULT;
    List* list = nullptr;  // LIST_RESULT: borrowed from the function's state
    double doubleValue = 0.0;
    long long int64Value = 0;
    std::string textValue;  // empty costs no allocation: most results are numbers
};

// arguments: the call's calculated Expression nodes in written order.
typedef void (*FormulaFunction)(FunctionResult& result, List* arguments, ResultInstance* row, void* state);
// A new state for one call node.
typedef void* (*FormulaSetup)();
// Frees a state made by the setup.
typedef void (*FormulaClean)(void* state);

struct FormulaFunctionEntry {
    const char* name;
    FormulaFunction function;
    FormulaSetup setup;  // null: stateless
    FormulaClean clean;
};

enum { FORMULA_FUNCTION_COUNT = 15 };
// min max average stddev stddev100 last round trend sum abs sqrt atof atoi itoa getenv
extern const FormulaFunctionEntry functions[FORMULA_FUNCTION_COUNT];

void MinFunction(FunctionResult& result, List* arguments, ResultInstance* row, void* state);
void MaxFunction(FunctionResult& result, List* arguments, ResultInstance* row, void* state);
void AverageFunction(FunctionResult& result, List* arguments, ResultInstance* row, void* state);
void StddevFunction(FunctionResult& result, List* arguments, ResultInstance* row, void* state);
void Stddev100Function(FunctionResult& result, List* arguments, ResultInstance* row, void* state);
// last(value, count): the row's last count values of value, oldest first.
void LastFunction(FunctionResult& result, List* arguments, ResultInstance* row, void* state);
void RoundFunction(FunctionResult& result, List* arguments, ResultInstance* row, void* state);
void TrendFunction(FunctionResult& result, List* arguments, ResultInstance* row, void* state);
void SumFunction(FunctionResult& result, List* arguments, ResultInstance* row, void* state);
void AbsFunction(FunctionResult& result, List* arguments, ResultInstance* row, void* state);
void SqrtFunction(FunctionResult& result, List* arguments, ResultInstance* row, void* state);
void AtofFunction(FunctionResult& result, List* arguments, ResultInstance* row, void* state);
void AtoiFunction(FunctionResult& result, List* arguments, ResultInstance* row, void* state);
void ItoaFunction(FunctionResult& result, List* arguments, ResultInstance* row, void* state);
void GetEnvFunction(FunctionResult& result, List* arguments, ResultInstance* row, void* state);

// The state of one `last` call: row name -> its history.
void* LastSetup();
void LastClean(void* state);

// ---- The same functions for the compiled form of a tree (ExpressionProgram),
// over argument values already calculated. A value of type list holds the
// FormulaHistory of a `last` call. They write no trace: the compiled form
// runs only while the formula's traces are off.

// A row's history kept by `last`: stored values, the oldest at next, in a
// ring of capacity values.
struct FormulaHistory {
    int stored = 0;  // values held, up to capacity
    int next = 0;    // where the next value goes once the ring is full
    int capacity;    // the call's count
    double* values = nullptr;

    explicit FormulaHistory(int capacity) : capacity(capacity) {}
    // fn(value) for each value, oldest first: the list `last` hands out.
    template <typename Fn>
    void forEach(Fn fn) const {
        if (next == 0) {
            for (int i = 0; i < stored; i++) fn(values[i]);
        } else {
            for (int i = 0; i < stored; i++) fn(values[(next + i) % capacity]);
        }
    }
};

enum FormulaStatistic { FORMULA_MIN, FORMULA_MAX, FORMULA_SUM, FORMULA_AVERAGE, FORMULA_STDDEV, FORMULA_STDDEV100 };
// The statistic over count values (lists contribute each of their values).
double formulaStatistic(FormulaStatistic which, const ExpressionValue* values, int count);
// round, abs and sqrt of one number.
double formulaRound(const ExpressionValue& x);
double formulaAbs(const ExpressionValue& x);
double formulaSqrt(const ExpressionValue& x);
// trend of a history, lookahead values ahead.
double formulaTrend(const FormulaHistory& history, int lookahead);
// The count a `last` call keeps for its count argument (a literal, else 10;
// 10 for one below 2, then *invalid is set when given).
int formulaLastCount(const Expression* countArgument, bool* invalid);
// Records x in row's history in a `last` call's state, as the call does;
// null when no history could be made.
const FormulaHistory* formulaLast(void* state, ResultInstance* row, int count, double x);
