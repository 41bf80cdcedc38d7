// Trace settings as a program sees them at start-up: runs trace_probe with a
// given environment and reads what reached the file or standard error.
#ifdef _WIN32
#include <windows.h>
#endif

#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/baseservices/zvw.h"
#include "tests/support/TempDir.h"
#ifndef _WIN32
#include "tests/support/FullFifo.h"
#endif
#include "tests/support/ReadFile.h"
#include "tests/support/TestProcess.h"

namespace fs = std::filesystem;

namespace {

using testsupport::readFile;

// The probe, built beside this test.
std::string probePath() {
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return (fs::path(self).parent_path() / fs::path(TRACE_PROBE).filename()).u8string();
#else
    return TRACE_PROBE;
#endif
}

// Runs the probe with exactly the given variables, its output into the file
// err (it writes only to standard error); true when it ended with status 0.
bool runProbe(const std::vector<std::string>& vars, const fs::path& err) {
    testsupport::Launch launch;
    launch.environment = vars;
    launch.outputFile = err.u8string();
    launch.joinErrors = true;
    launch.searchPath = false;
    return testsupport::run({probePath()}, launch).status == 0;
}

class TraceProbe : public ::testing::Test {
protected:
    TraceProbe() : dir_("tracetest") {}
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

    // Runs the probe with exactly the given variables; returns its stderr.
    std::string run(const std::vector<std::string>& vars) {
        fs::path err = dir_ / "stderr";
        EXPECT_TRUE(runProbe(vars, err));
        return readFile(err);
    }

    TempDir dir_;
};

TEST_F(TraceProbe, UnsetWritesOnlyErrorsToStandardError) {
    std::string err = run({});
    EXPECT_NE(err.find("error message 1"), std::string::npos);
    EXPECT_EQ(err.find("detail message"), std::string::npos);
    EXPECT_EQ(err.find("Entry"), std::string::npos);
}

TEST_F(TraceProbe, ErrorClassToFileWritesOnlyErrorsThere) {
    fs::path log = dir_ / "t.log";
    std::string err = run({"ZVW_TLG1=ERROR >" + log.string()});
    std::string text = readFile(log);
    EXPECT_NE(text.find("probe::main"), std::string::npos);
    EXPECT_NE(text.find("error message 1"), std::string::npos);
    EXPECT_EQ(text.find("detail message"), std::string::npos);
    EXPECT_EQ(text.find("state message"), std::string::npos);
    EXPECT_EQ(text.find("Entry"), std::string::npos);
    EXPECT_EQ(err, "");
#ifndef _WIN32
    // It may show host names and commands: not for every local user.
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::others_all, fs::perms::none);
#endif
}

TEST_F(TraceProbe, ClassWordsAndUnitsSelectMessages) {
    struct Case {
        std::string setting;
        bool error, detail, state, flow;
    } cases[] = {
        {"ERROR DETAIL", true, true, false, false},
        {"ALL", true, true, true, true},
        {"FLOW", false, false, false, true},
        {"ERROR (UNIT:trace_pro STATE)", true, false, true, false},
        {"ERROR (UNIT:other ALL)", true, false, false, false},
        {"0x10", false, true, false, false},
    };
    for (const Case& c : cases) {
        fs::path log = dir_ / "c.log";
        fs::remove(log);
        run({"ZVW_TLG1=" + c.setting + " >" + log.string()});
        std::string text = readFile(log);
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(text.find("error message") != std::string::npos, c.error);
        EXPECT_EQ(text.find("detail message") != std::string::npos, c.detail);
        EXPECT_EQ(text.find("state message") != std::string::npos, c.state);
        EXPECT_EQ(text.find("Entry") != std::string::npos, c.flow);
    }
}

TEST_F(TraceProbe, LogSettingExpandsProgramAndStartTime) {
    std::string setting = (dir_ / "host_$(systask)_$(sysutcstart)-.log").string() +
                          " INVENTORY=" + (dir_ / "host_$(systask).inv").string() +
                          " COUNT=03 LIMIT=1 PRESERVE=0 MAXFILES=5";
    run({"ZVW_TLG1=ERROR", "ZVW_TLG1_LOG=" + setting});
    fs::path segment;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
        std::string name = e.path().filename().string();
        if (name.rfind("host_trace_probe_", 0) == 0 && name.size() > 7 &&
            name.compare(name.size() - 7, 7, "-01.log") == 0)
            segment = e.path();
    }
    ASSERT_FALSE(segment.empty());
    // Eight hex digits of the start time sit between the name and the segment.
    std::string name = segment.filename().string();
    EXPECT_EQ(name.size(), std::string("host_trace_probe_").size() + 8 + 7);
    EXPECT_NE(readFile(segment).find("error message 1"), std::string::npos);
    std::string inventory = readFile(dir_ / "host_trace_probe.inv");
    EXPECT_NE(inventory.find(segment.string()), std::string::npos);
}

TEST_F(TraceProbe, OtherVariablePrefix) {
    std::string setting = (dir_ / "x_%(systask)-.log").string();
    run({"ZVW_TLG1=ERROR", "ZVW_VARPREFIX=%", "ZVW_TLG1_LOG=" + setting});
    EXPECT_TRUE(fs::exists(dir_ / "x_trace_probe-01.log"));
}

TEST_F(TraceProbe, PasswordsNeverReachTheTrace) {
    fs::path log = dir_ / "p.log";
    run({"ZVW_TLG1=ERROR >" + log.string()});
    std::string text = readFile(log);
    EXPECT_NE(text.find("password=********"), std::string::npos);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

// In-process: the cached class bits follow a change of the settings.
#ifndef _WIN32
// A link another user put where a trace file goes (in /tmp, say) is followed
// only to a file of that user's: neither appended to nor, for a rotating
// log's segment or its inventory, emptied otherwise. The refusal is said
// once per file, on standard error, where the messages then go.
TEST_F(TraceProbe, ALinkOfAnotherUserIsFollowedOnlyToThatUsersFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own links of another user";
    const uid_t other = 65534;
    struct Case {
        const char* name;
        uid_t linkOwner;
        uid_t targetOwner;
        bool rotating;  // the link is the first segment of ZVW_TLG1_LOG, else ZVW_TLG1's file
        bool followed;
    } cases[] = {
        {"other user's link to root's file", other, 0, false, false},
        {"other user's link to root's file as a segment", other, 0, true, false},
        {"root's own link", 0, 0, false, true},
        {"other user's link to their own file", other, other, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path target = dir_ / "target";
        fs::path link = dir_ / (c.rotating ? "seg-01.log" : "link.log");
        fs::remove(target);
        fs::remove(link);
        std::ofstream(target) << "precious\n";
        ASSERT_EQ(chown(target.c_str(), c.targetOwner, c.targetOwner), 0);
        fs::create_symlink(target, link);
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
        std::vector<std::string> vars = {"PROBE_RECONFIGURE=1"};
        if (c.rotating)
            vars.push_back("ZVW_TLG1_LOG=" + (dir_ / "seg-.log").string() + " COUNT=2 LIMIT=1");
        else
            vars.push_back("ZVW_TLG1=ERROR >" + link.string());
        std::string err = run(vars);
        std::string text = readFile(target);
        if (c.followed) {
            EXPECT_NE(text.find("error message 4"), std::string::npos) << text;
            EXPECT_EQ(err.find("not written"), std::string::npos) << err;
        } else {
            EXPECT_EQ(text, "precious\n");
            EXPECT_NE(err.find("error message 4"), std::string::npos) << err;
            size_t said = 0;
            for (size_t at = err.find(link.string() + " is a link"); at != std::string::npos;
                 at = err.find(link.string() + " is a link", at + 1))
                said++;
            EXPECT_EQ(said, 1u) << err;
        }
    }
}

// A FIFO in place of a trace file, with a reader that never reads, would
// hold every thread that traces: it is refused, said once on standard
// error, where the messages then go, and the program goes on.
TEST_F(TraceProbe, AFifoInPlaceOfATraceFileIsRefusedNotWaitedOn) {
    struct Case {
        const char* name;
        const char* fifo;
        const char* setting;  // with DIR for the test directory
        bool messagesOnStandardError;
    } cases[] = {
        {"ZVW_TLG1's file", "fifo.log", "ZVW_TLG1=ERROR >DIR/fifo.log", true},
        {"a rotating log's segment", "seg-01.log", "ZVW_TLG1_LOG=DIR/seg-.log COUNT=2 LIMIT=1", true},
        {"a rotating log's inventory", "seg.inv", "ZVW_TLG1_LOG=DIR/seg-.log INVENTORY=DIR/seg.inv COUNT=2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string fifo = (dir_ / c.fifo).string();
        fs::remove(fifo);
        FullFifo full(fifo);
        ASSERT_TRUE(full.ready());
        std::string setting = c.setting;
        for (size_t at; (at = setting.find("DIR")) != std::string::npos;) setting.replace(at, 3, dir_.path().string());
        std::string err = run({"PROBE_RECONFIGURE=1", setting});
        EXPECT_EQ(err.find("error message 4") != std::string::npos, c.messagesOnStandardError) << err;
        size_t said = 0;
        for (size_t at = err.find(fifo + " is not a regular file: not written"); at != std::string::npos;
             at = err.find(fifo + " is not a regular file", at + 1))
            said++;
        EXPECT_EQ(said, 1u) << err;
        fs::remove(fifo);
    }
}
#endif

TEST(TraceBits, BlocksResyncAfterReconfigure) {
    UTL1_PutEnv("ZVW_TLG1=ERROR");
    TLG1_Reconfigure();
    auto bits = [] {
        TLG1_BLOCK("TraceBits::probe");
        return tlg1Bits_;
    };
    EXPECT_EQ(bits(), TLG1_ERROR);
    UTL1_PutEnv("ZVW_TLG1=ERROR DETAIL");
    TLG1_Reconfigure();
    EXPECT_EQ(bits(), TLG1_ERROR | TLG1_DETAIL);
    UTL1_UnsetEnv("ZVW_TLG1");
    TLG1_Reconfigure();
}

}  // namespace

namespace {

TEST(TraceRotation, FullSegmentsRotateAndPreservedOnesStay) {
    TempDir temp("tracerot");
    const fs::path& dir = temp.path();
    ASSERT_FALSE(dir.empty());
    UTL1_PutEnv("ZVW_TLG1=ERROR");
    UTL1_PutEnv(("ZVW_TLG1_LOG=" + (dir / "r-.log").string() + " COUNT=2 LIMIT=1 PRESERVE=1").c_str());
    TLG1_Reconfigure();
    TLG1_BLOCK("TraceRotation::fill");
    std::string line(1000, 'x');
    TLG1_ALWAYS("first line");
    for (int i = 0; i < 3500; i++) TLG1_ALWAYS("%s", line.c_str());
    TLG1_ALWAYS("last line");
    TLG1_Flush();
    UTL1_UnsetEnv("ZVW_TLG1");
    UTL1_UnsetEnv("ZVW_TLG1_LOG");
    TLG1_Reconfigure();

    EXPECT_NE(readFile(dir / "r-01.log").find("first line"), std::string::npos);
    EXPECT_LE(fs::file_size(dir / "r-01.log"), (2u << 20));
    EXPECT_NE(readFile(dir / "r-02.log").find("last line"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "r-03.log"));
}

// A held trace opens no file: written, its lines come first, in order and
// rotated as they would have been, and what went past the bound is counted;
// dropped, the file is never made and later lines go nowhere.
TEST(TraceHeld, NoFileUntilWrittenThenTheLinesInOrderOrNoneOnceDropped) {
    TempDir temp("traceheld");
    const fs::path& dir = temp.path();
    ASSERT_FALSE(dir.empty());
    TLG1_BLOCK("TraceHeld::fill");
    std::string line(1000, 'x');
    for (bool written : {true, false}) {
        SCOPED_TRACE(written);
        fs::path prefix = dir / (written ? "w" : "d");
        TLG1_HoldFile();
        UTL1_PutEnv("ZVW_TLG1=ERROR");
        UTL1_PutEnv(("ZVW_TLG1_LOG=" + prefix.string() + "-.log COUNT=9 LIMIT=1").c_str());
        TLG1_Reconfigure();
        TLG1_ALWAYS("first line");
        for (int i = 0; i < 4500; i++) TLG1_ALWAYS("%s", line.c_str());  // past the 4 MB held
        TLG1_Flush();
        EXPECT_FALSE(fs::exists(prefix.string() + "-01.log"));
        if (written) {
            TLG1_WriteHeld();
        } else {
            TLG1_DropHeld();
        }
        TLG1_ALWAYS("after the hold");
        TLG1_Flush();
        UTL1_UnsetEnv("ZVW_TLG1");
        UTL1_UnsetEnv("ZVW_TLG1_LOG");
        TLG1_Reconfigure();
        if (!written) {
            EXPECT_FALSE(fs::exists(prefix.string() + "-01.log"));
            TLG1_HoldFile();  // the trace as other tests find it
            TLG1_WriteHeld();
            continue;
        }
        std::string first = readFile(prefix.string() + "-01.log");
        EXPECT_LT(first.find("first line"), first.find('\n')) << first.substr(0, 200);
        EXPECT_LE(first.size(), (2u << 20));
        std::string all;
        for (const char* segment : {"-01.log", "-02.log", "-03.log", "-04.log", "-05.log", "-06.log"})
            all += fs::exists(prefix.string() + segment) ? readFile(prefix.string() + segment) : "";
        size_t note = all.find(" trace lines of the start-up were not kept (over 4 MB)\n");
        ASSERT_NE(note, std::string::npos);
        EXPECT_LT(note, all.find("after the hold"));
        EXPECT_EQ(all.find('\0'), std::string::npos);
    }
}

// Of a run of like messages that peers can cause, the first ten are
// written, then one each time the count doubles; nothing for a count of 0.
TEST(TraceRepeat, TheFirstTenThenEachDoublingAreWritten) {
    std::vector<unsigned long> written;
    for (unsigned long n = 0; n <= 5000; n++)
        if (TLG1_RepeatTraced(n)) written.push_back(n);
    EXPECT_EQ(written, std::vector<unsigned long>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 32, 64, 128, 256, 512, 1024, 2048,
                                                   4096}));
    EXPECT_TRUE(TLG1_RepeatTraced(1ul << 31));
    EXPECT_FALSE(TLG1_RepeatTraced((1ul << 31) + 1));
    EXPECT_FALSE(TLG1_RepeatTraced((unsigned long)-1));
}

}  // namespace
