// ExpressionProgram: see ExpressionProgram.h.
#include "results/ExpressionProgram.h"

#include <string.h>

#include "foundation/List.h"
#include "platform/baseservices/zvw.h"
#include "results/AddExpression.h"
#include "results/AttributeExpression.h"
#include "results/DivideExpression.h"
#include "results/FunctionExpression.h"
#include "results/Metric.h"
#include "results/MultiplyExpression.h"
#include "results/NegateExpression.h"
#include "results/NumberExpression.h"
#include "results/PercentageExpression.h"
#include "results/ResultMetric.h"
#include "results/SubtractExpression.h"

namespace {

// Deeper trees stay with the tree: the compiler recurses, and a long sum
// nests as deep as the parser allows.
const int kMaxNesting = 64;

// The units whose trace the tree's calculation may write: a trace block of
// each unit's name gets the unit's class bits.
TLG1_Block traceUnits[] = {
    {"ExpressionProgram", 0, "AddExpression.cpp", {0}},        {"ExpressionProgram", 0, "AttributeExpression.cpp", {0}},
    {"ExpressionProgram", 0, "BinaryExpression.cpp", {0}},     {"ExpressionProgram", 0, "DivideExpression.cpp", {0}},
    {"ExpressionProgram", 0, "Expression.cpp", {0}},           {"ExpressionProgram", 0, "ExpressionColumns.cpp", {0}},
    {"ExpressionProgram", 0, "FormulaFunctions.cpp", {0}},     {"ExpressionProgram", 0, "FunctionExpression.cpp", {0}},
    {"ExpressionProgram", 0, "ListElement.cpp", {0}},          {"ExpressionProgram", 0, "MultiplyExpression.cpp", {0}},
    {"ExpressionProgram", 0, "NegateExpression.cpp", {0}},     {"ExpressionProgram", 0, "NumberExpression.cpp", {0}},
    {"ExpressionProgram", 0, "PercentageExpression.cpp", {0}}, {"ExpressionProgram", 0, "ResultInstance.cpp", {0}},
    {"ExpressionProgram", 0, "ResultMetric.cpp", {0}},         {"ExpressionProgram", 0, "SubtractExpression.cpp", {0}},
};

// i must be below argumentCount(f): the list is used here without a null check.
Expression* argumentOf(FunctionExpression* f, int i) {
    return static_cast<Expression*>(const_cast<void*>(f->getArguments()->get(i)));
}

// A call without an argument list counts as 0 arguments, which add refuses before it reads one.
int argumentCount(FunctionExpression* f) { return f->getArguments() != nullptr ? f->getArguments()->getCount() : 0; }

// Whether e is a call of name.
bool isCall(Expression* e, const char* name) {
    // A null e fails the cast and gives false, so callers may ask about an operand before add has
    // checked it for null.
    FunctionExpression* f = dynamic_cast<FunctionExpression*>(e);
    return f != nullptr && f->getFunctionName() != nullptr && strcmp(f->getFunctionName(), name) == 0;
}

struct Statistic {
    const char* name;
    FormulaStatistic which;
};
// Names outside this table are not statistics. The value beside a name travels in the step's
// operand, and statisticStep casts it back.
const Statistic kStatistics[] = {
    {"min", FORMULA_MIN},         {"max", FORMULA_MAX},       {"sum", FORMULA_SUM},
    {"average", FORMULA_AVERAGE}, {"stddev", FORMULA_STDDEV}, {"stddev100", FORMULA_STDDEV100},
};

// The operators by their step, as the nodes calculate them.
bool applyOperator(ExpressionProgram::Op op, const ExpressionValue& a, const ExpressionValue& b, ExpressionValue& out) {
    // False means that the operator gives no value for these types, or that op is no binary
    // operator. type() relies on this answer to decide whether a typed form may be used. Division
    // accepts whatever it gets.
    switch (op) {
    case ExpressionProgram::ADD:
        return addValues(a, b, out);
    case ExpressionProgram::SUBTRACT:
        return subtractValues(a, b, out);
    case ExpressionProgram::MULTIPLY:
        return multiplyValues(a, b, out);
    case ExpressionProgram::DIVIDE:
        out = divideValues(a, b);
        return true;
    case ExpressionProgram::PERCENTAGE:
        return percentageValues(a, b, out);
    default:
        return false;
    }
}

typedef ExpressionProgram::Step Step;
typedef ExpressionProgram::Exec Exec;

// An operator on operands whose types are constants here: the compiler
// folds the type rules and conversions of the shared functions away (all
// of them inlined).
template <ExpressionProgram::Op OP, ExpressionType L, ExpressionType R>
__attribute__((flatten)) void typedOperator(const Step& step, ResultInstance*) {
    ExpressionValue a, b;
    a.type = L;
    // Copies the raw 8 bytes, whichever number they hold, and takes the type from the template.
    // The bytes would be misread if the place held another type, so run calls type() before the
    // steps whenever a column's type has changed.
    a.u64 = step.aValue->u64;
    b.type = R;
    b.u64 = step.bValue->u64;
    // The answer is ignored because type() picks this form only for a pair of types that
    // applyOperator has accepted. The operands are local copies, so it does not matter that the
    // result may go to the left operand's own place.
    applyOperator(OP, a, b, *step.outValue);
}

template <ExpressionType L>
__attribute__((flatten)) void typedNegate(const Step& step, ResultInstance*) {
    ExpressionValue a;
    a.type = L;
    a.u64 = step.aValue->u64;
    negateValue(a, *step.outValue);
}

// typedLeft and typedRight turn two run-time types into template arguments, one at a time. With 4
// number types on each side, an operator has 16 typed forms, so the five binary operators have 80.
template <ExpressionProgram::Op OP, ExpressionType L>
Exec typedRight(ExpressionType r) {
    switch (r) {
    case EXPR_INT:
        return typedOperator<OP, L, EXPR_INT>;
    case EXPR_INT64:
        return typedOperator<OP, L, EXPR_INT64>;
    case EXPR_UINT64:
        return typedOperator<OP, L, EXPR_UINT64>;
    case EXPR_DOUBLE:
        return typedOperator<OP, L, EXPR_DOUBLE>;
    // No typed form for a text, a list or no type; type() then falls back to generalStep.
    default:
        return nullptr;
    }
}

template <ExpressionProgram::Op OP>
Exec typedLeft(ExpressionType l, ExpressionType r) {
    switch (l) {
    case EXPR_INT:
        return typedRight<OP, EXPR_INT>(r);
    case EXPR_INT64:
        return typedRight<OP, EXPR_INT64>(r);
    case EXPR_UINT64:
        return typedRight<OP, EXPR_UINT64>(r);
    case EXPR_DOUBLE:
        return typedRight<OP, EXPR_DOUBLE>(r);
    default:
        return nullptr;
    }
}

// The typed form of an operator (r unused for a negation), or null.
Exec typedStep(ExpressionProgram::Op op, ExpressionType l, ExpressionType r) {
    switch (op) {
    case ExpressionProgram::ADD:
        return typedLeft<ExpressionProgram::ADD>(l, r);
    case ExpressionProgram::SUBTRACT:
        return typedLeft<ExpressionProgram::SUBTRACT>(l, r);
    case ExpressionProgram::MULTIPLY:
        return typedLeft<ExpressionProgram::MULTIPLY>(l, r);
    case ExpressionProgram::DIVIDE:
        return typedLeft<ExpressionProgram::DIVIDE>(l, r);
    case ExpressionProgram::PERCENTAGE:
        return typedLeft<ExpressionProgram::PERCENTAGE>(l, r);
    case ExpressionProgram::NEGATE:
        switch (l) {
        case EXPR_INT:
            return typedNegate<EXPR_INT>;
        case EXPR_INT64:
            return typedNegate<EXPR_INT64>;
        case EXPR_UINT64:
            return typedNegate<EXPR_UINT64>;
        case EXPR_DOUBLE:
            return typedNegate<EXPR_DOUBLE>;
        default:
            return nullptr;
        }
    default:
        return nullptr;
    }
}

// The steps in their general form.
void copyStep(const Step& step, ResultInstance*) { *step.outValue = *step.aValue; }

// Reads the operand types anew for each row. Used where typedStep has no form for the types that
// type() worked out.
void operatorStep(const Step& step, ResultInstance*) {
    applyOperator(step.op, *step.aValue, *step.bValue, *step.outValue);
}

void negateStep(const Step& step, ResultInstance*) { negateValue(*step.aValue, *step.outValue); }

// aValue is the first of count values lying side by side; layOut copies arguments there that are
// not already in place.
void statisticStep(const Step& step, ResultInstance*) {
    *step.outValue = ExpressionValue::ofDouble(
        formulaStatistic(static_cast<FormulaStatistic>(step.operand), step.aValue, step.count));
}

void roundStep(const Step& step, ResultInstance*) {
    *step.outValue = ExpressionValue::ofDouble(formulaRound(*step.aValue));
}

void absStep(const Step& step, ResultInstance*) {
    *step.outValue = ExpressionValue::ofDouble(formulaAbs(*step.aValue));
}

void sqrtStep(const Step& step, ResultInstance*) {
    *step.outValue = ExpressionValue::ofDouble(formulaSqrt(*step.aValue));
}

void trendStep(const Step& step, ResultInstance*) {
    const ExpressionValue* a = step.aValue;
    // a[1] exists only when the call had two arguments; with one, the lookahead is 1.
    int lookahead = step.count == 2 ? a[1].getInt() : 1;
    *step.outValue = ExpressionValue::ofDouble(
        a->type == EXPR_LIST ? formulaTrend(*static_cast<const FormulaHistory*>(a->list), lookahead) : 0.0);
}

void lastStep(const Step& step, ResultInstance* row) {
    // The state belongs to the call's node, not to the program, so the history lives as long as
    // the tree does. The operand is the count fixed when the program was compiled, and aValue is
    // this row's value.
    const FormulaHistory* history =
        formulaLast(step.call->functionState(), row, step.operand, step.aValue->getDouble());
    // This place can hold a list for one row and a double for another, so a step that reads it has
    // to look at its type, as trendStep does.
    if (history != nullptr) {
        step.outValue->type = EXPR_LIST;
        step.outValue->list = history;
    } else {
        *step.outValue = ExpressionValue::ofDouble(0.0);  // the call's result without a history
    }
}

Exec generalStep(ExpressionProgram::Op op) {
    switch (op) {
    case ExpressionProgram::COPY:
        return copyStep;
    case ExpressionProgram::NEGATE:
        return negateStep;
    case ExpressionProgram::STATISTIC:
        return statisticStep;
    case ExpressionProgram::ROUND:
        return roundStep;
    case ExpressionProgram::ABS:
        return absStep;
    case ExpressionProgram::SQRT:
        return sqrtStep;
    case ExpressionProgram::TREND:
        return trendStep;
    case ExpressionProgram::LAST:
        return lastStep;
    // The binary operators. NUMBER and COLUMN never get here, as layOut turns them into places and
    // emits no step for them.
    default:
        return operatorStep;
    }
}

}  // namespace

void ExpressionProgram::link(Expression* root) {
    BinaryExpression* binary = dynamic_cast<BinaryExpression*>(root);
    NegateExpression* negate = dynamic_cast<NegateExpression*>(root);
    FunctionExpression* call = dynamic_cast<FunctionExpression*>(root);
    // A null root fails all three casts and ends here too.
    if (binary == nullptr && negate == nullptr && call == nullptr) return;  // one node: nothing to gain
    std::unique_ptr<ExpressionProgram> program = compile(root);
    // A tree that compile refuses simply keeps no program and is calculated node by node.
    if (program == nullptr) return;
    if (binary != nullptr) binary->setProgram(std::move(program));
    if (negate != nullptr) negate->setProgram(std::move(program));
    if (call != nullptr) call->setProgram(std::move(program));
}

std::unique_ptr<ExpressionProgram> ExpressionProgram::compile(Expression* root) {
    std::unique_ptr<ExpressionProgram> program(new ExpressionProgram());
    // A list is no value of the column.
    if (root == nullptr || isCall(root, "last") || !program->add(root, 0)) return nullptr;
    // add must have finished first: layOut needs the final number of slots and the greatest depth
    // to size the values. typedFor is only sized here; type() fills it once run has a row's
    // values.
    program->layOut();
    program->typedFor.resize((size_t)program->slots);
    return program;
}

// Turns the postfix steps of add into steps with fixed places. For (a + 2) * b there are 2 slots
// and 1 literal, so a is at 0, b at 1, the 2 at 2, and the depths start at 3. ADD reads 0 and 2
// and writes 3; MULTIPLY reads 3 and 1 and writes 3 again, which becomes the result. Five steps
// shrink to two.
void ExpressionProgram::layOut() {
    // Places: the columns' slots, then the literals, then the stack depths.
    std::vector<ExpressionValue> literals;
    for (const Step& s : steps) {
        if (s.op == NUMBER) literals.push_back(s.number);
    }
    int firstLiteral = slots, firstDepth = slots + (int)literals.size();
    // The size is final from here on: the steps keep pointers into this vector, and a later resize
    // would leave them dangling.
    values.assign((size_t)(firstDepth + maxDepth), ExpressionValue());
    // Written once. Steps write only to places from firstDepth up and run writes only to the
    // slots, so literals last from row to row.
    for (size_t i = 0; i < literals.size(); i++) values[(size_t)firstLiteral + i] = literals[i];

    std::vector<Step> laid;
    std::vector<int> stack;  // the place of each stack entry
    int literal = firstLiteral;
    auto emit = [&](Step s, int a, int b) {
        s.a = a;
        s.b = b;
        // The operands are already off the stack, so the result takes the place of the lowest
        // one's depth. That can be the place the step reads its first operand from, so a step must
        // finish reading before it writes.
        s.out = firstDepth + (int)stack.size();
        stack.push_back(s.out);
        laid.push_back(s);
    };
    for (const Step& s : steps) {
        switch (s.op) {
        case NUMBER:
            stack.push_back(literal++);
            break;
        case COLUMN:
            stack.push_back(s.operand);
            break;
        case ADD:
        case SUBTRACT:
        case MULTIPLY:
        case DIVIDE:
        case PERCENTAGE: {
            // The right operand was pushed last, so it comes off first.
            int b = stack.back();
            stack.pop_back();
            int a = stack.back();
            stack.pop_back();
            emit(s, a, b);
            break;
        }
        case STATISTIC:
        case TREND: {
            // The arguments side by side, as the functions read them.
            size_t base = stack.size() - (size_t)s.count;
            for (size_t i = base; i < stack.size(); i++) {
                int place = firstDepth + (int)i;
                // A calculated entry i already lies at firstDepth + i. A slot or literal does not,
                // and copying it there overwrites no other argument, since each has its own depth.
                if (stack[i] == place) continue;
                Step copy = s;
                copy.op = COPY;
                copy.a = stack[i];
                copy.b = 0;
                copy.out = place;
                laid.push_back(copy);
            }
            stack.resize(base);
            emit(s, firstDepth + (int)base, 0);
            break;
        }
        default: {  // one operand
            int a = stack.back();
            stack.pop_back();
            // The second place is unused. 0 merely keeps bValue pointing at an existing value.
            emit(s, a, 0);
            break;
        }
        }
    }
    result = stack.back();
    // Pointers are taken last, when both the values and the places are settled.
    for (Step& s : laid) {
        s.outValue = &values[(size_t)s.out];
        s.aValue = &values[(size_t)s.a];
        s.bValue = &values[(size_t)s.b];
    }
    // From now on steps holds only work to execute; type() gives each of them its exec before run
    // calls it.
    steps.swap(laid);
}

void ExpressionProgram::push(Op op, int operand, int count, FunctionExpression* call) {
    Step step;
    step.op = op;
    step.operand = operand;
    step.count = count;
    step.call = call;
    step.exec = nullptr;
    step.out = step.a = step.b = 0;
    step.outValue = step.aValue = step.bValue = nullptr;
    steps.push_back(step);
}

// Appends e in postfix order, operands before their operator, and keeps depth equal to the number
// of values then on the stack. False may leave steps, slots and depth half changed, so the caller
// must give up the whole program, as compile does. The root has nesting 0.
bool ExpressionProgram::add(Expression* e, int nesting) {
    if (e == nullptr || nesting > kMaxNesting) return false;
    if (e->getExpressionClass() == EXPR_CLASS_NUMBER) {
        push(NUMBER);
        // Copied once, at compile time, so the number node must already hold its value.
        steps.back().number = e->getValue();
        depth++;
    } else if (AttributeExpression* a = dynamic_cast<AttributeExpression*>(e)) {
        int slot = columns.add(a->getName());
        // columns.add returns the existing slot for a repeated name, so a - a uses one slot. Only
        // a new name gets slot == slots, which keeps references[slot] the first reference of that
        // name.
        if (slot == slots) {
            slots++;
            references.push_back(a);
        }
        push(COLUMN, slot);
        depth++;
    } else if (BinaryExpression* b = dynamic_cast<BinaryExpression*>(e)) {
        Op op = dynamic_cast<AddExpression*>(e)          ? ADD
                : dynamic_cast<SubtractExpression*>(e)   ? SUBTRACT
                : dynamic_cast<MultiplyExpression*>(e)   ? MULTIPLY
                : dynamic_cast<DivideExpression*>(e)     ? DIVIDE
                : dynamic_cast<PercentageExpression*>(e) ? PERCENTAGE
                                                         : NUMBER;
        // NUMBER marks a binary node of no kind listed above. A list operand is refused as well,
        // since these steps work on numbers.
        if (op == NUMBER || isCall(b->getLeft(), "last") || isCall(b->getRight(), "last")) return false;
        // Left before right, because layOut takes the top of the stack as the right operand; the
        // other way round a - b would become b - a.
        if (!add(b->getLeft(), nesting + 1) || !add(b->getRight(), nesting + 1)) return false;
        push(op);
        depth--;
    } else if (NegateExpression* n = dynamic_cast<NegateExpression*>(e)) {
        if (isCall(n->getOperand(), "last") || !add(n->getOperand(), nesting + 1)) return false;
        push(NEGATE);
    } else if (FunctionExpression* f = dynamic_cast<FunctionExpression*>(e)) {
        const char* name = f->getFunctionName();
        int count = argumentCount(f);
        if (name == nullptr || count == 0) return false;
        if (strcmp(name, "last") == 0) {
            if (count != 2 || isCall(argumentOf(f, 0), "last") || !add(argumentOf(f, 0), nesting + 1)) return false;
            // The count is calculated by the tree but read only when a
            // literal: its references are checked, its steps dropped.
            size_t mark = steps.size();
            int before = depth;
            if (argumentOf(f, 1) == nullptr || !add(argumentOf(f, 1), nesting + 1)) return false;
            // Slots taken by the count's columns remain, so run still looks them up and leaves a
            // row to the tree when one of them is not a number.
            steps.resize(mark);
            depth = before;
            push(LAST, formulaLastCount(argumentOf(f, 1), nullptr), 0, f);
            return true;
        }
        for (const Statistic& s : kStatistics) {
            if (strcmp(name, s.name) != 0) continue;
            // A list is allowed as an argument here, unlike under the operators.
            for (int i = 0; i < count; i++) {
                if (!add(argumentOf(f, i), nesting + 1)) return false;
            }
            push(STATISTIC, s.which, count);
            // count values become one: three arguments lower the depth by 2.
            depth -= count - 1;
            return true;
        }
        bool single = strcmp(name, "round") == 0 || strcmp(name, "abs") == 0 || strcmp(name, "sqrt") == 0;
        if (single) {
            if (count != 1 || isCall(argumentOf(f, 0), "last") || !add(argumentOf(f, 0), nesting + 1)) return false;
            // The first letter is enough, as only round, abs and sqrt get here.
            push(name[0] == 'r' ? ROUND : name[0] == 'a' ? ABS : SQRT);
            return true;
        }
        // The first argument must be a direct call of last, since trendStep works on a history.
        // The second, if given, is read as a number and so must not be a list.
        if (strcmp(name, "trend") != 0 || count > 2 || !isCall(argumentOf(f, 0), "last")) return false;
        if (count == 2 && isCall(argumentOf(f, 1), "last")) return false;
        for (int i = 0; i < count; i++) {
            if (!add(argumentOf(f, i), nesting + 1)) return false;
        }
        push(TREND, 0, count);
        depth -= count - 1;
    } else {
        return false;  // a text literal, or a node of no known kind
    }
    // The early returns above need no update: they leave the depth no higher than their arguments
    // had reached.
    if (depth > maxDepth) maxDepth = depth;
    return true;
}

// Checks the units only when the trace generation has moved and otherwise repeats the last answer,
// which keeps the cost per row to one load and a compare. Anything beyond error tracing in one
// unit sends the rows to the tree, which writes those lines.
bool ExpressionProgram::tracesQuiet() {
    uint32_t generation = TLG1_generation.load(std::memory_order_relaxed);
    if (generation != checkedGeneration) {
        bool none = true;
        for (TLG1_Block& unit : traceUnits) {
            if ((TLG1_Bits(&unit) & ~TLG1_ERROR) != 0) none = false;
        }
        quiet = none;
        checkedGeneration = generation;
    }
    return quiet;
}

// Picks each step's exec for the column types of the current row. For a / b + 1 with two int64
// columns, the division gets its int64 by int64 form and leaves a double, so the addition is
// chosen with a double on its left.
void ExpressionProgram::type(const ExpressionValue* column) {
    typesKnown = true;
    for (int i = 0; i < slots; i++) typedFor[(size_t)i] = column[i].type;
    // The type at each place, as the shared rules give it: the columns',
    // the literals', then what each step leaves.
    std::vector<ExpressionType> types(values.size(), EXPR_NONE);
    // Depth places may still carry types from an earlier row. That does no harm, as an operand's
    // depth place is set by an earlier step before it is looked up.
    for (size_t i = 0; i < values.size(); i++) types[i] = values[i].type;
    for (Step& step : steps) {
        step.exec = nullptr;
        ExpressionValue a, b, out;
        a.type = types[(size_t)step.a];
        b.type = types[(size_t)step.b];
        bool supported = true;
        switch (step.op) {
        case ADD:
        case SUBTRACT:
        case MULTIPLY:
        case DIVIDE:
        case PERCENTAGE:
            // Run on default values just to learn the result's type; the number itself is dropped.
            supported = applyOperator(step.op, a, b, out);
            if (supported) step.exec = typedStep(step.op, a.type, b.type);
            break;
        case NEGATE:
            supported = negateValue(a, out);
            if (supported) step.exec = typedStep(NEGATE, a.type, EXPR_NONE);
            break;
        case COPY:
            out.type = a.type;
            break;
        case LAST:
            out.type = EXPR_LIST;  // or a double without history: read by functions only
            break;
        default:
            out.type = EXPR_DOUBLE;
            break;
        }
        // Without a known type, a later operator on this place finds no typed form and uses the
        // general one.
        types[(size_t)step.out] = supported ? out.type : EXPR_NONE;
        if (step.exec == nullptr) step.exec = generalStep(step.op);
    }
}

// Calculates the row into the program's own values and sets the root; false means the caller must
// calculate the tree instead. The values and the call histories are shared between runs, so only
// one thread may be in here at a time.
bool ExpressionProgram::run(Expression* root, Metric* metric, ResultInstance* row) {
    if (!tracesQuiet()) return false;

    // Every referenced value first: the tree calculates the rows whose values
    // are not all numbers, before anything changed.
    ExpressionValue* column = values.data();
    // Whether the typed steps are for this row's column types.
    bool typed = typesKnown;
    const ExpressionType* known = typedFor.data();
    if (slots > 0) {
        bool textColumn = metric != nullptr && metric->getRawMetricType() == STRING_DATA;
        // The untraced walk is allowed because tracesQuiet has just said so. The values found are
        // read in the loop below and looked up afresh by the next run.
        columns.find(row, true);
        for (int i = 0; i < slots; i++) {
            const ResultMetric* v = columns.value(i);
            if (v == nullptr) {
                if (textColumn) return false;  // the column's name, as text
                // The tree takes such rows until the slot is marked as traced; after that a
                // missing column counts as int 0 here.
                if (!references[(size_t)i]->missingTraced()) return false;  // its trace line
                column[i] = ExpressionValue::ofInt(0);
                // The 0 is an int, so a column typed as uint64 that is missing from this row
                // forces new steps, and forces them again when it returns.
                typed = typed && known[i] == EXPR_INT;
                continue;
            }
            switch (v->getValueKind()) {
            case ResultMetric::KIND_UINT64:
                column[i] = ExpressionValue::ofUInt64(v->getMetricValueU64());
                typed = typed && known[i] == EXPR_UINT64;
                break;
            case ResultMetric::KIND_INT64:
                column[i] = ExpressionValue::ofInt64(v->getMetricValue64());
                typed = typed && known[i] == EXPR_INT64;
                break;
            case ResultMetric::KIND_INT:
                column[i] = ExpressionValue::ofInt(v->getMetricValue());
                typed = typed && known[i] == EXPR_INT;
                break;
            default:
                // A value that is no number leaves the row to the tree. This must come before the
                // steps run, because lastStep works on a history that the tree would then work on
                // again.
                return false;
            }
        }
    }

    // Also covers the first run of a formula without columns, whose types then never change.
    if (!typed) type(column);

    for (const Step& step : steps) step.exec(step, row);
    // Only the root is set; the nodes below it keep what they held.
    root->setValue(values[(size_t)result]);
    return true;
}
