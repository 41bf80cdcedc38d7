// The expression tree: column references, literals, the result type and
// value of every operator for each operand combination, and the neutral
// value a column gets when the types do not fit.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/UTF8String.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "tests/results/FormulaTestSupport.h"

namespace {

std::string valueOf(const Expression* e) {
    char text[128];
    switch (e->getType()) {
        case EXPR_INT:
            return "int " + std::to_string(e->getInt());
        case EXPR_INT64:
            return "int64 " + std::to_string(e->getInt64());
        case EXPR_UINT64:
            return "uint64 " + std::to_string(e->getUInt64());
        case EXPR_DOUBLE:
            snprintf(text, sizeof text, "double %.6g", e->getDouble());
            return text;
        case EXPR_STRING:
            return "text '" + std::string(e->getString()) + "'";
        case EXPR_LIST:
            return "list";
        default:
            return "none";
    }
}

// One row with a value of every kind, and the columns they belong to.
class ExpressionTest : public ::testing::Test {
protected:
    ExpressionTest() : row_("r", 0) {
        add(column("I", NUMERIC_DATA), 2000000000);
        add(column("J", NUMERIC_DATA), 2000000000);
        add(column("MinInt", NUMERIC_DATA), INT32_MIN);
        add(column("Mapped", NUMERIC_DATA, "0 0 1 10"), 1);
        add(column("L", NUMERIC_DATA), 5000000000LL);
        add(column("Zero64", NUMERIC_DATA), 0ULL);
        addText(column("S1", STRING_DATA), "ab");
        addText(column("S2", STRING_DATA), "cd");
        std::unique_ptr<Metric> u = column("U", STRING_DATA);
        UTF8String* text = new UTF8String();
        text->initFromUTF8String("\xc3\xbc");
        row_.addMetric(new ResultMetric(u.get(), text));
        metrics_.push_back(std::move(u));
    }

    template <typename T>
    void add(std::unique_ptr<Metric> m, T value) {
        row_.addMetric(new ResultMetric(m.get(), value));
        metrics_.push_back(std::move(m));
    }
    void addText(std::unique_ptr<Metric> m, const char* value) {
        row_.addMetric(new ResultMetric(m.get(), value));
        metrics_.push_back(std::move(m));
    }

    // The formula's value for the row, computed for a column of type.
    std::string calculate(const char* formula, RAW_METRIC_TYPE type = NUMERIC_DATA) {
        Parsed p = parse(formula);
        if (p.result != 0) return "syntax error";
        std::unique_ptr<Metric> target = column("Target", type);
        p.tree->calculate(target.get(), &row_);
        return valueOf(p.tree.get());
    }

    std::vector<std::unique_ptr<Metric>> metrics_;
    ResultInstance row_;
};

TEST_F(ExpressionTest, OperatorsChooseTheirTypeFromTheOperands) {
    const struct {
        const char* formula;
        RAW_METRIC_TYPE column;
        const char* value;
    } cases[] = {
        // int with int: sum and product in 64 bits, difference and percentage in 32
        {"I + J", NUMERIC_DATA, "int64 4000000000"},
        {"I * J", NUMERIC_DATA, "int64 4000000000000000000"},
        {"I - MinInt", NUMERIC_DATA, "int -147483648"},  // wraps around
        {"1 % 3", NUMERIC_DATA, "int 33"},
        {"2 % 3", NUMERIC_DATA, "int 67"},
        {"3 % 2", NUMERIC_DATA, "int 150"},
        {"199 % 200", NUMERIC_DATA, "int 100"},
        {"5 % 0", NUMERIC_DATA, "int 0"},
        {"-2 % 3", NUMERIC_DATA, "int -66"},
        // division is always a double
        {"7 / 2", NUMERIC_DATA, "double 3.5"},
        {"7 / 0", NUMERIC_DATA, "double 0"},
        {"MinInt / -1", NUMERIC_DATA, "double 2.14748e+09"},
        {"1.0 % 3.0", NUMERIC_DATA, "double 33.3333"},
        {"I + 0.5", NUMERIC_DATA, "double 2e+09"},
        // a 64-bit operand wins over a double, unsigned over signed
        {"L + 1.9", NUMERIC_DATA, "int64 5000000001"},
        {"L % 3", NUMERIC_DATA, "int64 166666666666"},
        {"Zero64 - 1", NUMERIC_DATA, "uint64 18446744073709551615"},
        {"Zero64 + L", NUMERIC_DATA, "uint64 5000000000"},
        {"-Zero64 - 1", NUMERIC_DATA, "uint64 18446744073709551615"},
        // texts only concatenate
        {"S1 + S2", STRING_DATA, "text 'abcd'"},
        {"S1 + U", STRING_DATA, "text 'ab\xc3\xbc'"},
        {"S1 - S2", STRING_DATA, "text ''"},
        {"S1 - S2", NUMERIC_DATA, "int 0"},
        {"S1 - S2", DELTA_DATA, "int64 0"},
        {"S1 + 1", RATE_DATA, "int64 0"},
        {"S1 * S2", PREVIOUS_STRING_DATA, "text ''"},
        {"S1 + L", NUMERIC_DATA, "int64 5000000000"},  // an int64 operand decides; text reads as 0
        // negation
        {"-MinInt", NUMERIC_DATA, "int -2147483648"},
        {"-L", NUMERIC_DATA, "int64 -5000000000"},
        {"-2.5", NUMERIC_DATA, "double -2.5"},
        {"-S1", STRING_DATA, "text ''"},
        {"-S1", NUMERIC_DATA, "int 0"},
        // leaves
        {"Mapped", NUMERIC_DATA, "int 10"},
        {"L", NUMERIC_DATA, "int64 5000000000"},
        {"U", STRING_DATA, "text '\xc3\xbc'"},
        {"Missing", STRING_DATA, "text 'Missing'"},
        {"Missing", NUMERIC_DATA, "int 0"},
        {"Missing + 1", NUMERIC_DATA, "int64 1"},
        {"\"a\\n\\\\\"", NUMERIC_DATA, "text 'a\n\\'"},
        {"nosuch(I)", NUMERIC_DATA, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formula);
        EXPECT_EQ(calculate(c.formula, c.column), c.value);
    }
}

TEST_F(ExpressionTest, ValuesReadAsOtherTypesConvertWithoutTrapping) {
    NumberExpression negative(-2.7);
    EXPECT_EQ(negative.getInt(), -2);
    EXPECT_EQ(negative.getInt64(), -2);
    EXPECT_EQ(negative.getUInt64(), 18446744073709551614ULL);
    NumberExpression huge(1e30);
    EXPECT_EQ(huge.getInt(), INT32_MAX);
    EXPECT_EQ(huge.getInt64(), INT64_MAX);
    EXPECT_EQ(huge.getUInt64(), UINT64_MAX);

    Parsed l = parse("L");
    l.tree->calculate(nullptr, &row_);
    EXPECT_EQ(l.tree->getInt(), (int)(5000000000LL - 4294967296LL));  // low 32 bits
    EXPECT_EQ(l.tree->getDouble(), 5e9);
    EXPECT_STREQ(l.tree->getString(), "");
    EXPECT_EQ(l.tree->getList(), nullptr);

    StringExpression text("\"12\"");
    EXPECT_EQ(text.getInt(), 0);
    EXPECT_EQ(text.getDouble(), 0.0);
    EXPECT_STREQ(text.getString(), "12");
}

TEST_F(ExpressionTest, ANodeTakesEachNewValueAndType) {
    // The same tree over rows whose column changes kind: the node's text
    // buffer is dropped and made again as needed.
    Parsed p = parse("X + Y");
    std::unique_ptr<Metric> x = column("X", STRING_DATA), y = column("Y", STRING_DATA);
    std::unique_ptr<Metric> target = column("T", STRING_DATA);
    const char* texts[] = {"a", "a much longer text than the first", "b"};
    for (const char* t : texts) {
        ResultInstance textRow("r", 0);
        textRow.addMetric(new ResultMetric(x.get(), t));
        textRow.addMetric(new ResultMetric(y.get(), "!"));
        p.tree->calculate(target.get(), &textRow);
        EXPECT_EQ(valueOf(p.tree.get()), "text '" + std::string(t) + "!'");
        ResultInstance numberRow("r", 0);
        numberRow.addMetric(new ResultMetric(x.get(), 2));
        numberRow.addMetric(new ResultMetric(y.get(), 3));
        p.tree->calculate(target.get(), &numberRow);
        EXPECT_EQ(valueOf(p.tree.get()), "int64 5");
    }
}

// One value of a row in the shape table below: a chain value, or a derived
// value added after the chain.
struct Cell {
    const char* name;
    int value;
    bool derived;
};

TEST(ColumnReferenceTest, EveryRowShapeGetsTheValuesANameSearchFinds) {
    // The references of one parsed tree look a row up together and remember
    // where each name was; rows of other shapes must still get, for each
    // name, the value getMetric gives (the latest of the name, derived values
    // over chain values, 0 when missing).
    const char* names[] = {"A", "AB", "AC", "B", "X", "Y", "Z"};
    std::vector<std::unique_ptr<Metric>> columns;
    for (const char* n : names) columns.push_back(column(n, NUMERIC_DATA));
    auto metricOf = [&](const char* n) {
        for (auto& m : columns)
            if (strcmp(m->getVWRKMetricName(), n) == 0) return m.get();
        return (Metric*)nullptr;
    };
    std::vector<std::vector<Cell>> shapes = {
        {{"A", 1, false}, {"AB", 2, false}, {"AC", 3, false}, {"B", 4, false}},
        {{"A", 5, false}, {"AB", 6, false}, {"AC", 7, false}, {"B", 8, false}},  // same shape again
        {{"B", 1, false}, {"AC", 2, false}, {"AB", 3, false}, {"A", 4, false}},  // reordered
        {{"AB", 2, false}, {"AC", 3, false}, {"B", 4, false}},                   // A missing
        {{"X", 9, false},
         {"A", 1, false},
         {"Y", 9, false},
         {"AB", 2, false},
         {"AC", 3, false},
         {"Z", 9, false},
         {"B", 4, false}},                                                                        // extra values
        {{"A", 1, false}, {"AB", 2, false}, {"AC", 3, false}, {"B", 4, false}, {"A", 7, false}},  // A twice
        {{"A", 1, false}, {"AB", 2, false}, {"AC", 3, false}, {"B", 4, false}, {"AB", 8, true}},  // derived AB
        {{"A", 1, false}, {"AB", 2, false}, {"AC", 3, false}, {"B", 4, false}, {"B", 6, true}, {"B", 5, true}},
        {{"A", 1, false}, {"B", 4, false}},  // narrower than before
        {},
        {{"A", 2, false}, {"AB", 3, false}, {"AC", 4, false}, {"B", 5, false}},  // the first shape again
    };
    // A row wider than a name search walks (it indexes such rows by name).
    std::vector<Cell> wide = {{"A", 3, false}, {"AB", 1, false}, {"AC", 2, false}, {"B", 3, false}};
    for (int i = 0; i < 16; i++) wide.push_back({"X", i, false});
    wide.push_back({"AB", 6, false});
    wide.push_back({"AC", 5, true});
    shapes.push_back(wide);
    // A and B referenced twice; AB and AC share their first byte.
    Parsed p = parse("A * 10000 + AB * 1000 + AC * 100 + B * 10 + A + B * 100000");
    ASSERT_EQ(p.result, 0);
    std::unique_ptr<Metric> target = column("T", NUMERIC_DATA);
    for (size_t i = 0; i < shapes.size(); i++) {
        ResultInstance row("r", 0);
        for (const Cell& c : shapes[i]) {
            ResultMetric* value = new ResultMetric(metricOf(c.name), c.value);
            if (c.derived) {
                row.addDerivedMetric(value);
            } else {
                row.addMetric(value);
            }
        }
        auto valueOf = [&](const char* n) {
            ResultMetric* m = row.getMetric(n);
            return m != nullptr ? (long long)m->getMetricValue() : 0LL;
        };
        long long expected = valueOf("A") * 10000 + valueOf("AB") * 1000 + valueOf("AC") * 100 + valueOf("B") * 10 +
                             valueOf("A") + valueOf("B") * 100000;
        p.tree->calculate(target.get(), &row);
        EXPECT_EQ(p.tree->getInt64(), expected) << "shape " << i;
    }
    // No row at all: every reference is missing.
    p.tree->calculate(target.get(), nullptr);
    EXPECT_EQ(p.tree->getInt64(), 0) << "no row";
}

TEST(ColumnReferenceTest, AReferenceCalculatedOnItsOwnSearchesItsRow) {
    // A reference calculated on its own (a subtree, out of a calculation of
    // the whole tree) searches its row by name.
    Parsed p = parse("A + B");
    ASSERT_EQ(p.result, 0);
    std::unique_ptr<Metric> a = column("A", NUMERIC_DATA), b = column("B", NUMERIC_DATA);
    std::unique_ptr<Metric> target = column("T", NUMERIC_DATA);
    ResultInstance first("r1", 0), second("r2", 0);
    first.addMetric(new ResultMetric(a.get(), 1));
    first.addMetric(new ResultMetric(b.get(), 2));
    second.addMetric(new ResultMetric(b.get(), 20));
    p.tree->calculate(target.get(), &first);
    EXPECT_EQ(p.tree->getInt64(), 3);
    Expression* right = static_cast<BinaryExpression*>(p.tree.get())->getRight();
    right->calculate(target.get(), &second);
    EXPECT_EQ(right->getInt(), 20);
    right->calculate(target.get(), &first);
    EXPECT_EQ(right->getInt(), 2);
    p.tree->calculate(target.get(), &second);
    EXPECT_EQ(p.tree->getInt64(), 20);
}

}  // namespace
