// The texts of one event record from the message files the registry names,
// through a double of the registry and the files: where each file comes
// from, categories, templates with and without insertion strings, parameter
// references, and the default text of a source without message files.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/windows/event_log/EventLogDoubles.h"
#include "windows/event_log/KEventRecord.h"

namespace {

// Builds a single event record by hand and checks the message and category that KEventRecord makes
// of it from a registry and message files held in memory. Tests change the registry, the files or
// the record and then call texts(), which constructs a new KEventRecord each time, so that every
// change is seen. The count of loaded files is checked afterwards, since each load has to be
// matched by an unload.
class KEventRecordTest : public ::testing::Test {
protected:
    KEventRecordTest() {
        record.header = {};
        record.header.EventID = 0x40000007;  // the high bits name the file's severity
        record.sourceName = u"Foo";
        record.computerName = u"HOST";
        // An empty source puts the value on the key of the log itself. That key must exist or the
        // constructor throws; Foo has no key until a test adds one.
        files.setValue(u"Application", u"", u"Sources", u"");
    }
    void strings(const std::vector<WideText>& s) {
        record.insertionStrings = s;
        // The count in the header is kept in step with the vector, so tests set strings through
        // this function.
        record.header.NumStrings = (uint16_t)s.size();
    }
    // Message and category of the record in the Application log.
    std::pair<WideText, WideText> texts() {
        KEventRecord r(u"Application", record, files);
        // Shows whether DisplayRecord wrote a message at all or left the argument alone.
        WideText message = u"unset", category;
        r.DisplayRecord(message, category);
        return {message, category};
    }

    EventRecord record;
    FakeMessageFiles files;
};

TEST_F(KEventRecordTest, ASourceWithoutMessageFilesGetsTheDefaultText) {
    strings({u"a", u"b"});
    EXPECT_EQ(texts().first,
              u"Not located in .  The description for Event ID ( 7 ) in Source ( Foo ) could not be found. In contains "
              u"the following insertion string(s): a, b.");
    record.computerName = u"OTHER";
    strings({});
    EXPECT_EQ(texts().first,
              u"Not located in .  The description for Event ID ( 7 ) in Source ( Foo ) could not be found. It contains "
              u"the following insertion string(s): .");
    // No message file is named anywhere, so the default text has to come about without leaving one
    // loaded.
    EXPECT_EQ(files.loaded, 0);
}

TEST_F(KEventRecordTest, ALogWithoutAKeyIsRaised) {
    // The constructor itself throws, before any text is asked for.
    EXPECT_THROW(KEventRecord(u"NoSuchLog", record, files), std::runtime_error);
}

TEST_F(KEventRecordTest, TheSourceKeyWinsOverThePrimaryModuleValueByValue) {
    files.setValue(u"Application", u"", u"PrimaryModule", u"Primary");
    files.setValue(u"Application", u"Primary", u"EventMessageFile", u"primary.dll");
    files.setValue(u"Application", u"Primary", u"CategoryMessageFile", u"primarycat.dll");
    // Foo names an event file but no category file. The first wins over primary.dll, and the
    // category falls back to the primary module, where number 3 is Disk.
    files.setValue(u"Application", u"Foo", u"EventMessageFile", u"foo.dll");
    files.files[u"foo.dll"][0x40000007] = u"from foo";
    files.files[u"primarycat.dll"][3] = u"Disk";
    record.header.EventCategory = 3;
    KEventRecord r(u"Application", record, files);
    EXPECT_EQ(r.getEventMessageFile(), u"foo.dll");
    EXPECT_EQ(r.getCategoryMessageFile(), u"primarycat.dll");
    WideText message, category;
    r.DisplayRecord(message, category);
    EXPECT_EQ(message, u"from foo");
    EXPECT_EQ(category, u"Disk");
}

TEST_F(KEventRecordTest, CategoryTexts) {
    const struct {
        const char* what;
        bool file;
        uint16_t number;
        WideText expected;
    } cases[] = {
        {"no file, a number", false, 3, u"(3)"},  {"no file, none", false, 0, u"None"},
        {"the file has it", true, 2, u"Network"}, {"the file lacks it", true, 3, u"(3) Not found"},
        {"the file lacks 0", true, 0, u"None"},
    };
    files.files[u"cat.dll"][2] = u"Network";
    for (const auto& c : cases) {
        // Removes the whole key of the source, so a category file set by the case before does not
        // remain for a case without one.
        files.keys.erase(FakeMessageFiles::logKey(u"Application") + u"\\Foo");
        if (c.file) files.setValue(u"Application", u"Foo", u"CategoryMessageFile", u"cat.dll");
        record.header.EventCategory = c.number;
        // Number 0 gives None with or without a file. Any other number appears in brackets when no
        // file is named, with "Not found" added when the file lacks it.
        EXPECT_EQ(texts().second, c.expected) << c.what;
        EXPECT_EQ(files.loaded, 0) << c.what;
    }
}

TEST_F(KEventRecordTest, EventMessageFilesAreTriedInOrder) {
    files.setValue(u"Application", u"Foo", u"EventMessageFile", u"missing.dll;lacks.dll;has.dll;");
    files.files[u"lacks.dll"][1] = u"other";
    files.files[u"has.dll"][0x40000007] = u"found";
    EXPECT_EQ(texts().first, u"found");
    // The first file cannot be loaded and the second lacks the identifier, so the search goes on
    // to the third. The semicolon at the end causes no fourth load.
    EXPECT_EQ(files.loads, (std::vector<WideText>{u"missing.dll", u"lacks.dll", u"has.dll"}));
    EXPECT_EQ(files.loaded, 0);

    // Forgets the loads of the first part, so that the next check sees only its own.
    files.loads.clear();
    files.setValue(u"Application", u"Foo", u"EventMessageFile", u"has.dll;lacks.dll");
    EXPECT_EQ(texts().first, u"found");
    // The search ends at the first file that has the text; lacks.dll is not even loaded.
    EXPECT_EQ(files.loads, std::vector<WideText>{u"has.dll"});
}

TEST_F(KEventRecordTest, TemplatesWithInsertionStringsAndParameters) {
    files.setValue(u"Application", u"Foo", u"EventMessageFile", u"foo.dll");
    files.setValue(u"Application", u"Foo", u"ParameterMessageFile", u"param.dll");
    // The only parameter known, so %%99 finds nothing. Inserting the strings then turns its %%
    // into a single %, which gives %99.
    files.files[u"param.dll"][1234] = u"<P>";
    const struct {
        const char* what;
        WideText templateText;
        std::vector<WideText> strings;
        WideText expected;
    } cases[] = {
        {"strings in order", u"User %1 logged on to %2.", {u"bob", u"db"}, u"User bob logged on to db."},
        {"a missing string stays as written", u"%1 then %2", {u"one"}, u"one then %2"},
        {"no strings: the template as it stands", u"%1 %%1234 100%%", {}, u"%1 %%1234 100%%"},
        {"a parameter of the template", u"%%1234 %1", {u"s"}, u"<P> s"},
        {"a parameter inside a string", u"[%1]", {u"%%1234"}, u"[<P>]"},
        {"an unknown parameter stays", u"%%99 %1", {u"s"}, u"%99 s"},
        {"a string is never read as a format", u"%1", {u"%s%s%n%1!x!"}, u"%s%s%n%1!x!"},
        {"tabs and line breaks become blanks", u"a\tb%n%1", {u"c\r\nd"}, u"a b  c  d"},
    };
    for (const auto& c : cases) {
        files.files[u"foo.dll"][0x40000007] = c.templateText;
        strings(c.strings);
        // References are replaced in the template and in inserted strings alike, but a record
        // without strings gets its template with neither inserts nor escapes worked out. In the
        // last case %n and the break in the string become two blanks each.
        EXPECT_EQ(texts().first, c.expected) << c.what;
    }
    EXPECT_EQ(files.loaded, 0);
}

TEST_F(KEventRecordTest, AnEmptyTemplateLeavesTheMessageAsItWas) {
    files.setValue(u"Application", u"Foo", u"EventMessageFile", u"foo.dll");
    // %0 ends the text at once, so the template comes out empty.
    files.files[u"foo.dll"][0x40000007] = u"%0";
    // A string is needed here: without one the template would be taken as it stands and %0 would
    // not be worked out.
    strings({u"x"});
    EXPECT_EQ(texts().first, u"unset");
}

}  // namespace
