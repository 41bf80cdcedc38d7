// The expression tree: column references, literals, the result type and
// value of every operator for each operand combination, and the neutral
// value a column gets when the types do not fit.
#include <gtest/gtest.h>
#include <stdint.h>

#include <memory>
#include <string>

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

}  // namespace
