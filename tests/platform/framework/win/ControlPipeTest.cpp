// The framework's control channel on Windows: a named pipe that only the
// agent's user and the administrators may open, never shared with a pipe of
// the same name that another process made first, speaking the same commands
// and replies as the UNIX socket; ymfctl.exe as an operator runs it.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process/Subprocess.h"
#include "platform/framework/ControlChannel.h"
// windows.h names RegisterClassA so; the framework's is meant here.
#undef RegisterClass
#include "platform/framework/ymf.h"
#include "tests/support/Eventually.h"
#include "tests/windows/RunProgram.h"

using std::string;
using std::vector;

namespace {

// NAME text 16, COUNT 4-byte.
const ColumnInfo kColumns[] = {{"NAME", 0, 16, YMF_TYPE_TEXT}, {"COUNT", 16, 4, YMF_TYPE_INT}};
// The 16 bytes of NAME followed by the 4 bytes of COUNT, so it must change together with kColumns.
const int kRowSize = 20;

// The name is copied without a NUL; the zero fill ends it, so "alpha" takes bytes 0 to 4 and bytes
// 5 to 15 stay NUL. A name longer than 16 bytes would run into COUNT.
string makeRow(const char* name, int32_t count) {
    string row(kRowSize, '\0');
    memcpy(&row[0], name, strlen(name));
    memcpy(&row[16], &count, 4);
    return row;
}

// A request on a table of two fixed rows, alpha 1 and beta 2, which gives the tests known replies.
// The framework asks it for columns by index and tests its rows by column name; both answers come
// from kColumns.
class TestRequest : public qwegn {
public:
    TestRequest(RequestDetail* detail, ContextInfo* context, TableManager* manager) : qwegn(detail, context, manager) {
        SetRowSize(kRowSize);
        SetCountSetting(10);
    }
    // A demand sample takes both rows unconditionally. Any other sample takes only the rows that
    // CheckForException passes, so with the filter NAME,EQ,beta alpha is left out.
    void TakeSample() override {
        for (string row : {makeRow("alpha", 1), makeRow("beta", 2)}) {
            if (SampleType() == IntfSampleType_demand || CheckForException(&row[0]) != 0) InsertRow(&row[0]);
        }
    }
    unsigned long NumColumns() override { return 2; }
    // Valid indexes are 0 and 1. Any other leaves info untouched and returns a nonzero code.
    unsigned long GetColumnInfo(ColumnInfo* info, int colno) override {
        if (colno < 0 || colno > 1) return 554041351;
        *info = kColumns[colno];
        return 0;
    }
    // The column is found by its exact name. A text field is compared with its length, since 16
    // bytes of text leave no room for a NUL; the number needs none. A name not in kColumns yields
    // 0.
    unsigned long ColumnIsException(char* row, char* column, _IntfOper oper, char* value) override {
        for (const ColumnInfo& c : kColumns) {
            if (strcmp(c.name, column) != 0) continue;
            if (c.type == YMF_TYPE_TEXT) return IsException(oper, row + c.offset, value, c.length);
            return IsException(oper, row + c.offset, value);
        }
        return 0;
    }
};

class TestManager : public TableManager {
public:
    TestManager() : TableManager("TESTAPP", "ITEMS") {}
    qwegn* CreateQwegn(RequestDetail* detail, ContextInfo* context) override {
        return new TestRequest(detail, context, this);
    }
};

// One manager for the whole process: each run's loader registers it again, and the idle test looks
// into its request list directly.
TestManager* items = new TestManager;

// Guards loaderRuns. runChanged is signalled both when the loader has run and when ymfmain has
// returned, the two events Start waits for.
std::mutex runMutex;
std::condition_variable runChanged;
int loaderRuns = 0;

// Counts the run only after registering the table, so a Start woken by the new count finds ITEMS
// already registered.
unsigned long testLoader() {
    RemoteManager::RegisterClass(items);
    std::lock_guard<std::mutex> hold(runMutex);
    loaderRuns++;
    runChanged.notify_all();
    return 0;
}

// Returns at once and finishes the command from another thread, so the reply has to wait for
// FinishedAutomationCommand. The result and message are set before that call, and message lives
// until the thread ends. For the command "run this" it gives RC 3 and "did run this".
long finishingCallback(QwegnAutomationCapsule* capsule) {
    std::thread([capsule] {
        string message = string("did ") + capsule->Command();
        capsule->SetResults(3);
        capsule->SetMessage(&message[0]);
        capsule->Request()->FinishedAutomationCommand(capsule);
    }).detach();
    return 0;
}

int runYmfctl(const vector<string>& arguments, string* output, const string& input = "") {
    return runProgram(YMFCTL, arguments, output, input);
}

// A pipe name no other test (or run) uses.
string uniquePipe(const char* what) {
    // The process id keeps concurrent runs apart and the serial keeps calls within one run apart:
    // the first call in process 1234, with "idle", ends in ymftest-1234-idle-1.
    static int serial = 0;
    return "\\\\.\\pipe\\ymftest-" + std::to_string(GetCurrentProcessId()) + "-" + what + "-" +
           std::to_string(++serial);
}

// Runs the agent's ymfmain on a thread inside the test process, with at most one run at a time.
// run_ becomes ready when ymfmain returns, and lastRc_ keeps its code once Join has collected it,
// so Stop and Join may be called again afterwards.
class ControlPipe : public ::testing::Test {
protected:
    void SetUp() override {
        // SetUp comes before each test, but the node type and the loader are set for the process,
        // so only the first test sets them.
        static std::once_flag once;
        std::call_once(once, [] {
            EGN_SetNodeType("LZ");
            EGN_RegisterAgentLoader(testLoader);
        });
    }
    void TearDown() override {
        Stop();
        UTL1_UnsetEnv("YMF_CONTROL_SOCKET");
        UTL1_UnsetEnv("YMF_CONTROL_IDLE_SECONDS");
        EGN_RegisterCommandCallback("*", nullptr);
    }

    // Runs ymfmain on a thread serving path; returns once the loader has run
    // or ymfmain has given up.
    void Start(const string& path) {
        // An earlier run must have been joined before this: assigning to a std::thread that is
        // still joinable ends the process.
        path_ = path;
        UTL1_PutEnv(("YMF_CONTROL_SOCKET=" + path).c_str());
        int before;
        {
            // Read before the thread starts; a loader that ran before this reading would otherwise
            // go unnoticed.
            std::lock_guard<std::mutex> hold(runMutex);
            before = loaderRuns;
        }
        std::promise<int> result;
        run_ = result.get_future();
        thread_ = std::thread(
            [](std::promise<int> rc) {
                static char name[] = "provagent";
                static char instance[] = "inst01";
                char* argv[] = {name, instance, nullptr};
                // The result is set before the lock is taken and the signal given. Start tests
                // run_ under the same lock, so it either sees the result or is already asleep and
                // gets woken.
                rc.set_value(ymfmain(2, argv));
                std::lock_guard<std::mutex> hold(runMutex);
                runChanged.notify_all();
            },
            std::move(result));
        std::unique_lock<std::mutex> hold(runMutex);
        // Running out of the 10 seconds is not reported here; the tests find out through Running()
        // or Join().
        runChanged.wait_for(hold, std::chrono::seconds(10), [&] {
            return loaderRuns > before || run_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
    }

    int Stop() {
        if (!thread_.joinable()) return lastRc_;
        EGN_Shutdown(1);
        return Join();
    }

    // Waits on the future first, because thread_.join() has no time limit. A run that hangs fails
    // the test and is detached, since destroying a joinable thread would end the process.
    // run_.get() works only once, hence lastRc_ for later calls.
    int Join() {
        if (!thread_.joinable()) return lastRc_;
        if (run_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "ymfmain did not return";
            thread_.detach();
            return lastRc_ = -1;
        }
        thread_.join();
        return lastRc_ = run_.get();
    }

    bool Running() { return thread_.joinable() && run_.wait_for(std::chrono::seconds(0)) != std::future_status::ready; }

    // One command over a connection of our own: the reply up to its END line.
    string Ask(const string& line) {
        // Failures come back as text in place of the reply, so a failed expectation shows what
        // went wrong.
        string error;
        std::unique_ptr<ControlConnection> connection = ControlConnect(path_, 2, &error);
        if (connection == nullptr) return "connect failed: " + error;
        if (!connection->SendAll(line + "\n", 5000)) return "send failed";
        return ReadReply(connection.get());
    }

    // The reply is complete when its last full line begins with END. The timeout applies to each
    // read, not to the whole reply; a closed connection returns what has arrived so far.
    static string ReadReply(ControlConnection* connection, long timeoutMs = 10000) {
        string reply;
        char chunk[512];
        for (;;) {
            // Starting at size - 2 skips the newline that ends the last line. In "ID 7\nEND OK\n",
            // 12 bytes long, the search from 10 finds the newline at 4, so the last line starts at
            // 5. With one line only, nothing is found and it starts at 0.
            size_t lineStart = reply.rfind('\n', reply.empty() ? 0 : reply.size() - 2);
            lineStart = lineStart == string::npos ? 0 : lineStart + 1;
            if (!reply.empty() && reply.back() == '\n' && reply.compare(lineStart, 3, "END") == 0) return reply;
            int n = connection->Read(chunk, sizeof chunk, timeoutMs);
            if (n <= 0) return reply + (n == ControlConnection::kTimedOut ? "(timed out)" : "");
            reply.append(chunk, (size_t)n);
        }
    }

    string path_;
    std::thread thread_;
    std::future<int> run_;
    int lastRc_ = 0;
};

TEST_F(ControlPipe, YmfctlSpeaksTheSameCommandsOverThePipe) {
    Start(uniquePipe("commands"));
    ASSERT_TRUE(Running());
    string out;
    EXPECT_EQ(runYmfctl({"--socket", path_, "TABLES"}, &out), 0);
    EXPECT_EQ(out, "TESTAPP\tITEMS\n");
    EXPECT_EQ(runYmfctl({"--socket", path_, "SAMPLE", "TESTAPP", "ITEMS", "kind=situation", "filter=NAME,EQ,beta"}, &out),
              0);
    EXPECT_EQ(out, "NAME\tCOUNT\nbeta\t2\n");
    EXPECT_EQ(runYmfctl({"--socket", path_, "COLUMNS", "TESTAPP", "NOPE"}, &out), 1);
    EXPECT_EQ(out, "END ERROR unknown table TESTAPP NOPE\n");

    EGN_RegisterCommandCallback("*", finishingCallback);
    EXPECT_EQ(runYmfctl({"--socket", path_, "ACTION", "run", "this"}, &out), 3);  // an RC other than 0
    EXPECT_EQ(out, "RC 3\nMESSAGE did run this\n");

    // "-": one session for every line of standard input; what it opens is its own.
    EXPECT_EQ(runYmfctl({"--socket", path_, "-"}, &out, "OPEN TESTAPP ITEMS\nTABLES\nCLOSE 999999\n"), 1);
    // The replies to OPEN, TABLES and the failing CLOSE, in order. The table row is followed
    // directly by END ERROR, so a successful END line is not printed, and the failure makes the
    // exit code 1.
    EXPECT_EQ(out.substr(0, 3), "ID ") << out;
    EXPECT_NE(out.find("\nTESTAPP\tITEMS\nEND ERROR"), string::npos) << out;

    // The environment names the pipe as it names the socket.
    EXPECT_EQ(runYmfctl({"STATUS"}, &out), 0);
    EXPECT_NE(out.find("ORIGINNODE inst01:"), string::npos) << out;

    EXPECT_EQ(runYmfctl({"--socket", uniquePipe("none"), "STATUS"}, &out), 2);
    EXPECT_NE(out.find("cannot connect to \\\\.\\pipe\\ymftest-"), string::npos) << out;

    EXPECT_EQ(runYmfctl({"--socket", path_, "SHUTDOWN"}, &out), 0) << out;
    // SHUTDOWN alone must end the run: Join, unlike Stop, does not call EGN_Shutdown.
    EXPECT_EQ(Join(), 0);
    // The name is free again once the run has ended.
    EXPECT_EQ(runYmfctl({"--socket", path_, "STATUS"}, &out), 2) << out;
}

TEST_F(ControlPipe, TheShutdownReplyReachesAClientThatReadsItLate) {
    // A busy client reads its answer only after the run has begun to end:
    // the answer must still be there.
    Start(uniquePipe("late"));
    ASSERT_TRUE(Running());
    string error;
    std::unique_ptr<ControlConnection> client = ControlConnect(path_, 2, &error);
    ASSERT_TRUE(client) << error;
    ASSERT_TRUE(client->SendAll("SHUTDOWN\n", 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    string reply;
    char chunk[256];
    // Reads until the connection ends rather than to the END line, so anything sent after the
    // answer would fail the comparison.
    for (int n; (n = client->Read(chunk, sizeof chunk, 5000)) > 0;) reply.append(chunk, (size_t)n);
    EXPECT_EQ(reply, "END OK\n");
    client.reset();
    EXPECT_EQ(Join(), 0);
}

TEST_F(ControlPipe, OnlyTheAgentsUserAndTheAdministratorsMayOpenIt) {
    Start(uniquePipe("dacl"));
    ASSERT_TRUE(Running());
    // READ_CONTROL is enough to read the security descriptor; the handle can't read or write pipe
    // data.
    HANDLE pipe = CreateFileW(std::wstring(path_.begin(), path_.end()).c_str(), READ_CONTROL, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // dacl points into descriptor, so descriptor is freed only after the last entry has been
    // checked.
    ASSERT_EQ(GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor),
              (DWORD)ERROR_SUCCESS);
    // A null DACL would grant everyone full access.
    ASSERT_NE(dacl, nullptr);

    // Who may: exactly two allowing entries, our user and the administrators.
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE userBuffer[256];
    DWORD size = sizeof userBuffer;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, userBuffer, size, &size));
    CloseHandle(token);
    // The SID lies inside userBuffer, which therefore has to outlive the comparisons below.
    PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
    BYTE adminBuffer[SECURITY_MAX_SID_SIZE];
    DWORD adminSize = sizeof adminBuffer;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminBuffer, &adminSize));

    EXPECT_EQ(dacl->AceCount, 2);
    bool userAllowed = false, adminsAllowed = false;
    for (DWORD i = 0; i < dacl->AceCount; i++) {
        ACE_HEADER* header = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&header)));
        // The cast below fits only this entry type. With exactly two entries, and both the user
        // and the administrators found, there is no room for a third party.
        ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
        PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart;
        userAllowed = userAllowed || EqualSid(sid, user);
        adminsAllowed = adminsAllowed || EqualSid(sid, adminBuffer);
    }
    EXPECT_TRUE(userAllowed);
    EXPECT_TRUE(adminsAllowed);
    LocalFree(descriptor);
    CloseHandle(pipe);
    EXPECT_NE(Ask("TABLES").find("END OK 1 tables"), string::npos);
}

TEST_F(ControlPipe, ANameAnotherProcessMadeFirstIsNeverShared) {
    // Someone else's pipe under the name: the agent refuses to serve beside it.
    string taken = uniquePipe("taken");
    // Unlimited instances, so the instance limit is not what keeps the agent from adding its own.
    // The handle stays open until the run has ended, because the name exists only as long as the
    // pipe does.
    HANDLE squatter = CreateNamedPipeW(std::wstring(taken.begin(), taken.end()).c_str(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
    ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
    Start(taken);
    // ymfmain must give up by itself with 1; nothing here asks it to stop.
    EXPECT_EQ(Join(), 1);
    CloseHandle(squatter);

    // Only a local pipe name is served.
    for (const string& bad : {string("C:\\temp\\agent.sock"), string("\\\\.\\pipe\\"), string("\\\\.\\pipe\\a\\b")}) {
        Start(bad);
        EXPECT_EQ(Join(), 1) << bad;
    }
    char instance[] = "../odd/name";
    char* argv[] = {instance, instance, nullptr};
    UTL1_UnsetEnv("YMF_CONTROL_SOCKET");
    // With the variable unset the name comes from the instance argument: in "../odd/name" the
    // leading dot and both slashes become underscores, while the second dot stays.
    EXPECT_STREQ(EGN_ControlSocketPath(2, argv), "\\\\.\\pipe\\ymf-_._odd_name");
}

TEST_F(ControlPipe, IdleAndGoneClientsEndTheirSessions) {
    UTL1_PutEnv("YMF_CONTROL_IDLE_SECONDS=1");
    Start(uniquePipe("idle"));
    string error;
    std::unique_ptr<ControlConnection> idle = ControlConnect(path_, 2, &error);
    ASSERT_NE(idle, nullptr) << error;
    auto begin = std::chrono::steady_clock::now();
    // Nothing was sent, so this line comes from the idle limit alone; the 0 read below is the
    // connection closing after it.
    EXPECT_EQ(ReadReply(idle.get()), "END ERROR no command within 1 seconds; closing\n");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    char byte;
    EXPECT_EQ(idle->Read(&byte, 1, 5000), 0);

    // A client that goes while it waits for events frees its request at once.
    UTL1_UnsetEnv("YMF_CONTROL_IDLE_SECONDS");
    std::unique_ptr<ControlConnection> waiter = ControlConnect(path_, 2, &error);
    ASSERT_NE(waiter, nullptr) << error;
    ASSERT_TRUE(waiter->SendAll("OPEN TESTAPP ITEMS\n", 5000));
    string opened = ReadReply(waiter.get());
    ASSERT_EQ(opened.compare(0, 3, "ID "), 0) << opened;
    // Takes the number between "ID " and the newline: for "ID 12\n" the newline is at 5, so 2
    // characters are taken.
    ASSERT_TRUE(waiter->SendAll("EVENTS " + opened.substr(3, opened.find('\n') - 3) + " 60000\n", 5000));
    // Gives the agent time to begin the event wait, so that the client goes in the middle of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    begin = std::chrono::steady_clock::now();
    waiter.reset();
    auto openCount = [] {
        // The agent's threads may change the request list meanwhile, so it is counted under the
        // table's lock.
        UTL1_GetLock(items->Lock());
        int count = items->Requests()->Count();
        UTL1_ReleaseLock(items->Lock());
        return count;
    };
    ASSERT_TRUE(testsupport::eventually([&] { return openCount() == 0; })) << openCount() << " requests open";
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
}

}  // namespace
