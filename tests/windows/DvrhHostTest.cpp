// What the universal provider needs of Windows (platform/dvrh/win/Host.cpp),
// under wine on real files: patterns matched without regard to case in any
// part of a path, and a log read through a handle that its writer's rename
// does not disturb.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/dvrh/Host.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using std::string;
using std::vector;

// Checks dvrh::findFiles, lookAt and LogFile on real files in a temporary directory that each test
// has to itself. The first test fills it through make and compares the paths found for each
// pattern. The second keeps a writer's handle open and follows one file by its id and contents
// while its name changes.
class DvrhHostTest : public ::testing::Test {
protected:
    void make(const string& name, const string& text = "") {
        fs::create_directories((dir_.path() / fs::u8path(name)).parent_path());
        std::ofstream(dir_.path() / fs::u8path(name), std::ios::binary) << text;
    }
    // Joined as text, so that separators and wildcards reach findFiles just as the case wrote
    // them.
    string path(const string& name) const { return dir_.path().u8string() + "\\" + name; }

    TempDir dir_{"dvrh-host"};
};

TEST_F(DvrhHostTest, PatternsMatchNamesWithoutRegardToCaseInEveryPartOfThePath) {
    for (const char* name : {"logs1\\App.log", "logs1\\app.log1", "logs1\\.hidden.log", "logs2\\b.LOG", "logs2\\c.txt",
                             "other\\d.log", "logs3"})
        make(name);
    struct Case {
        const char* pattern;
        vector<string> found;
    };
    const Case cases[] = {
        {"logs1\\*.log", {"logs1\\App.log"}},  // not app.log1, nor the dot file
        {"logs1\\.*.log", {"logs1\\.hidden.log"}},
        {"LOGS?\\*.log", {"logs1\\App.log", "logs2\\b.LOG"}},  // the names as they are; logs3 is no directory
        {"logs[12]\\[a-b]*", {"logs1\\App.log", "logs1\\app.log1", "logs2\\b.LOG"}},
        {"logs[!1]\\*", {"logs2\\b.LOG", "logs2\\c.txt"}},
        {"logs*/*.log", {"logs1/App.log", "logs2/b.LOG"}},  // the separators as written
        {"nothing*\\*.log", {}},
        {"logs1\\[a.log", {}},  // '[' without ']' is itself
    };
    for (const Case& c : cases) {
        vector<string> expected;
        for (const string& name : c.found) expected.push_back(path(name));
        // Whole vectors are compared, so the order counts too, and one path too many fails the
        // case.
        EXPECT_EQ(dvrh::findFiles(path(c.pattern)), expected) << c.pattern;
    }
}

TEST_F(DvrhHostTest, AFileIsReadThroughItsWritersRenameAndKnownByTheSameId) {
    // FILE_SHARE_READ lets LogFile open the file beside the writer; without FILE_SHARE_DELETE the
    // rename below would be refused while this handle is open.
    HANDLE writer = CreateFileW((dir_ / "app.log").wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writer, "one\n", 4, &written, nullptr));

    dvrh::FileId looked;
    string error;
    ASSERT_EQ(dvrh::lookAt(path("app.log"), &looked, &error), dvrh::PathKind::Regular) << error;
    std::unique_ptr<dvrh::LogFile> file = dvrh::LogFile::open(path("app.log"), &error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_EQ(file->id(), looked);
    EXPECT_EQ(file->linkRefusal(path("app.log")), "");

    // Succeeds only if the handle LogFile holds shares deletion as well, since both handles are
    // open now.
    ASSERT_TRUE(MoveFileExW((dir_ / "app.log").wstring().c_str(), (dir_ / "app.log.1").wstring().c_str(), 0))
        << GetLastError();
    // The handle follows the file, not the name: these 4 bytes land behind "one\n" in app.log.1,
    // making 8.
    ASSERT_TRUE(WriteFile(writer, "two\n", 4, &written, nullptr));
    int64_t size = 0;
    ASSERT_TRUE(file->size(&size));
    EXPECT_EQ(size, 8);
    char buffer[16] = {};
    // 16 bytes are asked for at offset 4 and 4 remain, so a short count is a good read; at offset
    // 8, the end, the count is 0.
    EXPECT_EQ(file->readAt(4, buffer, sizeof buffer, &error), 4) << error;
    EXPECT_EQ(string(buffer, 4), "two\n");
    EXPECT_EQ(file->readAt(8, buffer, sizeof buffer, &error), 0);
    // The file still has a name, though no longer the one it was opened by.
    EXPECT_EQ(file->presence(), dvrh::LogFile::Presence::Named);
    dvrh::FileId renamed;
    ASSERT_EQ(dvrh::lookAt(path("app.log.1"), &renamed, &error), dvrh::PathKind::Regular);
    EXPECT_EQ(renamed, looked);
    EXPECT_EQ(dvrh::lookAt(path("app.log"), &renamed, &error), dvrh::PathKind::Missing);
    EXPECT_EQ(dvrh::lookAt(dir_.path().u8string(), &renamed, &error), dvrh::PathKind::NotRegular);
    CloseHandle(writer);
}

}  // namespace
