// A result set kept as its source gave it (RowSource): samples laid out
// straight from the source's values, samples within the cache time, copies,
// the cursor, a row added after and the trace of the rows are what the same
// rows added as objects give; a class that computes something over its rows,
// or a source past the bound of kept memory, is refused and builds rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/UTF8String.h"
#include "platform/framework/SpareMemory.h"
#include "results/RowSource.h"
#include "tests/results/ResultsTestSupport.h"

namespace {

typedef std::vector<std::string> Rows;

// Columns Name (key), Label (texts), Count and Level (numbers), Secret (a
// hidden number): the texts are cut at their attributes' sizes.
std::string metadata(const char* name) {
    return std::string("<ag name=\"") + name + "\" table=\"T" + name + "\">" +
           "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
           "<attr name=\"Name\" type=\"1\" size=\"12\"/>"
           "<attr name=\"Label\" type=\"2\" size=\"8\"/>"
           "<attr name=\"Count\" type=\"0\" size=\"4\"/>"
           "<attr name=\"Level\" type=\"0\" size=\"8\"/>"
           "</ag>";
}

// The values of row i of round: texts of every length, UTF-8 cut inside a
// character, numbers of both signs.
std::vector<std::string> texts(int i, int round) {
    static const char* const labels[] = {"winter", "\xC3\xA9t\xC3\xA9 long", "", "a<b>&c", "exactly8"};
    return {"n" + std::to_string(i), labels[(i + round) % 5], std::to_string(i * 3 - 7 + round),
            std::to_string(-i * 10007 + round), std::to_string(i % 4)};
}

class Source : public RowSource {
public:
    Source(const std::vector<Metric*>& columns, int rows, int round, size_t bytes)
        : columns_(columns), rows_(rows), round_(round), bytes_(bytes) {}
    ~Source() override { deleted++; }
    int getRowCount() const override { return rows_; }
    size_t getBytes() const override { return bytes_; }
    const Value* getValues(int i, int* count) override {
        held_ = texts(i, round_);
        values_.clear();
        for (size_t c = 0; c < columns_.size(); c++) {
            Value v = {columns_[c], ResultMetric::KIND_INT, 0, 0, nullptr, 0};
            if (columns_[c]->getRawMetricType() == STRING_DATA) {
                v.kind = ResultMetric::KIND_UTF8;
                v.text = held_[c].c_str();
                v.length = (int)held_[c].size();
            } else {
                v.intValue = atoi(held_[c].c_str());
            }
            values_.push_back(v);
        }
        *count = (int)values_.size();
        return values_.data();
    }
    ResultInstance* buildRow(int i) override { return build(columns_, i, round_); }

    // Row i as the class builds it.
    static ResultInstance* build(const std::vector<Metric*>& columns, int i, int round) {
        std::vector<std::string> values = texts(i, round);
        ResultInstance* row = new ResultInstance("", (int)columns.size());
        for (size_t c = 0; c < columns.size(); c++) {
            if (columns[c]->getRawMetricType() == STRING_DATA) {
                row->addTextValue(columns[c], values[c].c_str(), true);
            } else {
                row->addValue(columns[c], atoi(values[c].c_str()));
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
    std::vector<std::string> held_;
    std::vector<Value> values_;
};
int Source::deleted = 0;

// A table collected as a source (kept when the class allows it) or as rows.
class SourceTable {
public:
    SourceTable(const char* name, int rows, bool asSource, RAW_METRIC_TYPE countType = NUMERIC_DATA,
                size_t bytes = 1000)
        : class_(name), table_(metadata(name), name, &class_) {
        columns_ = {class_.column("Name", STRING_DATA, true), class_.column("Label", STRING_DATA),
                    class_.column("Count", countType), class_.column("Level", NUMERIC_DATA),
                    class_.column("Secret", NUMERIC_DATA, false, true)};
        class_.fill = [=](TableClass* t) REQUIRES(t->sampleLock()) {
            if (asSource) {
                Source* source = new Source(columns_, rows, round_, bytes);
                kept_ = t->keepSourceRows(source);
                if (kept_) return;
                delete source;
            }
            for (int i = 0; i < rows; i++) t->addResultInstance(Source::build(columns_, i, round_));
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
    {
        SCOPED_TRACE("a delta column");
        SourceTable objects("Objects", 20, false, DELTA_DATA), source("Source", 20, true, DELTA_DATA);
        for (int round = 0; round < 2; round++) {
            EXPECT_EQ(source.sample(), objects.sample());
            EXPECT_FALSE(source.kept());
            clock.advance(3600);
            objects.nextRound();
            source.nextRound();
        }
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
        SCOPED_TRACE("the row name as a column");
        SourceTable objects("Objects", 20, false), source("Source", 20, true);
        objects.queryClass().setFlags(true, true, true);
        source.queryClass().setFlags(true, true, true);
        EXPECT_EQ(source.sample(), objects.sample());
        EXPECT_FALSE(source.kept());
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

}  // namespace
