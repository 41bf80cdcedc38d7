// The reader of one event log through a double of the event log (wine keeps
// no records) and of the registry: where it starts, how it goes on, how it
// recovers from a log cleared or wrapped between collections and from a
// record larger than its buffer, its filters, and records whose texts
// cannot be made.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/windows/event_log/EventLogDoubles.h"
#include "windows/event_log/WinLogQueryClass.h"
#include "windows/event_log/WinLogQueryList.h"

namespace {

// Runs the reader of a single log against an in-memory event log and checks which record numbers
// each collection adds to the entry list. collect() notes the tail of the list, lets the reader
// collect and returns the numbers of what was appended, so several readers can share the list
// within a test. Between collections the tests write to, clear, wrap or close the log, and the
// reader has to carry on from its own position. Later tests cover filters, passed-over records and
// the fields of an entry.
class EventLogReaderTest : public ::testing::Test {
protected:
    EventLogReaderTest() : scoped(&log, &files), list("TST") {
        for (const char16_t* name : {u"System", u"Application"}) {
            files.setValue(name, u"App", u"EventMessageFile", u"app.dll");
            // Naming the log creates it empty; without an entry in the map the double would refuse
            // to open it.
            log.logs[name];
        }
        files.files[u"app.dll"][1000] = u"Event %1";
    }

    // Record numbers of the entries a collection adds.
    std::vector<uint32_t> collect(WinLogQueryClass& reader) {
        // The tail is taken before collecting. It is null for an empty list, and then everything
        // from the head on is new.
        WinLogQueryInstance* last = list.getEntryTail();
        reader.collectData();
        std::vector<uint32_t> numbers;
        for (ListElement* e = last != nullptr ? last->getNextElement() : list.getEntryHead(); e != nullptr;
             e = e->getNextElement()) {
            numbers.push_back(static_cast<WinLogQueryInstance*>(e)->getRecordNumber());
        }
        return numbers;
    }
    // Both ends are included: range(6, 8) gives 6, 7, 8.
    static std::vector<uint32_t> range(uint32_t first, uint32_t last) {
        std::vector<uint32_t> numbers;
        for (uint32_t n = first; n <= last; n++) numbers.push_back(n);
        return numbers;
    }

    FakeEventLog log;
    FakeMessageFiles files;
    ScopedEventLogDoubles scoped;
    WinLogQueryList list;
};

TEST_F(EventLogReaderTest, AllEntriesModeReadsTheLogThenOnlyWhatIsNew) {
    log.write(u"System", {}, 500);
    WinLogQueryClass reader("System", true, &list);
    EXPECT_EQ(collect(reader), range(1, 500));
    log.write(u"System", {}, 10);
    EXPECT_EQ(collect(reader), range(501, 510));
    // With nothing written in between, the position stays behind record 510 and no record is
    // returned twice.
    EXPECT_EQ(collect(reader), std::vector<uint32_t>{});
}

TEST_F(EventLogReaderTest, NewEntriesModeStartsAfterTheNewestRecord) {
    log.write(u"System", {}, 500);
    WinLogQueryClass reader("System", false, &list);
    EXPECT_EQ(collect(reader), std::vector<uint32_t>{});
    log.write(u"System", {}, 2);
    // The first collection returned nothing but settled the position, so 501 and 502 count as new.
    EXPECT_EQ(collect(reader), range(501, 502));
}

TEST_F(EventLogReaderTest, NewEntriesModeWithALogThatOpensOnlyLaterStartsThere) {
    // Set before writing, because write() numbers from the oldest record on: the log then holds
    // 4001 to 5000.
    log.setOldest(u"System", 4001);
    log.write(u"System", {}, 1000);
    log.logs[u"System"].opens = false;
    WinLogQueryClass reader("System", false, &list);
    EXPECT_EQ(collect(reader), std::vector<uint32_t>{});
    log.logs[u"System"].opens = true;
    // The first collection could not open the log, so the starting point is settled only now,
    // after record 5000. The thousand older records are not returned.
    EXPECT_EQ(collect(reader), std::vector<uint32_t>{});
    log.write(u"System", {}, 1);
    EXPECT_EQ(collect(reader), std::vector<uint32_t>{5001});
}

// What happens to the log between two collections, and what the second one
// reads. Each case starts with records 1 to 5 (or, with a base, from there)
// of which the first collection read what its mode reads.
TEST_F(EventLogReaderTest, TheReaderRecoversFromWhatHappensToTheLogBetweenCollections) {
    FakeEvent big;
    // Too much for one read together with other records: the double ends a read before such a
    // record, and answers with the size needed when it comes first.
    big.padding = 70000;
    const struct {
        const char* what;
        bool allEntries;
        // Number of the first record. The reader is therefore due to go on at base + 5.
        uint32_t base;
        std::function<void(FakeEventLog&)> change;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"cleared, then written to", false, 4001,
         [](FakeEventLog& l) {
             // The reader is due at 4006 but the log now ends at 3. Even in new-entries mode the
             // records written after clearing count as new, so it starts again at 1.
             l.clear(u"System");
             l.write(u"System", {}, 3);
         },
         range(1, 3)},
        {"cleared in all-entries mode", true, 1,
         [](FakeEventLog& l) {
             l.clear(u"System");
             l.write(u"System", {}, 2);
         },
         range(1, 2)},
        {"cleared and refilled beyond where it was", true, 1,
         [](FakeEventLog& l) {
             l.clear(u"System");
             FakeEvent later;
             // The reader is due at 6, which the refilled log holds, so the number alone does not
             // show that the log was cleared. The later time is all that tells the new record 5
             // from the old one.
             later.time += 60;
             l.write(u"System", later, 8);
         },
         range(1, 8)},
        {"wrapped past the next record", true, 1,
         [](FakeEventLog& l) {
             // Records 1 to 15 less the oldest 8 leave 9 to 15. Numbers 6 to 8 are lost, and the
             // reader goes on at the oldest one held.
             l.write(u"System", {}, 10);
             l.wrap(u"System", 8);
         },
         range(9, 15)},
        {"a record larger than the buffer", true, 1,
         [&big](FakeEventLog& l) {
             // Record 6 fits, 7 is the big one, 8 fits again: none may be skipped on either side
             // of it.
             l.write(u"System", {}, 1);
             l.write(u"System", big, 1);
             l.write(u"System", {}, 1);
         },
         range(6, 8)},
        {"nothing", true, 1, [](FakeEventLog&) {}, {}},
        {"written to", false, 1, [](FakeEventLog& l) { l.write(u"System", {}, 2); }, range(6, 7)},
    };
    for (const auto& c : cases) {
        // clear() sets the numbering back to 1, so the base has to be set after it and before the
        // write.
        log.clear(u"System");
        log.setOldest(u"System", c.base);
        log.write(u"System", {}, 5);
        WinLogQueryClass reader("System", c.allEntries, &list);
        EXPECT_EQ(collect(reader), c.allEntries ? range(c.base, c.base + 4) : std::vector<uint32_t>{}) << c.what;
        c.change(log);
        std::vector<uint32_t> expected = c.expected;
        EXPECT_EQ(collect(reader), expected) << c.what;
        log.write(u"System", {}, 1);
        // One more record shows that the position is right after recovery: 16 after the wrap, 4
        // after clearing with three new records, and base + 5 where nothing had been read.
        uint32_t next = expected.empty() ? c.base + 5 : expected.back() + 1;
        EXPECT_EQ(collect(reader), std::vector<uint32_t>{next}) << c.what << ": the collection after";
    }
}

TEST_F(EventLogReaderTest, ALargeRecordKeepsItsText) {
    FakeEvent big;
    // 60000 bytes of UTF-16 in one insertion string, which must reach the message uncut.
    big.strings = {WideText(30000, u'x')};
    log.write(u"System", big, 1);
    WinLogQueryClass reader("System", true, &list);
    ASSERT_EQ(collect(reader), std::vector<uint32_t>{1});
    EXPECT_EQ(list.getEntryTail()->getMessage(), u"Event " + WideText(30000, u'x'));
}

TEST_F(EventLogReaderTest, RecordsWhoseTextsCannotBeMadeArePassedOverOneByOne) {
    log.write(u"Security", {}, 3);
    WinLogQueryClass reader("Security", true, &list);
    EXPECT_EQ(collect(reader), std::vector<uint32_t>{});
    // No registry key exists for Security, so no text can be made for the three records. The
    // reader still moves past each of them.
    EXPECT_EQ(reader.getNextRecord(), 4u);
    files.setValue(u"Security", u"App", u"EventMessageFile", u"app.dll");
    log.write(u"Security", {}, 1);
    // Only record 4 is returned: records passed over are not tried again once the key exists.
    EXPECT_EQ(collect(reader), std::vector<uint32_t>{4});
}

TEST_F(EventLogReaderTest, FiltersOnSourceTypeAndIdentifier) {
    const struct {
        const char* what;
        // Names of one kind are alternatives, while every kind that has names must match. A type
        // name that is not known stands for other types, so it keeps type 0 and drops type 4.
        std::vector<const char*> sources, types, ids;
        uint32_t id;
        uint16_t type;
        bool kept;
    } cases[] = {
        {"no filters", {}, {}, {}, 1000, 4, true},
        {"a source differing in case", {"aPP"}, {}, {}, 1000, 4, true},
        {"another source", {"Other"}, {}, {}, 1000, 4, false},
        {"one of two sources", {"Other", "app"}, {}, {}, 1000, 4, true},
        {"a type name in lower case", {}, {"informational"}, {}, 1000, 4, true},
        {"another type", {}, {"Error", "Fail Audit"}, {}, 1000, 4, false},
        {"type 0 is other", {}, {"anything"}, {}, 1000, 0, true},
        {"an unknown name keeps only other types", {}, {"anything"}, {}, 1000, 4, false},
        {"success audit", {}, {"SUCCESS AUDIT"}, {}, 1000, 8, true},
        {"the low 16 bits of the identifier", {}, {}, {"1000"}, 0xC00003E8, 4, true},
        {"an identifier with blanks and a sign", {}, {}, {"  +1000"}, 1000, 4, true},
        {"another identifier", {}, {}, {"1001"}, 1000, 4, false},
        {"every kind must pass", {"App"}, {"Warning"}, {"1000"}, 1000, 4, false},
    };
    for (const auto& c : cases) {
        // Leaves exactly one record, number 1, for each case; a new reader starts without the
        // filters of the case before.
        log.clear(u"System");
        FakeEvent event;
        event.id = c.id;
        event.type = c.type;
        log.write(u"System", event, 1);
        WinLogQueryClass reader("System", true, &list);
        for (const char* s : c.sources) reader.addEventSource(s);
        for (const char* t : c.types) reader.addEventType(t);
        for (const char* i : c.ids) reader.addEventID(i);
        EXPECT_EQ(collect(reader).size(), c.kept ? 1u : 0u) << c.what;
    }
}

TEST_F(EventLogReaderTest, AnEntryCarriesTheRecordsFieldsAndAMessageWithoutBreaksOrSemicolons) {
    // Stored under the full identifier, high bits included. The fixture's text for plain 1000
    // would not match.
    files.files[u"app.dll"][0x800003E8] = u"a;b%n%1";
    files.setValue(u"System", u"App", u"CategoryMessageFile", u"app.dll");
    files.files[u"app.dll"][2] = u"Cat";
    FakeEvent event;
    event.id = 0x800003E8;
    event.type = 2;
    event.strings = {u"x\ny"};
    event.category = 2;
    log.write(u"System", event, 1);
    WinLogQueryClass reader("System", true, &list);
    ASSERT_EQ(collect(reader).size(), 1u);
    WinLogQueryInstance* entry = list.getEntryTail();
    EXPECT_EQ(entry->getType(), 1);
    EXPECT_EQ(entry->getEventId(), 1000);
    EXPECT_EQ(entry->getEventSource(), u"App");
    EXPECT_EQ(entry->getEventCategory(), u"Cat");
    // The semicolon becomes a blank, the line break of %n two, and the one inside the string
    // another.
    EXPECT_EQ(entry->getMessage(), u"a b  x y");
    EXPECT_STREQ(entry->getEventLog(), "System");
    EXPECT_EQ(std::string(entry->getTimeStamp()), timeGeneratedText(event.time));
}

TEST_F(EventLogReaderTest, TheTimeTextIsLocalTimeWithZeroMilliseconds) {
    const std::string text = timeGeneratedText(1700000000);
    ASSERT_EQ(text.size(), 16u);
    EXPECT_EQ(text.substr(13), "000");
    // Only year and month are compared, as day and hour depend on the local time zone; in UTC this
    // is 14 November, 22:13:20.
    EXPECT_EQ(text.substr(0, 5), "12311");  // 2023, November
}

}  // namespace
