// The built-in formula functions: see FormulaFunctions.h.
#include "results/FormulaFunctions.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "foundation/HashMap.h"
#include "foundation/List.h"
#include "foundation/Utilities.h"
#include "foundation/XDPString.h"
#include "platform/baseservices/zvw.h"
#include "results/Expression.h"
#include "results/ResultInstance.h"
#include "results/SafeArithmetic.h"

const FormulaFunctionEntry functions[FORMULA_FUNCTION_COUNT] = {
    {"min", MinFunction, nullptr, nullptr},
    {"max", MaxFunction, nullptr, nullptr},
    {"average", AverageFunction, nullptr, nullptr},
    {"stddev", StddevFunction, nullptr, nullptr},
    {"stddev100", Stddev100Function, nullptr, nullptr},
    {"last", LastFunction, LastSetup, LastClean},
    {"round", RoundFunction, nullptr, nullptr},
    {"trend", TrendFunction, nullptr, nullptr},
    {"sum", SumFunction, nullptr, nullptr},
    {"abs", AbsFunction, nullptr, nullptr},
    {"sqrt", SqrtFunction, nullptr, nullptr},
    {"atof", AtofFunction, nullptr, nullptr},
    {"atoi", AtoiFunction, nullptr, nullptr},
    {"itoa", ItoaFunction, nullptr, nullptr},
    {"getenv", GetEnvFunction, nullptr, nullptr},
};

namespace {

const int DEFAULT_LAST_COUNT = 10;

int argumentCount(List* arguments) { return arguments != nullptr ? arguments->getCount() : 0; }

Expression* argument(List* arguments, int i) { return static_cast<Expression*>(const_cast<void*>(arguments->get(i))); }

// A call's argument nodes as the functions read them: fn(value) for every
// value of every argument, each entry of a list argument, other arguments
// read as 32-bit integers (asInt) or doubles.
struct TreeArguments {
    List* arguments;
    template <typename Fn>
    void forEach(bool asInt, Fn fn) const {
        for (int i = 0; i < argumentCount(arguments); i++) {
            Expression* e = argument(arguments, i);
            if (e == nullptr) continue;
            List* list = e->getList();
            if (list != nullptr) {
                for (int j = 0; j < list->getCount(); j++) fn(*static_cast<const double*>(list->get(j)));
            } else {
                fn(asInt ? (double)e->getInt() : e->getDouble());
            }
        }
    }
};

// The same over values already calculated (the compiled form).
struct ValueArguments {
    const ExpressionValue* values;
    int count;
    template <typename Fn>
    void forEach(bool asInt, Fn fn) const {
        for (int i = 0; i < count; i++) {
            const ExpressionValue& v = values[i];
            if (v.type == EXPR_LIST) {
                static_cast<const FormulaHistory*>(v.list)->forEach(fn);
            } else {
                fn(asInt ? (double)v.getInt() : v.getDouble());
            }
        }
    }
};

template <typename Arguments>
double minimum(const Arguments& arguments) {
    double result = 0.0;
    bool first = true;
    arguments.forEach(false, [&](double x) {
        if (first || x < result) result = x;
        first = false;
    });
    return result;
}

template <typename Arguments>
double maximum(const Arguments& arguments) {
    double result = 0.0;
    bool first = true;
    arguments.forEach(false, [&](double x) {
        if (first || x > result) result = x;
        first = false;
    });
    return result;
}

template <typename Arguments>
double total(const Arguments& arguments) {
    double result = 0.0;
    arguments.forEach(true, [&](double x) { result += x; });
    return result;
}

struct Mean {
    double sum = 0.0;
    int n = 0;
    double value() const { return n > 0 ? sum / n : 0.0; }
};

template <typename Arguments>
Mean mean(const Arguments& arguments) {
    Mean m;
    arguments.forEach(true, [&](double x) {
        m.sum += x;
        m.n++;
    });
    return m;
}

// Sample standard deviation by Welford's method; 0.0 below two values.
struct Deviation {
    double mean = 0.0, squares = 0.0;
    int n = 0;
    double value() const { return n > 1 ? sqrt(squares / (n - 1)) : 0.0; }
};

template <typename Arguments>
Deviation deviation(const Arguments& arguments) {
    Deviation d;
    arguments.forEach(false, [&](double x) {
        d.n++;
        if (d.n == 1) {
            d.mean = x;
            return;
        }
        double oldMean = d.mean;
        d.mean = d.mean + (x - d.mean) / d.n;
        d.squares += (x - oldMean) * (x - d.mean);
    });
    return d;
}

// Least squares over the values (x = 1, 2, ...) of a list of count values,
// extended lookahead values on; values(fn) calls fn for each, oldest first.
struct Trend {
    double sumX = 0, sumY = 0, sumXY = 0, sumX2 = 0, sumY2 = 0, x = 0, lastY = 0, n = 0, div = 0, value = 0.0;
};

template <typename Values>
Trend trend(const Values& values, int count, int lookahead) {
    Trend t;
    int i = 0;
    values([&](double y) {
        t.x = ++i;
        t.sumX += t.x;
        t.sumY += y;
        t.sumXY += t.x * y;
        t.sumX2 += t.x * t.x;
        t.sumY2 += y * y;
        t.lastY = y;
    });
    t.n = count;
    t.div = t.n * t.sumX2 - t.sumX * t.sumX;
    if (t.div != 0.0 && t.n > 0) {
        double slope = (t.n * t.sumXY - t.sumX * t.sumY) / t.div;
        t.value = slope * (t.n + lookahead) + (t.lastY - slope * t.n);
    }
    return t;
}

// x rounded half away from zero, limited to 32 bits.
double roundHalfAway(double x) { return truncateToInt32(x < 0 ? x - 0.5 : x + 0.5); }

// The one argument of a function that takes a single non-list argument, or
// null after the function's trace line (result left at 0.0).
Expression* singleNumber(List* arguments, const char* function) {
    TLG1_BLOCK("FormulaFunctions::singleNumber");
    if (argumentCount(arguments) != 1) {
        TLG1_TRACE(TLG1_DETAIL, "Wrong number of arguments for %s() function", function);
        return nullptr;
    }
    Expression* e = argument(arguments, 0);
    if (e == nullptr || e->getType() == EXPR_LIST) {
        TLG1_TRACE(TLG1_DETAIL, "List result is not supported");
        return nullptr;
    }
    return e;
}

// The one text argument of atof, atoi and getenv, or null after the trace line.
Expression* singleText(List* arguments, const char* function) {
    TLG1_BLOCK("FormulaFunctions::singleText");
    if (argumentCount(arguments) != 1) {
        TLG1_TRACE(TLG1_DETAIL, "Wrong number of arguments for %s() function", function);
        return nullptr;
    }
    Expression* e = argument(arguments, 0);
    if (e == nullptr || e->getType() != EXPR_STRING) {
        TLG1_TRACE(TLG1_DETAIL, "Non-String result is not supported");
        return nullptr;
    }
    return e;
}

double standardDeviation(List* arguments) {
    TLG1_BLOCK("StddevFunction");
    Deviation d = deviation(TreeArguments{arguments});
    double result = d.value();
    TLG1_TRACE(TLG1_DETAIL1, "mean = %g\n", d.mean);
    TLG1_TRACE(TLG1_DETAIL1, "squares = %g\n", d.squares);
    TLG1_TRACE(TLG1_DETAIL1, "n = %d\n", d.n);
    TLG1_TRACE(TLG1_DETAIL1, "stddev = %g\n", result);
    return result;
}

// Histories of up to this many values are kept oldest first and shifted by
// one for each new value: cheaper than pointing the list anew each time.
const int kShiftedHistory = 32;

// One row's history for `last`: a ring of capacity values and the list of
// pointers into it handed out as the function's result. Owned by its call
// node's state. One block holds the history, its row name and, for a
// shifted history, its values, so a row's `last` touches one place; a longer
// ring's room grows with the values stored, so a large count costs memory
// only as samples come in.
struct LastStorage : FormulaHistory {
    // Null when there is no memory.
    static LastStorage* make(const char* rowName, int capacity) {
        size_t head = (sizeof(LastStorage) + 7) & ~(size_t)7;
        size_t inlined = capacity <= kShiftedHistory ? (size_t)capacity * sizeof(double) : 0;
        size_t nameBytes = strlen(rowName) + 1;
        char* block = static_cast<char*>(malloc(head + inlined + nameBytes));
        if (block == nullptr) return nullptr;
        LastStorage* history = new (block) LastStorage(capacity);
        if (inlined > 0) {
            history->values = reinterpret_cast<double*>(block + head);
            history->allocated = capacity;
            history->inlined = true;
        }
        char* name = block + head + inlined;
        memcpy(name, rowName, nameBytes);
        history->name = name;
        return history;
    }
    static void destroy(LastStorage* history) {
        history->~LastStorage();
        free(history);
    }

    LastStorage(const LastStorage&) = delete;
    LastStorage& operator=(const LastStorage&) = delete;

    // Room for one more value while the ring is not full; false when none
    // could be had.
    bool makeRoom() {
        if (stored < allocated) return true;
        int more = allocated < 8 ? 16 : allocated;
        int grown = capacity - allocated < more ? capacity : allocated + more;
        double* bigger = static_cast<double*>(realloc(values, (size_t)grown * sizeof(double)));
        if (bigger == nullptr) return false;
        values = bigger;
        allocated = grown;
        return true;
    }

    int allocated = 0;  // room in values
    bool inlined = false;
    List list;
    const char* name = nullptr;  // the map's key, in the block
    size_t position = 0;         // in LastState::order

private:
    explicit LastStorage(int capacity) : FormulaHistory(capacity) {}
    ~LastStorage() {
        if (!inlined) free(values);
    }
};

// A call node's histories: by row name, and in the order they were made.
// Rows come in the same order sample after sample, so the history after the
// last one used is nearly always the next row's: a name compare finds it,
// and the map is asked only when the order changed.
struct LastState {
    HashMap byName;
    std::vector<LastStorage*> order;
    size_t guess = 0;  // the position to try first

    LastStorage* find(const char* name) {
        if (guess < order.size() && strcmp(order[guess]->name, name) == 0) return order[guess];
        return static_cast<LastStorage*>(const_cast<void*>(byName.get(name)));
    }

    // Records x in the history of name, made on first use; null when none
    // could be made. moved: whether the history's list must be pointed anew.
    LastStorage* record(const char* name, int count, double x, bool& moved) {
        TLG1_BLOCK("LastFunction");
        LastStorage* history = find(name);
        if (history == nullptr) {
            TLG1_TRACE(TLG1_DETAIL1, "No prior storage for %s", name);
            history = LastStorage::make(name, count);
            if (history == nullptr) return nullptr;
            history->position = order.size();
            order.push_back(history);
            byName.put(history->name, history);
        } else {
            TLG1_TRACE(TLG1_DETAIL1, "Found prior storage for %s (%p)", name, (void*)history);
        }
        guess = history->position + 1;

        moved = true;
        if (history->stored < history->capacity) {
            if (history->makeRoom()) {
                history->values[history->stored++] = x;
            } else {
                TLG1_TRACE(TLG1_ERROR, "No memory for the history of %s", name);
            }
        } else if (history->capacity <= kShiftedHistory) {
            // Oldest first in place: the list keeps pointing at the same slots.
            memmove(history->values, history->values + 1, (size_t)(history->capacity - 1) * sizeof(double));
            history->values[history->capacity - 1] = x;
            moved = false;
        } else {
            history->values[history->next] = x;
            history->next = (history->next + 1) % history->capacity;
        }
        return history;
    }
};

// The name `last` keeps a row's history under.
const char* rowName(ResultInstance* row) {
    return row != nullptr && row->getInstanceName() != nullptr ? row->getInstanceName() : "";
}

}  // namespace

void MinFunction(FunctionResult& result, List* arguments, ResultInstance*, void*) {
    TLG1_ENTER("MinFunction");
    result.doubleValue = minimum(TreeArguments{arguments});
    TLG1_TRACE(TLG1_DETAIL1, "min = %g", result.doubleValue);
}

void MaxFunction(FunctionResult& result, List* arguments, ResultInstance*, void*) {
    TLG1_ENTER("MaxFunction");
    result.doubleValue = maximum(TreeArguments{arguments});
    TLG1_TRACE(TLG1_DETAIL1, "max = %g", result.doubleValue);
}

void SumFunction(FunctionResult& result, List* arguments, ResultInstance*, void*) {
    TLG1_ENTER("SumFunction");
    result.doubleValue = total(TreeArguments{arguments});
    TLG1_TRACE(TLG1_DETAIL1, "sum = %g", result.doubleValue);
}

void AverageFunction(FunctionResult& result, List* arguments, ResultInstance*, void*) {
    TLG1_ENTER("AverageFunction");
    Mean m = mean(TreeArguments{arguments});
    result.doubleValue = m.value();
    TLG1_TRACE(TLG1_DETAIL1, "sum = %g", m.sum);
    TLG1_TRACE(TLG1_DETAIL1, "n = %d", m.n);
    TLG1_TRACE(TLG1_DETAIL1, "average = %g", result.doubleValue);
}

void StddevFunction(FunctionResult& result, List* arguments, ResultInstance*, void*) {
    result.doubleValue = standardDeviation(arguments);
}

void Stddev100Function(FunctionResult& result, List* arguments, ResultInstance*, void*) {
    result.doubleValue = standardDeviation(arguments) * 100.0;
}

void* LastSetup() { return new LastState(); }

void LastClean(void* state) {
    LastState* histories = static_cast<LastState*>(state);
    if (histories == nullptr) return;
    for (LastStorage* history : histories->order) LastStorage::destroy(history);
    delete histories;
}

int formulaLastCount(const Expression* countArgument, bool* invalid) {
    // Only a literal fixes the count: a column could change it per sample.
    int count = countArgument->getExpressionClass() == EXPR_CLASS_NUMBER ? countArgument->getInt() : DEFAULT_LAST_COUNT;
    if (count >= 2) return count;
    if (invalid != nullptr) *invalid = true;
    return DEFAULT_LAST_COUNT;
}

void LastFunction(FunctionResult& result, List* arguments, ResultInstance* row, void* state) {
    TLG1_ENTER("LastFunction");
    LastState* histories = static_cast<LastState*>(state);
    if (argumentCount(arguments) != 2 || histories == nullptr) return;
    Expression* value = argument(arguments, 0);
    Expression* countArgument = argument(arguments, 1);
    if (value == nullptr || countArgument == nullptr) return;

    bool invalid = false;
    int count = formulaLastCount(countArgument, &invalid);
    if (invalid) {
        TLG1_TRACE(TLG1_DETAIL1, "Error on last function: invalid number of samples passed %d, using 10 instead",
                   countArgument->getInt());
    }

    bool moved = true;  // whether the list's pointers must follow
    LastStorage* history = histories->record(rowName(row), count, value->getDouble(), moved);
    if (history == nullptr) return;

    if (moved || history->list.getCount() != history->stored) {
        history->list.clear();
        for (int i = 0; i < history->stored; i++)
            history->list.add(&history->values[(history->next + i) % history->capacity]);
    }
    if (tlg1Bits_ & TLG1_DETAIL1) {
        for (int i = 0; i < history->list.getCount(); i++)
            TLG1_TRACE(TLG1_DETAIL1, "[%d] %g", i, *static_cast<const double*>(history->list.get(i)));
    }
    result.kind = FunctionResult::LIST_RESULT;
    result.list = &history->list;
}

const FormulaHistory* formulaLast(void* state, ResultInstance* row, int count, double x) {
    bool moved = true;
    LastState* histories = static_cast<LastState*>(state);
    return histories != nullptr ? histories->record(rowName(row), count, x, moved) : nullptr;
}

void RoundFunction(FunctionResult& result, List* arguments, ResultInstance*, void*) {
    TLG1_ENTER("RoundFunction");
    Expression* e = singleNumber(arguments, "round");
    if (e == nullptr) return;
    result.doubleValue = roundHalfAway(e->getDouble());
    TLG1_TRACE(TLG1_DETAIL1, "round = %g", result.doubleValue);
}

void TrendFunction(FunctionResult& result, List* arguments, ResultInstance*, void*) {
    TLG1_ENTER("TrendFunction");
    int count = argumentCount(arguments);
    if (count > 2) return;
    int lookahead = count == 2 && argument(arguments, 1) != nullptr ? argument(arguments, 1)->getInt() : 1;
    TLG1_TRACE(TLG1_DETAIL1, "lookahead = %d", lookahead);
    List* list = count > 0 && argument(arguments, 0) != nullptr ? argument(arguments, 0)->getList() : nullptr;
    if (list == nullptr) {
        TLG1_TRACE(TLG1_DETAIL, "First argument to trend() is not of list type");
        return;
    }
    Trend t = trend(
        [&](auto fn) {
            for (int i = 0; i < list->getCount(); i++) fn(*static_cast<const double*>(list->get(i)));
        },
        list->getCount(), lookahead);
    TLG1_TRACE(TLG1_DETAIL1, "sumX = %g", t.sumX);
    TLG1_TRACE(TLG1_DETAIL1, "sumY = %g", t.sumY);
    TLG1_TRACE(TLG1_DETAIL1, "sumXY = %g", t.sumXY);
    TLG1_TRACE(TLG1_DETAIL1, "sumX^2 = %g", t.sumX2);
    TLG1_TRACE(TLG1_DETAIL1, "sumY^2 = %g", t.sumY2);
    TLG1_TRACE(TLG1_DETAIL1, "X = %g", t.x);
    TLG1_TRACE(TLG1_DETAIL1, "n = %g", t.n);
    TLG1_TRACE(TLG1_DETAIL1, "div = %g", t.div);
    result.doubleValue = t.value;
    TLG1_TRACE(TLG1_DETAIL1, "trend = %g", result.doubleValue);
}

void AbsFunction(FunctionResult& result, List* arguments, ResultInstance*, void*) {
    TLG1_ENTER("AbsFunction");
    Expression* e = singleNumber(arguments, "abs");
    if (e == nullptr) return;
    result.doubleValue = fabs((double)e->getInt());  // in double: -2147483648 has no int opposite
    TLG1_TRACE(TLG1_DETAIL1, "abs = %g", result.doubleValue);
}

void SqrtFunction(FunctionResult& result, List* arguments, ResultInstance*, void*) {
    TLG1_ENTER("SqrtFunction");
    Expression* e = singleNumber(arguments, "sqrt");
    if (e == nullptr) return;
    double x = e->getInt();
    if (x < 0) {
        TLG1_TRACE(TLG1_DETAIL1, "sqrt() called on negative number %g", x);
        return;
    }
    result.doubleValue = sqrt(x);
    TLG1_TRACE(TLG1_DETAIL1, "sqrt = %g", result.doubleValue);
}

void AtofFunction(FunctionResult& result, List* arguments, ResultInstance*, void*) {
    TLG1_ENTER("AtofFunction");
    Expression* e = singleText(arguments, "atof");
    if (e == nullptr) return;
    double value = 0.0;
    if (sscanf(e->getString(), "%lf", &value) == EOF) {
        TLG1_TRACE(TLG1_DETAIL1, "atof() failed - number %s converted to %lg", e->getString(), value);
        value = 0.0;
    }
    result.doubleValue = value;
    TLG1_TRACE(TLG1_DETAIL1, "atof = %g", result.doubleValue);
}

void AtoiFunction(FunctionResult& result, List* arguments, ResultInstance*, void*) {
    TLG1_ENTER("AtoiFunction");
    result.kind = FunctionResult::INT64_RESULT;
    Expression* e = singleText(arguments, "atoi");
    if (e == nullptr) return;
    long long value = 0;
    if (sscanf(e->getString(), "%lld", &value) == EOF) {
        TLG1_TRACE(TLG1_DETAIL1, "atoi() failed - number %s converted to %lld", e->getString(), value);
        value = 0;
    }
    result.int64Value = value;
    TLG1_TRACE(TLG1_DETAIL1, "atoi = %lld", result.int64Value);
}

void ItoaFunction(FunctionResult& result, List* arguments, ResultInstance*, void*) {
    TLG1_ENTER("ItoaFunction");
    result.kind = FunctionResult::STRING_RESULT;
    if (argumentCount(arguments) != 1) {
        TLG1_TRACE(TLG1_DETAIL, "Wrong number of arguments for itoa() function");
        return;
    }
    Expression* e = argument(arguments, 0);
    ExpressionType type = e != nullptr ? e->getType() : EXPR_NONE;
    if (type != EXPR_INT && type != EXPR_INT64 && type != EXPR_UINT64) {
        TLG1_TRACE(TLG1_DETAIL, "Non Integer input value is not supported");
        return;
    }
    char text[Utilities::kDecimalRoom];
    Utilities::writeDecimal(e->getInt64(), text);
    result.textValue = text;
    TLG1_TRACE(TLG1_DETAIL1, "itoa = %s", text);
}

void GetEnvFunction(FunctionResult& result, List* arguments, ResultInstance*, void*) {
    TLG1_ENTER("GetEnvFunction");
    result.kind = FunctionResult::STRING_RESULT;
    Expression* e = singleText(arguments, "getenv");
    if (e == nullptr) return;
    XDP::String reference("${");
    reference.append(e->getString());
    reference.append("}");
    char* value = Utilities::substituteEnvVars(reference.getText() != nullptr ? reference.getText() : "");
    result.textValue = value != nullptr ? value : "";
    TLG1_TRACE(TLG1_DETAIL1, "getenv = %s", value != nullptr ? value : "");
    free(value);
}

// ---- The compiled form's calls.

double formulaStatistic(FormulaStatistic which, const ExpressionValue* values, int count) {
    ValueArguments arguments{values, count};
    switch (which) {
    case FORMULA_MIN:
        return minimum(arguments);
    case FORMULA_MAX:
        return maximum(arguments);
    case FORMULA_SUM:
        return total(arguments);
    case FORMULA_AVERAGE:
        return mean(arguments).value();
    case FORMULA_STDDEV:
        return deviation(arguments).value();
    case FORMULA_STDDEV100:
        return deviation(arguments).value() * 100.0;
    }
    return 0.0;
}

double formulaRound(const ExpressionValue& x) { return roundHalfAway(x.getDouble()); }

double formulaAbs(const ExpressionValue& x) { return fabs((double)x.getInt()); }

double formulaSqrt(const ExpressionValue& x) {
    double v = x.getInt();
    return v < 0 ? 0.0 : sqrt(v);
}

double formulaTrend(const FormulaHistory& history, int lookahead) {
    return trend([&](auto fn) { history.forEach(fn); }, history.stored, lookahead).value;
}
