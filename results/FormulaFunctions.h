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
