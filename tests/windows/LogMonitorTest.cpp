// Log-monitor tables in provagent.exe under wine, fed by dvrh610.dll, which
// the agent loads with LoadLibraryA through the DLL search path (PATH here,
// as a test leaves it off to see the library missing). The log is kept the
// way Windows programs keep one: open for writing by its writer, shared for
// reading and for a rotation's rename or delete while it is open. The test
// program is that writer: it appends, renames the log while it is open,
// deletes it while it is open and makes a new one of the same name, and
// truncates it. ymfctl.exe SAMPLE reads the tables. Nothing is doubled.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/LogTableMetadata.h"
#include "tests/e2e/StatusTableMetadata.h"
#include "tests/windows/ConsoleAgent.h"

namespace {

namespace fs = std::filesystem;
using console_agent::readFile;
using std::string;
using std::vector;

// App_Log: each line "level|text" is a row of its source, the source's rows
// those of its latest burst. App_Events: each line that the expression
// takes is an event, kept for samples; a line made to make it backtrack
// makes none, within the bounds of the Linux build.
const char kTables[] =
    "<metadata>" STATUS_TABLE_METADATA
    APP_LOG_METADATA
    "<ag name=\"App_Events\" table=\"KZYLOGEV\" pure=\"true\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
    "<attr name=\"Line\" type=\"2\" size=\"64\"/></ag>"
    "</metadata>\n"
    "<log_monitor app=\"KZYAGENT\" ag=\"App_Log\" sourceMapAttr=\"Source\">\n"
    "<mdl_stream>\npoll 20ms\ntable App_Log\nfile ${LOG_DIR}\\a*p.LOG\nseparator |\nattributes level text\n"
    "</mdl_stream>\n"
    APP_LOG_METRICS
    "</log_monitor>\n"
    "<log_monitor app=\"KZYAGENT\" ag=\"App_Events\">\n"
    "<mdl_stream>\npoll 20ms\ntable App_Events\nfile ${LOG_DIR}/app.log\n"
    "regex ^(?&lt;Line&gt;[A-Z]+\\|[a-z]+|(a+)+)$\n"
    "</mdl_stream>\n"
    "<metric name=\"Line\" metricName=\"Line\" type=\"STRING_DATA\" visible=\"true\" size=\"64\"/>"
    "</log_monitor>\n";

std::wstring wide(const fs::path& path) { return path.wstring(); }

// A log's writer as Windows programs keep one: open for writing, every write
// at the end, shared for reading and deleting (a rename is a delete's
// right), not for writing.
class LogWriter {
public:
    explicit LogWriter(fs::path path) : path_(std::move(path)) { open(); }
    ~LogWriter() { close(); }

    // False when the file cannot be made (its name is still taken).
    bool open() {
        close();
        handle_ = CreateFileW(wide(path_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle_ != INVALID_HANDLE_VALUE;
    }
    void close() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    void write(const string& text) {
        LARGE_INTEGER zero = {};
        DWORD written = 0;
        ASSERT_TRUE(SetFilePointerEx(handle_, zero, nullptr, FILE_END));
        ASSERT_TRUE(WriteFile(handle_, text.data(), (DWORD)text.size(), &written, nullptr));
        ASSERT_EQ(written, text.size());
    }
    void truncate() {
        LARGE_INTEGER zero = {};
        ASSERT_TRUE(SetFilePointerEx(handle_, zero, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(handle_)) << GetLastError();
    }

private:
    fs::path path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

class LogMonitorAgent : public console_agent::ConsoleAgentTest {
protected:
    string Configuration() override {
        return "<agent><appl name=\"KZYAGENT\" nodeType=\"KZY\" affinity=\"%0008000\" version=\"06.20.00\" "
               "service=\"kzyagent\" internalAgentVersion=\"6\"/>" +
               string(kTables) + "</agent>";
    }

    // The agent with the library on its DLL search path, or without.
    void StartAgent(bool withLibrary) {
        vector<string> environment = {"LOG_DIR=" + dir_.path().u8string(),
                                      "DVRH_TRACE=" + (dir_ / "provider.log").u8string()};
        if (withLibrary) {
            const char* path = getenv("PATH");
            environment.push_back("PATH=" + fs::absolute(fs::u8path(DVRH_LIBRARY)).parent_path().make_preferred().u8string() + ";" +
                                  (path != nullptr ? path : ""));
        }
        ASSERT_TRUE(Start({"inst1", "TEST"}, "KZYAGENT", environment));
        ASSERT_TRUE(WaitLoaded());
    }

    // The rows of a sample, each without ORIGINNODE and Timestamp.
    vector<string> Sample(const string& table) {
        string out;
        EXPECT_EQ(ctl({"SAMPLE", "KZYAGENT", table}, &out, 30), 0) << out;
        return console_agent::sampleRows(out);
    }

    // Samples until done(rows) holds, 60 s at most; the last sample.
    vector<string> WaitForSample(const string& table, const std::function<bool(const vector<string>&)>& done) {
        vector<string> rows;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            rows = Sample(table);
            if (done(rows)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return rows;
    }
    // Until the rows end with lastRow (lines come in order).
    vector<string> WaitForRows(const string& table, const string& lastRow) {
        return WaitForSample(table, [&](const vector<string>& rows) { return !rows.empty() && rows.back() == lastRow; });
    }

    // Until a burst begun now is more than the 2 s past the last one that a
    // sampled table needs to take it as a new burst.
    static void PastTheBurst() {
        time_t begun = time(nullptr);
        while (time(nullptr) < begun + 3) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // The status row of a group (Query_Name, Object_Name, Object_Type,
    // Object_Status, Error_Code): "type status error".
    string ObjectStatus(const string& group) {
        for (const string& row : Sample("KZYPOBJST")) {
            vector<string> f;
            for (size_t at = 0; at != string::npos;) {
                size_t tab = row.find('\t', at);
                f.push_back(row.substr(at, tab == string::npos ? string::npos : tab - at));
                at = tab == string::npos ? tab : tab + 1;
            }
            if (f.size() == 5 && f[0] == group) return f[2] + " " + f[3] + " " + f[4];
        }
        return "<none>";
    }

    fs::path Log() const { return dir_ / "app.log"; }
    // The log's path as the table's pattern gives its source.
    string Source(const char* name = "app.log") const { return dir_.path().u8string() + "\\" + name; }
    string ProviderTrace() { return readFile(dir_ / "provider.log"); }
};

TEST_F(LogMonitorAgent, RowsFollowALogItsWriterHoldsOpenAcrossRenameDeleteAndTruncation) {
    LogWriter writer(Log());
    writer.write("INFO|before the agent\n");
    ASSERT_NO_FATAL_FAILURE(StartAgent(true));
    EXPECT_EQ(Sample("KZYLOG"), vector<string>{});

    // Appended lines: one row each, of the log's source; the pattern found
    // it without regard to case.
    writer.write("INFO|one\nWARN|two\n");
    EXPECT_EQ(WaitForRows("KZYLOG", Source() + "\tWARN\ttwo"),
              (vector<string>{Source() + "\tINFO\tone", Source() + "\tWARN\ttwo"}))
        << ProviderTrace();
    EXPECT_EQ(ObjectStatus("App_Log"), "11 0 0");

    // Rotation: renamed while its writer holds it, written once more through
    // the writer's handle, then a new log of the old name.
    PastTheBurst();
    ASSERT_TRUE(MoveFileExW(wide(Log()).c_str(), wide(dir_ / "app.log.1").c_str(), 0)) << GetLastError();
    writer.write("INFO|late\n");
    writer.close();
    ASSERT_TRUE(writer.open()) << GetLastError();
    writer.write("INFO|three\n");
    // A poll that finds the path missing in between reports the source
    // offline, which empties the table: "late" may be gone then.
    vector<string> rotated = WaitForRows("KZYLOG", Source() + "\tINFO\tthree");
    if (rotated.size() == 1) {
        EXPECT_EQ(rotated, vector<string>{Source() + "\tINFO\tthree"});
    } else {
        EXPECT_EQ(rotated, (vector<string>{Source() + "\tINFO\tlate", Source() + "\tINFO\tthree"}));
    }

    // Truncation in place by the writer, then new lines.
    PastTheBurst();
    writer.truncate();
    writer.write("INFO|four\n");
    EXPECT_EQ(WaitForRows("KZYLOG", Source() + "\tINFO\tfour"), vector<string>{Source() + "\tINFO\tfour"})
        << ProviderTrace();

    // Deleted while its writer and the provider hold it: the provider lets
    // it go, so that the writer can make the new log of that name.
    PastTheBurst();
    ASSERT_TRUE(DeleteFileW(wide(Log()).c_str())) << GetLastError();
    writer.close();
    bool made = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !made && std::chrono::steady_clock::now() < until;) {
        made = writer.open();
        if (!made) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(made) << "the deleted log's name stayed taken: " << GetLastError() << "\n" << ProviderTrace();
    writer.write("INFO|five\n");
    EXPECT_EQ(WaitForRows("KZYLOG", Source() + "\tINFO\tfive"), vector<string>{Source() + "\tINFO\tfive"})
        << ProviderTrace();

    // Every line became one event, the renamed log's last one too (its
    // writer still held it); a pure-event table has the newest first.
    vector<string> events = WaitForSample(
        "KZYLOGEV", [](const vector<string>& rows) { return !rows.empty() && rows.front() == "INFO|five"; });
    EXPECT_EQ(events,
              (vector<string>{"INFO|five", "INFO|four", "INFO|three", "INFO|late", "WARN|two", "INFO|one"}))
        << ProviderTrace();
}

TEST_F(LogMonitorAgent, AHostileLineCostsABoundedMatchAndTheLinesBehindItCome) {
    LogWriter writer(Log());
    ASSERT_NO_FATAL_FAILURE(StartAgent(true));
    string burst;
    for (int i = 0; i < 100; i++) burst += string(30, 'a') + "b\n";
    writer.write(burst + "INFO|after\n");
    EXPECT_EQ(WaitForSample("KZYLOGEV", [](const vector<string>& rows) { return !rows.empty(); }),
              vector<string>{"INFO|after"});
    string trace = ProviderTrace();
    EXPECT_NE(trace.find("makes no record, as its match failed: match limit exceeded"), string::npos) << trace;
    EXPECT_NE(trace.find("its further lines in this poll are matched with at most 10000 steps"), string::npos)
        << trace;
}

TEST_F(LogMonitorAgent, WithoutTheLibraryTheTablesSayItIsMissingAndTheAgentRuns) {
    ASSERT_NO_FATAL_FAILURE(StartAgent(false));
    EXPECT_EQ(ObjectStatus("App_Log"), "11 1 25");
    EXPECT_EQ(ObjectStatus("App_Events"), "11 1 25");
    EXPECT_EQ(Sample("KZYLOG"), vector<string>{});
}

}  // namespace
