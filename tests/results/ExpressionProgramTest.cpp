// The compiled form of a formula against its tree: a table of formulas
// calculated over a table of rows, once by a tree that runs its program and
// once by the same formula's tree without one, must give the same type and
// value on every row, for every kind of target column, and write the same
// trace.
#include <gtest/gtest.h>
#include <stdint.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/UTF8String.h"
#include "results/ExpressionProgram.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/results/FormulaTestSupport.h"

namespace {

// Every operator on every pair of number kinds, literals, overflow edges,
// division by zero, nested functions and histories, missing columns, texts,
// and trees the program does not take (so both sides are the tree).
const char* const kFormulas[] = {
    "I + J",
    "I - J",
    "I * J",
    "I / J",
    "I % J",
    "-I",
    "I + L",
    "L - U",
    "U * I",
    "L / U",
    "U % L",
    "L % I",
    "I + 0.5",
    "I - 2.5 * J",
    "L * 1.5",
    "U - 0.25",
    "U / 0",
    "I % 0",
    "L % 0",
    "0.0 % I",
    "0 - U",
    "-L",
    "-U",
    "-(I + L)",
    "-(I - J)",
    "-(I / 3)",
    "I + J + L + U",
    "(I - J) * (L - U) / 3",
    "I % 3.0",
    "1 + 2 * 3",
    "-2.5 + I",
    "7 / 2 + I",
    "2147483647 + 1 + I",
    "I * 2147483647",
    "L * L",
    "U * U",
    "L - -L",
    "I - 1 - J",
    "99999999999 + I",
    "Missing + 1",
    "Missing * I - L",
    "-Missing + 2",
    "S + 1",
    "S + L",
    "S + S",
    "S / 2",
    "-S",
    "T + I",
    "I + \"x\"",
    "\"a\" + \"b\"",
    "min(I, J, L)",
    "max(I, 2.5, U)",
    "sum(I, L, 0.5)",
    "average(I, J)",
    "average(I + 0.5, U)",
    "stddev(I, J, L)",
    "stddev100(I, 1)",
    "round(I / 7)",
    "round(-2.5) + I",
    "round(L)",
    "abs(I)",
    "abs(L) - U",
    "sqrt(I)",
    "sqrt(U) * 2",
    "average(last(I, 10))",
    "average(last(L, 3)) + I",
    "sum(last(I + J, 5), I)",
    "min(last(U, 4))",
    "max(last(I / 3, 35))",
    "stddev(last(I, 2))",
    "stddev100(last(L, 3), last(I, 4))",
    "trend(last(I, 5))",
    "trend(last(I, 5), 3)",
    "trend(last(L, 35), I)",
    "I + J - L * 2 + U / 4 + average(last(I, 10))",
    "average(last(I, J))",
    "average(last(I, 1))",
    "average(last(I, 0.5))",
    "average(last(S, 3))",
    "sum(last(I, Missing))",
    "average(last(I, S)) + J",
    "last(I, 10)",
    "nosuch(I) + 1",
    "atoi(\"12\") + I",
    "itoa(I)",
    "average(I) + last(I, 3)",
    "round(last(I, 3))",
    "trend(I)",
    "trend(last(I, 3), last(I, 3))",
    "last(I) + 1",
    "average(S)",
    "sum(S, I)",
    "-average(I)",
    "min(-I, -L)",
    "average(last(last(I, 3), 3))",
};

// One value of a row: an int, int64, uint64, text or UTF-8 text, or none.
struct Cell {
    const char* name;
    char kind;  // 'i', 'l', 'u', 's', 't'
    long long number;
    const char* text;
};

// Rows of one table, sample after sample: the kinds of a column change
// between rows, some rows miss columns or hold texts where numbers are
// usual, and the values reach every range edge.
std::vector<std::vector<Cell>> rowsOfSample(int sample) {
    const long long ints[] = {7, -1, 0, INT32_MAX, INT32_MIN, 1000, -333};
    const long long longs[] = {5000000000LL, INT64_MIN, INT64_MAX, 0, -7, 123456789012LL};
    const unsigned long long unsigneds[] = {0ULL, UINT64_MAX, 1ULL << 63, 42ULL, 18000000000000000000ULL};
    auto i = [&](int k) { return ints[(sample + k) % 7]; };
    auto l = [&](int k) { return longs[(sample + k) % 6]; };
    auto u = [&](int k) { return (long long)unsigneds[(sample + k) % 5]; };
    return {
        {{"I", 'i', i(0), nullptr},
         {"J", 'i', i(3), nullptr},
         {"L", 'l', l(0), nullptr},
         {"U", 'u', u(0), nullptr},
         {"S", 's', 0, "ab"},
         {"T", 't', 0, "\xc3\xbc"}},
        {{"I", 'i', i(1), nullptr}, {"J", 'i', 0, nullptr}, {"L", 'l', l(1), nullptr}, {"U", 'u', u(1), nullptr}},
        {{"I", 'l', l(2), nullptr}, {"J", 'u', u(2), nullptr}, {"L", 'i', i(2), nullptr}, {"U", 'u', u(3), nullptr}},
        {{"J", 'i', i(4), nullptr}, {"U", 'u', u(4), nullptr}},  // I and L missing
        {{"I", 's', 0, "12"}, {"J", 'i', i(5), nullptr}, {"L", 'l', l(3), nullptr}, {"U", 'u', u(0), nullptr}},
        {{"I", 'i', i(6), nullptr},
         {"J", 'i', i(1), nullptr},
         {"L", 'l', l(4), nullptr},
         {"U", 'u', u(1), nullptr},
         {"I", 'i', i(2), nullptr}},  // I twice: the latest counts
        {{"I", 't', 0, "x"}, {"J", 'l', l(5), nullptr}, {"L", 'u', u(2), nullptr}, {"U", 'i', i(3), nullptr}},
        {},
    };
}

struct Columns {
    std::vector<std::unique_ptr<Metric>> all;
    Metric* of(const char* name) {
        for (auto& m : all)
            if (strcmp(m->getVWRKMetricName(), name) == 0) return m.get();
        all.push_back(column(name, NUMERIC_DATA));
        return all.back().get();
    }
};

std::unique_ptr<ResultInstance> makeRow(Columns& columns, int index, const std::vector<Cell>& cells) {
    std::unique_ptr<ResultInstance> row(new ResultInstance(("row" + std::to_string(index)).c_str(), 0));
    for (const Cell& c : cells) {
        Metric* m = columns.of(c.name);
        switch (c.kind) {
        case 'i':
            row->addMetric(new ResultMetric(m, (int)c.number));
            break;
        case 'l':
            row->addMetric(new ResultMetric(m, c.number));
            break;
        case 'u':
            row->addMetric(new ResultMetric(m, (unsigned long long)c.number));
            break;
        case 's':
            row->addMetric(new ResultMetric(m, c.text));
            break;
        default: {
            UTF8String* text = new UTF8String();
            text->initFromUTF8String(c.text);
            row->addMetric(new ResultMetric(m, text));
            break;
        }
        }
    }
    return row;
}

// A root's type and value, bit for bit.
std::string valueOf(const Expression* e) {
    char text[64];
    switch (e->getType()) {
    case EXPR_INT:
        return "int " + std::to_string(e->getInt());
    case EXPR_INT64:
        return "int64 " + std::to_string(e->getInt64());
    case EXPR_UINT64:
        return "uint64 " + std::to_string(e->getUInt64());
    case EXPR_DOUBLE:
        snprintf(text, sizeof text, "double %a", e->getDouble());
        return text;
    case EXPR_STRING:
        return "text '" + std::string(e->getString()) + "'";
    case EXPR_LIST:
        return "list of " + std::to_string(e->getList()->getCount());
    default:
        return "none";
    }
}

// The tree of formula without its compiled form.
Parsed treeOnly(const char* formula) {
    Parsed p = parse(formula);
    if (auto b = dynamic_cast<BinaryExpression*>(p.tree.get())) b->setProgram(nullptr);
    if (auto n = dynamic_cast<NegateExpression*>(p.tree.get())) n->setProgram(nullptr);
    if (auto f = dynamic_cast<FunctionExpression*>(p.tree.get())) f->setProgram(nullptr);
    return p;
}

// Calculates every formula with and without its program over samples of
// rows for a target column of type; returns the number of mismatches (each
// reported).
int compareOverSamples(RAW_METRIC_TYPE type, bool nullTarget, int samples) {
    Columns columns;
    std::unique_ptr<Metric> target = column("Target", type);
    Metric* targetColumn = nullTarget ? nullptr : target.get();
    std::vector<Parsed> compiled, plain;
    for (const char* f : kFormulas) {
        compiled.push_back(parse(f));
        plain.push_back(treeOnly(f));
        EXPECT_EQ(compiled.back().result, 0) << f;
    }
    int mismatches = 0;
    for (int sample = 0; sample < samples; sample++) {
        std::vector<std::vector<Cell>> shapes = rowsOfSample(sample);
        for (size_t r = 0; r < shapes.size(); r++) {
            std::unique_ptr<ResultInstance> row = makeRow(columns, (int)r, shapes[r]);
            for (size_t f = 0; f < compiled.size(); f++) {
                if (compiled[f].tree == nullptr) continue;
                compiled[f].tree->calculate(targetColumn, row.get());
                plain[f].tree->calculate(targetColumn, row.get());
                std::string fast = valueOf(compiled[f].tree.get()), tree = valueOf(plain[f].tree.get());
                if (fast != tree) {
                    ADD_FAILURE() << kFormulas[f] << " on row " << r << " of sample " << sample << ": compiled " << fast
                                  << ", tree " << tree;
                    mismatches++;
                }
            }
        }
    }
    return mismatches;
}

TEST(ExpressionProgramTest, EveryFormulaGivesTheTreesValueAndTypeOnEveryRow) {
    // 40 samples: every history fills, shifts and (past 32 values) turns round.
    EXPECT_EQ(compareOverSamples(NUMERIC_DATA, false, 40), 0);
    EXPECT_EQ(compareOverSamples(STRING_DATA, false, 12), 0);
    EXPECT_EQ(compareOverSamples(DELTA_DATA, false, 12), 0);
    EXPECT_EQ(compareOverSamples(PREVIOUS_STRING_DATA, false, 12), 0);
    EXPECT_EQ(compareOverSamples(NUMERIC_DATA, true, 12), 0);
}

TEST(ExpressionProgramTest, NumericTreesCompileAndOthersStayTrees) {
    const struct {
        const char* formula;
        bool compiles;
    } cases[] = {
        {"A + B - C * 2 + D / 4 + average(last(E, 10))", true},
        {"-(A % 3.5)", true},
        {"trend(last(A, 40), B)", true},
        {"round(A) + abs(B) + sqrt(C)", true},
        {"min(A, last(B, 3), 2) + max(1.5)", true},
        {"last(A, 5)", false},               // a list is no column value
        {"A + \"x\"", false},                // text literal
        {"itoa(A) + atoi(\"1\")", false},    // text functions
        {"nosuch(A) * 2", false},            // unknown function
        {"average(A) - last(A, 3)", false},  // a list read as a number
        {"trend(A)", false},                 // trend of no history
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formula);
        Parsed p = parse(c.formula);
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(ExpressionProgram::compile(p.tree.get()) != nullptr, c.compiles);
    }
    // A deeply nested tree stays a tree (the compiler recurses).
    std::string deep = "A";
    for (int i = 0; i < 100; i++) deep = "(" + deep + " + 1) * 2";
    Parsed p = parse(deep);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(ExpressionProgram::compile(p.tree.get()), nullptr);
}

// A trace without its time, thread, line numbers and addresses.
std::string normalized(const std::string& trace) {
    std::string out;
    size_t start = 0;
    while (start < trace.size()) {
        size_t end = trace.find('\n', start);
        if (end == std::string::npos) end = trace.size();
        std::string line = trace.substr(start, end - start);
        start = end + 1;
        size_t head = line.find("] ");
        if (head != std::string::npos) line.erase(0, head + 2);
        for (size_t i = 0; i + 1 < line.size(); i++) {
            if (line[i] == ':' && isdigit((unsigned char)line[i + 1])) {
                size_t j = i + 1;
                while (j < line.size() && isdigit((unsigned char)line[j])) j++;
                line.erase(i, j - i);
                break;
            }
        }
        for (size_t i = line.find("0x"); i != std::string::npos; i = line.find("0x", i + 3)) {
            size_t j = i + 2;
            while (j < line.size() && isxdigit((unsigned char)line[j])) j++;
            line.replace(i, j - i, "0x?");
        }
        out += line + "\n";
    }
    return out;
}

// The trace of calculating the formulas on a few samples of rows.
std::string traceOf(const std::string& classes, bool withPrograms) {
    TraceCapture capture(classes);
    Columns columns;
    std::unique_ptr<Metric> target = column("Target", NUMERIC_DATA);
    for (const char* f : kFormulas) {
        Parsed p = withPrograms ? parse(f) : treeOnly(f);
        for (int sample = 0; sample < 3; sample++) {
            std::vector<std::vector<Cell>> shapes = rowsOfSample(sample);
            for (size_t r = 0; r < shapes.size(); r++) {
                std::unique_ptr<ResultInstance> row = makeRow(columns, (int)r, shapes[r]);
                p.tree->calculate(target.get(), row.get());
            }
        }
    }
    return normalized(capture.text());
}

TEST(ExpressionProgramTest, TracesStayTheTrees) {
    // Errors only: the rows the tree reports on (texts, lists read as
    // numbers) are the tree's. Any other class on for a unit the tree goes
    // through: every row is the tree's, entry and exit events included.
    const char* settings[] = {"ERROR", "ERROR (UNIT:AddExpression DETAIL1)", "ERROR (UNIT:FormulaFunctions ALL)",
                              "ERROR (UNIT:ListElement FLOW)", "ALL"};
    for (const char* s : settings) {
        SCOPED_TRACE(s);
        std::string fast = traceOf(s, true), tree = traceOf(s, false);
        EXPECT_FALSE(tree.empty());
        EXPECT_EQ(fast, tree);
    }
}

}  // namespace
