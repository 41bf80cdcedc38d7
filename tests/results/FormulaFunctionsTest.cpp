// The built-in functions: results and neutral results for wrong arguments,
// the per-row history of last and the functions over it, and the life of
// that history (one owner, freed once).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/List.h"
#include "platform/baseservices/zvw.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "tests/results/FormulaTestSupport.h"

namespace {

// Calculates formulas on rows that hold one number, V, under a given name.
class FunctionsTest : public ::testing::Test {
protected:
    FunctionsTest() : v_(column("V", NUMERIC_DATA)), target_(column("X", NUMERIC_DATA)) {}

    // The tree's value after calculating it on a row named name with V = value.
    const Expression* on(Expression* tree, const char* name, int value) {
        ResultInstance row(name, 0);
        row.addMetric(new ResultMetric(v_.get(), (int)value));
        tree->calculate(target_.get(), &row);
        return tree;
    }

    // The formula's value on a fresh row (V = 0), as a double or a text.
    double number(const char* formula) {
        Parsed p = parse(formula);
        EXPECT_EQ(p.result, 0) << formula;
        if (p.result != 0) return -999;
        on(p.tree.get(), "r", 0);
        return p.tree->getType() == EXPR_INT64 ? (double)p.tree->getInt64() : p.tree->getDouble();
    }
    std::string text(const char* formula) {
        Parsed p = parse(formula);
        EXPECT_EQ(p.result, 0) << formula;
        if (p.result != 0) return "syntax error";
        on(p.tree.get(), "r", 0);
        return p.tree->getType() == EXPR_STRING ? p.tree->getString() : "not a text";
    }

    static std::vector<double> values(const Expression* e) {
        std::vector<double> out;
        List* list = e->getList();
        for (int i = 0; list != nullptr && i < list->getCount(); i++) out.push_back(*static_cast<const double*>(list->get(i)));
        return out;
    }

    std::unique_ptr<Metric> v_, target_;
};

TEST_F(FunctionsTest, NumbersFromArguments) {
    const struct {
        const char* formula;
        double value;
    } cases[] = {
        {"stddev(2, 4, 4, 4, 5, 5, 7, 9)", 2.13809},
        {"stddev100(2, 4, 4, 4, 5, 5, 7, 9)", 213.809},
        {"stddev(5)", 0.0},
        {"min(3, 1.5, 2)", 1.5},
        {"max(3, 1.5, 2)", 3.0},
        {"min(2.7)", 2.7},
        {"sum(2.7)", 2.0},  // non-list arguments are read as 32-bit integers
        {"average(2.7)", 2.0},
        {"average(1, 2, 4)", 7.0 / 3},
        {"round(2.5)", 3.0},
        {"round(-2.5)", -3.0},
        {"round(2.4)", 2.0},
        {"round(1, 2)", 0.0},
        {"round(last(V, 3))", 0.0},
        {"abs(-3)", 3.0},
        {"abs(-2147483647 - 1)", 2147483648.0},
        {"abs(1, 2)", 0.0},
        {"sqrt(16)", 4.0},
        {"sqrt(-4)", 0.0},
        {"atof(\"12.5abc\")", 12.5},
        {"atof(\"  \")", 0.0},
        {"atof(\"abc\")", 0.0},
        {"atof(12)", 0.0},
        {"atoi(\"42\")", 42.0},
        {"atoi(\"9000000000\")", 9e9},
        {"atoi(\"x\")", 0.0},
        {"atoi(\"\")", 0.0},
        {"trend(1, 2, 3)", 0.0},
        {"trend(V)", 0.0},  // not a list
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formula);
        EXPECT_NEAR(number(c.formula), c.value, 1e-3);
    }
    Parsed atoi = parse("atoi(\"42\")");
    on(atoi.tree.get(), "r", 0);
    EXPECT_EQ(atoi.tree->getType(), EXPR_INT64);
}

TEST_F(FunctionsTest, TextsFromArguments) {
    UTL1_PutEnv("FORMULA_TEST_SET=value of it");
    UTL1_UnsetEnv("FORMULA_TEST_UNSET");
    EXPECT_EQ(text("itoa(42)"), "42");
    EXPECT_EQ(text("itoa(-7 * 1000000000)"), "-7000000000");
    EXPECT_EQ(text("itoa(1.5)"), "");
    EXPECT_EQ(text("itoa(1, 2)"), "");
    EXPECT_EQ(text("getenv(\"FORMULA_TEST_SET\")"), "value of it");
    EXPECT_EQ(text("getenv(\"FORMULA_TEST_UNSET\")"), "");
    EXPECT_EQ(text("getenv(1)"), "");
    EXPECT_EQ(text("getenv(\"FORMULA_TEST_SET\") + \"!\""), "value of it!");
    UTL1_UnsetEnv("FORMULA_TEST_SET");
}

TEST_F(FunctionsTest, LastKeepsARingPerRowOldestFirst) {
    Parsed last = parse("last(V, 3)");
    for (int i = 1; i <= 2; i++) on(last.tree.get(), "a", i);
    EXPECT_EQ(values(on(last.tree.get(), "b", 100)), std::vector<double>{100});
    EXPECT_EQ(values(on(last.tree.get(), "a", 3)), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(values(on(last.tree.get(), "a", 4)), (std::vector<double>{2, 3, 4}));
    EXPECT_EQ(values(on(last.tree.get(), "a", 5)), (std::vector<double>{3, 4, 5}));
    EXPECT_EQ(values(on(last.tree.get(), "a", 6)), (std::vector<double>{4, 5, 6}));
    EXPECT_EQ(values(on(last.tree.get(), "b", 200)), (std::vector<double>{100, 200}));

    // A count below 2, from a column, or negated (not a literal) keeps 10.
    for (const char* formula : {"last(V, 1)", "last(V, 0)", "last(V, V)", "last(V, -3)"}) {
        SCOPED_TRACE(formula);
        Parsed p = parse(formula);
        for (int i = 1; i <= 12; i++) on(p.tree.get(), "a", i);
        EXPECT_EQ(values(p.tree.get()), (std::vector<double>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    }
    // A huge count costs room only for the values actually kept.
    Parsed huge = parse("last(V, 2000000000)");
    for (int i = 1; i <= 40; i++) on(huge.tree.get(), "a", i);
    EXPECT_EQ(values(huge.tree.get()).size(), 40u);
    EXPECT_EQ(values(huge.tree.get()).back(), 40.0);

    Parsed wrong = parse("last(V)");
    on(wrong.tree.get(), "a", 1);
    EXPECT_EQ(wrong.tree->getType(), EXPR_DOUBLE);
    EXPECT_EQ(wrong.tree->getDouble(), 0.0);
}

TEST_F(FunctionsTest, FunctionsOverTheHistory) {
    Parsed average = parse("average(last(V, 10))");
    for (int i = 1; i <= 3; i++) on(average.tree.get(), "a", i);
    EXPECT_DOUBLE_EQ(average.tree->getDouble(), 2.0);
    for (int i = 4; i <= 12; i++) on(average.tree.get(), "a", i);
    EXPECT_DOUBLE_EQ(average.tree->getDouble(), 7.5);  // samples 3 to 12

    Parsed trend = parse("trend(last(V, 10), 2)");
    EXPECT_DOUBLE_EQ(on(trend.tree.get(), "one", 7)->getDouble(), 0.0);
    for (int i = 1; i <= 3; i++) on(trend.tree.get(), "line", i);
    EXPECT_DOUBLE_EQ(trend.tree->getDouble(), 5.0);
    Parsed flat = parse("trend(last(V, 10))");
    on(flat.tree.get(), "flat", 5);
    EXPECT_DOUBLE_EQ(on(flat.tree.get(), "flat", 5)->getDouble(), 5.0);

    Parsed sum = parse("sum(last(V, 5), 10) + max(last(V, 2))");
    for (int i = 1; i <= 3; i++) on(sum.tree.get(), "a", i);
    EXPECT_DOUBLE_EQ(sum.tree->getDouble(), 1 + 2 + 3 + 10 + 3);
    Parsed empty = parse("max(last(V))");  // last without count gives no list
    EXPECT_DOUBLE_EQ(on(empty.tree.get(), "a", 1)->getDouble(), 0.0);
}

TEST_F(FunctionsTest, TheHistoryIsFreedOnceWithItsNode) {
    // The root holds the list of the last row while the tree is destroyed;
    // a history freed by the node and again by the list value would show
    // here under the address sanitizer.
    for (const char* formula : {"last(V, 3)", "average(last(V, 3))", "last(last(V, 3), 4)"}) {
        SCOPED_TRACE(formula);
        Parsed p = parse(formula);
        for (int i = 0; i < 5; i++) {
            on(p.tree.get(), "a", i);
            on(p.tree.get(), ("row" + std::to_string(i)).c_str(), i);
        }
        p.tree.reset();
    }
}

}  // namespace
