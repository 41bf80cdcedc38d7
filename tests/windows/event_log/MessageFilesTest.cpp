// The Windows bodies under wine: the registry and a message DLL built for
// the tests with windmc and windres (TestMessages.mc), read through the
// platform's message formatting, give a record its message and category;
// expanded registry values, lists with a missing file, long and non-text
// values. The event log itself: wine opens a log but keeps no records, so
// the reader reads nothing and fails nothing; its logic is tested through
// the double (EventLogReaderTest).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows/event_log/EventLogPlatform.h"
#include "windows/event_log/KEventRecord.h"
#include "windows/event_log/WinLogQueryClass.h"
#include "windows/event_log/WinLogQueryList.h"

namespace {

const WideText kLogs = u"System\\CurrentControlSet\\Services\\EventLog\\";

const wchar_t* wide(const WideText& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// The folder of this program, where the message DLL is built.
WideText programFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    WideText folder(reinterpret_cast<const char16_t*>(path));
    return folder.substr(0, folder.find_last_of(u'\\'));
}

void setValue(const WideText& key, const WideText& name, DWORD type, const WideText& value) {
    HKEY handle;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(kLogs + key), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(handle, wide(name), 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                             (DWORD)((value.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(handle);
}

class MessageFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A log of its own: the tests run in parallel processes.
        kLog = u"EventLogTest" + wideDecimal((uint32_t)GetCurrentProcessId());
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, wide(kLogs + kLog));
        dll = programFolder() + u"\\" + fromUtf8(MESSAGES_DLL);
        SetEnvironmentVariableW(L"EVENT_TEST_FOLDER", wide(programFolder()));
        setValue(kLog, u"PrimaryModule", REG_SZ, u"Primary");
        setValue(kLog + u"\\Primary", u"CategoryMessageFile", REG_SZ, dll);
        setValue(kLog + u"\\Source", u"EventMessageFile", REG_EXPAND_SZ,
                 u"%SystemRoot%\\no-such-file.dll;%EVENT_TEST_FOLDER%\\" + fromUtf8(MESSAGES_DLL));
        setValue(kLog + u"\\Source", u"ParameterMessageFile", REG_SZ, dll);
        record.header = {};
        record.header.EventID = 0x400003E8;
        record.header.EventCategory = 2;
        record.sourceName = u"Source";
        record.computerName = files().computerName();
    }
    void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, wide(kLogs + kLog)); }

    static EventMessageFiles& files() { return *platformEventMessageFiles(); }
    std::pair<WideText, WideText> texts() {
        KEventRecord r(kLog, record, files());
        WideText message, category;
        r.DisplayRecord(message, category);
        return {message, category};
    }

    WideText kLog;
    WideText dll;
    EventRecord record;
};

TEST_F(MessageFilesTest, TheMessageComesFromTheFilesTheRegistryNames) {
    record.insertionStrings = {u"bob", u"%2 db"};
    record.header.NumStrings = 2;
    auto [message, category] = texts();
    // The definition's own line breaks are dropped (a message ends in a
    // blank), its %n and the strings' are blanks; the parameter is put in
    // before the strings.
    EXPECT_EQ(toUtf8(message), "User bob logged on to %2 db with the parameter .   Done. ");
    EXPECT_EQ(toUtf8(category), "Network ");
}

TEST_F(MessageFilesTest, ATemplateWithMoreInsertsThanStringsKeepsTheMissingOnes) {
    record.header.EventID = 0x800003E9;
    record.insertionStrings = {u"one"};
    record.header.NumStrings = 1;
    EXPECT_EQ(toUtf8(texts().first), "Three inserts: one %2 %3!s!. ");
}

TEST_F(MessageFilesTest, ACategoryTheFileLacksAndASourceWithoutMessageFiles) {
    record.header.EventCategory = 3;
    EXPECT_EQ(toUtf8(texts().second), "(3) Not found");

    record.sourceName = u"Unknown";
    record.insertionStrings = {u"a", u"b"};
    record.header.NumStrings = 2;
    record.header.EventID = 7;
    setValue(kLog, u"PrimaryModule", REG_SZ, u"Nothing");
    auto [message, category] = texts();
    EXPECT_EQ(toUtf8(message),
              "Not located in .  The description for Event ID ( 7 ) in Source ( Unknown ) could not be found. In "
              "contains the following insertion string(s): a, b.");
    EXPECT_EQ(toUtf8(category), "(3)");
}

TEST_F(MessageFilesTest, ALogWithoutARegistryKeyIsRaised) {
    EXPECT_THROW(KEventRecord(u"EventLogTestNoSuchLog", record, files()), std::runtime_error);
}

TEST_F(MessageFilesTest, RegistryValuesThatAreTooLongOrNotTextAreNotRead) {
    WideText value;
    EXPECT_TRUE(files().readValue(kLogs + kLog + u"\\Source", u"EventMessageFile", value));
    EXPECT_EQ(value.find(u"%"), WideText::npos) << toUtf8(value);
    setValue(kLog + u"\\Long", u"EventMessageFile", REG_SZ, WideText(4095, u'x'));
    EXPECT_TRUE(files().readValue(kLogs + kLog + u"\\Long", u"EventMessageFile", value));
    EXPECT_EQ(value.size(), 4095u);
    setValue(kLog + u"\\Long", u"EventMessageFile", REG_SZ, WideText(4096, u'x'));
    EXPECT_FALSE(files().readValue(kLogs + kLog + u"\\Long", u"EventMessageFile", value));
    setValue(kLog + u"\\Long", u"Binary", REG_BINARY, u"xy");
    EXPECT_FALSE(files().readValue(kLogs + kLog + u"\\Long", u"Binary", value));
    EXPECT_FALSE(files().readValue(kLogs + kLog + u"\\Missing", u"EventMessageFile", value));
}

TEST_F(MessageFilesTest, ReadingWinesEventLogGivesNothingAndFailsNothing) {
    WinLogQueryList list("TST");
    WinLogQueryClass all("Application", true, &list);
    WinLogQueryClass fresh("System", false, &list);
    all.collectData();
    fresh.collectData();
    EXPECT_EQ(list.getEntryCount(), 0);
}

}  // namespace
