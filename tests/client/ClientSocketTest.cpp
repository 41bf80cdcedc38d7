// ClientSocket against a real loopback listener: connect retries through the
// sleep seam, failures traced with the system's reason, line splitting of the
// received stream, complete and unmixed writes under signals (where there are
// any) and concurrency, and a connection no child gets.
#include "client/ClientSocket.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#endif
#include <gtest/gtest.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/FakeServer.h"
#include "tests/client/SleepRecorder.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/support/Eventually.h"

namespace {

const char kLoopback[] = "127.0.0.1";

XDP::String text(const std::string& s) { return XDP::String(s.c_str()); }

TEST(ClientSocketTest, ConnectsOnTheThirdAttemptAfterSleepingTwoAndFour) {
    SleepRecorder sleeps;
    FakeServer::Socket reserved = FakeServer::bindLoopback();
    ASSERT_NE(reserved, FakeServer::kNone);
    // The server starts listening while the client sleeps after its second failure.
    sleeps.whenSleeping([reserved](int n) {
        if (n == 2) listen(reserved, 1);
    });
    ClientSocket socket(FakeServer::portOf(reserved), kLoopback);
    EXPECT_TRUE(socket.open());
    EXPECT_EQ(sleeps.asked(), (std::vector<long>{2000, 4000}));
    socket.closeSocket();
    FakeServer::closeSocket(reserved);
}

// The text after "errno=<n> (" up to ")" on the first line of trace holding
// what, or "" when there is none.
std::string reasonIn(const std::string& trace, const std::string& what) {
    size_t at = trace.find(what);
    if (at == std::string::npos) return "";
    size_t end = trace.find('\n', at);
    std::string line = trace.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t open = line.find(" (");
    size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return "";
    return line.substr(open + 2, close - open - 2);
}

TEST(ClientSocketTest, FailuresSayTheSystemsReason) {
    TraceCapture capture("ERROR");
    {
        // Nobody listens: every attempt is refused.
        SleepRecorder sleeps;
        FakeServer::Socket reserved = FakeServer::bindLoopback();
        ASSERT_NE(reserved, FakeServer::kNone);
        ClientSocket socket(FakeServer::portOf(reserved), kLoopback);
        EXPECT_FALSE(socket.open());
        FakeServer::closeSocket(reserved);
    }
    {
        FakeServer server;
        ClientSocket socket(server.port(), kLoopback);
        ASSERT_TRUE(socket.open());
        ASSERT_TRUE(server.acceptClient());
        server.closeClient();
        XDP::String got(256);
        EXPECT_FALSE(socket.receive(&got));
    }
    std::string trace = capture.text();
    std::string refused = reasonIn(trace, "Unable to connect to TCP socket, errno=");
#ifndef _WIN32
    EXPECT_EQ(refused, strerror(ECONNREFUSED)) << trace;
#else
    EXPECT_GT(refused.size(), 5u) << trace;  // the system's message
#endif
    EXPECT_NE(trace.find(" - retry count exceeded."), std::string::npos) << trace;
    EXPECT_EQ(reasonIn(trace, "socket receive error: 0 ("), "the agent closed the connection") << trace;
}

TEST(ClientSocketTest, ReceiveReturnsEachLineAndKeepsTheRestForTheNextCall) {
    FakeServer server;
    ClientSocket socket(server.port(), kLoopback);
    ASSERT_TRUE(socket.open());
    ASSERT_TRUE(server.acceptClient());

    std::string longLine(10000, 'x');
    ASSERT_TRUE(server.send("<a/>\n<b/>\n<c"));  // two messages and a piece in one read
    XDP::String got(256);
    ASSERT_TRUE(socket.receive(&got));
    EXPECT_STREQ(got.getText(), "<a/>");
    ASSERT_TRUE(socket.receive(&got));
    EXPECT_STREQ(got.getText(), "<b/>");

    ASSERT_TRUE(server.send("d/>\n\n" + longLine.substr(0, 5000)));
    ASSERT_TRUE(socket.receive(&got));
    EXPECT_STREQ(got.getText(), "<cd/>");
    ASSERT_TRUE(socket.receive(&got));  // an empty line is still a line
    EXPECT_STREQ(got.getText(), "");

    ASSERT_TRUE(server.send(longLine.substr(5000) + "\npartial"));
    ASSERT_TRUE(socket.receive(&got));
    EXPECT_EQ(std::string(got.getText()), longLine);

    // The peer closes behind a partial line: no message, a failed receive.
    server.closeClient();
    EXPECT_FALSE(socket.receive(&got));
}

#ifdef _WIN32
// Windows has no signals that interrupt a send: the writes run undisturbed.
class SignalStorm {
public:
    explicit SignalStorm(pthread_t) {}
};
#else
// Interrupts a thread with SIGUSR1 until stopped, so its blocking sends
// return early (EINTR, or fewer bytes than asked).
class SignalStorm {
public:
    explicit SignalStorm(pthread_t target) : target_(target) {
        // Installed for good: storms overlap, and a restored default action
        // would end the process on a late signal.
        static const bool installed = [] {
            struct sigaction action = {};
            action.sa_handler = [](int) {};
            sigemptyset(&action.sa_mask);
            action.sa_flags = 0;  // no SA_RESTART: interrupted sends return
            return sigaction(SIGUSR1, &action, nullptr) == 0;
        }();
        (void)installed;
        thread_ = std::thread([this] {
            struct timespec pause = {0, 50000};
            while (!stop_) {
                pthread_kill(target_, SIGUSR1);
                nanosleep(&pause, nullptr);
            }
        });
    }
    // Called on the target thread before it ends.
    ~SignalStorm() {
        stop_ = true;
        thread_.join();
    }

private:
    pthread_t target_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
#endif

TEST(ClientSocketTest, WriteSendsEveryByteThroughInterruptedAndShortSends) {
    FakeServer server;
    ClientSocket socket(server.port(), kLoopback);
    ASSERT_TRUE(socket.open());
    ASSERT_TRUE(server.acceptClient());

    std::string message(8 * 1024 * 1024, 'm');
    for (size_t i = 0; i < message.size(); i += 4099) message[i] = (char)('a' + (i / 4099) % 26);
    XDP::String out = text(message + "\n");
    bool written = false;
    std::thread writer([&] {
        SignalStorm storm(pthread_self());
        written = socket.write(&out);
    });
    std::string line;
    bool read = server.readLine(&line);
    writer.join();
    EXPECT_TRUE(written);
    ASSERT_TRUE(read);
    EXPECT_TRUE(line == message) << "got " << line.size() << " bytes of " << message.size();
}

TEST(ClientSocketTest, MessagesFromTwoThreadsNeverInterleave) {
    FakeServer server;
    ClientSocket socket(server.port(), kLoopback);
    ASSERT_TRUE(socket.open());
    ASSERT_TRUE(server.acceptClient());

    const size_t kSize = 512 * 1024;
    const int kEach = 12;
    auto sender = [&](char fill) {
        SignalStorm storm(pthread_self());
        XDP::String out = text(std::string(kSize, fill) + "\n");
        for (int i = 0; i < kEach; i++) socket.write(&out);
    };
    std::thread first(sender, 'A');
    std::thread second(sender, 'B');
    int whole = 0;
    std::string line;
    for (int i = 0; i < 2 * kEach && server.readLine(&line); i++) {
        if (line == std::string(kSize, 'A') || line == std::string(kSize, 'B')) whole++;
    }
    first.join();
    second.join();
    EXPECT_EQ(whole, 2 * kEach);
}

TEST(ClientSocketTest, WriteToAClosedPeerFailsWithoutSigpipe) {
    FakeServer server;
    ClientSocket socket(server.port(), kLoopback);
    ASSERT_TRUE(socket.open());
    ASSERT_TRUE(server.acceptClient());
    server.closeClient();

    // The first sends may still be taken by the kernel; a later one fails.
    XDP::String out = text("<pureEvent/>\n");
    EXPECT_TRUE(testsupport::eventually([&] { return !socket.write(&out); }));  // and the process is still here
}

#ifdef _WIN32
TEST(ClientSocketTest, TheConnectionIsNotInherited) {
    FakeServer server;
    ClientSocket socket(server.port(), kLoopback);
    ASSERT_TRUE(socket.open());

    // Find our end of the connection among the handle values in use.
    SOCKET found = INVALID_SOCKET;
    for (SOCKET candidate = 4; candidate < 4096 && found == INVALID_SOCKET; candidate += 4) {
        struct sockaddr_in peer = {};
        int length = sizeof(peer);
        if (getpeername(candidate, reinterpret_cast<struct sockaddr*>(&peer), &length) == 0 &&
            ntohs(peer.sin_port) == server.port())
            found = candidate;
    }
    ASSERT_NE(found, INVALID_SOCKET);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(found), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}
#else
TEST(ClientSocketTest, TheConnectionIsCloseOnExec) {
    FakeServer server;
    ClientSocket socket(server.port(), kLoopback);
    ASSERT_TRUE(socket.open());

    // Find our end of the connection among the open descriptors.
    int found = -1;
    DIR* dir = opendir("/proc/self/fd");
    ASSERT_NE(dir, nullptr);
    while (struct dirent* entry = readdir(dir)) {
        int fd = atoi(entry->d_name);
        struct sockaddr_in peer = {};
        socklen_t length = sizeof(peer);
        if (fd > 2 && getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &length) == 0 &&
            ntohs(peer.sin_port) == server.port())
            found = fd;
    }
    closedir(dir);
    ASSERT_GE(found, 0);
    EXPECT_NE(fcntl(found, F_GETFD) & FD_CLOEXEC, 0);
}
#endif

}  // namespace
