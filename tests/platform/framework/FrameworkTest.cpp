// The framework stand-in as the agent and an operator see it: a test table
// registered through RemoteManager, ymfmain running on a thread, and the
// control socket spoken to over the real socket (and through ymfctl).
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/framework/ControlReply.h"
#include "platform/framework/ymf.h"
#include "tests/support/Eventually.h"
#include "tests/support/ReadFile.h"
#include "tests/support/TestProcess.h"

namespace fs = std::filesystem;
using std::string;
using std::vector;

namespace {

// ---------------------------------------------------------------- test table

// ORIGINNODE text 32, NAME text 16, SMALL 2-byte, MEDIUM 4-byte, BIG 8-byte.
const ColumnInfo kColumns[] = {
    {"ORIGINNODE", 0, 32, YMF_TYPE_TEXT}, {"NAME", 32, 16, YMF_TYPE_TEXT}, {"SMALL", 48, 2, YMF_TYPE_INT16},
    {"MEDIUM", 52, 4, YMF_TYPE_INT},      {"BIG", 56, 8, YMF_TYPE_INT},
};
const int kRowSize = 64;

struct Item {
    const char* name;
    int16_t small;
    int32_t medium;
    int64_t big;
};

const Item kAlpha = {"alpha", -5, 10, 5000000000LL};
const Item kBeta = {"beta", 7, 20, 1};
const Item kDelta = {"delta", 300, -1, -9000000000LL};
const Item kOdd = {"odd\tname", 0, 0, 0};

string makeRow(const Item& item) {
    string row(kRowSize, '\0');
    memcpy(&row[0], "host1", 5);
    memcpy(&row[32], item.name, strlen(item.name));
    memcpy(&row[48], &item.small, 2);
    memcpy(&row[52], &item.medium, 4);
    memcpy(&row[56], &item.big, 8);
    return row;
}

std::atomic<int> liveRequests{0};

// Polls condition until it holds (true) or two minutes have passed (false):
// long for a busy machine, and over as soon as the condition holds.
bool waitUntil(const std::function<bool()>& condition) {
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Called at the end of every TakeSample (the rows are in the reply then).
std::mutex sampleHookMutex;
std::function<void()> sampleTakenHook;

void onSampleTaken() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> hold(sampleHookMutex);
        hook = sampleTakenHook;
    }
    if (hook) hook();
}

void setSampleTakenHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(sampleHookMutex);
    sampleTakenHook = std::move(hook);
}

// Behaves as the agent's request: demand samples insert every row, other
// kinds only rows that pass the filter; the column test picks the compare.
class TestRequest : public qwegn {
public:
    TestRequest(RequestDetail* detail, ContextInfo* context, TableManager* manager, const vector<string>* rows)
        : qwegn(detail, context, manager), rows_(rows) {
        SetRowSize(kRowSize);
        SetCountSetting(10);
        liveRequests++;
    }
    ~TestRequest() override { liveRequests--; }

    void TakeSample() override {
        for (const string& row : *rows_) AddData(row);
        onSampleTaken();
    }
    unsigned long NumColumns() override { return sizeof kColumns / sizeof kColumns[0]; }
    unsigned long GetColumnInfo(ColumnInfo* info, int colno) override {
        if (colno < 0 || colno >= (int)NumColumns()) return 554041351;
        *info = kColumns[colno];
        return 0;
    }
    unsigned long ColumnIsException(char* row, char* column, _IntfOper oper, char* value) override {
        for (const ColumnInfo& c : kColumns) {
            if (strcmp(c.name, column) != 0) continue;
            if (c.type == YMF_TYPE_TEXT) return IsException(oper, row + c.offset, value, c.length);
            return IsException(oper, row + c.offset, value);
        }
        return 0;
    }
    unsigned long AddData(const string& row) {
        string copy = row;
        SetRowSize((int)copy.size());
        if (SampleType() == IntfSampleType_demand) return InsertRow(&copy[0]);
        if (CheckForException(&copy[0]) == 0) return 2;
        return InsertRow(&copy[0]);
    }

private:
    const vector<string>* rows_;
};

class TestManager : public TableManager {
public:
    TestManager(const char* application, const char* table) : TableManager(application, table) {}
    qwegn* CreateQwegn(RequestDetail* detail, ContextInfo* context) override {
        return new TestRequest(detail, context, this, &sampleRows);
    }
    // Hands one event row to every open request, as the agent does.
    void PushEvent(const Item& item) {
        string row = makeRow(item);
        UTL1_GetLock(Lock());
        QwegnListIter iter(Requests());
        while (qwegn* request = iter.Next()) {
            qwegn::UseHandle(request->Handle());
            static_cast<TestRequest*>(request)->AddData(row);
            request->Dispatch();
            request->SetPerDispatch(0);
            DPL1_Drop(request->Handle());
        }
        UTL1_ReleaseLock(Lock());
    }
    int OpenCount() {
        UTL1_GetLock(Lock());
        int count = Requests()->Count();
        UTL1_ReleaseLock(Lock());
        return count;
    }
    vector<string> sampleRows;
};

TestManager* items = new TestManager("TESTAPP", "ITEMS");
TestManager* other = new TestManager("TESTAPP", "OTHER");

std::mutex runMutex;
std::condition_variable runChanged;
int loaderRuns = 0;

unsigned long testLoader() {
    RemoteManager::RegisterClass(items);
    RemoteManager::RegisterClass(other);
    std::lock_guard<std::mutex> hold(runMutex);
    loaderRuns++;
    runChanged.notify_all();
    return 0;
}

void setUpProcessOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        items->sampleRows = {makeRow(kAlpha), makeRow(kBeta), makeRow(kDelta), makeRow(kOdd)};
        char version[9] = {0};
        EGN_SetVersionUsingProduct("LZ", version, sizeof version);
        EGN_SetNodeType("LZ");
        EGN_SetAffinity("aff-one");
        EGN_SetAffinity("aff-two");
        EGN_RegisterAgentLoader(testLoader);
    });
}

// ---------------------------------------------------------------- socket client

int connectTo(const string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads up to and including the END line; "" when the connection ends first.
string readReply(int fd) {
    string reply;
    char c;
    size_t lineStart = 0;
    while (recv(fd, &c, 1, 0) == 1) {
        reply += c;
        if (c != '\n') continue;
        if (reply.compare(lineStart, 3, "END") == 0) return reply;
        lineStart = reply.size();
    }
    return "";
}

string ask(const string& path, const string& line) {
    int fd = connectTo(path);
    if (fd < 0) return "connect failed";
    // A refused connection may be closed before the line is sent; its reply still waits.
    string text = line + "\n";
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    string reply = readReply(fd);
    close(fd);
    return reply;
}

vector<string> linesOf(const string& reply) {
    vector<string> lines;
    std::istringstream in(reply);
    for (string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

string lastLine(const string& reply) {
    vector<string> lines = linesOf(reply);
    return lines.empty() ? "" : lines.back();
}

// Names (second column) of the row lines of a sample or events reply.
vector<string> rowNames(const string& reply) {
    vector<string> lines = linesOf(reply);
    vector<string> names;
    for (size_t i = 1; i + 1 < lines.size(); i++) {
        size_t tab = lines[i].find('\t');
        names.push_back(lines[i].substr(tab + 1, lines[i].find('\t', tab + 1) - tab - 1));
    }
    return names;
}

// One connection held open: what it OPENs lives as long as it does.
class Session {
public:
    explicit Session(const string& path) : fd_(connectTo(path)) {}
    ~Session() { Close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    string Ask(const string& line) {
        string text = line + "\n";
        if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != (ssize_t)text.size()) return "send failed";
        return readReply(fd_);
    }
    // The id of a new event request on TESTAPP ITEMS, or -1.
    long Open(const string& arguments = "") {
        vector<string> lines = linesOf(Ask("OPEN TESTAPP ITEMS" + arguments));
        if (lines.size() != 2 || lines[0].compare(0, 3, "ID ") != 0 || lines[1] != "END OK") return -1;
        return atol(lines[0].c_str() + 3);
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

mode_t modeOf(const string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return (mode_t)-1;
    return st.st_mode;
}

// ---------------------------------------------------------------- fixture

// Runs ymfmain on a thread with the control socket in a fresh directory.
class Framework : public ::testing::Test {
protected:
    void SetUp() override {
        setUpProcessOnce();
        char tmpl[] = "/tmp/fwtest.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        UTL1_UnsetEnv("YMF_ACTION_WAIT");
        UTL1_UnsetEnv("YMF_ORIGINNODE");
    }

    void TearDown() override {
        Stop();
        UTL1_UnsetEnv("YMF_CONTROL_SOCKET");
        UTL1_UnsetEnv("YMF_CONTROL_IDLE_SECONDS");
        EGN_RegisterCommandCallback("*", nullptr);
        fs::remove_all(dir_);
    }

    // Starts the framework serving path (or the default path when empty);
    // returns when the loader has run or ymfmain has given up.
    void Start(const string& path, const string& instance = "inst01") {
        if (path.empty()) {
            UTL1_UnsetEnv("YMF_CONTROL_SOCKET");
        } else {
            UTL1_PutEnv(("YMF_CONTROL_SOCKET=" + path).c_str());
        }
        path_ = path.empty() ? EGN_ControlSocketPath(2, argvFor(instance)) : path;
        int runsBefore;
        {
            std::lock_guard<std::mutex> hold(runMutex);
            runsBefore = loaderRuns;
        }
        std::promise<int> result;
        run_ = result.get_future();
        thread_ = std::thread(
            [this, instance](std::promise<int> rc) {
                rc.set_value(ymfmain(2, argvFor(instance)));
                std::lock_guard<std::mutex> hold(runMutex);
                runChanged.notify_all();
            },
            std::move(result));
        std::unique_lock<std::mutex> hold(runMutex);
        runChanged.wait_for(hold, std::chrono::seconds(120), [&] {
            return loaderRuns > runsBefore || run_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
    }

    // Ends the run; ymfmain's result, or -1 when it does not return in time.
    int Stop() {
        if (!thread_.joinable()) return lastRc_;
        EGN_Shutdown(1);
        return Join();
    }

    int Join() {
        if (!thread_.joinable()) return lastRc_;
        if (run_.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << "ymfmain did not return";
            thread_.detach();
            return lastRc_ = -1;
        }
        thread_.join();
        return lastRc_ = run_.get();
    }

    bool Running() { return thread_.joinable() && run_.wait_for(std::chrono::seconds(0)) != std::future_status::ready; }

    char** argvFor(const string& instance) {
        argvText_ = {"provagent", instance};
        argv_ = {&argvText_[0][0], &argvText_[1][0], nullptr};
        return argv_.data();
    }

    string Ask(const string& line) { return ask(path_, line); }

    string dir_;
    string path_;
    std::thread thread_;
    std::future<int> run_;
    int lastRc_ = 0;
    vector<string> argvText_;
    vector<char*> argv_;
};

// ---------------------------------------------------------------- tests

TEST_F(Framework, StatusTablesAndColumnsDescribeTheAgent) {
    Start(dir_ + "/agent.sock");
    ASSERT_TRUE(Running());

    char host[256] = "";
    UTL1_Info(UTL1_INFO_HOST, host, sizeof host);
    host[strcspn(host, ".")] = '\0';
    string origin = ("inst01:" + string(host) + ":LZ").substr(0, 32);
    // The loader has run; the framework notes that just after it returns.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Ask("STATUS").find("LOADER done") == string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // The instance the agent exported, not the framework's first argument.
    UTL1_PutEnv("QWEGN_SUBSYSTEM_ID=inst02");
    EXPECT_EQ(Ask("status"), "INSTANCE inst02\nORIGINNODE " + origin +
                                 "\nVERSION 01.00.00\nNODETYPE LZ\nAFFINITY aff-one\nAFFINITY aff-two\n"
                                 "LOADER done\nEND OK\n");
    UTL1_UnsetEnv("QWEGN_SUBSYSTEM_ID");
    EXPECT_EQ(Ask("STATUS").substr(0, 16), "INSTANCE (none)\n");
    EXPECT_STREQ(EGN_GetOriginnode(), origin.c_str());

    EXPECT_EQ(Ask("TABLES"), "TESTAPP\tITEMS\nTESTAPP\tOTHER\nEND OK 2 tables\n");
    EXPECT_EQ(Ask("COLUMNS TESTAPP ITEMS"),
              "ORIGINNODE\t12\t0\t32\nNAME\t12\t32\t16\nSMALL\t5\t48\t2\nMEDIUM\t3\t52\t4\nBIG\t3\t56\t8\n"
              "END OK 5 columns\n");
    EXPECT_EQ(Ask("COLUMNS TESTAPP NOPE"), "END ERROR unknown table TESTAPP NOPE\n");
    EXPECT_EQ(Ask("COLUMNS TESTAPP"), "END ERROR COLUMNS needs <application> <table>\n");
    EXPECT_EQ(liveRequests.load(), 0);
}

TEST_F(Framework, OriginNodeIsCutTo32AndCanBeOverridden) {
    string longInstance(40, 'i');
    Start(dir_ + "/agent.sock", longInstance);
    EXPECT_EQ(string(EGN_GetOriginnode()), longInstance.substr(0, 32));
    EXPECT_EQ(Stop(), 0);

    UTL1_PutEnv(("YMF_ORIGINNODE=" + string(40, 'o')).c_str());
    Start(dir_ + "/agent.sock");
    EXPECT_EQ(string(EGN_GetOriginnode()), string(32, 'o'));
}

TEST_F(Framework, SampleFiltersAllButDemandRequests) {
    Start(dir_ + "/agent.sock");
    const struct {
        const char* arguments;
        vector<string> names;
    } cases[] = {
        {"", {"alpha", "beta", "delta", "odd\\x09name"}},
        {" kind=demand filter=NAME,EQ,beta", {"alpha", "beta", "delta", "odd\\x09name"}},
        {" kind=situation filter=NAME,EQ,beta", {"beta"}},
        {" kind=situation filter=NAME,ge,beta", {"beta", "delta", "odd\\x09name"}},
        {" kind=situation filter=BIG,GT,4294967296", {"alpha"}},
        {" kind=situation filter=BIG,LT,-4294967296", {"delta"}},
        {" kind=situation filter=SMALL,lt,0", {"alpha"}},
        {" kind=interval filter=MEDIUM,GE,10 filter=SMALL,GT,0", {"beta"}},
        {" kind=situation filter=NAME,NE,beta filter=MEDIUM,LE,10", {"alpha", "delta", "odd\\x09name"}},
        {" kind=situation filter=MEDIUM,EQ,11", {}},
    };
    for (const auto& c : cases) {
        string reply = Ask(string("SAMPLE TESTAPP ITEMS") + c.arguments);
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(linesOf(reply).at(0), "ORIGINNODE\tNAME\tSMALL\tMEDIUM\tBIG");
        EXPECT_EQ(rowNames(reply), c.names);
        EXPECT_EQ(lastLine(reply), "END OK " + std::to_string(c.names.size()) + " rows");
    }
    EXPECT_EQ(linesOf(Ask("SAMPLE TESTAPP ITEMS kind=situation filter=NAME,EQ,delta")).at(1),
              "host1\tdelta\t300\t-1\t-9000000000");

    const struct {
        const char* command;
        const char* error;
    } errors[] = {
        {"SAMPLE TESTAPP NOPE", "END ERROR unknown table TESTAPP NOPE"},
        {"SAMPLE TESTAPP ITEMS filter=NOPE,EQ,1", "END ERROR unknown column NOPE"},
        {"SAMPLE TESTAPP ITEMS filter=NAME,LIKE,a", "END ERROR unknown operator LIKE (EQ NE GE LE LT GT)"},
        {"SAMPLE TESTAPP ITEMS filter=MEDIUM,EQ,ten", "END ERROR filter value for MEDIUM is not a number: ten"},
        {"SAMPLE TESTAPP ITEMS filter=NAME", "END ERROR filter NAME is not <column>,<op>,<value>"},
        {"SAMPLE TESTAPP ITEMS kind=weekly", "END ERROR unknown kind weekly (demand, situation, interval)"},
        {"SAMPLE TESTAPP ITEMS bogus", "END ERROR unknown argument bogus"},
        {"OPEN TESTAPP ITEMS kind=demand", "END ERROR unknown argument kind=demand"},
    };
    for (const auto& e : errors) EXPECT_EQ(Ask(e.command), string(e.error) + "\n");
    EXPECT_EQ(liveRequests.load(), 0);
}

// Each value as SAMPLE prints it: a text up to its first NUL without its
// trailing blanks, control characters as \xHH, integers of every width at
// their limits, and nothing for the columns a short row does not hold.
TEST_F(Framework, SamplePrintsEachValueAsLaidOut) {
    auto row = [](const string& origin, const string& name, int16_t small, int32_t medium, int64_t big) {
        string r(kRowSize, '\0');
        r.replace(0, origin.size(), origin);
        r.replace(32, name.size(), name);
        memcpy(&r[48], &small, 2);
        memcpy(&r[52], &medium, 4);
        memcpy(&r[56], &big, 8);
        return r;
    };
    const struct {
        string row;
        string line;
    } cases[] = {
        {row("host" + string(28, ' '), string("a\x1f") + "b" + string(13, ' '), -32768, INT32_MIN, INT64_MIN),
         "host\ta\\x1Fb\t-32768\t-2147483648\t-9223372036854775808"},
        {row(string(31, 'h') + " ", "abcdefghijklmnop", 32767, INT32_MAX, INT64_MAX),
         string(31, 'h') + "\tabcdefghijklmnop\t32767\t2147483647\t9223372036854775807"},
        {row("h", "x  y" + string(12, ' '), 0, 0, 0), "h\tx  y\t0\t0\t0"},
        {row("h", string("\x7f\xc3\xa9\n\0junk", 9), 1, -1, 1), "h\t\\x7F\xc3\xa9\\x0A\t1\t-1\t1"},
        {row(string(32, ' '), string(16, ' '), 0, 0, 0), "\t\t0\t0\t0"},
        {row("\t\r", "\x01", 0, 0, 0), "\\x09\\x0D\t\\x01\t0\t0\t0"},
        {row("abcdefgh\x7fijklmnopq", "abcdefg\x1fhijkl", 0, 0, 0),
         "abcdefgh\\x7Fijklmnopq\tabcdefg\\x1Fhijkl\t0\t0\t0"},
        {row("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\x80\xff~ !", "\xe2\x82\xac" + string(13, ' '), 0, 0, 0),
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\\x80\\xFF~ !\t\xe2\x82\xac\t0\t0\t0"},  // bytes that are no UTF-8
        {string("host1") + string(35, '\0'), "host1\t\t\t\t"},
        // C1 controls, in UTF-8 and as a raw byte: nothing a terminal obeys
        {row("a\xC2\x9B" "2J" + string(27, ' '), "\x9B" "b" + string(14, ' '), 0, 0, 0), "a\\xC2\\x9B2J\t\\x9Bb\t0\t0\t0"},
    };
    other->sampleRows.clear();
    for (const auto& c : cases) other->sampleRows.push_back(c.row);
    Start(dir_ + "/agent.sock");
    vector<string> lines = linesOf(Ask("SAMPLE TESTAPP OTHER"));
    other->sampleRows.clear();
    ASSERT_EQ(lines.size(), sizeof cases / sizeof cases[0] + 2);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) EXPECT_EQ(lines[i + 1], cases[i].line) << i;
    EXPECT_EQ(lines.back(), "END OK 10 rows");
}

// A control byte is shown as \xHH wherever it sits in a text of any length,
// and a text without one is copied whole: texts of 1 to 32 bytes with a
// control byte (0x01, 0x1f or 0x7f) at each place, or none; the two bytes
// of an accented letter in UTF-8 are no control.
TEST_F(Framework, SamplePrintsAControlByteWhereverItSits) {
    vector<string> expected;
    other->sampleRows.clear();
    const char controls[] = {'\x01', '\x1f', '\x7f'};
    for (size_t length = 1; length <= 32; length++) {
        for (size_t at = 0; at <= length; at++) {
            size_t letters = at < length ? length - 1 : length;  // bytes before the control goes in
            string text;
            for (size_t b = 0; text.size() < letters; b++)
                text += b % 5 == 4 && text.size() + 2 <= letters ? string("\xc3\xa9") : string(1, (char)('a' + b % 26));
            size_t place = at;
            if (place < text.size() && (unsigned char)text[place] == 0xa9) place++;  // not inside the letter
            if (at < length) text.insert(place, 1, controls[(length + at) % 3]);
            string r(kRowSize, '\0');
            r.replace(0, text.size(), text);
            r.replace(32, 16, string(16, ' '));
            other->sampleRows.push_back(r);
            string shown;
            for (unsigned char c : text) {
                char hex[8];
                snprintf(hex, sizeof hex, "\\x%02X", c);
                shown += c < 0x20 || c == 0x7f ? string(hex) : string(1, (char)c);
            }
            expected.push_back(shown + "\t\t0\t0\t0");
        }
    }
    Start(dir_ + "/agent.sock");
    vector<string> lines = linesOf(Ask("SAMPLE TESTAPP OTHER"));
    other->sampleRows.clear();
    ASSERT_EQ(lines.size(), expected.size() + 2);
    for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(lines[i + 1], expected[i]) << i;
}

// A long SAMPLE reply goes out while the rows are still being made: a
// reader has its first chunks before the sample ends (how much more depends
// on its keeping up within the waits' budget, ReplyChunksTest, which a busy
// machine's scheduler decides); a client that reads nothing until the end
// holds up nothing and still gets every line.
TEST_F(Framework, ALongSampleReplyGoesOutAsItsRowsAreMade) {
    const int kRows = 40000;  // about 1.2 MB of reply
    other->sampleRows.clear();
    vector<string> expected = {"ORIGINNODE\tNAME\tSMALL\tMEDIUM\tBIG"};
    for (int i = 0; i < kRows; i++) {
        string name = "r" + std::to_string(i);
        other->sampleRows.push_back(makeRow(Item{name.c_str(), (int16_t)(i % 300), i, (int64_t)i << 20}));
        expected.push_back("host1\t" + name + "\t" + std::to_string(i % 300) + "\t" + std::to_string(i) + "\t" +
                           std::to_string((int64_t)i << 20));
    }
    expected.push_back("END OK " + std::to_string(kRows) + " rows");
    Start(dir_ + "/agent.sock");

    // A reader has the reply's first chunk before the sample ends.
    {
        std::atomic<size_t> received{0};
        std::atomic<size_t> receivedWhenTaken{0};
        setSampleTakenHook([&] {
            testsupport::eventually([&] { return received.load() >= ymf::kReplyChunk; }, 10000);
            receivedWhenTaken = received.load();
        });
        Session session(path_);
        const string command = "SAMPLE TESTAPP OTHER\n";
        ASSERT_EQ(send(session.fd(), command.data(), command.size(), MSG_NOSIGNAL), (ssize_t)command.size());
        string reply;
        char chunk[65536];
        while (reply.size() < 5 || reply.compare(reply.size() - 5, 5, "rows\n") != 0) {
            ssize_t n = recv(session.fd(), chunk, sizeof chunk, 0);
            if (n <= 0) break;
            reply.append(chunk, (size_t)n);
            received = reply.size();
        }
        setSampleTakenHook(nullptr);
        EXPECT_GE(receivedWhenTaken.load(), ymf::kReplyChunk);
        EXPECT_EQ(linesOf(reply), expected);
    }

    // A reader that waits for the end of the sample before it reads.
    {
        std::promise<void> taken;
        std::future<void> tookPlace = taken.get_future();
        setSampleTakenHook([&] { taken.set_value(); });
        Session session(path_);
        const string command = "SAMPLE TESTAPP OTHER\n";
        ASSERT_EQ(send(session.fd(), command.data(), command.size(), MSG_NOSIGNAL), (ssize_t)command.size());
        EXPECT_EQ(tookPlace.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        string reply = readReply(session.fd());
        setSampleTakenHook(nullptr);
        EXPECT_EQ(linesOf(reply), expected);
    }
    other->sampleRows.clear();
}

TEST_F(Framework, EventsReachEveryOpenRequestThroughItsOwnFilter) {
    Start(dir_ + "/agent.sock");
    Session session(path_);
    long all = session.Open();
    long betas = session.Open(" filter=NAME,EQ,beta");
    long big = session.Open(" filter=SMALL,GT,100");
    ASSERT_GT(all, 0);
    ASSERT_GT(betas, 0);
    ASSERT_GT(big, 0);
    EXPECT_EQ(items->OpenCount(), 3);

    items->PushEvent(kAlpha);
    items->PushEvent(kBeta);
    items->PushEvent(kDelta);
    string id = std::to_string(all);
    EXPECT_EQ(rowNames(session.Ask("EVENTS " + id)), (vector<string>{"alpha", "beta", "delta"}));
    EXPECT_EQ(session.Ask("EVENTS " + id), "ORIGINNODE\tNAME\tSMALL\tMEDIUM\tBIG\nEND OK 0 rows\n");
    EXPECT_EQ(rowNames(session.Ask("EVENTS " + std::to_string(betas))), vector<string>{"beta"});
    EXPECT_EQ(rowNames(session.Ask("EVENTS " + std::to_string(big) + " 100")), vector<string>{"delta"});

    // A waiting EVENTS gets a row pushed while it waits (or just before).
    auto waiting = std::async(std::launch::async, [&] { return session.Ask("EVENTS " + std::to_string(betas) + " 60000"); });
    items->PushEvent(kBeta);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(rowNames(waiting.get()), vector<string>{"beta"});

    // CLOSE takes the request off the table's list.
    EXPECT_EQ(session.Ask("CLOSE " + std::to_string(big)), "END OK\n");
    EXPECT_EQ(items->OpenCount(), 2);
    EXPECT_EQ(session.Ask("CLOSE " + std::to_string(big)), "END ERROR no open request " + std::to_string(big) + "\n");
    EXPECT_EQ(session.Ask("EVENTS x"), "END ERROR bad id x\n");
    EXPECT_EQ(session.Ask("EVENTS " + id + " soon"), "END ERROR bad wait soon (milliseconds)\n");

    // The run's end closes what is still open.
    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(items->OpenCount(), 0);
    EXPECT_EQ(liveRequests.load(), 0);
}

TEST_F(Framework, EventRequestsBelongToTheirConnectionAndAreBounded) {
    Start(dir_ + "/agent.sock");
    auto settle = [](int count) {
        waitUntil([count] { return items->OpenCount() == count; });
        return items->OpenCount();
    };
    {
        Session owner(path_);
        string id = std::to_string(owner.Open());
        // No other connection reads or closes it.
        EXPECT_EQ(Ask("EVENTS " + id), "END ERROR no open request " + id + "\n");
        EXPECT_EQ(Ask("CLOSE " + id), "END ERROR no open request " + id + "\n");
        EXPECT_EQ(items->OpenCount(), 1);
    }
    // Its connection gone, the request is gone.
    EXPECT_EQ(settle(0), 0);

    // 64 per connection, 1,024 in all.
    vector<std::unique_ptr<Session>> sessions;
    for (int s = 0; s < 16; s++) {
        sessions.push_back(std::make_unique<Session>(path_));
        for (int i = 0; i < 64; i++) ASSERT_GT(sessions.back()->Open(), 0) << s << " " << i;
    }
    EXPECT_EQ(sessions[0]->Ask("OPEN TESTAPP ITEMS"),
              "END ERROR this connection has 64 open requests already; CLOSE one first\n");
    Session more(path_);
    EXPECT_EQ(more.Ask("OPEN TESTAPP ITEMS"), "END ERROR the agent has 1024 open requests already\n");
    sessions.pop_back();
    EXPECT_EQ(settle(960), 960);
    EXPECT_GT(more.Open(), 0);
    sessions.clear();
    more.Close();
    EXPECT_EQ(settle(0), 0);

    // Undelivered rows: as many as the agent's event cache keeps; the oldest
    // go, and the next reply counts them.
    UTL1_PutEnv("UMX_PURE_EVENT_CACHE_SIZE=3");
    Session reader(path_);
    string id = std::to_string(reader.Open());
    UTL1_UnsetEnv("UMX_PURE_EVENT_CACHE_SIZE");
    for (const Item& item : {kAlpha, kBeta, kDelta, kAlpha, kBeta}) items->PushEvent(item);
    string reply = reader.Ask("EVENTS " + id);
    EXPECT_EQ(rowNames(reply), (vector<string>{"delta", "alpha", "beta"}));
    EXPECT_EQ(lastLine(reply), "END OK 3 rows, 2 dropped");
    EXPECT_EQ(lastLine(reader.Ask("EVENTS " + id)), "END OK 0 rows");
}

TEST_F(Framework, IdleConnectionsAreClosedAndAGoneWaiterIsNoticedAtOnce) {
    UTL1_PutEnv("YMF_CONTROL_IDLE_SECONDS=1");
    Start(dir_ + "/agent.sock");
    Session idle(path_);
    Session busy(path_);
    EXPECT_EQ(lastLine(busy.Ask("TABLES")), "END OK 2 tables");
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(readReply(idle.fd()), "END ERROR no command within 1 seconds; closing\n");
    EXPECT_EQ(readReply(busy.fd()), "END ERROR no command within 1 seconds; closing\n");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    char byte;
    EXPECT_EQ(recv(idle.fd(), &byte, 1, 0), 0);

    // A client that goes while it waits for events frees its session and
    // its request at once, not when the wait would have ended.
    Session waiter(path_);
    long id = waiter.Open();
    ASSERT_GT(id, 0);
    string line = "EVENTS " + std::to_string(id) + " 60000\n";
    ASSERT_EQ(send(waiter.fd(), line.data(), line.size(), MSG_NOSIGNAL), (ssize_t)line.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    begin = std::chrono::steady_clock::now();
    waiter.Close();
    waitUntil([] { return items->OpenCount() == 0; });
    EXPECT_EQ(items->OpenCount(), 0);
    // Well before the minute the wait would have taken.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(40));
}

QwegnAutomationCapsule* heldCapsule = nullptr;

long finishingCallback(QwegnAutomationCapsule* capsule) {
    std::thread([capsule] {
        string message = string("did ") + capsule->Command();
        capsule->SetResults(3);
        capsule->SetMessage(&message[0]);
        capsule->Request()->FinishedAutomationCommand(capsule);
    }).detach();
    return 0;
}

long holdingCallback(QwegnAutomationCapsule* capsule) {
    heldCapsule = capsule;
    return 0;
}

TEST_F(Framework, ActionRoundTripsThroughTheCommandCallback) {
    Start(dir_ + "/agent.sock");
    EXPECT_EQ(Ask("ACTION run  this now"), "END ERROR no command callback registered\n");

    EGN_RegisterCommandCallback("*", finishingCallback);
    EXPECT_EQ(Ask("ACTION run  this now"), "RC 3\nMESSAGE did run  this now\nEND OK\n");
    EXPECT_EQ(Ask("ACTION"), "END ERROR ACTION needs a command text\n");

    // Given up on, the capsule stays valid for the agent to finish later.
    UTL1_PutEnv("YMF_ACTION_WAIT=0");
    EGN_RegisterCommandCallback("*", holdingCallback);
    EXPECT_EQ(Ask("ACTION slow"), "END ERROR action did not finish within 0 seconds\n");
    ASSERT_NE(heldCapsule, nullptr);
    heldCapsule->SetResults(1);
    heldCapsule->Request()->FinishedAutomationCommand(heldCapsule);
    UTL1_UnsetEnv("YMF_ACTION_WAIT");
    EGN_RegisterCommandCallback("*", finishingCallback);
    EXPECT_EQ(Ask("ACTION again"), "RC 3\nMESSAGE did again\nEND OK\n");
}

// Finishes the command once the framework is shutting down, a moment
// later, as the agent does when it ends a running command.
long finishingAtShutdownCallback(QwegnAutomationCapsule* capsule) {
    std::thread([capsule] {
        while (EGN_QueryShutdown() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        char message[] = "ended";
        capsule->SetResults(143);
        capsule->SetMessage(message);
        capsule->Request()->FinishedAutomationCommand(capsule);
    }).detach();
    return 0;
}

TEST_F(Framework, AShutdownWhileAnActionRunsStillAnswersIt) {
    Start(dir_ + "/agent.sock");
    EGN_RegisterCommandCallback("*", finishingAtShutdownCallback);
    Session acting(path_);
    auto answer = std::async(std::launch::async, [&] { return acting.Ask("ACTION sleep 60"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Ask("SHUTDOWN"), "END OK\n");
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(answer.get(), "RC 143\nMESSAGE ended\nEND OK\n");
    EXPECT_EQ(Join(), 0);
}

TEST_F(Framework, ShutdownCommandEndsTheRunAndRemovesTheSocket) {
    Start(dir_ + "/agent.sock");
    EXPECT_EQ(EGN_QueryShutdown(), 0);
    Session session(path_);
    ASSERT_GT(session.Open(), 0);
    EXPECT_EQ(Ask("SHUTDOWN"), "END OK\n");
    EXPECT_EQ(Join(), 0);
    EXPECT_EQ(EGN_QueryShutdown(), 1);
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(liveRequests.load(), 0);
}

TEST_F(Framework, SocketIsPrivateToTheAgentsUser) {
    Start(dir_ + "/ctl/agent.sock");
    EXPECT_EQ(modeOf(dir_ + "/ctl") & 07777, 0700u);
    EXPECT_TRUE(S_ISSOCK(modeOf(path_)));
    EXPECT_EQ(modeOf(path_) & 07777, 0600u);
}

TEST_F(Framework, DefaultSocketDirectoryIsNarrowedAndStaleSocketsReplaced) {
    string cwd = fs::current_path();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    UTL1_UnsetEnv("YMF_CONTROL_SOCKET");
    string here = fs::current_path();
    EXPECT_EQ(string(EGN_ControlSocketPath(2, argvFor("../odd/name"))), here + "/.ymf/_._odd_name.sock");
    EXPECT_EQ(string(EGN_ControlSocketPath(1, argvFor("x"))), here + "/.ymf/Primary.sock");

    ASSERT_EQ(mkdir(".ymf", 0755), 0);
    ASSERT_EQ(chmod(".ymf", 0755), 0);
    {
        // A socket file nobody serves any more.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s/.ymf/inst01.sock", here.c_str());
        ASSERT_EQ(bind(fd, (struct sockaddr*)&address, sizeof address), 0);
        close(fd);
    }
    Start("");
    EXPECT_EQ(path_, here + "/.ymf/inst01.sock");
    EXPECT_TRUE(Running());
    EXPECT_EQ(modeOf(".ymf") & 07777, 0700u);
    EXPECT_EQ(Ask("TABLES").substr(0, 13), "TESTAPP\tITEMS");

    // A second framework of the same instance must not take the socket away.
    {
        std::thread second([this] { EXPECT_EQ(ymfmain(2, argvFor("inst01")), 1); });
        second.join();
    }
    EXPECT_EQ(Ask("TABLES").substr(0, 13), "TESTAPP\tITEMS");
    EXPECT_EQ(Stop(), 0);
    EXPECT_FALSE(fs::exists(path_));
    ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST_F(Framework, UnusableSocketPathsEndTheRunWithAnError) {
    std::ofstream(dir_ + "/plain") << "not a socket";
    Start(dir_ + "/plain");
    EXPECT_EQ(Join(), 1);
    EXPECT_TRUE(fs::exists(dir_ + "/plain"));

    Start(dir_ + "/" + string(120, 's'));
    EXPECT_EQ(Join(), 1);

    // A shared directory (sticky, as /tmp): another user could have taken
    // the name first.
    string shared = dir_ + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    Start(shared + "/agent.sock");
    EXPECT_EQ(Join(), 1);
    EXPECT_FALSE(fs::exists(shared + "/agent.sock"));

    if (geteuid() == 0) {
        // A default directory of another user is refused, not narrowed.
        string cwd = fs::current_path();
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        ASSERT_EQ(mkdir(".ymf", 0700), 0);
        ASSERT_EQ(chown(".ymf", 65534, 65534), 0);
        Start("");
        EXPECT_EQ(Join(), 1);
        ASSERT_EQ(chdir(cwd.c_str()), 0);
    }
}

// Connects as uid 65534 and returns what it read: 'D' for the refusal line,
// 'A' for EACCES on connect, 'O' for anything else.
char connectAsNobody(const string& path) {
    pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address;
        memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) _exit(errno == EACCES ? 11 : 12);
        // The server may already have answered and closed: no SIGPIPE.
        const char line[] = "STATUS\n";
        send(fd, line, sizeof line - 1, MSG_NOSIGNAL);
        char reply[128];
        size_t got = 0;
        ssize_t n;
        while (got < sizeof reply && (n = read(fd, reply + got, sizeof reply - got)) > 0) got += (size_t)n;
        const char refused[] = "END ERROR permission denied\n";
        _exit(got == sizeof refused - 1 && memcmp(reply, refused, got) == 0 ? 0 : 13);
    }
    int status = 0;
    waitpid(child, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return code == 0 ? 'D' : code == 11 ? 'A' : 'O';
}

TEST_F(Framework, OtherUsersAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    Start(dir_ + "/ctl/agent.sock");
    ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
    EXPECT_EQ(connectAsNobody(path_), 'A');  // the 0700 directory keeps it out

    // Reachable socket (in a directory others may enter, not write): the
    // peer check still refuses the other user.
    EXPECT_EQ(Stop(), 0);
    string open = dir_ + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    Start(open + "/agent.sock");
    ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
    EXPECT_EQ(connectAsNobody(path_), 'D');
    EXPECT_EQ(linesOf(Ask("STATUS")).back(), "END OK");
}

// Runs ymfctl with the arguments (and input on its standard input); exit
// status, with its output in *out and *err.
int runYmfctl(const string& dir, const vector<string>& arguments, string* out, string* err,
              const std::optional<string>& input = std::nullopt) {
    vector<string> argv = {YMFCTL};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    testsupport::Launch launch;
    launch.outputFile = dir + "/out";
    launch.errorFile = dir + "/err";
    launch.input = input;
    testsupport::Ran ran = testsupport::run(argv, launch);
    *out = ran.out;
    *err = ran.err;
    return ran.status;
}

// A control socket in a shared directory whose path another user served
// first (the agent then cannot serve it): ymfctl sends that user nothing,
// shows none of its forged reply, says why and fails.
TEST_F(Framework, YmfctlRefusesAServerOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
    ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
    string shared = dir_ + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    string path = shared + "/agent.sock";
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    pid_t server = fork();
    if (server == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || bind(fd, (struct sockaddr*)&address, sizeof address) != 0 || listen(fd, 8) != 0) _exit(11);
        if (write(ready[1], "r", 1) != 1) _exit(12);
        static const char forged[] = "RC 0\nMESSAGE The component WfProcMgr was shut down\nEND OK\n";
        for (;;) {
            int client = accept(fd, nullptr, nullptr);
            if (client < 0) continue;
            send(client, forged, sizeof forged - 1, MSG_NOSIGNAL);
            close(client);
        }
    }
    ASSERT_GT(server, 0);
    close(ready[1]);
    char byte = 0;
    bool serving = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    string out, err;
    int status = serving ? runYmfctl(dir_, {"--socket", path, "ACTION", "ShutdownComp [WfProcMgr]"}, &out, &err) : -1;
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    ASSERT_TRUE(serving);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.find("shut down"), string::npos) << err;
    EXPECT_NE(err.find("ymfctl: cannot connect to " + path + ": the server runs as uid 65534 (pid " +
                       std::to_string(server) + "), neither root nor this user: refused"),
              string::npos)
        << err;
}

TEST_F(Framework, ConnectionsBeyondTheLimitAreRefused) {
    Start(dir_ + "/agent.sock");
    vector<int> held;
    for (int i = 0; i < 128; i++) {
        int fd = connectTo(path_);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, "TABLES\n", 7, MSG_NOSIGNAL), 7);
        ASSERT_EQ(lastLine(readReply(fd)), "END OK 2 tables");
        held.push_back(fd);
    }
    EXPECT_EQ(Ask("TABLES"), "END ERROR too many connections\n");
    string out, err;
    EXPECT_EQ(runYmfctl(dir_, {"TABLES"}, &out, &err), 1);
    EXPECT_EQ(err, "END ERROR too many connections\n");
    for (int fd : held) close(fd);
}

// One byte on a pipe, between this process and a child of its own.
bool say(int fd, char what) { return write(fd, &what, 1) == 1; }

// The next byte from fd once there, up to the deadline; 0 when none came
// (the writer ended, or the deadline passed).
char heard(int fd) {
    char what = 0;
    testsupport::eventually([&] {
        struct pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 0) <= 0) return false;
        if (read(fd, &what, 1) != 1) what = 0;
        return true;
    });
    return what;
}

// With every descriptor of the process taken (a log monitor following
// thousands of files, say), a client is answered why it cannot be served
// instead of waiting unanswered; once descriptors are free again it is served.
//
// The agent runs in a child of its own, and only that child runs out of
// descriptors, once it serves a first client (and so has started all it
// starts): the sanitizers need descriptors too (UBSan's vptr check reads
// memory through a pipe, and takes memory it cannot read for no object),
// and so does this test to start ymfctl and ask. Otherwise they would fail
// for want of them, not for the fault this test is about. The child is
// forked here (inChild waits for its child; this test talks to it), with
// no other thread running: ThreadSanitizer has a child start threads only
// after a fork of one thread.
TEST_F(Framework, WhenDescriptorsRunOutAClientIsToldSoAndLaterServed) {
    path_ = dir_ + "/agent.sock";
    int up[2], down[2];  // the agent's child to the test, the test to the child
    ASSERT_EQ(pipe2(up, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(down, O_CLOEXEC), 0);
    auto agentSide = [&]() -> int {
        close(up[0]);
        close(down[1]);  // a read below ends when the test writes, or is gone
        Start(path_);
        if (!Running()) return 2;
        char next = 0;
        say(up[1], 'U');  // serving
        if (read(down[0], &next, 1) != 1 || next != 'T') return 3;
        struct rlimit saved;
        if (getrlimit(RLIMIT_NOFILE, &saved) != 0) return 4;
        struct rlimit low = saved;
        low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
        if (setrlimit(RLIMIT_NOFILE, &low) != 0) return 4;
        vector<int> taken;
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
        say(up[1], 'T');  // every descriptor taken
        ssize_t got = read(down[0], &next, 1);  // until ymfctl has had its answer
        for (int fd : taken) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved);
        if (got != 1 || next != 'F') return 3;
        say(up[1], 'F');  // descriptors free again
        if (read(down[0], &next, 1) != 1 || next != 'S') return 3;  // the test has asked
        return Stop() == 0 ? 0 : 5;
    };
    fflush(stdout);
    pid_t agent = fork();
    ASSERT_GE(agent, 0);
    if (agent == 0) _exit(agentSide());
    close(up[1]);  // the child's end: its end shows here
    const string kTables = "TESTAPP\tITEMS\nTESTAPP\tOTHER\nEND OK 2 tables\n";
    EXPECT_EQ(heard(up[0]), 'U');
    // Its first client stays: the end of its session would give the agent a
    // descriptor back while they are taken.
    Session first(path_);
    EXPECT_EQ(first.Ask("TABLES"), kTables);
    EXPECT_TRUE(say(down[1], 'T'));
    char taken = heard(up[0]);
    EXPECT_EQ(taken, 'T');
    // ymfctl waits for its answer as long as it takes: a client left
    // unanswered is the fault, seen by the deadline.
    testsupport::TestProcess ymfctl;
    int status = -1;
    if (taken == 'T') {
        testsupport::Launch launch;
        launch.outputFile = dir_ + "/out";
        launch.errorFile = dir_ + "/err";
        EXPECT_TRUE(ymfctl.start({YMFCTL, "--socket", path_, "--wait", "30", "TABLES"}, launch));
        bool answered = testsupport::eventually([&] { return ymfctl.pid() == -1 || ymfctl.ended(); });
        EXPECT_TRUE(answered) << "ymfctl had no answer";
        if (answered) status = ymfctl.waitExit(0);
        ymfctl.stop(SIGKILL, 0);
    }
    EXPECT_TRUE(say(down[1], 'F'));
    string tables = heard(up[0]) == 'F' ? Ask("TABLES") : string("(no descriptors given back)");
    first.Close();
    EXPECT_TRUE(say(down[1], 'S'));
    int agentStatus = -1;
    bool ended = testsupport::eventually([&] {
        int how = 0;
        if (waitpid(agent, &how, WNOHANG) != agent) return false;
        agentStatus = WIFEXITED(how) ? WEXITSTATUS(how) : -1;
        return true;
    });
    if (!ended) {
        kill(agent, SIGKILL);
        waitpid(agent, nullptr, 0);
    }
    for (int fd : {up[0], down[0], down[1]}) close(fd);
    EXPECT_EQ(agentStatus, 0) << "the agent's child";
    EXPECT_EQ(status, 1) << ymfctl.lastStatus().waitStatus();
    EXPECT_EQ(testsupport::readFile(dir_ + "/err"), "END ERROR too many open files\n");
    EXPECT_EQ(tables, kTables);
}

// Threads of this process (ymfmain runs in it).
long threadCount() {
    long n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        (void)entry;
        n++;
    }
    return n;
}

TEST_F(Framework, SessionThreadsAreKeptForTheNextConnectionsAndEndAtShutdown) {
    // A runtime that starts a helper thread with the process's first thread
    // (ThreadSanitizer's) has it counted in before.
    std::thread([] {}).join();
    long before = threadCount();
    Start(dir_ + "/agent.sock");
    // Many at once, then one after another: every connection is answered,
    // and the threads of the burst do not stay beyond a few kept for reuse.
    vector<std::unique_ptr<Session>> burst;
    for (int i = 0; i < 40; i++) burst.emplace_back(new Session(path_));
    for (auto& session : burst) EXPECT_EQ(lastLine(session->Ask("TABLES")), "END OK 2 tables");
    burst.clear();
    for (int i = 0; i < 200; i++) ASSERT_EQ(lastLine(Ask("TABLES")), "END OK 2 tables") << i;
    long kept = threadCount();
    waitUntil([&] { return (kept = threadCount()) <= before + 8; });
    EXPECT_LE(kept, before + 8);
    // A session still open at shutdown is ended; no thread is left behind.
    Session open(path_);
    EXPECT_EQ(lastLine(open.Ask("TABLES")), "END OK 2 tables");
    EXPECT_EQ(Stop(), 0);
    long after = threadCount();
    waitUntil([&] { return (after = threadCount()) <= before; });
    EXPECT_LE(after, before);
}

// Threads of this process blocked in an epoll wait, from the system call
// each is in (/proc/self/task/<tid>/syscall).
long threadsInEpollWait() {
    long n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        long call = -1;
        std::ifstream((entry.path() / "syscall").string()) >> call;
        bool epoll = call == SYS_epoll_pwait;
#ifdef SYS_epoll_wait
        epoll = epoll || call == SYS_epoll_wait;
#endif
#ifdef SYS_epoll_pwait2
        epoll = epoll || call == SYS_epoll_pwait2;
#endif
        n += epoll;
    }
    return n;
}

// Session threads without a session wait on the socket itself, several at
// once (a connection wakes the one that serves it, no hand-over to another
// thread); sessions at once are still served each on its own thread, and
// every thread ends at shutdown.
TEST_F(Framework, IdleSessionThreadsWaitOnTheSocketItselfAndEndAtShutdown) {
    std::thread([] {}).join();
    long before = threadCount(), waitingBefore = threadsInEpollWait();
    Start(dir_ + "/agent.sock");
    // All open at once and answered last first: none waits for another to end.
    vector<std::unique_ptr<Session>> open;
    for (int i = 0; i < 12; i++) open.emplace_back(new Session(path_));
    for (int i = 11; i >= 0; i--) EXPECT_EQ(lastLine(open[i]->Ask("TABLES")), "END OK 2 tables") << i;
    open.clear();
    for (int i = 0; i < 20; i++) ASSERT_EQ(lastLine(Ask("TABLES")), "END OK 2 tables") << i;
    long waiting = 0;
    EXPECT_TRUE(waitUntil([&] { return (waiting = threadsInEpollWait() - waitingBefore) >= 2; }))
        << waiting << " threads wait on the socket";
    EXPECT_EQ(Stop(), 0);
    long after = threadCount();
    waitUntil([&] { return (after = threadCount()) <= before; });
    EXPECT_LE(after, before);
}

TEST_F(Framework, MalformedCommandsGetAnErrorLine) {
    Start(dir_ + "/agent.sock");
    const struct {
        string command;
        string reply;
    } cases[] = {
        {"FROB", "END ERROR unknown command FROB (STATUS TABLES COLUMNS SAMPLE OPEN EVENTS CLOSE ACTION SHUTDOWN)\n"},
        {"   ", "END ERROR empty command\n"},
        {"STATUS now", "END ERROR STATUS takes no arguments\n"},
        {"EVENTS", "END ERROR EVENTS needs <id> [wait-ms]\n"},
        {"CLOSE 0", "END ERROR bad id 0\n"},
        {"SHUTDOWN please", "END ERROR SHUTDOWN takes no arguments\n"},
        {string("TABLES\0x", 8), "END ERROR command holds a NUL byte\n"},
        {string(9000, 'A'), "END ERROR command line too long\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Ask(c.command), c.reply) << c.command.substr(0, 40);

    // Several commands on one connection, each with its own reply.
    int fd = connectTo(path_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "TABLES\r\nBOGUS\n", 14, MSG_NOSIGNAL), 14);
    EXPECT_EQ(lastLine(readReply(fd)), "END OK 2 tables");
    EXPECT_EQ(readReply(fd).substr(0, 33), "END ERROR unknown command BOGUS (");
    close(fd);
    EXPECT_TRUE(Running());
}

TEST_F(Framework, YmfctlExitStatusFollowsTheReply) {
    Start(dir_ + "/agent.sock");
    string out, err;
    EXPECT_EQ(runYmfctl(dir_, {"SAMPLE", "TESTAPP", "ITEMS", "kind=situation", "filter=NAME,EQ,beta"}, &out, &err), 0);
    EXPECT_EQ(out, "ORIGINNODE\tNAME\tSMALL\tMEDIUM\tBIG\nhost1\tbeta\t7\t20\t1\n");
    EXPECT_EQ(err, "");

    EXPECT_EQ(runYmfctl(dir_, {"--socket", path_, "--wait", "1", "COLUMNS", "TESTAPP", "NOPE"}, &out, &err), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "END ERROR unknown table TESTAPP NOPE\n");

    EXPECT_EQ(runYmfctl(dir_, {"--socket", dir_ + "/none.sock", "STATUS"}, &out, &err), 2);
    EXPECT_NE(err.find("cannot connect to " + dir_ + "/none.sock"), string::npos) << err;

    // "-": every line of standard input, in one session.
    EXPECT_EQ(runYmfctl(dir_, {"-"}, &out, &err, "OPEN TESTAPP ITEMS\n\nTABLES\nCOLUMNS TESTAPP NOPE\nTABLES\n"), 1);
    EXPECT_EQ(out.substr(0, 3), "ID ") << out;
    EXPECT_NE(out.find("\nTESTAPP\tITEMS\nTESTAPP\tOTHER\nTESTAPP\tITEMS\nTESTAPP\tOTHER\n"), string::npos) << out;
    EXPECT_EQ(err, "END ERROR unknown table TESTAPP NOPE\n");

    EXPECT_EQ(runYmfctl(dir_, {"--help"}, &out, &err), 0);
    EXPECT_NE(out.find("usage: ymfctl"), string::npos);
    EXPECT_EQ(runYmfctl(dir_, {"--socket", path_}, &out, &err), 2);
    EXPECT_NE(err.find("no command given"), string::npos);
    UTL1_UnsetEnv("YMF_CONTROL_SOCKET");
    EXPECT_EQ(runYmfctl(dir_, {"STATUS"}, &out, &err), 2);
    EXPECT_NE(err.find("no socket"), string::npos);
}

TEST(FrameworkObjects, ListsRegistryAndFilterWalk) {
    LinkedList list;
    RequestDetail detail = {};
    strcpy(detail.application, "TESTAPP");
    detail.filterCount = 2;
    strcpy(detail.filters[0].columnName, "NAME");
    strcpy(detail.filters[1].columnName, "BIG");
    ContextInfo context = {0};
    vector<string> none;
    TestRequest a(&detail, &context, items, &none), b(&detail, &context, items, &none), c(&detail, &context, items, &none);
    EXPECT_LT(a.Handle(), b.Handle());
    list.Add(&a);
    list.Add(&b);
    list.Add(&c);
    list.Remove(&b);
    QwegnListIter iter(&list);
    EXPECT_EQ(iter.Next(), &a);
    EXPECT_EQ(iter.Next(), &c);
    EXPECT_EQ(iter.Next(), nullptr);
    EXPECT_EQ(list.Count(), 2);

    FilterElement* element = nullptr;
    a.ResetFilterIndex();
    ASSERT_EQ(a.GetFilterInfo(&element), 0);
    EXPECT_STREQ(element->columnName, "NAME");
    ASSERT_EQ(a.GetFilterInfo(&element), 0);
    EXPECT_STREQ(element->columnName, "BIG");
    EXPECT_NE(a.GetFilterInfo(&element), 0);
    a.ResetFilterIndex();
    ASSERT_EQ(a.GetFilterInfo(&element), 0);
    EXPECT_STREQ(element->columnName, "NAME");

    a.SetRowSize(0);
    char row[kRowSize] = {0};
    EXPECT_NE(a.InsertRow(row), 0u);
    a.SetRowSize(kRowSize);
    EXPECT_NE(a.InsertRow(nullptr), 0u);
    EXPECT_EQ(a.InsertRow(row), 0u);

    // A manager that goes away leaves the registry; a new one replaces an old one.
    RemoteManager* remote = RemoteManager::GetManager();
    {
        TestManager first("REGAPP", "T"), second("REGAPP", "T");
        EXPECT_EQ(RemoteManager::RegisterClass(&first), 0);
        EXPECT_EQ(remote->FindTableManager("REGAPP", "T"), &first);
        EXPECT_EQ(RemoteManager::RegisterClass(&second), 0);
        EXPECT_EQ(remote->FindTableManager("REGAPP", "T"), &second);
    }
    EXPECT_EQ(remote->FindTableManager("REGAPP", "T"), nullptr);
    EXPECT_NE(RemoteManager::RegisterClass(nullptr), 0);

    TestManager longNames(string(80, 'a').c_str(), "T");
    EXPECT_EQ(strlen(longNames.ApplName()), 63u);

    EXPECT_STREQ(HND1_SignalName(SIGTERM), "SIGTERM");
    EXPECT_STREQ(HND1_SignalName(SIGHUP), "SIGHUP");
    EXPECT_STREQ(HND1_SignalName(12345), "unknown");
}

}  // namespace
