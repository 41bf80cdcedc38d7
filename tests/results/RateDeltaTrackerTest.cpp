// Rates, deltas, percentages, changed flags and previous values over two
// collections, with the clock stepped between them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "foundation/UTF8String.h"
#include "tests/results/ResultsTestSupport.h"

namespace {

// Puts rows through repeated collections of a TableClass and compares the computed columns,
// rendered as text, with the expected results. TwoColumns follows one row with one computed
// column, NamedRows the matching of rows by name, and ComputedTable two ways of adding the same
// rows. In all three, collect() takes the sample lock, empties the result set, lets the fill
// callback add rows, and turns them into text before the lock goes. The previous values live in
// the table object across calls, so a result depends on the collections before it and on how far
// the FakeClock was moved between them.
enum Kind { INT, INT64, UINT64, TEXT, UTF8 };

// The type of the parsed number picks the ResultMetric constructor, and with it the kind of the
// stored value: atoi gives an int, strtoll a signed and strtoull an unsigned 64-bit number. A
// sample for INT must therefore fit in an int; larger ones such as 5000000000 need INT64 or
// UINT64. The caller gets a new object to hand to a row.
ResultMetric* valueOf(Metric* column, Kind kind, const char* text) {
    switch (kind) {
        case INT:
            return new ResultMetric(column, atoi(text));
        case INT64:
            return new ResultMetric(column, strtoll(text, nullptr, 10));
        case UINT64:
            return new ResultMetric(column, strtoull(text, nullptr, 10));
        case TEXT:
            return new ResultMetric(column, text);
        default: {
            UTF8String* u = new UTF8String();
            u->initFromUTF8String(text);
            return new ResultMetric(column, u);
        }
    }
}

// The value as the row would send it: a number, or a text.
std::string shown(const ResultMetric* value) {
    // isNumber() holds for the int kind and not for 64-bit numbers, so a computed value left in a
    // 64-bit kind comes out as "kind N" and fails the comparison. An expected "0" thus also states
    // that the result became a 32-bit number.
    if (value->isNumber()) return std::to_string(value->getMetricValue());
    if (value->isString()) return value->getStringValue();
    if (value->isUTF8String()) return value->getUTF8StringData()->getUTF8Value();
    return "kind " + std::to_string(value->getValueKind());
}

// One class with a key column and the column under test; each collection
// delivers the next of the given samples (null: the row is absent).
class TwoColumns {
public:
    // The callback keeps this and reads current_ at collection time, so the object must stay where
    // it was built. The key value is the same "row" in each collection; that is what lets a new
    // sample find the previous one.
    TwoColumns(RAW_METRIC_TYPE type, bool counter, Kind kind) : class_("Rates"), kind_(kind) {
        name_ = class_.column("Name", STRING_DATA, true);
        value_ = class_.column("V", type, false, false, counter);
        class_.fill = [this](TableClass* c) REQUIRES(c->sampleLock()) {
            // Without a sample the collection still takes place but yields no row, which is how a
            // row is made to miss a round.
            if (current_ == nullptr) return;
            ResultInstance* r = new ResultInstance("r", 2);
            r->addMetric(new ResultMetric(name_, "row"));
            r->addMetric(valueOf(value_, kind_, current_));
            c->addResultInstance(r);
        };
    }

    // Collects once with sample; the computed value, or "" without a row.
    std::string collect(const char* sample) {
        // Set before collectData, because the fill callback reads it from there.
        current_ = sample;
        char id[] = "00000001";
        // Held from the clearing to the reading: the row pointers belong to the result set, and
        // the returned string is built before the lock is released.
        MutexLock hold(&class_.sampleLock());
        // Empties the rows of the last round but not the previous values kept for the computed
        // columns; otherwise a second collection could not give a difference.
        class_.clearResultSet();
        class_.collectData(id);
        ListCursor rows = class_.getResultInstanceListCursor();
        rows.setToFirst();
        if (!rows.hasMoreElements()) return "";
        ResultInstance* row = static_cast<ResultInstance*>(rows.getCurrentElement());
        // The computed result has taken the place of the sample in the same column, so the raw
        // number is no longer to be seen here.
        return shown(row->getMetric("V"));
    }

private:
    TableClass class_;
    Kind kind_;
    Metric* name_;
    Metric* value_;
    // Borrowed from the caller, not copied; the text has to last until collect() returns.
    const char* current_ = nullptr;
};

// One computed column over two collections. The results are texts as shown() gives them, so
// numbers of any kind, clamped values and strings fit the same two fields.
struct Case {
    const char* what;
    RAW_METRIC_TYPE type;
    bool counter;
    Kind kind;
    const char* first;
    const char* second;
    long long seconds;  // between the two collections
    const char* firstResult;
    const char* secondResult;
};

// The first result is what a column gives without history: 0 for a changed flag and for a numeric
// delta, rate or percentage, and the value itself for a previous column, brought into 32 bits if
// it is a number. The second result is worked out against the first sample.
TEST(RateDeltaTrackerTest, TwoCollections) {
    // Quotients are cut toward zero: 1000 to 4000 over 59 s is 3000 / 59 = 50.8, giving 50, and 3
    // to 1 is -200 / 3 = -66.7 percent, giving -66. Two collections within the same second divide
    // by 1, so the rate is 3000. A percentage from a base of 0 is 0, since there is nothing to
    // divide by.
    const Case cases[] = {
        // First collection of a counter delivering 500.
        {"first delta", DELTA_DATA, true, INT, "500", "500", 1, "0", "0"},
        {"first rate", RATE_DATA, true, INT, "500", "500", 1, "0", "0"},
        {"first percent", PERCENT_DELTA_DATA, true, INT, "500", "500", 1, "0", "0"},
        {"first changed", VALUE_CHANGED, true, INT, "500", "500", 1, "0", "0"},
        {"first previous", PREVIOUS_NUMERIC_DATA, true, INT, "500", "500", 1, "500", "500"},
        // Differences and rates.
        {"delta", DELTA_DATA, false, INT, "100", "250", 30, "0", "150"},
        {"decrease", DELTA_DATA, false, INT, "250", "100", 30, "0", "-150"},
        {"rate over 60 s", RATE_DATA, false, INT, "1000", "4000", 60, "0", "50"},
        {"rate over 59 s truncates", RATE_DATA, false, INT, "1000", "4000", 59, "0", "50"},
        {"rate within one second divides by 1", RATE_DATA, false, INT, "1000", "4000", 0, "0", "3000"},
        {"falling rate", RATE_DATA, false, INT64, "4000", "1000", 60, "0", "-50"},
        // Counter wraps and negative values.
        {"32-bit counter wrap: delta", DELTA_DATA, true, UINT64, "4294967290", "10", 30, "0", "0"},
        {"32-bit counter wrap: rate", RATE_DATA, true, UINT64, "4294967290", "10", 30, "0", "0"},
        {"32-bit counter wrap: changed", VALUE_CHANGED, true, UINT64, "4294967290", "10", 30, "0", "1"},
        {"wrap of a signed counter", DELTA_DATA, true, INT, "2147483000", "100", 30, "0", "0"},
        {"same fall without counter", DELTA_DATA, false, UINT64, "4294967290", "10", 30, "0", "-2147483648"},
        {"negative values", DELTA_DATA, false, INT, "10", "-5", 30, "0", "-15"},
        {"negative values on a counter", DELTA_DATA, true, INT, "10", "-5", 30, "0", "0"},
        // Limits of 32 bits.
        {"delta above the maximum", DELTA_DATA, false, INT64, "0", "5000000000", 30, "0", "2147483647"},
        {"delta below the minimum", DELTA_DATA, false, INT64, "0", "-5000000000", 30, "0", "-2147483648"},
        {"delta of the whole signed range", DELTA_DATA, false, INT64, "-9223372036854775808", "9223372036854775807",
         30, "0", "2147483647"},
        {"delta of the whole unsigned range", DELTA_DATA, false, UINT64, "0", "18446744073709551615", 30, "0",
         "2147483647"},
        {"rate of the whole unsigned range", RATE_DATA, false, UINT64, "18446744073709551615", "0", 1, "0",
         "-2147483648"},
        {"rate above the maximum", RATE_DATA, false, INT64, "0", "5000000000", 1, "0", "2147483647"},
        {"rate below the minimum", RATE_DATA, false, INT64, "0", "-5000000000", 1, "0", "-2147483648"},
        {"unsigned rate above the maximum", RATE_DATA, false, UINT64, "0", "5000000000", 2, "0", "2147483647"},
        {"previous of a large signed value", PREVIOUS_NUMERIC_DATA, false, INT64, "5000000000", "7", 30,
         "2147483647", "2147483647"},
        {"previous of a large unsigned value", PREVIOUS_NUMERIC_DATA, false, UINT64, "18446744073709551615", "7",
         30, "2147483647", "2147483647"},
        {"previous of a small signed value", PREVIOUS_NUMERIC_DATA, false, INT64, "-5000000000", "7", 30,
         "-2147483648", "-2147483648"},
        // Percentages.
        {"percent up", PERCENT_DELTA_DATA, false, INT, "200", "250", 30, "0", "25"},
        {"percent rounds -0.5 to 0", PERCENT_DELTA_DATA, false, INT, "200", "199", 30, "0", "0"},
        {"percent truncates toward zero", PERCENT_DELTA_DATA, false, INT, "3", "1", 30, "0", "-66"},
        {"percent from 0", PERCENT_DELTA_DATA, false, INT, "0", "5", 30, "0", "0"},
        {"percent beyond 32 bits", PERCENT_DELTA_DATA, false, INT64, "1", "1099511627776", 30, "0", "2147483647"},
        {"percent below 32 bits", PERCENT_DELTA_DATA, false, INT64, "-1", "1099511627776", 30, "0", "-2147483648"},
        // Changed flags and previous texts.
        {"number unchanged", VALUE_CHANGED, false, INT, "5", "5", 30, "0", "0"},
        {"number changed", VALUE_CHANGED, false, INT64, "5", "6", 30, "0", "1"},
        {"text unchanged", VALUE_CHANGED, false, TEXT, "up", "up", 30, "0", "0"},
        {"text changed", VALUE_CHANGED, false, TEXT, "up", "down", 30, "0", "1"},
        {"UTF-8 changed", VALUE_CHANGED, false, UTF8, "\xC3\xA9", "e", 30, "0", "1"},
        {"previous text", PREVIOUS_STRING_DATA, false, TEXT, "up", "down", 30, "up", "up"},
        {"previous UTF-8 text", PREVIOUS_STRING_DATA, false, UTF8, "\xC3\xA9", "e", 30, "\xC3\xA9", "\xC3\xA9"},
        {"text in a delta column is left alone", DELTA_DATA, false, TEXT, "up", "down", 30, "up", "down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new clock and table for each case, so no previous value or rate time is carried over
        // from the case before.
        FakeClock clock;
        TwoColumns table(c.type, c.counter, c.kind);
        EXPECT_EQ(table.collect(c.first), c.firstResult);
        // May be 0, which leaves both collections at the same time and brings in the divisor of 1.
        clock.advance(c.seconds);
        // The 32-bit limits apply after the division: 5000000000 over 2 s is 2500000000 and gives
        // 2147483647, not half of that limit. On a counter a fall gives a delta or rate of 0,
        // while the changed flag still turns 1. Without the counter flag, 4294967290 to 10 is
        // -4294967280, held at -2147483648.
        EXPECT_EQ(table.collect(c.second), c.secondResult);
    }
}

// What is remembered must be the collected text, not the one shown. The second round shows "a" for
// a collected "b"; had "a" been stored again, the third round would give "a" instead of "b". The
// clock stands still, as previous texts do not depend on time.
TEST(RateDeltaTrackerTest, APreviousTextIsTheOneBeforeTheCurrent) {
    FakeClock clock;
    TwoColumns table(PREVIOUS_STRING_DATA, false, TEXT);
    EXPECT_EQ(table.collect("a"), "a");
    EXPECT_EQ(table.collect("b"), "a");
    EXPECT_EQ(table.collect("c"), "b");
}

// The second rate is (500 - 100) / 20 = 20. Measured from the first collection it would be 400 /
// 30 = 13, and with the shown rate of 10 kept as the previous value, 490 / 20 = 24. Both the time
// and the raw value must therefore move on with each round.
TEST(RateDeltaTrackerTest, ARateIsOverTheTimeSinceTheColumnsLastRate) {
    FakeClock clock;
    TwoColumns table(RATE_DATA, false, INT);
    EXPECT_EQ(table.collect("0"), "0");
    clock.advance(10);
    EXPECT_EQ(table.collect("100"), "10");
    clock.advance(20);
    EXPECT_EQ(table.collect("500"), "20");
}

// The previous values are those of the last collection alone. After the empty round, 250 has
// nothing to be compared with and gives 0, not the 100 it would give against the older 150; the
// next round counts from 250 again.
TEST(RateDeltaTrackerTest, ARowThatMissesACollectionStartsAgain) {
    FakeClock clock;
    TwoColumns table(DELTA_DATA, false, INT);
    EXPECT_EQ(table.collect("100"), "0");
    EXPECT_EQ(table.collect("150"), "50");
    EXPECT_EQ(table.collect(nullptr), "");
    EXPECT_EQ(table.collect("250"), "0");
    EXPECT_EQ(table.collect("260"), "10");
}

// One class with a key and a delta, its rows given by name and value.
class NamedRows {
public:
    NamedRows() : class_("Rates") {
        name_ = class_.column("Name", STRING_DATA, true);
        delta_ = class_.column("D", DELTA_DATA);
        // Rows are added in the caller's order, which matters for rows that share a name. Their
        // names come from the key value, which replaces the "r" given to the constructor.
        class_.fill = [this](TableClass* t) REQUIRES(t->sampleLock()) {
            for (const auto& [n, v] : samples_) {
                ResultInstance* r = new ResultInstance("r", 2);
                r->addMetric(new ResultMetric(name_, n));
                r->addMetric(new ResultMetric(delta_, v));
                t->addResultInstance(r);
            }
        };
    }
    // Collects samples: each row's name and delta.
    std::string collect(const std::vector<std::pair<const char*, int>>& samples) {
        // Copies the pairs, but the names in them stay pointers to the caller's text.
        samples_ = samples;
        char id[] = "1";
        MutexLock hold(&class_.sampleLock());
        class_.clearResultSet();
        class_.collectData(id);
        std::string text;
        ListCursor rows = class_.getResultInstanceListCursor();
        for (rows.setToFirst(); rows.hasMoreElements(); rows.setToNext()) {
            ResultInstance* r = static_cast<ResultInstance*>(rows.getCurrentElement());
            text += std::string(r->getInstanceName()) + "=" + std::to_string(r->getMetric("D")->getMetricValue()) + " ";
        }
        // One "name=delta " per row, each with a trailing space, so the expected texts end in a
        // space and an empty collection gives "".
        return text;
    }

private:
    TableClass class_;
    Metric* name_;
    Metric* delta_;
    std::vector<std::pair<const char*, int>> samples_;
};

// The rounds form one sequence: each expected text follows from the rows of the round before, so a
// round cannot be moved, removed or inserted without working out the next one again.
TEST(RateDeltaTrackerTest, RowsAreMatchedByName) {
    FakeClock clock;
    // With duplicates, rows 10 and 100 of "a" are remembered last first. In the next round the
    // first "a", 20, takes 100 and gives -80; the second, 130, takes 10 and gives 120. A third "a"
    // finds no record left and gives 0. The empty round near the end drops the records, so the "a"
    // after it starts at 0.
    const struct {
        std::vector<std::pair<const char*, int>> rows;
        const char* deltas;
    } rounds[] = {
        {{{"a", 10}, {"b", 100}}, "a=0 b=0 "},
        {{{"b", 130}, {"c", 5}, {"a", 11}}, "b=30 c=0 a=1 "},
        // Rows of one name: each takes the first record of that name left
        // in the previous values, which hold the rows' records last row
        // first.
        {{{"a", 10}, {"a", 100}, {"b", 5}}, "a=-1 a=0 b=-125 "},
        {{{"a", 20}, {"a", 130}, {"b", 9}}, "a=-80 a=120 b=4 "},
        {{{"a", 25}, {"a", 131}, {"a", 7}}, "a=-105 a=111 a=0 "},
        {{{"b", 1}, {"a", 8}}, "b=0 a=1 "},
        // Rows in the order they came, then a row new, gone or moved at
        // either end or in the middle: every other row keeps its record.
        {{{"a", 1}, {"b", 2}, {"c", 3}}, "a=-7 b=1 c=0 "},
        {{{"a", 2}, {"b", 4}, {"c", 6}}, "a=1 b=2 c=3 "},
        {{{"a", 3}, {"b", 6}, {"c", 9}, {"d", 1}}, "a=1 b=2 c=3 d=0 "},
        {{{"x", 1}, {"a", 4}, {"b", 8}, {"c", 12}, {"d", 2}}, "x=0 a=1 b=2 c=3 d=1 "},
        {{{"a", 5}, {"b", 10}, {"c", 15}, {"d", 3}}, "a=1 b=2 c=3 d=1 "},
        {{{"a", 6}, {"b", 12}, {"c", 18}}, "a=1 b=2 c=3 "},
        {{{"a", 7}, {"b", 14}, {"c", 21}, {"d", 5}}, "a=1 b=2 c=3 d=0 "},
        {{{"a", 8}, {"c", 24}, {"d", 6}}, "a=1 c=3 d=1 "},
        {{{"a", 9}, {"c", 27}, {"d", 7}}, "a=1 c=3 d=1 "},
        {{{"c", 28}, {"d", 8}, {"a", 10}}, "c=1 d=1 a=1 "},
        {{{"c", 29}, {"d", 9}, {"a", 11}}, "c=1 d=1 a=1 "},
        {{}, ""},
        {{{"a", 12}}, "a=0 "},
    };
    // Shared by the rounds, since it carries the previous values from one to the next.
    NamedRows table;
    int round = 0;
    for (const auto& r : rounds) {
        SCOPED_TRACE("round " + std::to_string(round++));
        EXPECT_EQ(table.collect(r.rows), r.deltas);
    }
}

// A row's name and values as text: numbers, texts and derived values.
std::string described(ResultInstance* r) {
    // Ends with one newline per row, which the comparison test counts to learn how many rows came
    // out.
    std::string text = r->getInstanceName();
    ListCursor values = r->getResultMetricList();
    for (values.setToFirst(); values.hasMoreElements(); values.setToNext())
        text += " " + shown(static_cast<ResultMetric*>(values.getCurrentElement()));
    // Derived values are read by index, apart from the collected ones. The " =" before them keeps
    // a formula's result from passing for a collected value in the text.
    for (int i = 0; i < r->getDerivedMetricCount(); i++) text += " =" + shown(r->getDerivedMetric(i));
    return text + "\n";
}

// A class with a key, a delta, a previous text, a changed flag and a
// formula, whose collection adds the given rows either as objects (the
// values computed once all are in) or as they come (each row's computed as
// it is added, and packed once the set is large).
class ComputedTable {
public:
    // The formula reads the delta column, so both ways must evaluate it at the same stage: for "a"
    // going from 1 to 5, one way using the delta 4 would give "a#8" and another using the raw 5
    // would give "a#10", and the texts would differ.
    explicit ComputedTable(bool asTheyCome) : class_("Computed") {
        Metric* name = class_.column("Name", STRING_DATA, true);
        Metric* delta = class_.column("D", DELTA_DATA);
        Metric* previous = class_.column("P", PREVIOUS_STRING_DATA);
        Metric* changed = class_.column("C", VALUE_CHANGED);
        class_.addMetricObject(formulaMetric("F", "Name + \"#\" + itoa(D * 2)"));
        // Copies the column pointers and the flag, but reaches rows through this, so each
        // collection sees what the member holds at that time.
        class_.fill = [=](TableClass* t) REQUIRES(t->sampleLock()) {
            for (const auto& [n, v] : rows) {
                ResultInstance* r = new ResultInstance("r", 4);
                r->addMetric(new ResultMetric(name, n.c_str()));
                r->addMetric(new ResultMetric(delta, v));
                // The remainders make texts that repeat, so the changed flag takes both values:
                // going from 3 to 30 keeps "c0" and gives 0, while going from 1 to 5 turns "c1"
                // into "c2" and gives 1.
                r->addMetric(new ResultMetric(previous, ("p" + std::to_string(v % 7)).c_str()));
                r->addMetric(new ResultMetric(changed, ("c" + std::to_string(v % 3)).c_str()));
                // Every row is passed along with the size of the whole set, not with its own
                // position.
                if (asTheyCome) t->addCollectedResultInstance(r, (int)rows.size());
                else t->addResultInstance(r);
            }
        };
    }

    std::string collect() {
        char id[] = "1";
        MutexLock hold(&class_.sampleLock());
        class_.clearResultSet();
        class_.collectData(id);
        std::string text;
        ListCursor cursor = class_.getResultInstanceListCursor();
        for (cursor.setToFirst(); cursor.hasMoreElements(); cursor.setToNext())
            text += described(static_cast<ResultInstance*>(cursor.getCurrentElement()));
        return text;
    }

    // To be set before collect(); the fill callback reads it during the collection. Declared
    // before class_, it is also destroyed after it.
    std::vector<std::pair<std::string, int>> rows;

private:
    TableClass class_;
};

// Neither way has written-out results here: the rows computed at the end serve as the expected
// text for those computed as they come. Both tables see the same rounds in the same order, so
// their previous values stay comparable.
TEST(RateDeltaTrackerTest, RowsComputedAsTheyComeAreTheRowsComputedAtTheEnd) {
    FakeClock clock;
    // 8,000 rows of 4 values and a derived one pass the packing size: packed
    // as they come.
    std::vector<std::pair<std::string, int>> many;
    for (int i = 0; i < 8000; i++) many.emplace_back("n" + std::to_string(i), i * 3);
    // Starts as n1 to n7999. With "new" put in at index 4000 and n0 moved to the end there are
    // 8001 rows, and adding 1 to each value gives every row known from the round before a delta of
    // 1.
    std::vector<std::pair<std::string, int>> manyShifted(many.begin() + 1, many.end());
    manyShifted.insert(manyShifted.begin() + 4000, {"new", 5});
    manyShifted.push_back(many[0]);
    for (auto& row : manyShifted) row.second += 1;
    std::vector<std::pair<std::string, int>> manyReversed(manyShifted.rbegin(), manyShifted.rend());
    std::vector<std::pair<std::string, int>> manyDuplicated = many;
    // Row 100 takes the name n7000, so that name occurs twice, with the values 300 and 21000, and
    // n100 is absent from the round.
    manyDuplicated[100].first = manyDuplicated[7000].first;
    const struct {
        const char* what;
        std::vector<std::pair<std::string, int>> rows;
    } rounds[] = {
        {"first", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}},
        {"same order", {{"a", 5}, {"b", 2}, {"c", 30}, {"d", 4}}},
        {"keys out of order", {{"c", 6}, {"a", 1}, {"d", 9}, {"b", 2}}},
        {"a row gone", {{"c", 7}, {"a", 1}, {"b", 2}}},
        {"the row back, a new one", {{"c", 8}, {"d", 1}, {"a", 11}, {"e", 3}, {"b", 2}}},
        {"duplicate keys", {{"a", 10}, {"a", 100}, {"b", 5}, {"a", 1}}},
        {"duplicate keys again", {{"a", 20}, {"b", 9}, {"a", 130}, {"a", 2}}},
        {"unique again", {{"b", 1}, {"a", 8}, {"c", 4}}},
        {"unique, in the same order", {{"b", 3}, {"a", 9}, {"c", 4}}},
        {"many", many},
        {"many in the same order", many},
        {"many shifted by one, one new in the middle", manyShifted},
        {"many reversed", manyReversed},
        {"many with one name twice", manyDuplicated},
        {"many again", many},
        {"none", {}},
        {"after none", {{"a", 1}}},
    };
    ComputedTable atTheEnd(false);
    ComputedTable asTheyCome(true);
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.what);
        atTheEnd.rows = round.rows;
        asTheyCome.rows = round.rows;
        std::string expected = atTheEnd.collect();
        // Guards the comparison below: two tables that both lost rows would still agree with each
        // other.
        EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), (long)round.rows.size());
        EXPECT_EQ(asTheyCome.collect(), expected);
        // Moved after both tables have collected, so that the two see the same time in a round.
        clock.advance(60);
    }
}

}  // namespace
