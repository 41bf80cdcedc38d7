// A client program built on the library (cp_rows_client) against the
// agent's real socket layer: registration, rows, escaping both ways, tasks,
// request information, shutdown and a server that goes away.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "agent/GenericAgent.h"
#include "foundation/List.h"
#include "platform/baseservices/zvw.h"
#include "provider_server/CPCDataResponseXMLHandler.h"
#include "provider_server/CPS_Callbacks.h"
#include "provider_server/CPS_Socket.h"
#include "tests/provider_server/RecordingCallbacks.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestProcess.h"

namespace {

using testsupport::eventually;

// Runs cp_rows_client as a child process against a CPS_Socket that listens inside the test
// process. SetUp opens the socket and gives it a listener thread, and startClient hands its port
// to the child in CP_PORT. What the client does comes back through recorder_, which the tests poll
// with eventually since the child works at its own pace. Rows are fetched synchronously through
// collect, which can work once the client has registered its group.
class CpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        socket_ = new CPS_Socket(&recorder_);
        // Port 0 lets the system pick a free port; startClient reads the chosen one back with
        // getPort.
        ASSERT_TRUE(socket_->open(0));
        ASSERT_EQ(pthread_create(&listener_, nullptr, startListenerThread, socket_), 0);
    }
    void TearDown() override {
        // The listener thread works on socket_, so it has to be told to stop and be joined before
        // the delete. The client is killed last, so a failed test leaves no child behind.
        socket_->shutdown();
        pthread_join(listener_, nullptr);
        delete socket_;
        client_.stop(SIGKILL, 0);
    }

    // Starts cp_rows_client with CP_PORT set to the server's port.
    void startClient(const std::vector<std::string>& args) {
        testsupport::Launch launch;
        launch.environment = testsupport::environmentWith({{"CP_PORT", std::to_string(socket_->getPort())}});
        std::vector<std::string> argv = {CP_ROWS_CLIENT};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(client_.start(argv, launch)) << client_.startError();
    }

    // The client's exit status, or -1 when it has not ended within ~10 s.
    int clientExit() { return client_.waitExit(10000); }

    std::string collect(const char* group) {
        PERF_OBJECT_STATUS status = PERF_OBJECT_ACTIVE;
        PERF_OBJECT_ERROR_CODE error = OBJECT_ACTIVE;
        char requestId[] = "4f2a10";
        auto* answer = static_cast<CPCDataResponseXMLHandler*>(
            socket_->collectData(const_cast<char*>(group), &status, &error, requestId));
        std::string text = answer == nullptr ? "<none>" : rowsOf(answer);
        socket_->unlockDataResponseMutex();
        return text;
    }

    RecordingCallbacks recorder_;
    CPS_Socket* socket_ = nullptr;
    pthread_t listener_;
    testsupport::TestProcess client_;
};

TEST_F(CpServerTest, ALibraryClientServesRowsTasksAndRequestInformation) {
    startClient({"Lib_Rows", "2", "alpha|a & <b> \"q\" 'p'|", "beta|line1\nline2|x"});
    ASSERT_TRUE(eventually([&] { return !recorder_.registered().empty(); }));
    EXPECT_EQ(recorder_.registered(), std::vector<std::string>{"Lib_Rows"});

    // Rows are joined by a space and values by '|', so the '|' before " beta" closes the first
    // row's empty third value.
    EXPECT_EQ(collect("Lib_Rows"), "alpha|a & <b> \"q\" 'p'| beta|line1\nline2|x");
    EXPECT_EQ(socket_->executeTask(const_cast<char*>("Lib_Rows"), "Restart a & b", -2), 0);

    RequestInfoPair pair = {const_cast<char*>("Server_Name"), const_cast<char*>("a&b<c>")};
    List info;
    info.add(&pair);
    socket_->sendStartReqInfo("Lib_Rows", "77", &info);
    socket_->sendStopReqInfo("Lib_Rows", "77");
    ASSERT_TRUE(eventually([&] { return recorder_.events().size() == 2; }));
    EXPECT_EQ(recorder_.events(), (std::vector<std::string>{"start|77|Server_Name=a&b<c>", "stop|77|false"}));
    // The ids stay in step after the task and the request information.
    EXPECT_EQ(collect("Lib_Rows"), "alpha|a & <b> \"q\" 'p'| beta|line1\nline2|x");

    socket_->shutdownClient("Lib_Rows");
    EXPECT_EQ(clientExit(), 0);
}

TEST_F(CpServerTest, AClientEndsWhenTheServerGoesAway) {
    startClient({"Lib_Rows", "1"});
    ASSERT_TRUE(eventually([&] { return !recorder_.registered().empty(); }));
    EXPECT_EQ(collect("Lib_Rows"), "");
    // TearDown calls shutdown once more after this, so a second call has to be harmless.
    socket_->shutdown();
    EXPECT_EQ(clientExit(), 0);
}

}  // namespace
