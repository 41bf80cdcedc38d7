// A result set kept as its source gave it (RowSource): samples laid out
// straight from the source's values, samples within the cache time, copies,
// the cursor, a row added after and the trace of the rows are what the same
// rows added as objects give; a class that computes something over its rows,
// or a source past the bound of kept memory, is refused and builds rows. A
// class that computes numeric rates and deltas or derived columns keeps the
// source with them worked out beside it (keepComputedSourceRows), and serves
// the rows the objects would have been.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/UTF8String.h"
#include "platform/framework/SpareMemory.h"
#include "results/ComputedSource.h"
#include "results/RowSource.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/results/ResultsTestSupport.h"

namespace {

typedef std::vector<std::string> Rows;

// Columns Name (key), Label (texts), Count and Level (numbers), Secret (a
// hidden number): the texts are cut at their attributes' sizes.
// attributes: those of derived columns, after.
std::string metadata(const char* name, const std::string& attributes = "") {
    return std::string("<ag name=\"") + name + "\" table=\"T" + name + "\">" +
           "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
           "<attr name=\"Name\" type=\"1\" size=\"12\"/>"
           "<attr name=\"Label\" type=\"2\" size=\"8\"/>"
           "<attr name=\"Count\" type=\"0\" size=\"4\"/>"
           "<attr name=\"Level\" type=\"0\" size=\"8\"/>" +
           attributes + "</ag>";
}

// The values of row i of round: texts of every length, UTF-8 cut inside a
// character, numbers of both signs.
std::vector<std::string> texts(int i, int round) {
    static const char* const labels[] = {"winter", "\xC3\xA9t\xC3\xA9 long", "", "a<b>&c", "exactly8"};
    return {"n" + std::to_string(i), labels[(i + round) % 5], std::to_string(i * 3 - 7 + round),
            std::to_string(-i * 10007 + round), std::to_string(i % 4)};
}

// The same for a table that computes over its rows: rows that come back in
// another order, twice, anew or not at all, and counts that rise, fall, go
// through 0 and past 32 bits.
std::vector<std::string> changingTexts(int i, int round, int rows) {
    std::vector<std::string> values = texts(i, round);
    const int at = round % 2 == 0 ? i : rows - 1 - i;
    values[0] = "n" + std::to_string((at + round) % std::max(1, rows - 2 + (round * 5) % 7));
    const long long big = (long long)(at % 5) * 1500000000LL * (round % 3 - 1);
    values[2] = std::to_string(big - at * 7 + round * round * 13);
    return values;
}

// How a client's answer gives a column's value (AnswerRows).
int kindOf(Metric* column) {
    switch (column->getRawMetricType()) {
        case STRING_DATA:
        case PREVIOUS_STRING_DATA:
        case VALUE_CHANGED:
            return ResultMetric::KIND_UTF8;
        case NUMERIC_DATA:
        case PREVIOUS_NUMERIC_DATA:
            return ResultMetric::KIND_INT;
        default:
            return ResultMetric::KIND_INT64;
    }
}

class Source : public RowSource {
public:
    Source(const std::vector<Metric*>& columns, int rows, int round, size_t bytes, bool changing)
        : columns_(columns), rows_(rows), round_(round), bytes_(bytes), changing_(changing) {}
    ~Source() override { deleted++; }
    int getRowCount() const override { return rows_; }
    size_t getBytes() const override { return bytes_; }
    Value* getValues(int i, int* count) override {
        held_ = changing_ ? changingTexts(i, round_, rows_) : texts(i, round_);
        values_.clear();
        for (size_t c = 0; c < columns_.size(); c++) {
            Value v = {columns_[c], kindOf(columns_[c]), 0, 0, nullptr, 0};
            if (v.kind == ResultMetric::KIND_UTF8) {
                v.text = held_[c].c_str();
                v.length = (int)held_[c].size();
            } else if (v.kind == ResultMetric::KIND_INT) {
                v.intValue = (int)atoll(held_[c].c_str());
            } else {
                v.value64 = atoll(held_[c].c_str());
            }
            values_.push_back(v);
        }
        *count = (int)values_.size();
        return values_.data();
    }
    // Every value not wanted made another, call after call: computing that
    // reads more than it says it reads gives other columns than the
    // objects' (an unread key names the row anew each time).
    Value* getWantedValues(int i, int* count, const std::vector<unsigned char>& wanted) override {
        getValues(i, count);
        stale_ = "stale " + std::to_string(++calls_);
        for (size_t c = 0; c < values_.size(); c++) {
            if (c < wanted.size() && wanted[c] != 0) continue;
            values_[c].intValue = 987654321 - calls_;
            values_[c].value64 = -987654321987LL - calls_;
            values_[c].text = stale_.c_str();
            values_[c].length = (int)stale_.size();
        }
        return values_.data();
    }
    ResultInstance* buildRow(int i) override { return build(columns_, i, round_, changing_ ? rows_ : 0); }

    // Row i as the class builds it (of changingTexts for a number of rows).
    static ResultInstance* build(const std::vector<Metric*>& columns, int i, int round, int changingRows = 0) {
        std::vector<std::string> values = changingRows > 0 ? changingTexts(i, round, changingRows) : texts(i, round);
        ResultInstance* row = new ResultInstance("", (int)columns.size());
        for (size_t c = 0; c < columns.size(); c++) {
            const int kind = kindOf(columns[c]);
            if (kind == ResultMetric::KIND_UTF8) {
                row->addTextValue(columns[c], values[c].c_str(), true);
            } else if (kind == ResultMetric::KIND_INT) {
                row->addValue(columns[c], (int)atoll(values[c].c_str()));
            } else {
                row->addValue(columns[c], atoll(values[c].c_str()));
            }
        }
        return row;
    }

    static int deleted;

private:
    std::vector<Metric*> columns_;
    int rows_;
    int round_;
    size_t bytes_;
    bool changing_;
    std::vector<std::string> held_;
    std::vector<Value> values_;
    int calls_ = 0;
    std::string stale_;
};
int Source::deleted = 0;

// A table collected as a source (kept when the class allows it) or as rows.
// A computing one's rows change from round to round (changingTexts): its
// source is kept with its columns computed when the class allows it, else
// its rows are added as a collection adds them, and its objects are added
// as rows, computed once all are in.
class SourceTable {
public:
    SourceTable(const char* name, int rows, bool asSource, RAW_METRIC_TYPE countType = NUMERIC_DATA,
                size_t bytes = 1000, bool computing = false, const std::string& derivedAttributes = "",
                bool secretKey = false)
        : class_(name), table_(metadata(name, derivedAttributes), name, &class_) {
        columns_ = {class_.column("Name", STRING_DATA, true), class_.column("Label", STRING_DATA),
                    class_.column("Count", countType, false, false, computing), class_.column("Level", NUMERIC_DATA),
                    class_.column("Secret", NUMERIC_DATA, secretKey, true)};
        class_.fill = [=](TableClass* t) REQUIRES(t->sampleLock()) {
            if (asSource) {
                Source* source = new Source(columns_, rows, round_, bytes, computing);
                kept_ = computing ? t->keepComputedSourceRows(source) : t->keepSourceRows(source);
                if (kept_) return;
                delete source;
            }
            for (int i = 0; i < rows; i++) {
                ResultInstance* row = Source::build(columns_, i, round_, computing ? rows : 0);
                if (computing && asSource) t->addCollectedResultInstance(row, rows);
                else t->addResultInstance(row);
            }
        };
    }

    Rows sample() { return table_.sample(); }
    std::unique_ptr<GenericAgent> request() { return table_.request(); }
    Rows rowsOf(GenericAgent* r) { return table_.rows(r, false); }
    TableClass& queryClass() { return class_; }
    bool kept() const { return kept_; }
    void nextRound() { round_++; }

    // Every row's name and values as the copies for a join give them.
    std::string copies() {
        std::vector<ResultInstance*> rows;
        class_.lockSample();
        class_.copyResultSet(rows);
        class_.unlockSample();
        return describe(rows, true);
    }
    // The copies a join takes, the rows collected first when the cache
    // time is past.
    std::string collectedCopies() {
        std::vector<ResultInstance*> rows;
        char request[] = "join";
        class_.collectAndCopyRows(request, rows);
        return describe(rows, true);
    }
    // The same through the cursor (the rows stay the class's).
    std::string cursorRows() {
        std::vector<ResultInstance*> rows;
        class_.lockSample();
        ListCursor cursor = class_.getResultInstanceListCursor();
        for (cursor.setToFirst(); cursor.hasMoreElements(); cursor.setToNext())
            rows.push_back(static_cast<ResultInstance*>(cursor.getCurrentElement()));
        std::string text = describe(rows, false);
        class_.unlockSample();
        return text;
    }

private:
    static std::string describe(const std::vector<ResultInstance*>& rows, bool owned) {
        std::string text;
        for (ResultInstance* r : rows) {
            text += std::string(r->getInstanceName()) + " " + std::to_string(r->getExpectedMetricCount()) + "/" +
                    std::to_string(r->getActualMetricCount()) + ":";
            ListCursor values = r->getResultMetricList();
            for (values.setToFirst(); values.hasMoreElements(); values.setToNext()) {
                ResultMetric* m = static_cast<ResultMetric*>(values.getCurrentElement());
                UTF8String* utf8 = m->getUTF8StringData();
                text += " " + std::string(m->getVWRKMetricName()) + "=" + std::to_string(m->getValueKind()) + "/" +
                        std::to_string(m->getMetricValue()) + "/" +
                        (utf8 != nullptr && utf8->getUTF8Value() != nullptr ? utf8->getUTF8Value() : "-");
            }
            ListIterator derived = r->getDerivedIterator();
            while (derived.hasNext()) {
                const ResultMetric* m = static_cast<const ResultMetric*>(derived.next());
                UTF8String* utf8 = m->getUTF8StringData();
                const char* local = m->getStringValue();
                text += " " + std::string(m->getVWRKMetricName()) + ":=" + std::to_string(m->getValueKind()) + "/" +
                        std::to_string(m->getMetricValue()) + "/" + std::to_string(m->getMetricValue64()) + "/" +
                        (utf8 != nullptr && utf8->getUTF8Value() != nullptr ? utf8->getUTF8Value()
                                                                            : local != nullptr ? local : "-");
            }
            text += "\n";
            if (owned) delete r;
        }
        return text;
    }

    TableClass class_;
    BoundTable table_;
    std::vector<Metric*> columns_;
    int round_ = 0;
    bool kept_ = false;
};

TEST(RowSourceTest, RowsServedFromTheSourceAreTheRowsAddedAsObjects) {
    FakeClock clock;
    SpareMemory::setBound(16 * 1024 * 1024);
    for (int rows : {0, 1, 7, 3000}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        SourceTable objects("Objects", rows, false), source("Source", rows, true);
        for (int round = 0; round < 2; round++) {
            Rows expected = objects.sample();
            ASSERT_EQ(expected.size(), (size_t)rows);
            EXPECT_EQ(source.sample(), expected);
            EXPECT_TRUE(source.kept());
            {
                MutexLock sample(&source.queryClass().sampleLock());
                EXPECT_EQ(source.queryClass().getResultInstanceCount(), rows);
            }
            // Within the cache time: served from the source again.
            EXPECT_EQ(source.sample(), expected);
            EXPECT_EQ(source.copies(), objects.copies());
            EXPECT_EQ(SpareMemory::heldBytes(), 1000u);
            clock.advance(3600);
            objects.nextRound();
            source.nextRound();
        }
        // The cursor turns the source into rows: the same rows, served as
        // rows from then on, and the source is gone.
        int deleted = Source::deleted;
        EXPECT_EQ(source.cursorRows(), objects.cursorRows());
        EXPECT_EQ(Source::deleted, deleted + 1);
        EXPECT_EQ(SpareMemory::heldBytes(), 0u);
        EXPECT_EQ(source.sample(), objects.sample());
        clock.advance(3600);
    }
}

TEST(RowSourceTest, ARowAddedAfterTheSourceFollowsItsRows) {
    FakeClock clock;
    SpareMemory::setBound(16 * 1024 * 1024);
    SourceTable objects("Objects", 5, false), source("Source", 5, true);
    auto addOne = [](SourceTable& t) {
        TableClass& c = t.queryClass();
        ListCursor columns = c.getMetricCursor();
        std::vector<Metric*> metrics;
        for (columns.setToFirst(); columns.hasMoreElements(); columns.setToNext())
            metrics.push_back(static_cast<Metric*>(columns.getCurrentElement()));
        c.lockSample();
        c.addResultInstance(Source::build(metrics, 99, 0));
        c.unlockSample();
    };
    ASSERT_EQ(objects.sample(), source.sample());
    addOne(objects);
    addOne(source);
    Rows expected = objects.sample();
    ASSERT_EQ(expected.size(), 6u);
    EXPECT_EQ(source.sample(), expected);
}

TEST(RowSourceTest, AClassThatComputesOverItsRowsOrASourcePastTheBoundBuildsRows) {
    FakeClock clock;
    SpareMemory::setBound(16 * 1024 * 1024);
    // Two rounds an hour apart: the rows the objects give, and built as objects.
    auto sameRowsNotKept = [&](SourceTable& objects, SourceTable& source) {
        for (int round = 0; round < 2; round++) {
            EXPECT_EQ(source.sample(), objects.sample());
            EXPECT_FALSE(source.kept());
            clock.advance(3600);
            objects.nextRound();
            source.nextRound();
        }
    };
    {
        SCOPED_TRACE("a delta column");
        SourceTable objects("Objects", 20, false, DELTA_DATA), source("Source", 20, true, DELTA_DATA);
        sameRowsNotKept(objects, source);
    }
    {
        SCOPED_TRACE("a formula");
        SourceTable objects("Objects", 20, false), source("Source", 20, true);
        objects.queryClass().addMetricObject(formulaMetric("Double", "Count * 2"));
        source.queryClass().addMetricObject(formulaMetric("Double", "Count * 2"));
        EXPECT_EQ(source.sample(), objects.sample());
        EXPECT_FALSE(source.kept());
    }
    {
        SCOPED_TRACE("a formula with a value map, computed over the source");
        SourceTable objects("Objects", 20, false, NUMERIC_DATA, 1000, true);
        SourceTable source("Source", 20, true, NUMERIC_DATA, 1000, true);
        formulaColumn(objects.queryClass(), "Double", "Count * 2", 0, NUMERIC_DATA, "0=zero");
        formulaColumn(source.queryClass(), "Double", "Count * 2", 0, NUMERIC_DATA, "0=zero");
        sameRowsNotKept(objects, source);
    }
    {
        SCOPED_TRACE("the row name as a column");
        SourceTable objects("Objects", 20, false), source("Source", 20, true);
        objects.queryClass().setFlags(true, true, true);
        source.queryClass().setFlags(true, true, true);
        EXPECT_EQ(source.sample(), objects.sample());
        EXPECT_FALSE(source.kept());
    }
    {
        SCOPED_TRACE("a text changed flag, computed over the source");
        SourceTable objects("Objects", 20, false, VALUE_CHANGED, 1000, true);
        SourceTable source("Source", 20, true, VALUE_CHANGED, 1000, true);
        sameRowsNotKept(objects, source);
    }
    {
        SCOPED_TRACE("past the bound");
        SourceTable objects("Objects", 20, false), source("Source", 20, true, NUMERIC_DATA, 17 * 1024 * 1024);
        EXPECT_EQ(source.sample(), objects.sample());
        EXPECT_FALSE(source.kept());
        SpareMemory::setBound(0);
        clock.advance(3600);
        SourceTable small("Small", 20, true);
        EXPECT_EQ(small.sample(), objects.sample());
        EXPECT_FALSE(small.kept());
    }
    EXPECT_EQ(SpareMemory::heldBytes(), 0u);
}

// Five rounds of a computing table kept as its source: every sample, a
// repeat within the cache time, the join's copies and then the cursor give
// what the same rows added as objects give. The rows are computed as they
// are first read: by a sample (rounds 0, 3 and 4), by the join's copies
// before any sample (round 1), or not at all until the next collection
// (round 2, collected and never read: its rates are still those of its own
// collection's time, an hour before the next).
void sameRowsAsTheObjects(SourceTable& objects, SourceTable& source, int rows, FakeClock& clock) {
    for (int round = 0; round < 5; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round == 2) {
            for (SourceTable* t : {&objects, &source}) t->queryClass().setSendData(false);
            EXPECT_EQ(source.sample(), objects.sample());
            EXPECT_TRUE(source.kept());
            for (SourceTable* t : {&objects, &source}) t->queryClass().setSendData(true);
        } else {
            if (round == 1) {
                EXPECT_EQ(source.collectedCopies(), objects.collectedCopies());
            }
            Rows expected = objects.sample();
            ASSERT_EQ(expected.size(), (size_t)rows);
            EXPECT_EQ(source.sample(), expected);
            EXPECT_TRUE(source.kept());
            // Within the cache time: served again, nothing computed anew.
            EXPECT_EQ(source.sample(), expected);
            EXPECT_EQ(source.copies(), objects.copies());
        }
        clock.advance(round == 3 ? 1 : 3600);
        objects.nextRound();
        source.nextRound();
    }
    // The cursor builds the rows with their computed columns.
    EXPECT_EQ(source.cursorRows(), objects.cursorRows());
    EXPECT_EQ(source.sample(), objects.sample());
    clock.advance(3600);
}

// The source's rates, deltas, changed flags and previous values are those
// the objects get, round after round, whatever the rows' order and names,
// also when a key comes after the computed column.
TEST(RowSourceTest, ColumnsComputedOverTheSourceAreTheObjectsColumns) {
    FakeClock clock;
    SpareMemory::setBound(16 * 1024 * 1024);
    for (RAW_METRIC_TYPE type : {DELTA_DATA, RATE_DATA, PERCENT_DELTA_DATA, PREVIOUS_NUMERIC_DATA}) {
        for (int rows : {0, 1, 20, 300}) {
            for (bool secretKey : {false, true}) {
                SCOPED_TRACE("type " + std::to_string((int)type) + ", " + std::to_string(rows) + " rows" +
                             (secretKey ? ", a last key" : ""));
                SourceTable objects("Objects", rows, false, type, 1000, true, "", secretKey);
                SourceTable source("Source", rows, true, type, 1000, true, "", secretKey);
                sameRowsAsTheObjects(objects, source, rows, clock);
            }
        }
    }
    EXPECT_EQ(SpareMemory::heldBytes(), 0u);
}

// Derived columns over a source (texts cut by their attribute, numbers over
// a delta, a history kept by row name, a formula without a value, the
// two-operand form) are the objects' derived columns, round after round.
TEST(RowSourceTest, DerivedColumnsComputedOverTheSourceAreTheObjectsColumns) {
    FakeClock clock;
    SpareMemory::setBound(16 * 1024 * 1024);
    TraceCapture errors("ERROR");  // the formula without a value says so, row after row
    const std::string attributes =
        "<attr name=\"Task\" type=\"2\" size=\"10\"/><attr name=\"Twice\" type=\"0\" size=\"4\"/>"
        "<attr name=\"Sum\" type=\"0\" size=\"8\"/><attr name=\"List\" type=\"0\" size=\"4\"/>"
        "<attr name=\"Mean\" type=\"0\" size=\"4\"/><attr name=\"Joined\" type=\"2\" size=\"12\"/>";
    auto addDerived = [](TableClass& c) {
        formulaColumn(c, "Task", "Name + \" #\" + itoa(Count)", 0, STRING_DATA);
        formulaColumn(c, "Twice", "Count * 2");
        formulaColumn(c, "Sum", "sum(last(Level, 3)) + Twice");
        formulaColumn(c, "List", "last(Level, 2)");
        formulaColumn(c, "Mean", "average(last(Level, 3))", 1);
        operandColumn(c, "Joined", "Name", '+', "Label");
    };
    for (RAW_METRIC_TYPE type : {NUMERIC_DATA, DELTA_DATA}) {
        for (int rows : {0, 1, 20, 300}) {
            SCOPED_TRACE("type " + std::to_string((int)type) + ", " + std::to_string(rows) + " rows");
            SourceTable objects("Objects", rows, false, type, 1000, true, attributes);
            SourceTable source("Source", rows, true, type, 1000, true, attributes);
            addDerived(objects.queryClass());
            addDerived(source.queryClass());
            sameRowsAsTheObjects(objects, source, rows, clock);
        }
    }
    EXPECT_EQ(SpareMemory::heldBytes(), 0u);
}

// Text formulas over a source: those that compile (texts, literals and
// itoa joined) are written from the values, the others (an earlier derived
// column, a missing column, a text joined to a number, itoa of a text) go
// through the tree; both give the objects' derived columns.
TEST(RowSourceTest, TextFormulasComputedOverTheSourceAreTheObjectsColumns) {
    FakeClock clock;
    SpareMemory::setBound(16 * 1024 * 1024);
    TraceCapture errors("ERROR");  // the missing column and the text joined to a number say so
    const std::string attributes = "<attr name=\"Task\" type=\"2\" size=\"10\"/><attr name=\"Joined\" type=\"2\" size=\"24\"/>";
    const struct {
        const char* what;
        const char* task;
        const char* joined;
    } formulas[] = {
        {"texts, literals and numbers", "Name + \" #\" + itoa(Count)", "\"<\" + Label + \">\" + itoa(Level) + itoa(Secret)"},
        {"one column, one literal", "Label", "\"fixed\""},
        {"an earlier derived column", "Name + \"!\"", "Task + Label"},
        {"a missing column", "Name + Nope", "Label + Name"},
        {"a text joined to a number", "Name + Count", "itoa(Name)"},
    };
    for (const auto& f : formulas) {
        for (RAW_METRIC_TYPE type : {NUMERIC_DATA, DELTA_DATA}) {
            for (int rows : {1, 20, 300}) {
                SCOPED_TRACE(std::string(f.what) + ", type " + std::to_string((int)type) + ", " +
                             std::to_string(rows) + " rows");
                SourceTable objects("Objects", rows, false, type, 1000, true, attributes);
                SourceTable source("Source", rows, true, type, 1000, true, attributes);
                for (SourceTable* t : {&objects, &source}) {
                    formulaColumn(t->queryClass(), "Task", f.task, 0, STRING_DATA);
                    formulaColumn(t->queryClass(), "Joined", f.joined, 0, STRING_DATA);
                }
                sameRowsAsTheObjects(objects, source, rows, clock);
            }
        }
    }
    EXPECT_EQ(SpareMemory::heldBytes(), 0u);
}

// A row the compiled text formula does not fit (a value short) gets the
// tree's value, kept; the rows around it have their texts written from
// their values whenever they are read, in any order.
TEST(RowSourceTest, ARowTheCompiledFormulaDoesNotFitGetsTheTreesValue) {
    TableClass c("Shapes");
    Metric* name = c.column("Name", STRING_DATA, true);
    Metric* count = c.column("Count", NUMERIC_DATA);
    std::unique_ptr<Metric> task(formulaMetric("Task", "Name + \"#\" + itoa(Count)"));
    class Rows : public RowSource {
    public:
        Rows(Metric* name, Metric* count) : name_(name), count_(count) {}
        int getRowCount() const override { return 3; }
        size_t getBytes() const override { return 100; }
        Value* getValues(int i, int* count) override {
            static const char* const names[] = {"a", "b", "c"};
            values_ = {{name_, ResultMetric::KIND_UTF8, 0, 0, names[i], 1}, {count_, ResultMetric::KIND_INT, i * 10, 0, nullptr, 0}};
            *count = i == 1 ? 1 : 2;
            return values_.data();
        }
        ResultInstance* buildRow(int i) override {
            int count = 0;
            Value* values = getValues(i, &count);
            ResultInstance* row = new ResultInstance("", count);
            row->addTextValue(name_, values[0].text, true);
            if (count > 1) row->addValue(count_, values[1].intValue);
            return row;
        }

    private:
        Metric* name_;
        Metric* count_;
        std::vector<Value> values_;
    } rows(name, count);
    ComputedSource source(&rows, {task.get()});
    ASSERT_TRUE(source.prepare());
    int trees = 0;
    source.start(nullptr, [&](Metric* m, ResultInstance*) {
        trees++;
        return new ResultMetric(m, "from the tree");
    });
    auto text = [&](int i) {
        int count = 0;
        source.getValues(i, &count);
        const RowSource::Value* derived = source.getDerivedValues(i, &count);
        return count == 1 && derived[0].text != nullptr ? std::string(derived[0].text, (size_t)derived[0].length)
                                                        : std::string("none");
    };
    EXPECT_EQ(text(0), "a#0");
    EXPECT_EQ(text(2), "c#20");  // row 1 computed on the way
    EXPECT_EQ(text(1), "from the tree");
    EXPECT_EQ(text(0), "a#0");
    EXPECT_EQ(trees, 1);
    std::unique_ptr<ResultInstance> built(source.buildRow(2));
    ListIterator derived = built->getDerivedIterator();
    ASSERT_TRUE(derived.hasNext());
    EXPECT_STREQ(static_cast<const ResultMetric*>(derived.next())->getUTF8StringData()->getUTF8Value(), "c#20");
}

}  // namespace
