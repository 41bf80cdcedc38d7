// Derived attributes: the formula path and the old two-operand form, their
// order within a row, rows skipped for their value count, the layout of a
// row whose formula gives no value, and one formula tree computed by a
// collection and by events at the same time.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/UTF8String.h"
#include "results/FormulaParser.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/results/ResultsTestSupport.h"

namespace {

// Pins down what derived columns yield, by declaring columns on a table class, filling rows by
// hand and comparing the derived values as texts. Those texts carry the value's kind as well as
// its content, so a result that changes from int to int64 fails even when the number is the same.
// Two tests compute single rows directly, one for each way to declare a derived column, and
// another reads the trace that missing columns leave. The last two go through the table's
// collection: one checks the laid-out rows over two samples, the other runs a second thread
// against the same formula.
std::string text(const ResultMetric* v) {
    switch (v->getValueKind()) {
        case ResultMetric::KIND_INT:
            return "int " + std::to_string(v->getMetricValue());
        case ResultMetric::KIND_INT64:
            return "int64 " + std::to_string(v->getMetricValue64());
        case ResultMetric::KIND_UINT64:
            return "uint64 " + std::to_string(v->getMetricValueU64());
        case ResultMetric::KIND_STRING:
            return "text " + std::string(v->getStringValue());
        default:
            return "utf8 " + std::string(v->getUTF8StringData()->getUTF8Value());
    }
}

// The row's derived values as "name=value", in order.
std::vector<std::string> derived(const ResultInstance* row) {
    std::vector<std::string> out;
    ListIterator it = row->getDerivedIterator();
    while (it.hasNext()) {
        const ResultMetric* v = static_cast<const ResultMetric*>(it.next());
        out.push_back(std::string(v->getVWRKMetricName()) + "=" + text(v));
    }
    return out;
}

// Returns a heap object that the test hands to a ResultMetric; nothing in this file deletes it.
UTF8String* utf8(const char* bytes) {
    UTF8String* u = new UTF8String();
    u->initFromUTF8String(bytes);
    return u;
}

// Each operand is either the name of a column or a literal, and the kinds of the two operands
// decide the kind of the result. The values come out in the order the columns were declared.
TEST(DerivedColumnsTest, TheTwoOperandForm) {
    TableClass c("Old");
    Metric* seven = c.column("Seven", NUMERIC_DATA);
    Metric* three64 = c.column("Three64", NUMERIC_DATA);
    Metric* txt = c.column("Txt", STRING_DATA);
    Metric* utf = c.column("Utf", STRING_DATA);
    Metric* zero = c.column("Zero", NUMERIC_DATA);
    Metric* minimum = c.column("Minimum", NUMERIC_DATA);
    Metric* minusOne = c.column("MinusOne", NUMERIC_DATA);
    Metric* big = c.column("Big64", NUMERIC_DATA);
    Metric* min64 = c.column("Min64", NUMERIC_DATA);
    operandColumn(c, "Times", "Seven", '*', "3");
    // One 64-bit operand is enough to make the result int64: 7 * 3 is int 21 above and int64 21
    // here.
    operandColumn(c, "Times64", "Seven", '*', "Three64");
    // With text on either side the operator no longer matters: even '-' joins the two operands
    // with "@", giving "10@abc".
    operandColumn(c, "LiteralTakesText", "10", '-', "Txt");
    operandColumn(c, "Utf8AndText", "Utf", '+', "Txt");
    // The left operand sets the kind of a joined text. A number column on the right adds nothing
    // after the "@", whereas a literal such as word does appear; text and UTF-8 together give a
    // fixed message instead of a value.
    operandColumn(c, "Utf8AndNumber", "Utf", '+', "Seven");
    operandColumn(c, "TextAndUtf8", "Txt", '+', "Utf");
    operandColumn(c, "TextAndNumber", "Txt", '+', "Seven");
    operandColumn(c, "TextAndWord", "Txt", '+', "word");
    // Later is declared only after this column, so its name finds nothing and counts as 0: the
    // result is 0 + 5 = 5 although the row holds 99 for it. Moving the declaration of Later up
    // would change this.
    operandColumn(c, "NotYetAColumn", "Later", '+', "5");
    // Times is itself derived and stands earlier in the order, so its 21 is already in the row: 21
    // * 2 = 42.
    operandColumn(c, "OfDerived", "Times", '*', "2");
    // Division by zero and an unknown operator both give 0, not a missing value, so the columns
    // after them keep their places.
    operandColumn(c, "ByZero", "Seven", '/', "Zero");
    operandColumn(c, "Unknown", "Seven", '^', "3");
    // The operator '%' is a percentage, not a remainder: 1 of 3 is 33.3 and gives 33, 2 of 3 is
    // 66.7 and gives 67. It is not plain rounding to the nearest: 12.5 gives 12, and -66.7 gives
    // -66.
    operandColumn(c, "OneOfThree", "1", '%', "3");
    operandColumn(c, "TwoOfThree", "2", '%', "3");
    operandColumn(c, "OneOfEight", "1", '%', "8");
    operandColumn(c, "MinusTwoOfThree", "-2", '%', "3");
    // The quotient 2147483648 is one more than an int holds, so the result stops at the largest
    // int; the 64-bit case below does the same at its own limit.
    operandColumn(c, "MinByMinusOne", "Minimum", '/', "MinusOne");
    operandColumn(c, "Min64ByMinusOne", "Min64", '/', "MinusOne");
    // Multiplying the largest int64 by 100 would overflow, so the percentage stops at that limit
    // too. The literal "+1" shows that a sign is accepted.
    operandColumn(c, "HugePercent", "Big64", '%', "+1");
    Metric* later = c.column("Later", NUMERIC_DATA);

    ResultInstance row("r", 0);
    row.addMetric(new ResultMetric(seven, 7));
    row.addMetric(new ResultMetric(three64, 3LL));
    row.addMetric(new ResultMetric(txt, "abc"));
    row.addMetric(new ResultMetric(utf, utf8("xyz")));
    row.addMetric(new ResultMetric(zero, 0));
    row.addMetric(new ResultMetric(minimum, INT32_MIN));
    row.addMetric(new ResultMetric(minusOne, -1));
    // The cast gives the value the type of 3LL above; where int64_t is long, the bare constant
    // would be of another type.
    row.addMetric(new ResultMetric(big, (long long)INT64_MAX));
    row.addMetric(new ResultMetric(min64, (long long)INT64_MIN));
    row.addMetric(new ResultMetric(later, 99));
    c.internalCalculateDerived(&row);
    EXPECT_EQ(derived(&row), (std::vector<std::string>{
                                 "Times=int 21",
                                 "Times64=int64 21",
                                 "LiteralTakesText=text 10@abc",
                                 "Utf8AndText=utf8 Cannot concatenate string and UTF8",
                                 "Utf8AndNumber=utf8 xyz@",
                                 "TextAndUtf8=text Cannot concatenate string and UTF8",
                                 "TextAndNumber=text abc@",
                                 "TextAndWord=text abc@word",
                                 "NotYetAColumn=int 5",
                                 "OfDerived=int 42",
                                 "ByZero=int 0",
                                 "Unknown=int 0",
                                 "OneOfThree=int 33",
                                 "TwoOfThree=int 67",
                                 "OneOfEight=int 12",
                                 "MinusTwoOfThree=int -66",
                                 "MinByMinusOne=int 2147483647",
                                 "Min64ByMinusOne=int64 9223372036854775807",
                                 "HugePercent=int64 9223372036854775807",
                             }));
}

// The number after a formula is its scale: the result is multiplied by that power of ten and the
// remaining fraction cut off, not rounded. 12.3456 at scale 2 is 1234.56 and gives 1234.
TEST(DerivedColumnsTest, TheFormulaPath) {
    TableClass c("Formulas");
    Metric* seven = c.column("Seven", NUMERIC_DATA);
    Metric* txt = c.column("Txt", STRING_DATA);
    Metric* u64 = c.column("U64", NUMERIC_DATA);
    formulaColumn(c, "Int64", "Seven * 1000000000");
    formulaColumn(c, "Scaled3", "2.999", 3);
    formulaColumn(c, "Scaled0", "2.999", 0);
    formulaColumn(c, "Scaled2", "12.3456", 2);
    // Cutting off goes towards zero, so this gives 0 and not -1, and the negative scale does not
    // make the value larger.
    formulaColumn(c, "Negative", "-0.9", -1);
    // A result beyond the int range stops at 2147483647.
    formulaColumn(c, "Huge", "1.0e30");
    formulaColumn(c, "History", "last(Seven, 3)");  // a list: no value
    formulaColumn(c, "Unknown", "nosuch(Seven)");   // no value either
    formulaColumn(c, "Text", "Txt + \"!\"", 0, STRING_DATA);
    formulaColumn(c, "OfDerived", "Int64 + 1");
    // The mapping is read in pairs of value and replacement: 7 * 3 = 21 finds the pair 21 5 and
    // becomes 5.
    formulaColumn(c, "Mapped", "Seven * 3", 0, NUMERIC_DATA, "0 0 21 5");
    // The sum is the largest unsigned 64-bit number, which no signed type holds and a double
    // cannot represent exactly, so it passes only if computed as unsigned.
    formulaColumn(c, "Unsigned", "U64 + 1");
    formulaColumn(c, "Small", "Seven - 10");

    ResultInstance row("r", 0);
    row.addMetric(new ResultMetric(seven, 7));
    row.addMetric(new ResultMetric(txt, "abc"));
    row.addMetric(new ResultMetric(u64, 18446744073709551614ULL));
    c.internalCalculateDerived(&row);
    // History and Unknown are absent: a formula without a value adds nothing to the row, and the
    // columns after it are still computed.
    EXPECT_EQ(derived(&row), (std::vector<std::string>{
                                 "Int64=int64 7000000000",
                                 "Scaled3=int 2999",
                                 "Scaled0=int 2",
                                 "Scaled2=int 1234",
                                 "Negative=int 0",
                                 "Huge=int 2147483647",
                                 "Text=utf8 abc!",
                                 "OfDerived=int64 7000000001",
                                 "Mapped=int64 5",
                                 "Unsigned=uint64 18446744073709551615",
                                 "Small=int -3",
                             }));
}

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST(DerivedColumnsTest, AMissingColumnIsTracedOncePerFormulaAndName) {
    // The capture starts before any formula is declared or computed, so it holds whatever either
    // step traces.
    TraceCapture capture("ERROR");
    TableClass c("Formulas");
    Metric* used = c.column("Used", NUMERIC_DATA);
    formulaColumn(c, "Sum", "Used + Nosuch");        // with another column
    formulaColumn(c, "Alone", "Nosuch * 2");         // the only reference
    formulaColumn(c, "Twice", "Twice1 + Twice1");    // one name, two references
    // In a text column a missing name reads as the name itself, where the numeric columns above
    // read it as 0.
    formulaColumn(c, "Label", "Nolabel", 0, STRING_DATA);
    formulaColumn(c, "Fine", "Used + 1");
    // Four rows go through the same formulas, so a message written for every row would be counted
    // four times instead of once.
    for (int sample = 0; sample < 4; sample++) {
        ResultInstance row("r", 0);
        row.addMetric(new ResultMetric(used, 10 + sample));
        c.internalCalculateDerived(&row);
        // Sums and products of ints are int64.
        EXPECT_EQ(derived(&row), (std::vector<std::string>{"Sum=int64 " + std::to_string(10 + sample), "Alone=int64 0",
                                                           "Twice=int64 0", "Label=utf8 Nolabel",
                                                           "Fine=int64 " + std::to_string(11 + sample)}));
    }
    std::string trace = capture.text();
    EXPECT_EQ(occurrences(trace, "Formula of column Sum (Used + Nosuch): no column Nosuch in the row, it reads as 0"),
              1u)
        << trace;
    EXPECT_EQ(occurrences(trace, "Formula of column Alone (Nosuch * 2): no column Nosuch in the row, it reads as 0"),
              1u)
        << trace;
    // The search text leaves out the formula, so both references to Twice1 would be counted had
    // each written its own message.
    EXPECT_EQ(occurrences(trace, "no column Twice1 in the row"), 1u) << trace;
    EXPECT_EQ(occurrences(trace, "Formula of column Label (Nolabel): no column Nolabel in the row, it reads as its name"),
              1u)
        << trace;
    EXPECT_EQ(occurrences(trace, "no column Used"), 0u) << trace;
}

// The attributes carry the names of the table's columns, except Timestamp, for which no column is
// declared; its text comes first in every laid-out row.
const char kLayout[] =
    "<ag name=\"Derived\" table=\"TDER\">"
    "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
    "<attr name=\"Name\" type=\"1\" size=\"8\"/>"
    "<attr name=\"Used\" type=\"0\" size=\"4\"/>"
    "<attr name=\"Pct\" type=\"0\" size=\"4\"/>"
    "<attr name=\"History\" type=\"0\" size=\"4\"/>"
    "<attr name=\"Next\" type=\"0\" size=\"4\"/>"
    "</ag>";

TEST(DerivedColumnsTest, SamplesComputeCompleteRowsAfterRatesAndLayThemOut) {
    FakeClock clock;
    TableClass c("Derived");
    BoundTable table(kLayout, "Derived", &c);
    Metric* name = c.column("Name", STRING_DATA, true);
    Metric* used = c.column("Used", DELTA_DATA);
    // With a delta of 50 this is 50 * 100 / 200 = 25.
    formulaColumn(c, "Pct", "Used % 200");
    formulaColumn(c, "History", "last(Used, 3)");  // no value: its attribute stays empty
    // The history gathers the deltas of each sample: 0 + 1 = 1 the first time, then 0 + 50 + 1 =
    // 51. Rows a and b get the same result, which they would not if they shared one history.
    formulaColumn(c, "Next", "sum(last(Used, 3)) + 1");
    int base = 100;
    // Runs at each collection with the sample lock held. The base is captured by reference and
    // grows by 50 a run, from 100 to 150, which yields the delta of the second sample.
    c.fill = [&](TableClass* t) REQUIRES(t->sampleLock()) {
        for (const char* n : {"a", "b"}) {
            ResultInstance* row = new ResultInstance(n, 2);
            row->addMetric(new ResultMetric(name, n));
            row->addMetric(new ResultMetric(used, base));
            t->addResultInstance(row);
        }
        // The row is created for two values and gets one. It stays in the result set but is
        // neither given derived values nor laid out.
        ResultInstance* incomplete = new ResultInstance("short", 2);  // one value missing
        incomplete->addMetric(new ResultMetric(name, "short"));
        t->addResultInstance(incomplete);
        base += 50;
    };
    // The stamp can be formatted ahead of the sample because the fake clock stands still until it
    // is advanced.
    std::string stamp = [&] {
        char text[DV_TIMESTAMP_SIZE];
        DVClientClass::formatTimeStamp((time_t)clock.time(), text);
        return std::string(text);
    }();
    // The first delta is 0, the next 50: formulas see the computed deltas.
    EXPECT_EQ(table.sample(), (std::vector<std::string>{stamp + "\ta\t0\t0\t0\t1", stamp + "\tb\t0\t0\t0\t1"}));
    {
        MutexLock sample(&c.sampleLock());
        ListCursor rows = c.getResultInstanceListCursor();
        rows.setToFirst();
        // Two steps from the first row lead past a and b to the incomplete one.
        for (int i = 0; i < 2; i++) rows.setToNext();
        EXPECT_EQ(static_cast<ResultInstance*>(rows.getCurrentElement())->getDerivedMetricCount(), 0);
    }
    // Thirty seconds pass, yet the expected value is the plain difference 50, not a rate per
    // second.
    clock.advance(30);
    char later[DV_TIMESTAMP_SIZE];
    DVClientClass::formatTimeStamp((time_t)clock.time(), later);
    EXPECT_EQ(table.sample(), (std::vector<std::string>{std::string(later) + "\ta\t50\t25\t0\t51",
                                                        std::string(later) + "\tb\t50\t25\t0\t51"}));
}

TEST(DerivedColumnsTest, CollectionsAndEventsComputeTheSameTreeOneRowAtATime) {
    TableClass c("Shared");
    Metric* value = c.column("I", NUMERIC_DATA);
    // Node values and the history map are shared by both threads; every row
    // must still get its own I back.
    formulaColumn(c, "Echo", "I + 0 * sum(last(I, 2))");
    const int kRounds = 300, kRows = 10;
    // Each thread writes to its own list, so the lists need no lock; they are read only after the
    // join.
    std::vector<std::string> errors[2];

    std::thread events([&] {
        // Events count up from 0 and samples count down from 0, so apart from 0 itself a value
        // that strays to the other thread has the wrong sign and is noticed.
        for (int i = 0; i < kRounds * kRows; i++) {
            ResultInstance row(("event" + std::to_string(i)).c_str(), 1);
            row.addMetric(new ResultMetric(value, i));
            // This thread computes its row without taking the sample lock, so the main thread's
            // lock does not keep the two apart.
            c.internalCalculateDerived(&row);
            const ResultMetric* echo = row.getMetric("Echo");
            if (echo == nullptr || echo->getMetricValue() != i) errors[0].push_back("event " + std::to_string(i));
        }
    });
    for (int round = 0; round < kRounds; round++) {
        // The lock is held for the whole round, from clearing the old rows to comparing the new
        // ones, and released between rounds.
        MutexLock sample(&c.sampleLock());
        c.clearResultSet();
        for (int j = 0; j < kRows; j++) {
            int v = -(round * kRows + j);
            ResultInstance* row = new ResultInstance(("sample" + std::to_string(-v)).c_str(), 1);
            row->addMetric(new ResultMetric(value, v));
            c.addResultInstance(row);
        }
        c.calculateDerived();
        ListCursor rows = c.getResultInstanceListCursor();
        for (rows.setToFirst(); rows.hasMoreElements(); rows.setToNext()) {
            ResultInstance* row = static_cast<ResultInstance*>(rows.getCurrentElement());
            const ResultMetric* echo = row->getMetric("Echo");
            if (echo == nullptr || echo->getMetricValue() != row->getMetric("I")->getMetricValue())
                errors[1].push_back(row->getInstanceName());
        }
    }
    // The event thread must have ended before its list is read and before the table class it uses
    // goes out of scope.
    events.join();
    EXPECT_TRUE(errors[0].empty()) << errors[0].size() << " event rows got another row's value";
    EXPECT_TRUE(errors[1].empty()) << errors[1].size() << " sampled rows got another row's value";
}

}  // namespace
