// A packed result set: every row comes back as it was packed (values of
// every kind, their columns and marks, derived values, names, counts and
// timestamps), a served large result set gives the same rows, copies and
// cursor as the rows it was packed from, and a set packed as it is
// collected gives what the rows collected as objects give.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "foundation/UTF8String.h"
#include "platform/framework/SpareMemory.h"
#include "results/PackedResultSet.h"
#include "tests/results/ResultsTestSupport.h"

namespace {

typedef std::vector<std::string> Rows;

// Everything a reader of a row can see, pointers of the column names
// included (the same column, not one of the same name).
std::string describe(ResultInstance* row) {
    char line[256];
    snprintf(line, sizeof line, "row [%s] expected %d actual %d derived %d stamp %s\n", row->getInstanceName(),
             row->getExpectedMetricCount(), row->getActualMetricCount(), row->getDerivedMetricCount(),
             row->getTimestamp() != nullptr ? row->getTimestamp() : "(none)");
    std::string text = line;
    auto value = [&text](const ResultMetric* m) {
        char head[256];
        snprintf(head, sizeof head, " %p %s %p %s type %d kind %d key %d counter %d mapped %d int %d int64 %lld |",
                 (const void*)m->getVWRKMetricName(), m->getVWRKMetricName() ? m->getVWRKMetricName() : "(null)",
                 (const void*)m->getMetricName(), m->getMetricName() ? m->getMetricName() : "(null)",
                 (int)m->getRawMetricType(), m->getValueKind(), m->isKey(), m->isCounter(), m->isMappedData(),
                 m->getMetricValue(), m->getMetricValue64());
        text += head;
        text += m->getStringValue() != nullptr ? std::string("string [") + m->getStringValue() + "]" : "no string";
        UTF8String* utf8 = m->getUTF8StringData();
        if (utf8 == nullptr) {
            text += " no utf8\n";
        } else if (utf8->getUTF8Value() == nullptr) {
            text += " utf8 without value\n";
        } else {
            text += " utf8 [" + std::string(utf8->getUTF8Value(), (size_t)utf8->getLength() + 1) + "]\n";
        }
    };
    ListCursor values = row->getResultMetricList();
    for (values.setToFirst(); values.hasMoreElements(); values.setToNext())
        value(static_cast<ResultMetric*>(values.getCurrentElement()));
    ListIterator derived = row->getDerivedIterator();
    while (derived.hasNext()) value(static_cast<const ResultMetric*>(derived.next()));
    return text;
}

std::string describeAll(const std::vector<ResultInstance*>& rows) {
    std::string text;
    for (ResultInstance* r : rows) text += describe(r);
    return text;
}

UTF8String* utf8(const char* text) {
    UTF8String* u = new UTF8String();
    u->initFromUTF8String(text);
    return u;
}

class PackedResultSetTest : public ::testing::Test {
protected:
    PackedResultSetTest() {
        auto column = [this](const char* name, RAW_METRIC_TYPE type, bool key, bool counter, const char* map) {
            Metric* m = new Metric();
            m->setVWRKName(name);
            m->setMetricName((std::string("m_") + name).c_str());
            m->setRawMetricType(type);
            m->setIsKey(key);
            m->setIsCounter(counter);
            m->setMapSourceData(map);
            columns_.push_back(m);
            return m;
        };
        key_ = column("Key", STRING_DATA, true, false, nullptr);
        number_ = column("Number", NUMERIC_DATA, true, false, nullptr);
        counter_ = column("Counter", DELTA_DATA, false, true, nullptr);
        mapped_ = column("Mapped", NUMERIC_DATA, false, false, "0 0 1 10");
        text_ = column("Text", STRING_DATA, false, false, nullptr);
        changed_ = column("Changed", VALUE_CHANGED, false, false, nullptr);
        derived_ = column("Derived", NUMERIC_DATA, false, false, nullptr);
    }
    ~PackedResultSetTest() override {
        for (ResultInstance* r : rows_) delete r;
        for (Metric* m : columns_) delete m;
    }

    // Rows of every kind of value, chained in order.
    void makeRows() {
        // Built value by value, as a query class does.
        ResultInstance* a = new ResultInstance("first", 12);
        a->addMetric(new ResultMetric(key_, utf8("h\xC3\xA9llo w\xC3\xB6rld")));
        a->addMetric(new ResultMetric(number_, -123456));
        a->addMetric(new ResultMetric(counter_, (long long)-9000000000LL));
        a->addMetric(new ResultMetric(counter_, 18446744073709551615ULL));
        a->addMetric(new ResultMetric(mapped_, 0));
        a->addMetric(new ResultMetric(mapped_, (long long)4294967296LL));
        a->addMetric(new ResultMetric(text_, "plain text"));
        a->addMetric(new ResultMetric(text_, ""));
        a->addMetric(new ResultMetric(text_, std::string(300, 'x').c_str()));
        a->addMetric(new ResultMetric("Named", "NamedMetric", PREVIOUS_STRING_DATA, "from names"));
        a->addMetric(new ResultMetric(text_, (UTF8String*)nullptr));
        a->addMetric(new ResultMetric(text_, new UTF8String()));
        // A text value that became a number keeps its text; one that became
        // UTF-8 keeps its local text as well.
        ResultMetric* changed = new ResultMetric(changed_, "was text");
        changed->setMetricValue(1);
        a->addMetric(changed);
        ResultMetric* both = new ResultMetric(text_, "local");
        both->setMetricValue(utf8("and utf-8"));
        a->addMetric(both);
        UTF8String* withNul = new UTF8String();
        char* bytes = new char[4]{'a', '\0', 'b', '\0'};
        withNul->setUTF8Value(bytes, 3);
        a->addMetric(new ResultMetric(text_, withNul));
        a->addDerivedMetric(new ResultMetric(derived_, 42));
        a->addDerivedMetric(new ResultMetric(derived_, "derived text"));
        a->setTimestamp("1231214120000000");
        add(a);

        add(new ResultInstance("", 3));  // no values at all

        // Built in one block, as the provider server does.
        ResultInstance* b = new ResultInstance("block", 4);
        b->reserveValues(4, 2, 32);
        b->addTextValue(key_, "k1", true);
        b->addValue(number_, 7);
        b->addTextValue(text_, "\xE2\x82\xAC local", false);
        b->addValue(counter_, (long long)1 << 40);
        b->addTextValue(text_, "beyond the block's room", true);
        add(b);
    }

    void add(ResultInstance* r) {
        if (!rows_.empty()) {
            rows_.back()->setNextElement(r);
            r->setPrevElement(rows_.back());
        }
        rows_.push_back(r);
    }

    std::vector<ResultInstance*> rows_;
    std::vector<Metric*> columns_;
    Metric* key_;
    Metric* number_;
    Metric* counter_;
    Metric* mapped_;
    Metric* text_;
    Metric* changed_;
    Metric* derived_;
};

TEST_F(PackedResultSetTest, EveryRowComesBackAsItWasPacked) {
    makeRows();
    const std::string original = describeAll(rows_);
    ASSERT_NE(original.find("[hé"), std::string::npos);
    PackedResultSet packed;
    packed.pack(rows_[0]);
    EXPECT_EQ(packed.getRowCount(), 3);

    // As new rows, which are independent of the set.
    std::vector<ResultInstance*> back = packed.unpackAll();
    packed.clear();
    EXPECT_EQ(describeAll(back), original);
    // The names made from key values, and the lookups, work on them.
    EXPECT_EQ(std::string(back[0]->getInstanceName()), "h\xC3\xA9llo w\xC3\xB6rld|-123456");
    ASSERT_NE(back[2]->getMetric("Number"), nullptr);
    EXPECT_EQ(back[2]->getMetric("Number")->getMetricValue(), 7);
    back[1]->addMetric(new ResultMetric(number_, 5));
    EXPECT_EQ(std::string(back[1]->getInstanceName()), "5");
    for (ResultInstance* r : back) delete r;

    // Through a reader's scratch row, twice (the second walk reuses it).
    packed.pack(rows_[0]);
    for (int walk = 0; walk < 2; walk++) {
        std::string seen;
        PackedResultSet::Reader reader(packed);
        for (ResultInstance* r = reader.next(); r != nullptr; r = reader.next()) seen += describe(r);
        EXPECT_EQ(seen, original);
    }
    // A copy made from the scratch row is the copy the row would make.
    std::string copies, expected;
    PackedResultSet::Reader reader(packed);
    for (ResultInstance* r : rows_) {
        ResultInstance* mine = r->getDeepCopy();
        ResultInstance* theirs = reader.next()->getDeepCopy();
        expected += describe(mine);
        copies += describe(theirs);
        delete mine;
        delete theirs;
    }
    EXPECT_EQ(copies, expected);
}

TEST_F(PackedResultSetTest, RowsPackedOneAtATimeComeBackAsPackedTogether) {
    makeRows();
    const std::string original = describeAll(rows_);
    PackedResultSet packed;
    packed.begin();
    for (ResultInstance* r : rows_) {
        packed.add(r);
        EXPECT_TRUE(packed.empty());  // not readable before the end
    }
    packed.finish();
    EXPECT_EQ(packed.getRowCount(), 3);
    std::vector<ResultInstance*> back = packed.unpackAll();
    EXPECT_EQ(describeAll(back), original);
    for (ResultInstance* r : back) delete r;
}

TEST_F(PackedResultSetTest, AnEmptyChainPacksToNothing) {
    PackedResultSet packed;
    packed.pack(nullptr);
    EXPECT_TRUE(packed.empty());
    PackedResultSet::Reader reader(packed);
    EXPECT_EQ(reader.next(), nullptr);
    EXPECT_TRUE(packed.unpackAll().empty());
}

// The rows of a chain of blocks: many short rows, some larger than a block.
struct BlockCase {
    const char* what;
    int rows;
    std::vector<int> large;  // these rows hold a text larger than a block
};

// Row i: its name and one text, long for the large rows.
std::string blockText(int i, bool large) {
    return large ? std::string(PackedResultSet::kBlockBytes + 1000 + (size_t)i, (char)('a' + i % 26))
                 : "value " + std::to_string(i) + std::string((size_t)(i % 97), 'v');
}

class BlockChainTest : public PackedResultSetTest {
protected:
    // Each case from an empty store; the bound as it was after.
    BlockChainTest() : bound_(SpareMemory::bound()) {
        SpareMemory::setBound(0);
        SpareMemory::setBound(16 * 1024 * 1024);
    }
    ~BlockChainTest() override {
        SpareMemory::setBound(0);
        SpareMemory::setBound(bound_);
    }
    const size_t bound_;
    // rows rows chained, as described by c; their text as expected back.
    std::vector<std::string> makeChain(const BlockCase& c) {
        std::vector<std::string> texts;
        for (int i = 0; i < c.rows; i++) {
            bool large = false;
            for (int at : c.large) large = large || at == i;
            texts.push_back(blockText(i, large));
            ResultInstance* r = new ResultInstance(("r" + std::to_string(i)).c_str(), 2);
            r->addMetric(new ResultMetric(derived_, i));
            r->addMetric(new ResultMetric(text_, texts.back().c_str()));
            add(r);
        }
        return texts;
    }
    static std::string read(ResultInstance* row) {
        ListCursor values = row->getResultMetricList();
        values.setToFirst();
        values.setToNext();
        return static_cast<ResultMetric*>(values.getCurrentElement())->getStringValue();
    }
};

TEST_F(BlockChainTest, RowsComeBackWhereverTheyFallInTheChainOfBlocks) {
    const BlockCase cases[] = {
        {"one block", 100, {}},
        {"rows across many blocks", 20000, {}},
        {"a row larger than a block first", 3000, {0}},
        {"rows larger than a block between and last", 6000, {1, 2, 2500, 5999}},
        {"only a row larger than a block", 1, {0}},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (ResultInstance* r : rows_) delete r;
        rows_.clear();
        const std::vector<std::string> texts = makeChain(c);
        PackedResultSet packed;
        packed.pack(rows_.front());
        ASSERT_EQ(packed.getRowCount(), c.rows);
        PackedResultSet::Reader reader(packed);
        int i = 0;
        for (ResultInstance* r = reader.next(); r != nullptr; r = reader.next(), i++) {
            ASSERT_LT(i, c.rows);
            EXPECT_EQ(std::string(r->getInstanceName()), "r" + std::to_string(i));
            ASSERT_EQ(read(r), texts[(size_t)i]);
        }
        EXPECT_EQ(i, c.rows);
        std::vector<ResultInstance*> back = packed.unpackAll();
        EXPECT_EQ(describeAll(back), describeAll(rows_));
        for (ResultInstance* r : back) delete r;
        // The room held is the rows' and less than a block besides, and
        // less than a row for each block they fill.
        // A large row's block is of whole blocks, and the block before it
        // may be left mostly empty.
        const size_t largeRoom = c.large.size() * 2 * PackedResultSet::kBlockBytes;
        EXPECT_LE(packed.getHeldBytes(), packed.getPackedBytes() + PackedResultSet::kBlockBytes + largeRoom +
                                             packed.getBlockCount() * 256);
        EXPECT_EQ(SpareMemory::heldBytes(), packed.getHeldBytes());
        if (c.rows >= 20000) {
            EXPECT_GT(packed.getBlockCount(), 4u);
        }
        packed.clear();
        EXPECT_TRUE(packed.empty());
        EXPECT_EQ(packed.getHeldBytes(), 0u);
        EXPECT_EQ(SpareMemory::heldBytes(), 0u);
        PackedResultSet::Reader none(packed);
        EXPECT_EQ(none.next(), nullptr);
    }
}

TEST_F(BlockChainTest, EverySetReusesTheBlocksOfTheSetsBeforeWhateverTheirSize) {
    makeChain({"rows", 20000, {}});
    ResultInstance* half = rows_[10000];
    half->getPrevElement()->setNextElement(nullptr);  // the first 10,000 rows alone
    PackedResultSet packed;
    packed.pack(rows_.front());
    const size_t smallBlocks = packed.getBlockCount();
    packed.clear();
    // Given back as blocks of one size, kept for the next set.
    EXPECT_EQ(SpareMemory::keptBytes(), smallBlocks * PackedResultSet::kBlockBytes);
    half->getPrevElement()->setNextElement(half);
    // A larger set takes every kept block, then new ones.
    packed.pack(rows_.front());
    const size_t largeBlocks = packed.getBlockCount();
    ASSERT_GT(largeBlocks, smallBlocks);
    EXPECT_EQ(SpareMemory::keptBytes(), 0u);
    EXPECT_EQ(packed.getHeldBytes(), largeBlocks * PackedResultSet::kBlockBytes);
    // Packed again, as the next collection does, and then a smaller one:
    // blocks kept from the set before serve each.
    packed.pack(rows_.front());
    EXPECT_EQ(packed.getBlockCount(), largeBlocks);
    EXPECT_EQ(SpareMemory::keptBytes(), 0u);
    half->getPrevElement()->setNextElement(nullptr);
    packed.pack(rows_.front());
    EXPECT_EQ(packed.getBlockCount(), smallBlocks);
    EXPECT_EQ(SpareMemory::keptBytes(), (largeBlocks - smallBlocks) * PackedResultSet::kBlockBytes);
    half->getPrevElement()->setNextElement(half);
}

// The layout of the large tables below (group name, table "T" + name).
std::string manyTable(const char* name) {
    return std::string("<ag name=\"") + name + "\" table=\"T" + name + "\">" +
           "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
           "<attr name=\"Name\" type=\"1\" size=\"12\"/>"
           "<attr name=\"Used\" type=\"0\" size=\"4\"/>"
           "<attr name=\"Big\" type=\"0\" size=\"8\"/>"
           "<attr name=\"Label\" type=\"2\" size=\"8\"/>"
           "<attr name=\"Double\" type=\"0\" size=\"4\"/>"
           "</ag>";
}

// Enough rows to be packed once served.
class LargeResultSetTest : public ::testing::Test {
protected:
    static constexpr int kRows = 8000;  // 40,000 values and derived values

    LargeResultSetTest() : many_("Many"), table_(manyTable("Many"), "Many", &many_) {
        name_ = many_.column("Name", STRING_DATA, true);
        used_ = many_.column("Used", NUMERIC_DATA);
        big_ = many_.column("Big", NUMERIC_DATA);
        label_ = many_.column("Label", STRING_DATA);
        many_.addMetricObject(formulaMetric("Double", "Used * 2"));
        many_.fill = [this](TableClass* c) REQUIRES(c->sampleLock()) {
            for (int i = 0; i < kRows; i++) {
                ResultInstance* r = new ResultInstance("row", 4);
                r->addMetric(new ResultMetric(name_, ("n" + std::to_string(i)).c_str()));
                r->addMetric(new ResultMetric(used_, i * 3 + round_));
                r->addMetric(new ResultMetric(big_, (long long)i << 33));
                r->addMetric(new ResultMetric(label_, utf8(i % 2 ? "\xC3\xA9t\xC3\xA9" : "winter")));
                c->addResultInstance(r);
            }
        };
    }

    std::vector<ResultInstance*> copies() {
        std::vector<ResultInstance*> rows;
        many_.lockSample();
        many_.copyResultSet(rows);
        many_.unlockSample();
        return rows;
    }

    FakeClock clock_;
    TableClass many_;
    BoundTable table_;
    Metric* name_;
    Metric* used_;
    Metric* big_;
    Metric* label_;
    int round_ = 0;
};

TEST_F(LargeResultSetTest, ASampleWithinTheCacheTimeGivesTheSameRowsFromThePackedSet) {
    std::vector<ResultInstance*> before;
    // The rows as objects, before any request served them.
    many_.lockSample();
    many_.collectDataIfNeeded(nullptr);
    many_.copyResultSet(before);
    many_.unlockSample();
    const std::string objects = describeAll(before);
    for (ResultInstance* r : before) delete r;

    Rows first = table_.sample();
    ASSERT_EQ(first.size(), (size_t)kRows);
    EXPECT_EQ(first[4].substr(first[4].find('\t')), "\tn4\t12\t" + std::to_string(4LL << 33) + "\twinter\t24");
    EXPECT_EQ(many_.collections.load(), 1);
    // Served from the packed set: the same rows, copies and count.
    EXPECT_EQ(table_.sample(), first);
    EXPECT_EQ(many_.collections.load(), 1);
    {
        MutexLock sample(&many_.sampleLock());
        EXPECT_EQ(many_.getResultInstanceCount(), kRows);
    }
    std::vector<ResultInstance*> packedCopies = copies();
    EXPECT_EQ(describeAll(packedCopies), objects);
    for (ResultInstance* r : packedCopies) delete r;

    // The cursor gives the rows back as objects, to read and change.
    {
        MutexLock sample(&many_.sampleLock());
        ListCursor cursor = many_.getResultInstanceListCursor();
        std::vector<ResultInstance*> rows;
        for (cursor.setToFirst(); cursor.hasMoreElements(); cursor.setToNext())
            rows.push_back(static_cast<ResultInstance*>(cursor.getCurrentElement()));
        EXPECT_EQ(describeAll(rows), objects);
        many_.removeResultInstance(rows[0]);
        EXPECT_EQ(many_.getResultInstanceCount(), kRows - 1);
    }
    Rows afterRemoval = table_.sample();
    EXPECT_EQ(afterRemoval, Rows(first.begin() + 1, first.end()));

    // Past the cache time a new collection replaces the packed set.
    clock_.advance(3600);
    round_ = 1;
    Rows next = table_.sample();
    ASSERT_EQ(next.size(), (size_t)kRows);
    EXPECT_EQ(next[4].substr(next[4].find('\t')), "\tn4\t13\t" + std::to_string(4LL << 33) + "\twinter\t26");
    EXPECT_EQ(table_.sample(), next);
}

// A table collected both ways: rows added as they are made (packed while
// collected once the set is large enough) and rows added as objects. Every
// sample, copy and count is the same both ways, whatever the class computes
// over its rows and whatever kind of row comes in the middle.

// A row of a class's own kind.
class OwnRow : public ResultInstance {
public:
    using ResultInstance::ResultInstance;
};

struct CollectedCase {
    const char* what;
    int rows;
    RAW_METRIC_TYPE used;  // DELTA_DATA: the rows change after the collection
    bool formula;          // a derived column: likewise
    int oddRow;            // this row (if any) comes as an OwnRow, or added as an object when plainAdd
    bool plainAdd;
    int announced;  // the rows the collection says it adds (0: as many as it does; -1: none said)
};

class CollectedTable {
public:
    CollectedTable(const char* name, const CollectedCase& c, bool collected)
        : class_(name), table_(manyTable(name), name, &class_) {
        Metric* key = class_.column("Name", STRING_DATA, true);
        Metric* used = class_.column("Used", c.used);
        Metric* big = class_.column("Big", NUMERIC_DATA);
        Metric* label = class_.column("Label", STRING_DATA);
        if (c.formula) class_.addMetricObject(formulaMetric("Double", "Used * 2"));
        class_.fill = [=](TableClass* t) REQUIRES(t->sampleLock()) {
            for (int i = 0; i < c.rows; i++) {
                const bool odd = i == c.oddRow;
                ResultInstance* r = odd && !c.plainAdd ? new OwnRow("row", 4) : new ResultInstance("row", 4);
                r->addMetric(new ResultMetric(key, ("n" + std::to_string(i)).c_str()));
                r->addMetric(new ResultMetric(used, i * 3 + round_));
                r->addMetric(new ResultMetric(big, (long long)i << 33));
                r->addMetric(new ResultMetric(label, utf8(i % 2 ? "\xC3\xA9t\xC3\xA9" : "winter")));
                if (collected && !(odd && c.plainAdd)) {
                    t->addCollectedResultInstance(r, c.announced < 0 ? 0 : c.announced > 0 ? c.announced : c.rows);
                } else {
                    t->addResultInstance(r);
                }
            }
        };
    }

    Rows sample() { return table_.sample(); }
    std::string copies() {
        std::vector<ResultInstance*> rows;
        class_.lockSample();
        class_.copyResultSet(rows);
        class_.unlockSample();
        std::string text;
        for (ResultInstance* r : rows) {
            // The column pointers differ from table to table: names and values only.
            text += r->getInstanceName();
            ListCursor values = r->getResultMetricList();
            for (values.setToFirst(); values.hasMoreElements(); values.setToNext()) {
                ResultMetric* m = static_cast<ResultMetric*>(values.getCurrentElement());
                text += " " + std::string(m->getVWRKMetricName()) + "=" + std::to_string(m->getMetricValue64()) + "/" +
                        std::to_string(m->getMetricValue());
            }
            text += " derived " + std::to_string(r->getDerivedMetricCount()) + "\n";
            delete r;
        }
        return text;
    }
    int count() {
        MutexLock sample(&class_.sampleLock());
        return class_.getResultInstanceCount();
    }
    void nextRound() { round_++; }

private:
    TableClass class_;
    BoundTable table_;
    int round_ = 0;
};

TEST(CollectedResultSetTest, RowsPackedAsTheyComeAreTheRowsCollectedAsObjects) {
    // 4 values a row: 8,192 rows reach the packing size (and are packed from
    // the first row when announced).
    const CollectedCase cases[] = {
        {"small", 100, NUMERIC_DATA, false, -1, false, 0},
        {"fewer rows than announced", 100, NUMERIC_DATA, false, -1, false, 20000},
        {"one row short of packing", 8191, NUMERIC_DATA, false, -1, false, 0},
        {"packed from the first row, as announced", 8192, NUMERIC_DATA, false, -1, false, 0},
        {"packed from the last row, none announced", 8192, NUMERIC_DATA, false, -1, false, -1},
        {"packed, then more rows", 9000, NUMERIC_DATA, false, -1, false, -1},
        {"deltas", 9000, DELTA_DATA, false, -1, false, 0},
        {"a formula", 9000, NUMERIC_DATA, true, -1, false, 0},
        {"a row of its own kind while packing", 9000, NUMERIC_DATA, false, 8500, false, 0},
        {"a row of its own kind before packing", 9000, NUMERIC_DATA, false, 5, false, -1},
        {"a row added as an object while packing", 9000, NUMERIC_DATA, false, 8500, true, 0},
    };
    FakeClock clock;
    for (const CollectedCase& c : cases) {
        SCOPED_TRACE(c.what);
        CollectedTable objects("Objects", c, false);
        CollectedTable collected("Collected", c, true);
        for (int round = 0; round < 2; round++) {
            Rows expected = objects.sample();
            ASSERT_EQ(expected.size(), (size_t)c.rows);
            EXPECT_EQ(collected.sample(), expected);
            EXPECT_EQ(collected.count(), c.rows);
            // Within the cache time, what was kept: the same copies.
            if (round == 0) {
                EXPECT_EQ(collected.copies(), objects.copies());
            }
            clock.advance(3600);
            objects.nextRound();
            collected.nextRound();
        }
    }
}

}  // namespace
