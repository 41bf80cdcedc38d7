// The formula language: text to tree (precedence, unary minus, literals,
// calls), syntax errors with their messages and column, and the limits of
// the parser stack.
#include <gtest/gtest.h>

#include <string>

#include "tests/foundation/TraceCapture.h"
#include "tests/results/FormulaTestSupport.h"

namespace {

// Feeds formula texts to the parser through parse() and checks what comes back: the tree as
// describe() writes it, the result code, the column reached and the message in the trace. Result 0
// comes with a tree, while 1 (syntax error) and 2 (stack overflow) come with none. The later tests
// nest brackets past the limit of the stack and run a good parse right after a failed one, to show
// that nothing carries over.
TEST(FormulaParserTest, TextBecomesATreeByPrecedenceAndAssociativity) {
    const struct {
        const char* formula;
        const char* tree;
    } cases[] = {
        {"a + b * c", "Add(a, Multiply(b, c))"},
        {"a - b - c", "Subtract(Subtract(a, b), c)"},
        {"a / b * c", "Multiply(Divide(a, b), c)"},
        {"a * b % c", "Percentage(Multiply(a, b), c)"},
        {"a + b % c", "Add(a, Percentage(b, c))"},
        {"(a + b) * c", "Multiply(Add(a, b), c)"},
        {"- a * b", "Multiply(Negate(a), b)"},
        {"-a*b", "Multiply(Negate(a), b)"},
        {"a - - b", "Subtract(a, Negate(b))"},
        {"a--b", "Subtract(a, Negate(b))"},
        {"- - a", "Negate(Negate(a))"},
        {"--a", "Negate(Negate(a))"},
        {"-a-b", "Subtract(Negate(a), b)"},
        {"max(a, b, c)", "max(a, b, c)"},
        {"average(last(Used_Pct, 10)) + 1", "Add(average(last(Used_Pct, 10)), 1)"},
        {"nosuch(a)", "?(a)"},  // an unknown function still parses
        {"f_1(-x, (y))", "?(Negate(x), y)"},
        {"1.5e3", "1500d"},
        {"2.5E-1", "0.25d"},
        {"0.5", "0.5d"},
        {"007", "7"},
        {"99999999999", "2147483647"},
        {"\"x\\ny\\\\z\\tq\"", "\"x\ny\\z\tq\""},
        {"\"two\nlines \\\"quoted\\\"\"", "\"two\nlines \"quoted\"\""},
        {"\"\"", "\"\""},
        {"\ta\n+\t b ", "Add(a, b)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formula);
        Parsed p = parse(c.formula);
        // Ends the whole test, not just this case: without a tree describe() would only answer
        // "null".
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(describe(p.tree.get()), c.tree);
    }
}

TEST(FormulaParserTest, SyntaxErrorsReportTheParserMessageAndTheColumn) {
    const struct {
        const char* formula;
        int column;  // characters the scanner took, the end counting as one
        const char* message;
    } cases[] = {
        {"a +", 4, "parse error"},
        {"a b", 4, "parse error, expecting `$'"},
        {"1e5", 4, "parse error, expecting `$'"},
        {"1.", 3, "parse error, expecting `$'"},
        {".5", 1, "parse error"},
        {"max()", 5, "parse error"},
        {"max(a b)", 8, "parse error, expecting `')''"},
        {"(a", 3, "parse error"},
        {"\"open", 6, "parse error"},  // a lone quote character
        {"a\rb", 2, "parse error, expecting `$'"},
        {"a $ b", 3, "parse error, expecting `$'"},
        {"", 1, "parse error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formula);
        TraceCapture trace("ERROR");
        // A name ends only once the scanner has taken the character after it, so "max(a b)" stops
        // at 8, the bracket behind b, while "max()" stops at 5, the bracket itself.
        Parsed p = parse(c.formula);
        EXPECT_EQ(p.result, 1);
        EXPECT_EQ(p.tree, nullptr);
        EXPECT_EQ(p.column, c.column);
        // The newline closes the match: a bare "parse error" must not be satisfied by a message
        // that goes on with ", expecting".
        std::string expected = std::string("Error found: ") + c.message + "\n";
        EXPECT_NE(trace.text().find(expected), std::string::npos) << trace.text();
    }
}

TEST(FormulaParserTest, TheStackGrowsToTenThousandEntriesAndNoFurther) {
    std::string deep = std::string(5000, '(') + "a" + std::string(5000, ')');
    Parsed ok = parse(deep);
    EXPECT_EQ(ok.result, 0);
    EXPECT_EQ(describe(ok.tree.get()), "a");

    TraceCapture trace("ERROR");
    // The brackets balance, so depth is the only thing wrong with this text, and result 2 tells it
    // from a syntax error.
    Parsed overflow = parse(std::string(10001, '(') + "a" + std::string(10001, ')'));
    EXPECT_EQ(overflow.result, 2);
    EXPECT_EQ(overflow.tree, nullptr);
    EXPECT_NE(trace.text().find("Error found: parser stack overflow\n"), std::string::npos) << trace.text();
}

TEST(FormulaParserTest, ParsesDoNotShareState) {
    // A failed parse leaves nothing behind for the next one.
    EXPECT_EQ(parse("\"unterminated").result, 1);
    Parsed p = parse("x");
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(describe(p.tree.get()), "x");
    // One for x and one for the end: the count starts afresh and does not go on from the failed
    // text.
    EXPECT_EQ(p.column, 2);
    EXPECT_EQ(parseFormula("a", nullptr, nullptr), 0);  // tree not wanted: freed
}

}  // namespace
