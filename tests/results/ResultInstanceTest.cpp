// Result rows and values: row names from key values, value maps in the
// constructors, lookups, deep copies and value comparison.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/UTF8String.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"

namespace {

// Builds result rows and values by hand, without a table or a collection, and checks what they
// hold. Column sets up a Metric that the values point to, so the columns are declared before the
// rows and values that use them. Values reach a row either as separate objects through addMetric
// or through addValue and addTextValue, which can use a block reserved in the row, and both ways
// must look the same from outside. The row owns its values and builds its name from the key values
// as they are added. Copies must share nothing with their source, and several tests delete one
// side before they read the other.
struct Column {
    Metric metric;
    // The one name serves as both names of the metric, so getMetric finds the value under it.
    // Without a map, numbers are stored as given.
    Column(const char* name, bool key, RAW_METRIC_TYPE type = NUMERIC_DATA, const char* map = nullptr,
           bool counter = false) {
        metric.setVWRKName(name);
        metric.setMetricName(name);
        metric.setRawMetricType(type);
        metric.setIsKey(key);
        metric.setIsCounter(counter);
        metric.setMapSourceData(map);
    }
};

// The caller hands the new object on to a value, which owns it from then on; the tests do not
// delete it themselves.
UTF8String* utf8(const char* text) {
    UTF8String* u = new UTF8String();
    u->initFromUTF8String(text);
    return u;
}

// The first key value replaces the name given to the constructor, and later ones are appended
// after a bar, in the order of adding. Values of columns that are not keys leave the name alone.
TEST(ResultInstanceTest, TheNameIsTheKeyValuesJoinedWithBars) {
    Column a("a", true), b("b", true, STRING_DATA), c("c", true), d("d", false), e("e", true, STRING_DATA);
    ResultInstance row("initial", 5);
    row.addMetric(new ResultMetric(&a.metric, -7));
    row.addMetric(new ResultMetric(&d.metric, 99));  // not a key: no change
    row.addMetric(new ResultMetric(&b.metric, "x"));
    // The largest unsigned 64-bit number: it must be written as unsigned, not as -1.
    row.addMetric(new ResultMetric(&c.metric, 18446744073709551615ull));
    EXPECT_STREQ(row.getInstanceName(), "-7|x|18446744073709551615");
    row.addMetric(new ResultMetric(&e.metric, utf8("\xC3\xA9t\xC3\xA9")));
    EXPECT_STREQ(row.getInstanceName(), "-7|x|18446744073709551615|\xC3\xA9t\xC3\xA9");
    // A second value of column c is appended like any other key value. It is also the sixth value
    // of a row built for 5: the row takes it, and the expected count stays 5.
    row.addMetric(new ResultMetric(&c.metric, -5LL));
    EXPECT_STREQ(row.getInstanceName(), "-7|x|18446744073709551615|\xC3\xA9t\xC3\xA9|-5");
    EXPECT_EQ(row.getActualMetricCount(), 6);
    EXPECT_EQ(row.getExpectedMetricCount(), 5);

    // With no key value at all, the row keeps the name it was built with.
    ResultInstance plain("disk", 3);
    plain.addMetric(new ResultMetric(&d.metric, 1));
    EXPECT_STREQ(plain.getInstanceName(), "disk");

    // Long names and long key values grow the name buffer as needed.
    std::string longName(100, 'n'), longKey(150, 'k'), second(70, 's');
    ResultInstance grown(longName.c_str(), 2);
    EXPECT_EQ(grown.getInstanceName(), longName);
    grown.addMetric(new ResultMetric(&b.metric, longKey.c_str()));
    EXPECT_EQ(grown.getInstanceName(), longKey);
    // Now 150 + 1 + 70 = 221 characters, after a start with 100, so the existing name has to
    // survive the growth of its buffer.
    grown.addMetric(new ResultMetric(&b.metric, second.c_str()));
    EXPECT_EQ(grown.getInstanceName(), longKey + "|" + second);
}

// Derived values are counted apart from the collected ones, yet getMetric searches both. Comparing
// the pointers shows that the row holds the very objects it was given, not copies of them.
TEST(ResultInstanceTest, LookupsCountsAndDerivedValues) {
    Column a("a", false), s("s", false, STRING_DATA);
    ResultInstance row("r", 2);
    ResultMetric* chain = new ResultMetric(&a.metric, 1);
    row.addMetric(chain);
    row.addMetric(new ResultMetric(&s.metric, "text"));
    EXPECT_EQ(row.getMetric("a"), chain);
    EXPECT_EQ(row.getMetric("missing"), nullptr);
    ResultMetric* derived = new ResultMetric(&a.metric, 2);
    row.addDerivedMetric(derived);
    EXPECT_EQ(row.getMetric("a"), derived);  // a derived value of the same name wins
    EXPECT_EQ(row.getActualMetricCount(), 2);
    EXPECT_EQ(row.getDerivedMetricCount(), 1);
    EXPECT_STREQ(row.getInstanceName(), "r");

    row.setTimestamp("1240101000000000");
    // A second timestamp replaces the first.
    row.setTimestamp("1240101000001000");
    EXPECT_STREQ(row.getTimestamp(), "1240101000001000");
}

// One row object serves the formulas of every row of a source: refilled,
// it holds that row's values and name and no derived value; values of
// another shape change nothing.
TEST(ResultInstanceTest, ARefilledRowHoldsTheSourcesRowAndNoDerivedValue) {
    Column k("k", true, STRING_DATA), n("n", true), v("v", false, DELTA_DATA), d("d", false);
    ResultInstance row("r", 3);
    // Room for three values, one of them a text, and 8 bytes of text; the byte count includes the
    // terminating zero, so "a" takes 2 of them.
    row.reserveValues(3, 1, 8);
    row.addTextValue(&k.metric, "a", true);
    row.addValue(&n.metric, 1);
    row.addValue(&v.metric, 5LL);
    row.addDerivedMetric(new ResultMetric(&d.metric, 3));
    ASSERT_STREQ(row.getInstanceName(), "a|1");

    typedef RowSource::Value Value;
    // The source gives the text as a pointer and a length of 2, without counting the terminating
    // zero.
    const char text[] = "bb";
    // A computed column's int in place of the source's 64-bit number.
    Value values[] = {{&k.metric, ResultMetric::KIND_UTF8, 0, 0, text, 2},
                      {&n.metric, ResultMetric::KIND_INT, 7, 0, nullptr, 0},
                      {&v.metric, ResultMetric::KIND_INT, -9, 0, nullptr, 0}};
    // The values must come in the row's order, with the same count and columns. An int is accepted
    // where the row held a 64-bit number, as for v, and turns that value into an int.
    ASSERT_TRUE(row.refill(values, 3));
    // Built anew from the refilled keys, not appended to the old "a|1".
    EXPECT_STREQ(row.getInstanceName(), "bb|7");
    EXPECT_STREQ(row.getMetric("k")->getUTF8StringData()->getUTF8Value(), "bb");
    EXPECT_EQ(row.getMetric("n")->getMetricValue(), 7);
    EXPECT_TRUE(row.getMetric("v")->isNumber());
    EXPECT_EQ(row.getMetric("v")->getMetricValue(), -9);
    // The derived value belonged to the earlier row's numbers; kept, it would be found by name and
    // read as this row's result.
    EXPECT_EQ(row.getDerivedMetricCount(), 0);
    EXPECT_EQ(row.getMetric("d"), nullptr);

    // Each array departs from the row's shape in one place: a number for the text column k, and
    // column d where the row has v. The count of 2 is the third mismatch.
    Value numberForText[] = {{&k.metric, ResultMetric::KIND_INT, 1, 0, nullptr, 0}, values[1], values[2]};
    Value otherColumn[] = {values[0], values[1], {&d.metric, ResultMetric::KIND_INT, 1, 0, nullptr, 0}};
    EXPECT_FALSE(row.refill(values, 2));
    EXPECT_FALSE(row.refill(numberForText, 3));
    EXPECT_FALSE(row.refill(otherColumn, 3));
    // A refused refill leaves the row as the last accepted one made it.
    EXPECT_STREQ(row.getInstanceName(), "bb|7");
    EXPECT_EQ(row.getMetric("n")->getMetricValue(), 7);
}

// With this map 1 becomes 10, 2 becomes -1, and 3, which it does not list, becomes the default 0.
// A 64-bit number is looked up by its low 32 bits: 4294967297 is 2^32 + 1, so it is treated as 1
// and gives 10.
TEST(ResultInstanceTest, NumbersPassTheColumnsValueMap) {
    Column mapped("m", false, NUMERIC_DATA, "0 0 1 10 0 2 -1"), plain("p", false);
    struct Case {
        const char* what;
        ResultMetric* value;
        long long expected;
        bool isMapped;
    } cases[] = {
        {"int 1", new ResultMetric(&mapped.metric, 1), 10, true},
        {"int 3 (default)", new ResultMetric(&mapped.metric, 3), 0, true},
        {"int64 low half 1", new ResultMetric(&mapped.metric, 4294967297LL), 10, true},
        {"uint64 mapped to -1 reads sign-extended", new ResultMetric(&mapped.metric, 2ull), -1, true},
        {"no map", new ResultMetric(&plain.metric, 4294967297LL), 4294967297LL, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Mapping keeps the kind of the number, so a 64-bit value has to be read through the
        // 64-bit getter even when its mapped result is small.
        long long got = c.value->isNumber() ? c.value->getMetricValue() : c.value->getMetricValue64();
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(c.value->isMappedData(), c.isMapped);
        // The values are created in the case table and belong to no row. The checks in the loop do
        // not leave it on failure, so each one is deleted.
        delete c.value;
    }
    // Mapped to -1 but still unsigned: the 32-bit result is widened with its sign, which sets all
    // 64 bits and reads as 2^64 - 1.
    ResultMetric u(&mapped.metric, 2ull);
    EXPECT_TRUE(u.isNumberU64());
    EXPECT_EQ(u.getMetricValueU64(), 18446744073709551615ull);
    ResultMetric text(&mapped.metric, "1");  // texts are never mapped
    EXPECT_STREQ(text.getStringValue(), "1");
    EXPECT_FALSE(text.isMappedData());
}

// A text cut to a column of n bytes keeps what the column shows: UTF-8 text
// at most n bytes, whole characters; local text 4 x n bytes (its UTF-8
// form is at least a byte a character); numbers as they are.
TEST(ResultInstanceTest, ATextIsCutToWhatItsColumnShows) {
    // "abc\xC3\xA9z" is 6 bytes. Cut to 4, the limit falls inside the two-byte character, which is
    // dropped whole, so "abc" stays and 3 bytes are reported as cut. Cut to 5, the character fits
    // and 1 byte goes. A local text for 2 bytes may keep 4 x 2 = 8, so twelve letters lose four.
    struct Case {
        bool utf8;
        const char* text;
        int bytes;
        const char* kept;
    } cases[] = {
        {true, "abcdef", 4, "abcd"},
        {true, "abc\xC3\xA9z", 4, "abc"},
        {true, "abc\xC3\xA9z", 5, "abc\xC3\xA9"},
        {true, "\xE2\x89\xA5\xE2\x89\xA5", 5, "\xE2\x89\xA5"},
        {true, "short", 32, "short"},
        {true, "any", 0, ""},
        {false, "abcdefghijkl", 2, "abcdefgh"},
        {false, "abcdefgh", 2, "abcdefgh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.bytes));
        ResultMetric* value = nullptr;
        if (c.utf8) {
            UTF8String* text = new UTF8String();
            text->initFromUTF8String(c.text);
            // No column is needed, since the width is passed to cutText.
            value = new ResultMetric(nullptr, text);
        } else {
            value = new ResultMetric(nullptr, c.text);
        }
        // The result is the number of bytes taken off, not the length left; a text that already
        // fits gives 0.
        EXPECT_EQ(value->cutText(c.bytes), strlen(c.text) - strlen(c.kept));
        if (c.utf8) {
            UTF8String* kept = value->getUTF8StringData();
            // Built from the pointer and the stored length, so a cut that wrote a new end but left
            // the old length would show up.
            EXPECT_EQ(std::string(kept->getUTF8Value(), (size_t)kept->getLength()), c.kept);
        } else {
            EXPECT_STREQ(value->getStringValue(), c.kept);
        }
        // Counts the terminating zero, so a text cut to nothing still has 1 byte.
        EXPECT_EQ(value->textBytes(), strlen(c.kept) + 1);
        delete value;
    }
    ResultMetric number(nullptr, 123456);
    EXPECT_EQ(number.cutText(2), 0u);
    EXPECT_EQ(number.getMetricValue(), 123456);
}

// The copy has to take over how far the name is built, not just its text. Adding key c must then
// append and give "a|b|c"; a copy that took its name for a constructor's name would replace it
// with "c".
TEST(ResultInstanceTest, ADeepCopyIsIndependentAndKeepsBuildingItsName) {
    Column a("a", true, STRING_DATA), b("b", true, STRING_DATA), c("c", true, STRING_DATA),
        n("n", false, NUMERIC_DATA, nullptr, true), d("d", false);
    ResultInstance original("x", 4);
    original.addMetric(new ResultMetric(&a.metric, "a"));
    original.addMetric(new ResultMetric(&b.metric, "b"));
    original.addMetric(new ResultMetric(&n.metric, 5ull));
    original.addMetric(new ResultMetric(&d.metric, utf8("u")));
    original.addDerivedMetric(new ResultMetric(&d.metric, 42));
    original.setTimestamp("1240101000000000");

    ResultInstance* copy = original.getDeepCopy();
    copy->addMetric(new ResultMetric(&c.metric, "c"));
    EXPECT_STREQ(copy->getInstanceName(), "a|b|c");
    EXPECT_STREQ(original.getInstanceName(), "a|b");
    EXPECT_EQ(copy->getExpectedMetricCount(), 4);
    // The expected count is copied as it was. The copy holds the four collected values plus the
    // one added to it, while the derived value is not counted.
    EXPECT_EQ(copy->getActualMetricCount(), 5);
    EXPECT_STREQ(copy->getTimestamp(), "1240101000000000");
    ASSERT_NE(copy->getMetric("n"), nullptr);
    EXPECT_TRUE(copy->getMetric("n")->isCounter());
    EXPECT_EQ(copy->getMetric("n")->getMetricValueU64(), 5u);
    ASSERT_EQ(copy->getDerivedMetricCount(), 1);
    EXPECT_EQ(copy->getMetric("d")->getMetricValue(), 42);  // the derived value
    EXPECT_NE(copy->getMetric("a"), original.getMetric("a"));
    // Compares addresses, not contents: the copied value must have a text buffer of its own.
    EXPECT_NE(copy->getMetric("a")->getStringValue(), original.getMetric("a")->getStringValue());
    // Deleted before the original is read again, since a shared text would be gone by then.
    delete copy;
    EXPECT_STREQ(original.getMetric("a")->getStringValue(), "a");  // untouched by the copy's end
}

// Values placed in the row's own block behave as values added one by one:
// same kinds, maps, keys and texts, also when the reserved room runs out, and
// they can be rewritten (rates, previous values) and copied.
TEST(ResultInstanceTest, ValuesInTheRowsBlockMatchValuesAddedOneByOne) {
    Column key("k", true, STRING_DATA), mapped("m", false, NUMERIC_DATA, "0 0 1 10 0 2 -1"), big("b", false, RATE_DATA),
        text("t", false, STRING_DATA);
    const char* texts[] = {"host-1", "", "\xC3\xA9t\xC3\xA9 <&>"};
    // The two numbers always get room; room is the number of texts that do. With 1, 3 values and
    // the 7 bytes of "host-1" are reserved, and the two later texts have to be held elsewhere.
    // With 3, the bytes are 7 + 1 + 10 = 18.
    for (int room : {3, 1, 0}) {  // all texts fit, the block runs out, no block
        SCOPED_TRACE("texts with room: " + std::to_string(room));
        size_t textBytes = 0;
        for (int i = 0; i < room; i++) textBytes += strlen(texts[i]) + 1;
        ResultInstance byHand("", 5), inBlock("", 5);
        byHand.addMetric(new ResultMetric(&key.metric, utf8(texts[0])));
        byHand.addMetric(new ResultMetric(&mapped.metric, 1));
        // Outside the 32-bit range, so a value squeezed into an int on its way into the block
        // would no longer be equal.
        byHand.addMetric(new ResultMetric(&big.metric, -4294967297LL));
        byHand.addMetric(new ResultMetric(&text.metric, utf8(texts[1])));
        byHand.addMetric(new ResultMetric(&text.metric, utf8(texts[2])));
        if (room > 0) inBlock.reserveValues(2 + room, room, textBytes);
        inBlock.addTextValue(&key.metric, texts[0], true);
        inBlock.addValue(&mapped.metric, 1);
        inBlock.addValue(&big.metric, -4294967297LL);
        inBlock.addTextValue(&text.metric, texts[1], true);
        inBlock.addTextValue(&text.metric, texts[2], true);
        EXPECT_STREQ(inBlock.getInstanceName(), byHand.getInstanceName());
        EXPECT_EQ(inBlock.getActualMetricCount(), 5);
        // Both lists are walked in step. The assertion inside the loop catches a block row with
        // too few values, and the check after it one with too many.
        ListCursor a = byHand.getResultMetricList(), b = inBlock.getResultMetricList();
        for (a.setToFirst(), b.setToFirst(); a.hasMoreElements(); a.setToNext(), b.setToNext()) {
            ASSERT_TRUE(b.hasMoreElements());
            const ResultMetric* x = static_cast<ResultMetric*>(a.getCurrentElement());
            const ResultMetric* y = static_cast<ResultMetric*>(b.getCurrentElement());
            EXPECT_STREQ(y->getVWRKMetricName(), x->getVWRKMetricName());
            EXPECT_TRUE(y->areValuesEqual(x));
            EXPECT_EQ(y->isMappedData(), x->isMappedData());
            EXPECT_EQ(y->isKey(), x->isKey());
        }
        EXPECT_FALSE(b.hasMoreElements());
        EXPECT_EQ(inBlock.getMetric("m")->getMetricValue(), 10);

        // A held text replaced, a copy made, then the row ends (ASan checks
        // that nothing held in the block is freed on its own).
        ResultMetric* last = static_cast<ResultMetric*>(inBlock.getMetric("t"));
        last->setMetricValue(utf8("new"));
        EXPECT_STREQ(last->getUTF8StringData()->getUTF8Value(), "new");
        // Turns a text that may lie in the block into a number, so the value gives up its text
        // without the block being touched.
        inBlock.getMetric("k")->setMetricValue(1);
        // Made while the row mixes replaced values with ones still in the block; the copy must
        // come out complete from both.
        ResultInstance* copy = inBlock.getDeepCopy();
        EXPECT_STREQ(copy->getMetric("t")->getUTF8StringData()->getUTF8Value(), "new");
        delete copy;
    }

    // Local code-page texts are converted as a UTF8String would convert them.
    UTF8String converted;
    converted.initFromASCIIString("plain");
    ResultInstance local("", 1);
    // One value, one text, and 6 bytes for "plain" with its terminating zero.
    local.reserveValues(1, 1, 6);
    local.addTextValue(&text.metric, "plain", false);
    EXPECT_TRUE(local.getMetric("t")->getUTF8StringData()->isEqual(&converted));
}

// The same number in another kind is not equal: int 5 differs from both 64-bit fives, and local
// "abc" from UTF-8 "abc". What counts is the value after mapping, so 1 in a column whose map turns
// it into 9 equals a plain 9.
TEST(ResultMetricTest, ValuesAreEqualOnlyInTheSameKind) {
    Column n("n", false), s("s", false, STRING_DATA), m("m", false, NUMERIC_DATA, "9");
    ResultMetric int5(&n.metric, 5), int5b(&n.metric, 5), int6(&n.metric, 6), i64(&n.metric, 5LL), u64(&n.metric, 5ull),
        u64b(&n.metric, 5ull), abc(&s.metric, "abc"), abc2(&s.metric, "abc"), utfAbc(&s.metric, utf8("abc")),
        utfAbc2(&s.metric, utf8("abc")), mapped(&m.metric, 1), nine(&n.metric, 9);
    // Points to the values above, which live on the stack and are not deleted through it.
    struct Case {
        const ResultMetric* a;
        const ResultMetric* b;
        bool equal;
    } cases[] = {
        {&int5, &int5b, true}, {&int5, &int6, false},  {&int5, &i64, false},   {&int5, &u64, false},
        {&u64, &u64b, true},   {&i64, &i64, true},     {&abc, &abc2, true},    {&abc, &utfAbc, false},
        {&utfAbc, &utfAbc2, true}, {&mapped, &nine, true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a->areValuesEqual(c.b), c.equal);
}


// Texts kept inside values and their row's block: values rewritten the way
// rates and previous values rewrite them, and copies that outlive their rows
// (ASan checks that nothing held by a row is freed on its own or read after).
TEST(ResultInstanceTest, CopiesOfRowsOutliveWhatTheRowsHeld) {
    Column key("k", true, STRING_DATA), count("c", false, RATE_DATA, nullptr, true), text("t", false, VALUE_CHANGED),
        previous("p", false, PREVIOUS_STRING_DATA), local("l", false, STRING_DATA);
    std::vector<ResultInstance*> rows;
    for (int r = 0; r < 200; r++) {
        ResultInstance* row = new ResultInstance("", 5);
        std::string name = "row-" + std::to_string(r);
        // Sized exactly, with terminating zeros: the name plus 1, then 2 for "a", 4 for "bcd" and
        // 6 for "local".
        row->reserveValues(5, 4, name.size() + 1 + 2 + 4 + 6);
        row->addTextValue(&key.metric, name.c_str(), true);
        row->addValue(&count.metric, (long long)r);
        row->addTextValue(&text.metric, "a", true);
        row->addTextValue(&previous.metric, "bcd", true);
        row->addTextValue(&local.metric, "local", false);
        rows.push_back(row);
    }
    std::vector<ResultInstance*> copies;
    for (ResultInstance* row : rows) {
        // The rewrites cover the ways a value can lose its text: to a number, to another UTF-8
        // text, to a local text, and to the very text it already holds.
        row->getMetric("t")->setMetricValue(1);                          // a value changed
        row->getMetric("p")->setMetricValue(utf8("before"));             // a previous text
        // The value takes over the strdup memory. It also changes kind, from the UTF-8 text that
        // addTextValue made to a local string.
        row->getMetric("l")->setMetricValue(strdup("text of its own"));  // a local text replaced
        ResultMetric* same = row->getMetric("k");
        // Releasing the old text before storing the new one would destroy the text being stored,
        // so the same pointer has to be recognised.
        same->setMetricValue(same->getUTF8StringData());  // its own text again: kept
        // Copied after the rewrites, so the copies must carry the new values and kinds rather than
        // what the block first held.
        copies.push_back(row->getDeepCopy());
    }
    // All rows go before any copy is read, so a copy still pointing into a row's block would read
    // freed memory.
    for (ResultInstance* row : rows) delete row;
    for (size_t r = 0; r < copies.size(); r++) {
        ResultInstance* copy = copies[r];
        EXPECT_STREQ(copy->getInstanceName(), ("row-" + std::to_string(r)).c_str());
        EXPECT_STREQ(copy->getMetric("k")->getUTF8StringData()->getUTF8Value(), copy->getInstanceName());
        EXPECT_EQ(copy->getMetric("c")->getMetricValue64(), (long long)r);
        EXPECT_TRUE(copy->getMetric("c")->isCounter());
        EXPECT_TRUE(copy->getMetric("t")->isNumber());
        EXPECT_EQ(copy->getMetric("t")->getMetricValue(), 1);
        EXPECT_STREQ(copy->getMetric("p")->getUTF8StringData()->getUTF8Value(), "before");
        EXPECT_TRUE(copy->getMetric("l")->isString());
        EXPECT_STREQ(copy->getMetric("l")->getStringValue(), "text of its own");
        // A value that became a local string must no longer offer its former UTF-8 text.
        EXPECT_EQ(copy->getMetric("l")->getUTF8StringData(), nullptr);
        delete copy;
    }
}

// A value of a column given by names keeps them through copies.
TEST(ResultMetricTest, ANamedValueCopiesItsNames) {
    // Built from names and a type instead of a Metric, so the copy has no column to ask for them.
    ResultMetric* named = new ResultMetric("NAME", "Name", STRING_DATA, "x");
    ResultMetric* copy = named->getDeepCopy();
    // Deleted first, so that the names are read from the copy's own storage.
    delete named;
    EXPECT_STREQ(copy->getVWRKMetricName(), "NAME");
    EXPECT_STREQ(copy->getMetricName(), "Name");
    EXPECT_EQ(copy->getRawMetricType(), STRING_DATA);
    EXPECT_STREQ(copy->getStringValue(), "x");
    delete copy;
}

}  // namespace
