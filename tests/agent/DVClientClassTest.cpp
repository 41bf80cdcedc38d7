// The query-class base: row writers, timestamps, cache time, metrics,
// performance-object enumerations and the class registry.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <string>

#include "agent/AttributeMeta.h"
#include "agent/DVClientClass.h"
#include "agent/DVClientClassList.h"
#include "foundation/UTF8String.h"
#include "platform/nls/txc2.h"
#include "tests/agent/CoreTestSupport.h"
#include "tests/foundation/TraceCapture.h"

namespace {

// Checks the query-class base against bytes and values worked out by hand. The row writer tests
// make a loose column with attribute(), write it into a row of '#' bytes through the static
// writers and read the row back, so a byte written outside the column shows. The later tests use
// RecordingQueryClass objects for the cache time, the enumeration lookup and the class list. Some
// tests change state of the whole process, such as the application locale, TZ or the clock, and
// must put it back before the next one runs.
std::unique_ptr<AttributeMeta> attribute(int type, int size, int offset, const char* name = "col") {
    std::unique_ptr<AttributeMeta> a(new AttributeMeta());
    a->setName(name);
    a->setType(type);
    a->setSize(size);
    a->setOffset(offset);
    return a;
}

// A row of '#' bytes, so that untouched bytes show.
std::string freshRow(size_t size = 16) { return std::string(size, '#'); }

// The column starts at byte 2 of a 10-byte row, so size 5 covers bytes 2 to 6 and must leave the
// last three '#' alone. A null text counts as an empty one: size 2 gives two blanks.
TEST(RowWriterTest, TextsArePaddedWithBlanksAndCut) {
    struct Case {
        const char* text;
        int size;
        const char* expected;  // the row's bytes 2.. after the write
    } cases[] = {
        {"abc", 5, "abc  ###"},
        {"abcdefg", 5, "abcde###"},
        {"", 3, "   #####"},
        {nullptr, 2, "  ######"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        // The texts are plain ASCII, so both settings must produce the same bytes.
        for (bool toUTF8 : {false, true}) {
            std::string row = freshRow(10);
            DVClientClass::putString(&row[0], attribute(1, c.size, 2).get(), c.text, toUTF8);
            EXPECT_EQ(row, std::string("##") + c.expected);
        }
    }
}

TEST(RowWriterTest, HiddenAttributesReceiveNothing) {
    std::string row = freshRow();
    // Offset -1 is what marks the column as hidden. A writer that took it literally would start
    // one byte before the row and overwrite the row's first three bytes.
    auto hidden = attribute(1, 4, -1);
    DVClientClass::putString(&row[0], hidden.get(), "abc", false);
    DVClientClass::putString(&row[0], hidden.get(), "abc", true);
    UTF8String text;
    text.initFromUTF8String("abc");
    DVClientClass::putUTF8String(&row[0], hidden.get(), &text);
    auto hiddenInt = attribute(0, 4, -1);
    DVClientClass::putInt(&row[0], hiddenInt.get(), 7);
    DVClientClass::putInt64(&row[0], hiddenInt.get(), 7);
    EXPECT_EQ(row, freshRow());
}

// The expected cut depends on whole characters, not bytes. With size 4 the first é and the t take
// three bytes; the second é needs two more and only one is left, so that one becomes a blank. With
// size 1 not even the first é fits.
TEST(RowWriterTest, ConversionToUtf8NeverSplitsACharacter) {
    TXC2_Locale saved = applicationLocale;
    int status = 0;
    // The source text below is ISO-8859-1, where é is the single byte E9. The conversion takes its
    // source encoding from this global, so it is set before the writes and restored after them.
    applicationLocale = TXC2_GetLocale(0, "ISO-8859-1", 0, &status);
    struct Case {
        int size;
        std::string expected;
    } cases[] = {
        {6, "\xC3\xA9t\xC3\xA9 "},  // "été" is 5 bytes in UTF-8
        {5, "\xC3\xA9t\xC3\xA9"},
        {4, "\xC3\xA9t "},  // the second é does not fit: left out whole
        {1, " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string row = freshRow(8);
        DVClientClass::putString(&row[0], attribute(1, c.size, 0).get(), "\xE9t\xE9", true);
        EXPECT_EQ(row, c.expected + std::string(8 - c.size, '#'));
    }
    applicationLocale = saved;

    // This text is already UTF-8, so the locale is put back before it is written.
    UTF8String text;
    text.initFromUTF8String("a\xC3\xA9");
    std::string row = freshRow(4);
    // The text is three bytes long. Size 2 has room for the a and half of the é, which gives way
    // to a blank; size 4 holds both characters and one blank.
    DVClientClass::putUTF8String(&row[0], attribute(2, 2, 0).get(), &text);
    EXPECT_EQ(row, "a ##");
    DVClientClass::putUTF8String(&row[0], attribute(2, 4, 0).get(), &text);
    EXPECT_EQ(row, "a\xC3\xA9 ");
}

// Copies the bytes out instead of casting the pointer, because the columns under test start at odd
// offsets, where reading through an integer pointer would be undefined.
template <typename T>
T readAt(const std::string& row, int offset) {
    T value;
    memcpy(&value, row.data() + offset, sizeof value);
    return value;
}

TEST(RowWriterTest, IntegersTakeTheColumnWidthAtAnyOffset) {
    std::string row = freshRow(24);
    DVClientClass::putInt(&row[0], attribute(0, 2, 1).get(), 70000);
    EXPECT_EQ(readAt<uint16_t>(row, 1), 4464);  // 70000 modulo 65536
    // Byte 3 is the first one after the 2-byte column; writing the int in its full width would
    // have overwritten it.
    EXPECT_EQ(row.substr(3, 1), "#");

    DVClientClass::putInt(&row[0], attribute(0, 4, 3).get(), -1);
    EXPECT_EQ(readAt<uint32_t>(row, 3), 0xFFFFFFFFu);

    // Only the low 32 bits fit in the column, and those of 2^32 + 5 are 5.
    DVClientClass::putInt64(&row[0], attribute(0, 4, 7).get(), (1LL << 32) + 5);
    EXPECT_EQ(readAt<int32_t>(row, 7), 5);

    DVClientClass::putInt64(&row[0], attribute(4, 8, 11).get(), -(1LL << 40));
    EXPECT_EQ(readAt<int64_t>(row, 11), -(1LL << 40));

    // A column wider than the value gets it sign-extended.
    DVClientClass::putInt(&row[0], attribute(5, 8, 11).get(), -5);
    EXPECT_EQ(readAt<int64_t>(row, 11), -5);
    // The column still holds -5, whose upper four bytes are all FF, so 5 reads back only if the
    // writer fills the whole width.
    DVClientClass::putInt(&row[0], attribute(3, 8, 11).get(), 5);
    EXPECT_EQ(readAt<int64_t>(row, 11), 5);
    EXPECT_EQ(row.substr(19), "#####");
}

// The type check only reports: the bytes are written in the column's width anyway, so "ab" in a
// 4-byte integer column gets two blanks. The number in brackets in each message is the column's
// type.
TEST(RowWriterTest, TypeMismatchIsTracedAndWrittenAllTheSame) {
    TraceCapture trace("ERROR");
    std::string row = freshRow(8);
    DVClientClass::putString(&row[0], attribute(0, 4, 0, "Count").get(), "ab", false);
    EXPECT_EQ(row.substr(0, 4), "ab  ");
    DVClientClass::putInt(&row[0], attribute(1, 4, 4, "Name").get(), 1);
    EXPECT_EQ(readAt<int32_t>(row, 4), 1);
    std::string text = trace.text();
    EXPECT_NE(text.find("ERROR: Attribute is not of string type 'Count' (0)"), std::string::npos);
    EXPECT_NE(text.find("ERROR: Attribute is not of integer type 'Name' (1)"), std::string::npos);
}

TEST(TimeStampTest, CenturyDigitThenDateAndTimeWithZeroMilliseconds) {
    EnvironmentSnapshot environment;
    // timegm() below builds the moments in UTC, so the zone is fixed to UTC to make the expected
    // hours hold on a machine in any zone.
    UTL1_PutEnv("TZ=UTC0");
    tzset();
    struct Case {
        int year, month, day, hour, minute, second;
        const char* expected;
    } cases[] = {
        {1999, 12, 31, 23, 59, 59, "0991231235959000"},
        {2000, 1, 1, 0, 0, 0, "1000101000000000"},
        {2026, 3, 5, 14, 7, 9, "1260305140709000"},
    };
    for (const Case& c : cases) {
        // struct tm counts years from 1900 and months from 0. For 2026 the year field is 126,
        // which is also how the stamp begins: century digit 1, then 26. For 1999 it is 99, written
        // 099.
        struct tm t = {};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        char buffer[DV_TIMESTAMP_SIZE];
        // The filler makes a missing terminator show up as extra characters after the sixteen
        // digits.
        memset(buffer, 'x', sizeof buffer);
        DVClientClass::formatTimeStamp(timegm(&t), buffer);
        EXPECT_STREQ(buffer, c.expected);
    }
    UTL1_UnsetEnv("TZ");
    tzset();
}

// The clock every cache test runs on.
time_t fakeNow = 1000000;
// Time stands still between calls and moves only when a test adds to fakeNow, so expiry can be
// checked to the second.
void fakeClock(struct timespec* now) {
    now->tv_sec = fakeNow;
    now->tv_nsec = 0;
}
void noSleep(long) {}

// Only an unset variable gives the default of 30 seconds. Zero, a negative number and a text that
// is no number all come out as 1 second.
TEST(CacheTimeTest, ExpiresAfterTheConfiguredSeconds) {
    EnvironmentSnapshot environment;
    const UTL1_TimeSeam seam = {fakeClock, noSleep};
    UTL1_SetTimeSeam(&seam);
    struct Case {
        const char* ttl;  // null: unset
        int seconds;
    } cases[] = {{nullptr, 30}, {"0", 1}, {"1", 1}, {"-5", 1}, {"abc", 1}, {"2", 2}, {"45", 45}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ttl != nullptr ? c.ttl : "(unset)");
        if (c.ttl != nullptr) {
            UTL1_PutEnv((std::string("UMX_DP_CACHE_TTL=") + c.ttl).c_str());
        } else {
            UTL1_UnsetEnv("UMX_DP_CACHE_TTL");
        }
        // Made after the variable is set and new for each case, so neither a lifetime nor a
        // collection time carries over.
        RecordingQueryClass queryClass("G");
        EXPECT_TRUE(queryClass.isExpired());  // never collected
        queryClass.updateLastTime();
        // The limit itself counts as expired: with 45 the data is still good after 44 seconds and
        // expired after 45.
        fakeNow += c.seconds - 1;
        EXPECT_FALSE(queryClass.isExpired());
        fakeNow += 1;
        EXPECT_TRUE(queryClass.isExpired());
    }
    UTL1_SetTimeSeam(nullptr);
}

TEST(QueryClassTest, PerfObjectEnumerationsComeFromTheConfiguration) {
    delete new RecordingQueryClass("reset");  // the first class destroyed empties the table
    RecordingQueryClass queryClass("G");
    {
        TraceCapture trace("ERROR");
        // Without a table the lookup answers false and traces an error; it does not fail.
        EXPECT_FALSE(queryClass.isAgentPerfObjEnum("NO_SIEBEL"));
        EXPECT_NE(trace.text().find("no perf obj enum hashtable. Can't look up  NO_SIEBEL."), std::string::npos);
    }
    // Only a perf_object_enum element with both attributes counts. OTHER has the wrong element
    // name and NO_CODE lacks its error code. NO_SIEBEL appears twice and is still found.
    LoadedConfig config(
        "<perf_object_enum_list><perf_object_enum enumeration=\"NO_SIEBEL\" error_code=\"100\"/>"
        "<other enumeration=\"OTHER\" error_code=\"1\"/>"
        "<perf_object_enum enumeration=\"NO_CODE\"/><perf_object_enum error_code=\"5\"/>"
        "<perf_object_enum enumeration=\"NO_SIEBEL\" error_code=\"101\"/></perf_object_enum_list>");
    EXPECT_TRUE(queryClass.isAgentPerfObjEnum("NO_SIEBEL"));
    EXPECT_FALSE(queryClass.isAgentPerfObjEnum("OTHER"));
    EXPECT_FALSE(queryClass.isAgentPerfObjEnum("NO_CODE"));
    // The table is shared by the query classes, so destroying an unrelated one takes the entries
    // away from queryClass too.
    delete new RecordingQueryClass("another");
    EXPECT_FALSE(queryClass.isAgentPerfObjEnum("NO_SIEBEL"));
}

TEST(QueryClassListTest, LaterClassOfAGroupWinsTheLookupBothStayInTheChain) {
    DVClientClassList list;
    RecordingQueryClass* first = new RecordingQueryClass("G");
    RecordingQueryClass* other = new RecordingQueryClass("H");
    RecordingQueryClass* second = new RecordingQueryClass("G");
    list.addClientClass(first);
    list.addClientClass(other);
    list.addClientClass(second);
    // The lookup holds one class per group, the latest added, while the chain keeps all three in
    // the order they were added.
    EXPECT_EQ(list.getClientClass("G"), second);
    EXPECT_EQ(list.getClientClass("H"), other);
    EXPECT_EQ(list.getClientClass("X"), nullptr);
    std::vector<DVClientClass*> chain;
    ListCursor cursor = list.getClassListCursor();
    for (; cursor.hasMoreElements(); cursor.setToNext()) chain.push_back((DVClientClass*)cursor.getCurrentElement());
    EXPECT_EQ(chain, (std::vector<DVClientClass*>{first, other, second}));
    delete first;  // the map's key must not be the deleted class's name
    EXPECT_EQ(list.getClientClass("G"), second);
    delete other;
    delete second;
}

}  // namespace
