// The socket layer with real client processes (cp_testclient) and raw
// loopback sockets: framing, registrations, the data and task rendezvous,
// closed and idle connections, peer checks and descriptor hygiene.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/GenericAgent.h"
#include "foundation/List.h"
#include "platform/baseservices/zvw.h"
#include "provider_server/CPCDataResponseXMLHandler.h"
#include "provider_server/CPS_Callbacks.h"
#include "provider_server/CPS_Socket.h"
#include "tests/provider_server/ClientProcess.h"
#include "tests/provider_server/RecordingCallbacks.h"

namespace {

// Events as "group [error code] row row".
class EventRecorder : public RecordingCallbacks {
protected:
    // An event without rows ends after its group, or after its error code, because the space and
    // the rows are added only when there is at least one instance. The error code is read only
    // when hasError() says there is one. One row of the values "split" and "x" in group G1 becomes
    // "G1 split|x", the form the tests compare with.
    std::string describe(const CPCDataResponseXMLHandler* event) override {
        std::string text = event->getAttrGroupName() != nullptr ? event->getAttrGroupName() : "<null>";
        if (event->hasError()) text += " error " + std::string(event->getErrorCode());
        if (event->getInstances().getCount() > 0) text += " " + rowsOf(event);
        return text;
    }
};

// Compares whole strings, so "G1" is not found in a list that holds only "G1 last". The tests use
// it for lists of group names, where G1 must not pass for a longer name that starts the same.
bool has(const std::vector<std::string>& list, const std::string& item) {
    for (const std::string& s : list)
        if (s == item) return true;
    return false;
}

// A raw loopback connection driven by the test itself.
class RawPeer {
public:
    // SOCK_CLOEXEC closes the descriptor in any program the test starts; otherwise such a process
    // could keep the connection open after this object has closed it. The system completes a
    // connect from the listener's queue, so connected() can be true before the listener thread has
    // accepted the peer. If socket() fails, connect fails on -1 and connected() stays false.
    explicit RawPeer(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address;
        memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_port = htons((unsigned short)port);
        address.sin_addr.s_addr = inet_addr("127.0.0.1");
        connected_ = connect(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawPeer() { close(fd_); }
    // The destructor closes fd_, so a copy would close the same number twice, and the second close
    // could hit a descriptor opened in between.
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    // MSG_NOSIGNAL makes a write to a connection the server has closed return an error; without it
    // SIGPIPE would end the whole test program. True means the system took every byte, not that
    // the server has read them.
    bool send(const std::string& text) { return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t)text.size(); }
    // What arrives within ms: "" for nothing, "<closed>" when the server closed.
    std::string receive(long ms) {
        // One poll and one recv, so a message may come back in part, at most 4096 bytes at a time;
        // a caller that needs a whole line appends until it sees the line end. With ms 0 it only
        // looks and does not wait. A reset connection gives n below 0 and counts as closed too.
        struct pollfd readable = {fd_, POLLIN, 0};
        if (poll(&readable, 1, (int)ms) <= 0) return "";
        char buffer[4096];
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return "<closed>";
        return std::string(buffer, (size_t)n);
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Gives each test its own directory, trace file, recorder and CPS_Socket. A test first sets its
// environment values and limits, then calls listen() to open a port and run the listener on a
// second thread, and then drives the server from client processes or RawPeers. Results are read
// from three places: what callbacks_ recorded, what collect() or executeTask() returned, and the
// trace file.
class CPS_SocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        traceFile_ = dir_.file("trace.log");
        UTL1_PutEnv(("ZVW_TLG1=ERROR 0x01 >" + traceFile_).c_str());
        // Must follow the UTL1_PutEnv above, as the trace settings are taken from the environment
        // and the tests look for their messages in this test's own file. The two time limits are
        // then unset so that values from the shell that started the tests do not change how long
        // requests wait.
        TLG1_Reconfigure();
        UTL1_UnsetEnv("UMX_COLLECTION_TIMEOUT");
        UTL1_UnsetEnv("UMX_DP_ACTION_TIMEOUT");
        socket_ = new CPS_Socket(&callbacks_);
    }
    void TearDown() override {
        // The order matters: shutdown() makes the listener thread end, the join waits until it
        // has, and only then is the object that thread works on deleted. Without listen() or a
        // thread started by the test, listener_ was never set and must not be joined.
        socket_->shutdown();
        if (listening_) pthread_join(listener_, nullptr);
        delete socket_;
        UTL1_UnsetEnv("ZVW_TLG1");
        UTL1_UnsetEnv("UMX_COLLECTION_TIMEOUT");
        UTL1_UnsetEnv("UMX_DP_ACTION_TIMEOUT");
        TLG1_Reconfigure();
    }

    // Port 0 lets the system pick a free port, so tests do not collide with each other or with
    // other programs; port() tells the clients which one it was. listening_ is set last, once
    // there really is a thread for TearDown to join.
    void listen() {
        ASSERT_TRUE(socket_->open(0));
        ASSERT_GT(socket_->getPort(), 0);
        ASSERT_EQ(pthread_create(&listener_, nullptr, startListenerThread, socket_), 0);
        listening_ = true;
    }
    int port() const { return socket_->getPort(); }
    std::string trace() const { return readFile(traceFile_); }
    // A registration is handled on the listener thread some time after the client process has
    // started, so a test waits here before it asks the group for anything.
    bool waitRegistered(const std::string& group) {
        return eventually([&] { return has(callbacks_.registered(), group); });
    }
    // One data request; the answer's rows as "v1|v2 v1|v2", or "<none>".
    std::string collect(const char* group, PERF_OBJECT_STATUS* status = nullptr, PERF_OBJECT_ERROR_CODE* error = nullptr) {
        // Both start as active, so a caller that gets active values back knows that collectData
        // reported no failure. SilentClientTimesOut relies on this to tell a missing answer from a
        // failed send.
        PERF_OBJECT_STATUS s = PERF_OBJECT_ACTIVE;
        PERF_OBJECT_ERROR_CODE e = OBJECT_ACTIVE;
        char requestId[] = "4f2a10";
        auto* answer = static_cast<CPCDataResponseXMLHandler*>(socket_->collectData(const_cast<char*>(group), &s, &e, requestId));
        std::string text = "<none>";
        if (answer != nullptr) {
            text = "";
            for (int i = 0; i < answer->getInstances().getCount(); i++) {
                const instance* row = static_cast<const instance*>(answer->getInstances().get(i));
                if (i > 0) text += " ";
                for (int v = 0; v < row->values.getCount(); v++)
                    text += (v > 0 ? "|" : "") + std::string(static_cast<const char*>(row->values.get(v)));
            }
        }
        // Called after every collectData, whether or not an answer came, and only once the rows
        // have been copied into text. The answer is not touched after this call and not deleted
        // here.
        socket_->unlockDataResponseMutex();
        if (status != nullptr) *status = s;
        if (error != nullptr) *error = e;
        return text;
    }

    TempDir dir_{"cpstest"};
    std::string traceFile_;
    EventRecorder callbacks_;
    // A pointer, so that SetUp can create the socket after the trace has been configured, and
    // TearDown can delete it while callbacks_, whose address it was given, still exists.
    CPS_Socket* socket_ = nullptr;
    pthread_t listener_;
    bool listening_ = false;
};

// Has no line end of its own: the client's split command sends it as a message, and a test that
// writes it through a RawPeer appends the "\n" that completes the line.
const char kEvent[] = "<pureEvent><attrGroup name=\"G1\"><in><al><a v=\"split\"/><a v=\"x\"/></al></in></attrGroup></pureEvent>";

// The event counts only if the registration ahead of it in the same bytes is already in force,
// because an event for a group that its connection does not own is dropped.
TEST_F(CPS_SocketTest, RegistrationAndEventInOneWriteAreBothHandled) {
    listen();
    ClientProcess client(port(), {"batch", "register G1:1 G2:4", "event G1 a|b & c", "flush"}, dir_.file("c.log"));
    ASSERT_TRUE(eventually([&] { return callbacks_.events().size() == 1; })) << client.log();
    EXPECT_TRUE(has(callbacks_.registered(), "G1"));
    EXPECT_TRUE(has(callbacks_.registered(), "G2"));
    EXPECT_EQ(callbacks_.events()[0], "G1 a|b & c");
    EXPECT_TRUE(contains(trace(), "ag=G2  ver=4")) << trace();
}

TEST_F(CPS_SocketTest, MessageSplitOverThreeWritesIsHandledOnce) {
    listen();
    ClientProcess client(port(), {"register G1", std::string("split 3 ") + kEvent, "event G1 last"}, dir_.file("c.log"));
    ASSERT_TRUE(eventually([&] { return callbacks_.events().size() >= 2; })) << client.log();
    // Time for a second copy of the split event to turn up. The comparison below is with the exact
    // list, so a duplicate, a fragment or a changed order would fail it.
    pauseMs(100);
    EXPECT_EQ(callbacks_.events(), std::vector<std::string>({"G1 split|x", "G1 last"}));
}

TEST_F(CPS_SocketTest, UnrecognizedLinesAreLoggedAndTheConnectionGoesOn) {
    listen();
    ClientProcess client(port(), {"register G1", "row G1 fine", "send", "send garbage <x/>", "event G1 after"},
                         dir_.file("c.log"));
    ASSERT_TRUE(eventually([&] { return callbacks_.events().size() == 1; })) << client.log();
    EXPECT_EQ(callbacks_.events()[0], "G1 after");
    // The line end in the expected text matters: it matches only the empty line that the bare
    // "send" produced. Without it the trace of the garbage line would satisfy the check as well.
    EXPECT_TRUE(contains(trace(), "Unrecognized data: \n")) << trace();
    EXPECT_TRUE(contains(trace(), "Unrecognized data: garbage <x/>"));
    EXPECT_EQ(collect("G1"), "fine");
}

// Data and task requests draw from one counter: 0 for the first collection, 1 for the task, 2 for
// the second collection. The client's own ${n} counts data requests only, so the rows go from r1
// to r2 although a task came between them.
TEST_F(CPS_SocketTest, IdsRiseByOneAcrossDataAndTaskRequests) {
    listen();
    ClientProcess client(port(), {"register G1", "row G1 r${n}|v", "taskrc 7"}, dir_.file("c.log"));
    ASSERT_TRUE(waitRegistered("G1"));
    EXPECT_EQ(collect("G1"), "r1|v");
    EXPECT_EQ(socket_->executeTask(const_cast<char*>("G1"), "Comp_Restart CompA", 3), 7);
    EXPECT_EQ(collect("G1"), "r2|v");
    std::string log = client.log();
    size_t first = log.find("recv <dataRequest id=\"0\" requestStartedID=\"4f2a10\"><attrGroup name=\"G1\"/></dataRequest>");
    size_t task = log.find("recv <taskRequest id=\"1\"><task command=\"Comp_Restart CompA\"/></taskRequest>");
    size_t second = log.find("recv <dataRequest id=\"2\" requestStartedID=\"4f2a10\">");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(task, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, task);
    EXPECT_LT(task, second);
}

// With a limit of 2 s and answers 3 s late, request 0 gives up at about 2 s and request 1 waits
// from about 2 s to 4 s. Answer 0 falls due at about 3 s, inside that second wait, where its id
// must keep it from being taken as the answer to request 1.
TEST_F(CPS_SocketTest, SilentClientTimesOutAndItsLateAnswerIsNotServedToTheNextRequest) {
    UTL1_PutEnv("UMX_COLLECTION_TIMEOUT=2");
    listen();
    // Every answer comes 3 s late: the answer to request 0 arrives while
    // request 1 waits.
    ClientProcess client(port(), {"register G1", "row G1 answer${n}", "delay G1 3000"}, dir_.file("c.log"));
    ASSERT_TRUE(waitRegistered("G1"));
    PERF_OBJECT_STATUS status;
    PERF_OBJECT_ERROR_CODE error;
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(collect("G1", &status, &error), "<none>");
    // The lower bound shows that collect really waited rather than failing at once; 1500 ms leaves
    // some room below the 2 s limit.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1500));
    // No answer is not a failure of the socket layer: the caller reports it.
    EXPECT_EQ(status, PERF_OBJECT_ACTIVE);
    EXPECT_EQ(error, OBJECT_ACTIVE);

    EXPECT_EQ(collect("G1"), "<none>");
    ASSERT_TRUE(client.waitLog("sent <dataResponse id=\"0\"")) << client.log();
    // Dropped whether it came while request 1 waited or after.
    EXPECT_TRUE(eventually([&] {
        return contains(trace(), "Waiting on request ID 1, response ID is 0. Ignoring this response.") ||
               contains(trace(), "Response ID 0 came after its collection ended.");
    })) << trace();
}

// One connection sends nothing and the other stops in the middle of a line. If the listener waited
// for either of them to finish, the registration and the collection of G1 below would hang behind
// it.
TEST_F(CPS_SocketTest, IdleAndHalfLineConnectionsDoNotDelayARegisteredClient) {
    listen();
    RawPeer idle(port());
    RawPeer half(port());
    ASSERT_TRUE(idle.connected());
    ASSERT_TRUE(half.connected());
    ASSERT_TRUE(half.send("<cpciRegister ver=\"2\"><attrGroup name=\"Half\""));
    ClientProcess client(port(), {"register G1", "row G1 quick"}, dir_.file("c.log"));
    ASSERT_TRUE(waitRegistered("G1"));
    EXPECT_EQ(collect("G1"), "quick");
    // The half line has all it needs for the group name, but without its line end nothing of it
    // may take effect yet.
    EXPECT_FALSE(has(callbacks_.registered(), "Half"));
    // The rest of the half line completes the registration later.
    ASSERT_TRUE(half.send(" ver=\"1\"/></cpciRegister>\n"));
    EXPECT_TRUE(waitRegistered("Half"));
}

TEST_F(CPS_SocketTest, AnswersAreTakenOnlyFromTheConnectionThatWasAsked) {
    UTL1_PutEnv("UMX_COLLECTION_TIMEOUT=3");
    listen();
    ClientProcess client(port(), {"register G1", "never G1"}, dir_.file("c.log"));
    RawPeer other(port());
    ASSERT_TRUE(other.send("<cpciRegister ver=\"2\"><attrGroup name=\"G2\" ver=\"1\"/></cpciRegister>\n"));
    ASSERT_TRUE(waitRegistered("G1"));
    ASSERT_TRUE(waitRegistered("G2"));

    std::string answer;
    std::thread collector([&] { answer = collect("G1"); });
    // The answer from the other connection must arrive while request 0 is waiting; sent earlier it
    // would be dropped for that reason alone and the test would prove nothing about the
    // connection.
    ASSERT_TRUE(client.waitLog("recv <dataRequest id=\"0\""));
    other.send("<dataResponse id=\"0\"><attrGroup name=\"G1\"><in><al><a v=\"forged\"/></al></in></attrGroup></dataResponse>\n");
    collector.join();
    EXPECT_EQ(answer, "<none>");
    EXPECT_TRUE(contains(trace(), "which was not asked. Ignoring this response.")) << trace();
}

// The system gives a new socket the lowest free descriptor number, so a newcomer can get the
// number the closed client had. A group that went on sending to that bare number would write its
// requests to a stranger.
TEST_F(CPS_SocketTest, AClosedConnectionIsNeverWrittenToAgain) {
    listen();
    ClientProcess client(port(), {"register G1", "row G1 old", "waitfile " + dir_.file("go"), "close"}, dir_.file("c.log"));
    ASSERT_TRUE(waitRegistered("G1"));
    dir_.write("go", "");
    ASSERT_TRUE(eventually([&] { return has(callbacks_.disconnected(), "G1"); }));
    // Still recorded: a closed connection counts until a send to it fails.
    EXPECT_TRUE(socket_->isAttrGroupConnected(const_cast<char*>("G1")));

    // A new peer, quite possibly on the very socket number the old one had.
    RawPeer newcomer(port());
    ASSERT_TRUE(newcomer.send("<cpciRegister ver=\"2\"><attrGroup name=\"G2\" ver=\"1\"/></cpciRegister>\n"));
    ASSERT_TRUE(waitRegistered("G2"));

    PERF_OBJECT_STATUS status;
    PERF_OBJECT_ERROR_CODE error;
    // This is the send that fails. It reports the group as inactive with GENERIC_ERROR and gives
    // up the record, which is why the connected check above must come before it, and why the same
    // call at the end of the test gives OBJECT_NOT_FOUND instead.
    EXPECT_EQ(collect("G1", &status, &error), "<none>");
    EXPECT_EQ(status, PERF_OBJECT_INACTIVE);
    EXPECT_EQ(error, GENERIC_ERROR);
    EXPECT_EQ(socket_->executeTask(const_cast<char*>("G1"), "x", 6), -99);
    socket_->shutdownClient("G1");
    // The data request, the task and the shutdown message were all meant for G1; none of them may
    // have reached the newcomer.
    EXPECT_EQ(newcomer.receive(200), "");
    // Given up after the failed send: no longer connected, not found.
    EXPECT_FALSE(socket_->isAttrGroupConnected(const_cast<char*>("G1")));
    EXPECT_EQ(collect("G1", &status, &error), "<none>");
    EXPECT_EQ(error, OBJECT_NOT_FOUND);
}

// Both limits are 60 s and the test allows 30 s, so the two waits can pass only if the disconnect
// ended them. The client is told to close only after it has logged both requests, which shows that
// a data request and a task can be outstanding on one connection at the same time.
TEST_F(CPS_SocketTest, ADisconnectEndsTheWaitingRequestsAtOnce) {
    UTL1_PutEnv("UMX_COLLECTION_TIMEOUT=60");
    UTL1_PutEnv("UMX_DP_ACTION_TIMEOUT=60");
    listen();
    ClientProcess client(port(), {"register G1", "never G1", "tasknever", "waitfile " + dir_.file("go"), "close"},
                         dir_.file("c.log"));
    ASSERT_TRUE(waitRegistered("G1"));
    std::string answer;
    int taskResult = 0;
    std::thread collector([&] { answer = collect("G1"); });
    std::thread tasker([&] { taskResult = socket_->executeTask(const_cast<char*>("G1"), "t", 0); });
    ASSERT_TRUE(client.waitLog("recv <dataRequest"));
    ASSERT_TRUE(client.waitLog("recv <taskRequest"));
    auto begin = std::chrono::steady_clock::now();
    dir_.write("go", "");
    collector.join();
    tasker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
    EXPECT_EQ(answer, "<none>");
    EXPECT_EQ(taskResult, -2);
}

TEST_F(CPS_SocketTest, TasksCarryEscapedCommandsAndReturnCodes) {
    UTL1_PutEnv("UMX_DP_ACTION_TIMEOUT=1");
    listen();
    ClientProcess answering(port(), {"register G1", "taskrc 12"}, dir_.file("a.log"));
    ClientProcess silent(port(), {"register G2", "tasknever"}, dir_.file("s.log"));
    ASSERT_TRUE(waitRegistered("G1"));
    ASSERT_TRUE(waitRegistered("G2"));
    // The command holds a line end, which would cut the message in two if it were sent as it is.
    // It travels as &#10;, and the quotes, angle brackets and ampersand travel as entities; the
    // client's log shows both the escaped form it received and the command it decoded.
    EXPECT_EQ(socket_->executeTask(const_cast<char*>("G1"), "Run [a & b] <\"x\">\nnext", 3), 12);
    EXPECT_TRUE(answering.waitLog("task Run [a & b] <\"x\">\nnext\n"));
    EXPECT_TRUE(contains(answering.log(), "command=\"Run [a &amp; b] &lt;&quot;x&quot;&gt;&#10;next\"")) << answering.log();
    // The two failures have different codes: -2 when the task was sent but no answer came within
    // the limit, here 1 s, and -99 when there was no client to send it to.
    EXPECT_EQ(socket_->executeTask(const_cast<char*>("G2"), "t", 3), -2);
    EXPECT_EQ(socket_->executeTask(const_cast<char*>("Nobody"), "t", 3), -99);
}

// A time limit that is no number is no reason to give up on every task at
// once: the client's answer is waited for.
TEST_F(CPS_SocketTest, ATimeLimitThatIsNoNumberStillWaitsForTheAnswer) {
    UTL1_PutEnv("UMX_DP_ACTION_TIMEOUT=abc");
    listen();
    ClientProcess answering(port(), {"register G1", "taskrc 12"}, dir_.file("a.log"));
    ASSERT_TRUE(waitRegistered("G1"));
    EXPECT_EQ(socket_->executeTask(const_cast<char*>("G1"), "Run", 3), 12);
    EXPECT_TRUE(contains(trace(), "UMX_DP_ACTION_TIMEOUT value <abc> is not a number of seconds, a client's task waits 10")) << trace();
}

TEST_F(CPS_SocketTest, RequestInformationAndShutdownMessages) {
    listen();
    ClientProcess client(port(), {"register G1"}, dir_.file("c.log"));
    ASSERT_TRUE(waitRegistered("G1"));
    RequestInfoPair type = {const_cast<char*>("_REQ_TYPE"), const_cast<char*>("DEMAND")};
    RequestInfoPair server = {const_cast<char*>("Server_Name"), const_cast<char*>("a&b")};
    List info;
    info.add(&type);
    info.add(&server);
    // An empty list and no list are different requests: the empty one is sent as an element with
    // nothing inside, whereas nullptr sends nothing. Three calls for G1 therefore give two start
    // messages, which the count at the end checks.
    List empty;
    socket_->sendStartReqInfo("G1", "4f2a10", nullptr);
    socket_->sendStartReqInfo("G1", "4f2a10", &info);
    socket_->sendStartReqInfo("G1", "77", &empty);
    socket_->sendStopReqInfo("G1", "4f2a10");
    socket_->sendStartReqInfo("Nobody", "1", &info);
    socket_->shutdownClient("G1");
    EXPECT_EQ(client.waitExit(120000), 0);
    std::string log = client.log();
    const char* expected[] = {
        ("recv <startRequestInfo ag=\"G1\" requestStartedID=\"4f2a10\"><requestInfo name=\"_REQ_TYPE\" value=\"DEMAND\"/>"
         "<requestInfo name=\"Server_Name\" value=\"a&amp;b\"/></startRequestInfo>\n"),
        "recv <startRequestInfo ag=\"G1\" requestStartedID=\"77\"></startRequestInfo>\n",
        "recv <stopRequestInfo ag=\"G1\" requestStartedID=\"4f2a10\" shuttingDown=\"false\"/>\n",
        "recv <shutdown/>\n",
    };
    // Each search starts where the last match began, so the loop checks the order of the messages
    // as well as their presence. Starting at the match itself is enough because no two expected
    // texts are equal.
    size_t at = 0;
    for (const char* line : expected) {
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << log;
        at = found;
    }
    // The request without a list sent nothing.
    size_t starts = 0;
    for (size_t p = log.find("recv <startRequestInfo"); p != std::string::npos; p = log.find("recv <startRequestInfo", p + 1))
        starts++;
    EXPECT_EQ(starts, 2u);
    EXPECT_TRUE(contains(trace(), "Requested ag Nobody does not exist"));
}

// Three clients claim G1 in turn. The second is refused and closed because the first is still
// connected; the third comes after the first has gone and takes over. It registers with version 7,
// yet the trace still shows ver=1, the version of the first registration.
TEST_F(CPS_SocketTest, AGroupMovesOnlyFromAConnectionThatHasGoneAndKeepsItsFirstVersion) {
    listen();
    ClientProcess first(port(), {"register G1:1", "row G1 first", "waitfile " + dir_.file("go"), "close"},
                        dir_.file("a.log"));
    ASSERT_TRUE(waitRegistered("G1"));
    EXPECT_EQ(collect("G1"), "first");
    // The group's client is still connected: a second one cannot take it.
    ClientProcess second(port(), {"register G1:5", "row G1 second"}, dir_.file("b.log"));
    EXPECT_TRUE(second.waitLog("closed")) << second.log();
    EXPECT_TRUE(contains(trace(), "Refused the registration of attr group G1 by client socket")) << trace();
    EXPECT_EQ(collect("G1"), "first");

    // Once it has gone, a new client (a restarted one) takes the group over.
    dir_.write("go", "");
    ASSERT_TRUE(eventually([&] { return has(callbacks_.disconnected(), "G1"); }));
    ClientProcess third(port(), {"register G1:7", "row G1 third"}, dir_.file("c.log"));
    // Two and not three: the refused client must not have been reported to the callbacks.
    ASSERT_TRUE(eventually([&] { return callbacks_.registered().size() == 2; }));
    EXPECT_EQ(collect("G1"), "third");
    EXPECT_TRUE(contains(trace(), "Re-register client[")) << trace();
    EXPECT_TRUE(contains(trace(), "ag=G1  ver=1\n"));
}

TEST_F(CPS_SocketTest, OnlyTheOwningConnectionFeedsAGroupAndUnservedGroupsAreNotKept) {
    // From here on the callbacks accept G1 and G2 alone, so a registration for any other group is
    // turned down.
    callbacks_.serveOnly({"G1", "G2"});
    listen();
    ClientProcess owner(port(), {"register G1", "row G1 real", "waitfile " + dir_.file("go"), "event G1 genuine"},
                        dir_.file("a.log"));
    ASSERT_TRUE(waitRegistered("G1"));
    // A second client registers a group of its own, then pushes a forged
    // row into the first client's group.
    RawPeer other(port());
    ASSERT_TRUE(other.send("<cpciRegister ver=\"2\"><attrGroupList><attrGroup name=\"G2\" ver=\"1\"/>"
                           "<attrGroup name=\"Bogus\" ver=\"1\"/></attrGroupList></cpciRegister>\n"));
    ASSERT_TRUE(waitRegistered("G2"));
    // Both events go out in one write: the first names a group this connection does not own and
    // must be dropped, the second names its own and must pass. That the second arrives shows that
    // the dropped line did not cost the peer its connection.
    ASSERT_TRUE(other.send("<pureEvent><attrGroup name=\"G1\"><in><al><a v=\"forged\"/></al></in></attrGroup></pureEvent>\n"
                           "<pureEvent><attrGroup name=\"G2\"><in><al><a v=\"own\"/></al></in></attrGroup></pureEvent>\n"));
    dir_.write("go", "");
    ASSERT_TRUE(eventually([&] { return callbacks_.events().size() == 2; })) << trace();
    pauseMs(100);
    std::vector<std::string> events = callbacks_.events();
    // The two events come from different connections, so their order is not fixed.
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"G1 genuine", "G2 own"}));
    EXPECT_TRUE(contains(trace(), "Pure event for attr group <G1> from client socket")) << trace();
    EXPECT_EQ(collect("G1"), "real");

    // A group nobody serves leaves no record behind, however often it comes.
    EXPECT_FALSE(has(callbacks_.registered(), "Bogus"));
    EXPECT_FALSE(socket_->isAttrGroupConnected(const_cast<char*>("Bogus")));
    // Fifty different names, so that a record kept for each refused group would show up as growth.
    // With no group accepted, each connection must be closed by the server.
    for (int i = 0; i < 50; i++) {
        RawPeer stranger(port());
        stranger.send("<cpciRegister ver=\"2\"><attrGroup name=\"Bogus" + std::to_string(i) +
                      "\" ver=\"1\"/></cpciRegister>\n");
        EXPECT_EQ(stranger.receive(60000), "<closed>") << i;
    }
    EXPECT_FALSE(socket_->isAttrGroupConnected(const_cast<char*>("Bogus7")));
    // Writes the records into the trace for the two checks below. Finding G2 there shows that the
    // list was really written, without which the absence of Bogus would mean nothing.
    socket_->printRegisteredAttrs();
    EXPECT_FALSE(contains(trace(), "attrGroupName=|Bogus")) << trace();
    EXPECT_TRUE(contains(trace(), "attrGroupName=|G2|")) << trace();
}

TEST_F(CPS_SocketTest, AStalledClientHoldsUpOnlyItsOwnGroupsOneRequestAtATime) {
    UTL1_PutEnv("UMX_COLLECTION_TIMEOUT=60");
    listen();
    ClientProcess stalled(port(), {"register G1", "row G1 slow${n}", "delay G1 8000"}, dir_.file("a.log"));
    ClientProcess quick(port(), {"register G2", "row G2 quick"}, dir_.file("b.log"));
    ASSERT_TRUE(waitRegistered("G1"));
    ASSERT_TRUE(waitRegistered("G2"));
    std::string first, second;
    std::thread one([&] { first = collect("G1"); });
    // Makes sure the first request is outstanding at the stalled client before the second one for
    // G1 and the one for G2 are made. With a delay of 8 s, a G2 collection that had to queue
    // behind G1 would come back only after the client had logged its answer.
    ASSERT_TRUE(stalled.waitLog("recv <dataRequest"));
    std::thread two([&] { second = collect("G1"); });
    EXPECT_EQ(collect("G2"), "quick");
    // Answered while the stalled client still sits on its first request.
    EXPECT_FALSE(contains(stalled.log(), "sent <dataResponse")) << stalled.log();
    one.join();
    two.join();
    EXPECT_EQ(first + " " + second, "slow1 slow2");
    // The stalled client was asked once at a time: each request after the
    // answer to the one before.
    std::vector<std::string> seen;
    // Keeps the request and answer lines of the log and cuts six characters after the first space
    // of each, giving "recv <" or "sent <". Two requests sent together would read recv, recv,
    // sent, sent instead of taking turns.
    std::istringstream log(stalled.log());
    for (std::string line; std::getline(log, line);)
        if (contains(line, "recv <dataRequest") || contains(line, "sent <dataResponse"))
            seen.push_back(line.substr(line.find(' ') + 1, 6));
    EXPECT_EQ(seen, (std::vector<std::string>{"recv <", "sent <", "recv <", "sent <"}));
}

TEST_F(CPS_SocketTest, ConnectionsThatDoNotRegisterOrStallAreClosedAndCapped) {
    // Long enough for all four to be accepted while the first three still
    // wait, on a busy machine too.
    socket_->setRegistrationLimitMs(3000);
    socket_->setStallLimitMs(500);
    socket_->setMaxUnregistered(3);
    listen();
    ClientProcess client(port(), {"register G1", "row G1 alive"}, dir_.file("c.log"));
    // The client must be registered before the idle peers connect; until then it would itself take
    // one of the three unregistered places.
    ASSERT_TRUE(waitRegistered("G1"));

    // Three may wait unregistered; a fourth is turned away at once.
    std::vector<std::unique_ptr<RawPeer>> idle;
    for (int i = 0; i < 3; i++) idle.push_back(std::make_unique<RawPeer>(port()));
    RawPeer fourth(port());
    EXPECT_EQ(fourth.receive(60000), "<closed>");
    EXPECT_TRUE(contains(trace(), "Refused client connection")) << trace();
    // None of them registers in time: each closed by the limit set, not the
    // default of 10 s.
    for (auto& peer : idle) EXPECT_EQ(peer->receive(60000), "<closed>");
    // Exactly three: the fourth peer was refused on arrival, with another message, and never got
    // as far as the time limit.
    EXPECT_EQ(countOf(trace(), "did not register within 3000 ms"), 3u) << trace();

    // A registered client that stalls in the middle of a line goes too.
    RawPeer half(port());
    // A complete registration and then the start of an event without a line end. The peer is
    // registered, so the registration limit no longer applies to it and the stall limit of 500 ms
    // must close it.
    ASSERT_TRUE(half.send("<cpciRegister ver=\"2\"><attrGroup name=\"G2\" ver=\"1\"/></cpciRegister>\n<pureEvent>"));
    ASSERT_TRUE(waitRegistered("G2"));
    EXPECT_EQ(half.receive(60000), "<closed>");
    EXPECT_TRUE(eventually([&] { return has(callbacks_.disconnected(), "G2"); }));
    EXPECT_TRUE(contains(trace(), "sent part of a line and nothing more for 500 ms")) << trace();
    // This client has also been quiet for longer than the stall limit, but with no unfinished
    // line, so it must still be there.
    EXPECT_EQ(collect("G1"), "alive");

    // A client program the owner started is admitted beyond the limit.
    callbacks_.treatEveryClientAsOwn();
    std::vector<std::unique_ptr<RawPeer>> more;
    for (int i = 0; i < 4; i++) more.push_back(std::make_unique<RawPeer>(port()));
    // Time for the listener to accept the four peers and to turn any of them away; it is well
    // short of the 3000 ms registration limit, which would close them for another reason.
    pauseMs(200);
    for (auto& peer : more) EXPECT_EQ(peer->receive(0), "");
}

// With a bound of 100000 bytes, 60000 from the first peer and 30000 from the second fit. Another
// 30000 would make 120000, so the first, which holds the most, is closed and the second stays with
// its 60000. The pauses let the server read each write before the next, so that the totals are
// reached in this order.
TEST_F(CPS_SocketTest, UnfinishedLinesOfAllConnectionsTogetherAreBounded) {
    socket_->setMaxBufferedBytes(100000);
    listen();
    ClientProcess client(port(), {"register G1", "row G1 alive"}, dir_.file("c.log"));
    ASSERT_TRUE(waitRegistered("G1"));
    RawPeer first(port());
    RawPeer second(port());
    ASSERT_TRUE(first.send(std::string(60000, 'a')));
    pauseMs(200);
    ASSERT_TRUE(second.send(std::string(30000, 'b')));
    pauseMs(200);
    // The one holding the most goes when the next bytes would pass the bound.
    ASSERT_TRUE(second.send(std::string(30000, 'b')));
    EXPECT_EQ(first.receive(60000), "<closed>");
    EXPECT_EQ(second.receive(200), "");
    EXPECT_TRUE(contains(trace(), "to keep the unfinished lines of all clients within 100000 bytes")) << trace();
    EXPECT_EQ(collect("G1"), "alive");
}

TEST_F(CPS_SocketTest, ClientTextReachesTheTraceShortAndEscaped) {
    listen();
    RawPeer peer(port());
    // An escape character and a carriage return near the start, followed by 1 MiB of filler. Three
    // such lines are over 3 MB of input, of which the trace may keep less than 16000 bytes.
    std::string junk = "junk\x1b[31m\rred" + std::string(1 << 20, 'z');
    ASSERT_TRUE(peer.send("<cpciRegister ver=\"2\x1b\"><attrGroup name=\"G1\" ver=\"1\"/></cpciRegister>\n" + junk + "\n" +
                          junk + "\n" + junk + "\n<pureEvent><attrGroup name=\"G1\"><in><al><a v=\"last\"/></al></in>"
                          "</attrGroup></pureEvent>\n"));
    ASSERT_TRUE(eventually([&] { return callbacks_.events().size() == 1; })) << trace().substr(0, 2000);
    std::string text = trace();
    EXPECT_LT(text.size(), 16000u);
    EXPECT_TRUE(contains(text, "Unrecognized data: junk\\x1B[31m\\x0Dred")) << text.substr(0, 2000);
    // The trace shows the first 256 bytes of a line and counts the rest: junk is 13 + 1048576 =
    // 1048589 bytes long, so the text reads "...(1048333 more bytes)".
    EXPECT_TRUE(contains(text, "...(" + std::to_string(junk.size() - 256) + " more bytes)")) << text.substr(0, 2000);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(CPS_SocketTest, ATooLongLineClosesOnlyThatConnection) {
    socket_->setMaxLineLength(1024);
    listen();
    ClientProcess client(port(), {"register G1", "row G1 alive"}, dir_.file("c.log"));
    ASSERT_TRUE(waitRegistered("G1"));
    RawPeer flood(port());
    // No line end is sent, so the server must act on the bytes already waiting and not on a
    // finished line.
    ASSERT_TRUE(flood.send(std::string(3000, 'x')));
    EXPECT_TRUE(eventually([&] { return flood.receive(50) == "<closed>"; }));
    EXPECT_TRUE(contains(trace(), "sent a line longer than 1024 bytes")) << trace();
    EXPECT_EQ(collect("G1"), "alive");
}

// Answers of very different sizes, each written in many pieces: every one
// arrives whole whatever room the one before it left, and the line limit
// still holds for a line longer than the last.
TEST_F(CPS_SocketTest, AnswersOfChangingSizesInManyWritesArriveWhole) {
    socket_->setMaxLineLength(1000000);
    listen();
    RawPeer peer(port());
    ASSERT_TRUE(peer.send("<cpciRegister ver=\"2\"><attrGroup name=\"G1\" ver=\"1\"/></cpciRegister>\n"));
    ASSERT_TRUE(waitRegistered("G1"));
    // The lines are about 649000, 6200, 814000 and 1309000 bytes long. The second fits in a single
    // write of 7000, the third must grow again after it, and the last passes the limit of 1000000.
    // That one has to come last, since it costs the peer its connection.
    for (int values : {20000, 200, 25000, 40000}) {
        SCOPED_TRACE(values);
        // collect blocks until the answer is there, so it runs on a thread of its own while this
        // one plays the client: it reads the request, takes the id out of it and writes the answer
        // with that same id.
        std::future<std::string> answer = std::async(std::launch::async, [&] { return collect("G1"); });
        std::string request;
        ASSERT_TRUE(eventually([&] {
            request += peer.receive(50);
            return request.find('\n') != std::string::npos;
        }));
        size_t id = request.find("id=\"") + 4;
        std::string line =
            "<dataResponse id=\"" + request.substr(id, request.find('"', id) - id) + "\"><attrGroup name=\"G1\">";
        std::string expected;
        for (int i = 0; i < values; i++) {
            line += "<in><al><a v=\"v" + std::to_string(i) + "\"/></al></in>";
            expected += (i > 0 ? " v" : "v") + std::to_string(i);
        }
        line += "</attrGroup></dataResponse>\n";
        bool tooLong = line.size() > 1000000;
        for (size_t at = 0; at < line.size(); at += 7000) {
            if (!peer.send(line.substr(at, 7000))) break;  // the agent may close a line too long at once
        }
        EXPECT_EQ(answer.get(), tooLong ? "<none>" : expected);
        if (tooLong) {
            EXPECT_TRUE(contains(trace(), "sent a line longer than 1000000 bytes")) << trace();
        }
    }
}

TEST_F(CPS_SocketTest, AConnectionThatDoesNotRegisterFeedsNothingAndIsClosed) {
    listen();
    ClientProcess client(port(), {"register G1"}, dir_.file("c.log"));
    ASSERT_TRUE(waitRegistered("G1"));
    RawPeer peer(port());
    // G1 exists and belongs to the other client, so the event is well formed and names a known
    // group; it must be dropped because this connection has registered nothing.
    ASSERT_TRUE(peer.send(std::string(kEvent) + "\n"));
    EXPECT_EQ(peer.receive(60000), "<closed>");
    EXPECT_TRUE(callbacks_.events().empty());
    EXPECT_TRUE(contains(trace(), "Pure event for attr group <G1> from client socket")) << trace();
}

TEST_F(CPS_SocketTest, PeersOfAnotherUserAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    listen();
    pid_t child = fork();
    if (child == 0) {
        // The group is given up first, because after setuid the process would no longer be allowed
        // to change it. The child leaves by _exit so that it runs none of the test program's exit
        // handlers, and code 3 tells the parent that the change of user failed.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        RawPeer peer(port());
        peer.send("<cpciRegister ver=\"2\"><attrGroup name=\"Foreign\" ver=\"1\"/></cpciRegister>\n");
        // Keeps the connection open while the server looks the peer up, so the refusal here is for
        // the other user and not for a socket that is already closed.
        pauseMs(2000);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    EXPECT_TRUE(eventually([&] { return contains(trace(), "Refused client connection"); })) << trace();
    ClientProcess own(port(), {"register Own"}, dir_.file("c.log"));
    EXPECT_TRUE(waitRegistered("Own"));
    EXPECT_FALSE(has(callbacks_.registered(), "Foreign"));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The attack on the peer check: connect, send and close before the agent
// has looked the peer up. The kernel then lists the closed connection as
// root's, with no inode. Five such peers of another user: none is heard,
// and each refusal is traced (the first ten are), with its count.
TEST_F(CPS_SocketTest, APeerThatClosesBeforeItIsLookedUpIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    // Opens the port without starting the listener thread. The system still completes connections
    // and holds them in the queue, so a child can connect, send and exit before anything is
    // accepted.
    ASSERT_TRUE(socket_->open(0));
    const int peers = 5;
    for (int i = 0; i < peers; i++) {
        pid_t child = fork();
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            RawPeer peer(port());
            bool sent = peer.connected() &&
                        peer.send("<cpciRegister ver=\"2\"><attrGroup name=\"G1\" ver=\"1\"/></cpciRegister>\n"
                                  "<pureEvent><attrGroup name=\"G1\"><in><al><a v=\"FORGED\"/></al></in></attrGroup>"
                                  "</pureEvent>\n");
            _exit(sent ? 0 : 4);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        // Waiting for each child makes certain that its socket is closed before the listener
        // starts. Exit code 0 also proves that it ran as the other user and that its lines were
        // sent, so a missing event cannot be due to a failed child.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // Only now does the listener accept and look the peers up.
    ASSERT_EQ(pthread_create(&listener_, nullptr, startListenerThread, socket_), 0);
    listening_ = true;
    EXPECT_TRUE(eventually([&] { return contains(trace(), "(4 refused)"); })) << trace();
    ClientProcess own(port(), {"register Own"}, dir_.file("c.log"));
    EXPECT_TRUE(waitRegistered("Own"));
    EXPECT_FALSE(has(callbacks_.registered(), "G1"));
    EXPECT_TRUE(callbacks_.events().empty());
    std::string text = trace();
    EXPECT_EQ(countOf(text, "Refused client connection"), (size_t)peers) << text;
    EXPECT_TRUE(contains(text, "its socket is already closed")) << text;
}

// Lists this process's open sockets and pipes by reading where the links under /proc/self/fd
// point. Descriptors 0 to 2 and the one used for the listing itself are left out; the entries "."
// and ".." drop out too, since atoi makes 0 of them.
std::vector<int> socketsAndPipes() {
    std::vector<int> found;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return found;
    while (struct dirent* entry = readdir(fds)) {
        int fd = atoi(entry->d_name);
        if (fd <= 2 || fd == dirfd(fds)) continue;
        // readlink does not end the text with a zero byte, so the array starts out zeroed and the
        // call is given one byte less than its size.
        char link[256] = "";
        std::string path = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(path.c_str(), link, sizeof link - 1) <= 0) continue;
        if (strncmp(link, "socket:", 7) == 0 || strncmp(link, "pipe:", 5) == 0) found.push_back(fd);
    }
    closedir(fds);
    return found;
}

TEST_F(CPS_SocketTest, EverySocketIsCloseOnExec) {
    // Taken before the second server exists, so that the descriptors of the test program and of
    // the fixture's own socket_ are not counted below.
    std::vector<int> before = socketsAndPipes();
    EventRecorder callbacks;
    CPS_Socket server(&callbacks);
    server.open(0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, startListenerThread, &server), 0);
    ClientProcess client(server.getPort(), {"register G1"}, dir_.file("c.log"));
    ASSERT_TRUE(eventually([&] { return has(callbacks.registered(), "G1"); }));
    RawPeer idle(server.getPort());
    pauseMs(100);
    int checked = 0;
    for (int fd : socketsAndPipes()) {
        // Skips what was open before and the test's own end of the idle connection, leaving the
        // descriptors the new server opened.
        if (std::find(before.begin(), before.end(), fd) != before.end() || fd == idle.fd()) continue;
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "fd " << fd;
        checked++;
    }
    // The wake socket, the listener and two accepted connections.
    EXPECT_EQ(checked, 4);
    // Both the server and its callbacks are local to this test, so the listener thread must have
    // ended before they go out of scope.
    server.shutdown();
    pthread_join(thread, nullptr);
}

TEST_F(CPS_SocketTest, APortInUseLeavesNoListener) {
    // Serves only to hold a port: no listener thread is started for it, so its null callbacks are
    // never needed for a client.
    CPS_Socket first(nullptr);
    first.open(0);
    socket_->open(first.getPort());
    ASSERT_EQ(pthread_create(&listener_, nullptr, startListenerThread, socket_), 0);
    listening_ = true;
    pthread_join(listener_, nullptr);  // ends at once without a listener
    // The thread has been joined here, and TearDown must not join it a second time.
    listening_ = false;
    EXPECT_TRUE(contains(trace(), "bind failed for local address TCP socket")) << trace();
#ifndef _WIN32
    // The number with the system's text of it.
    EXPECT_TRUE(contains(trace(), "errno=" + std::to_string(EADDRINUSE) + " (" + strerror(EADDRINUSE) + ")"))
        << trace();
#endif
    // The failed bind must leave the socket that owns the port as it was.
    EXPECT_TRUE(first.listening());
    EXPECT_FALSE(socket_->listening());
    // Not "no such group": the reason is the missing listener.
    PERF_OBJECT_STATUS status;
    PERF_OBJECT_ERROR_CODE error;
    EXPECT_EQ(collect("G1", &status, &error), "<none>");
    EXPECT_EQ(status, PERF_OBJECT_INACTIVE);
    EXPECT_EQ(error, CPS_Socket::NO_LISTENER);
}

}  // namespace
