// SocketOwner against real loopback connections: the owner of the other end,
// which side of the connection is looked up, and the rule that only a live
// end of root's or our own user counts.
#include "platform/baseservices/SocketOwner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/Loopback.h"

namespace {

// A connected client socket to 127.0.0.1:port; -1 when it cannot connect.
int connectTo(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((unsigned short)port);
    if (s >= 0 && connect(s, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) return s;
    if (s >= 0) close(s);
    return -1;
}

// A loopback listener and one client connected to it, both closed at the end.
struct Connected {
    int port = 0;
    testsupport::LoopbackSocket listener = testsupport::listenLoopback(&port, 4);
    int client = listener == testsupport::kNoSocket ? -1 : connectTo(port);
    ~Connected() {
        if (client >= 0) close(client);
        if (listener != testsupport::kNoSocket) testsupport::closeSocket(listener);
    }
};

TEST(SocketOwnerTest, TheListenersEndNamesOurUserBeforeAndAfterItIsAccepted) {
    Connected connected;
    ASSERT_GE(connected.client, 0);
    int client = connected.client;
    testsupport::LoopbackSocket listener = connected.listener;

    // Still in the listener's queue: the user shows, no descriptor holds it.
    SocketOwner::Entry queued;
    ASSERT_TRUE(SocketOwner::peerOf(client, &queued));
    EXPECT_EQ(queued.uid, (long)geteuid());
    EXPECT_TRUE(queued.live);
    std::string user;
    EXPECT_TRUE(SocketOwner::trusted(queued, &user));
    EXPECT_EQ(user, std::to_string(geteuid()));

    int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    SocketOwner::Entry held, clientEnd;
    ASSERT_TRUE(SocketOwner::peerOf(client, &held));
    EXPECT_NE(held.inode, 0u);
    // The accepted side's peer is the client's socket: another inode.
    ASSERT_TRUE(SocketOwner::peerOf(accepted, &clientEnd));
    EXPECT_NE(clientEnd.inode, held.inode);
    EXPECT_EQ(clientEnd.uid, (long)geteuid());

    // Once the listener's side has closed, its entry names nobody.
    close(accepted);
    SocketOwner::Entry closed;
    bool found = SocketOwner::peerOf(client, &closed);
    EXPECT_FALSE(found && SocketOwner::trusted(closed, &user)) << user;
}

TEST(SocketOwnerTest, AListenerOfAnotherUserIsNotTrusted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    testsupport::ForeignListener squatter;
    ASSERT_NE(squatter.port(), 0);
    int client = connectTo(squatter.port());
    ASSERT_GE(client, 0);
    SocketOwner::Entry entry;
    ASSERT_TRUE(SocketOwner::peerOf(client, &entry));
    EXPECT_EQ(entry.uid, 65534);
    EXPECT_TRUE(entry.live);
    std::string user;
    EXPECT_FALSE(SocketOwner::trusted(entry, &user));
    EXPECT_EQ(user, "65534");
    close(client);
}

TEST(SocketOwnerTest, UnconnectedAndUnknownSocketsHaveNoEntry) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    SocketOwner::Entry entry;
    EXPECT_FALSE(SocketOwner::peerOf(s, &entry));
    EXPECT_EQ(entry.uid, -1);
    close(s);

    struct sockaddr_in local = {}, remote = {};
    local.sin_family = remote.sin_family = AF_INET;
    local.sin_addr.s_addr = remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(1);
    remote.sin_port = htons(2);
    EXPECT_FALSE(SocketOwner::find(reinterpret_cast<struct sockaddr*>(&local),
                                   reinterpret_cast<struct sockaddr*>(&remote), &entry));
    std::string user;
    EXPECT_FALSE(SocketOwner::trusted(entry, &user));
    EXPECT_EQ(user, "unknown");
}


// Other connections opening and closing all the while (as on a busy host)
// never hide the one looked up: the lookup is exact, not a table read in
// pieces. Bounded: 1,600 connections, then both sides stop.
TEST(SocketOwnerTest, ConnectionsComingAndGoingNeverHideTheOneLookedUp) {
    Connected connected;
    ASSERT_GE(connected.client, 0);
    int client = connected.client;
    testsupport::LoopbackSocket listener = connected.listener;
    int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);

    int churnPort = 0;
    testsupport::LoopbackSocket churnListener = testsupport::listenLoopback(&churnPort, 128);
    ASSERT_NE(churnListener, testsupport::kNoSocket);
    // Ended with a reset, so each leaves the tables at once (no TIME_WAIT).
    auto drop = [](int s) {
        struct linger now = {1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        close(s);
    };
    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (int i = 0; i < 100 && !done; i++) {
            int batch[16];
            int taken[16];
            for (int& s : batch) s = connectTo(churnPort);
            for (int& s : taken) s = accept(churnListener, nullptr, nullptr);
            for (int k = 0; k < 16; k++) {
                if (taken[k] >= 0) drop(taken[k]);
                if (batch[k] >= 0) drop(batch[k]);
            }
        }
    });
    int missed = 0;
    for (int i = 0; i < 200; i++) {
        SocketOwner::Entry entry;
        if (!SocketOwner::peerOf(client, &entry) || entry.uid != (long)geteuid() || !entry.live) missed++;
    }
    done = true;
    churn.join();
    EXPECT_EQ(missed, 0);
    close(accepted);
    testsupport::closeSocket(churnListener);
}

// The lookup needs nothing of the process's main thread: once it has ended,
// /proc/self/net is gone, and a client thread or the agent's clean-up still
// looks connections up.
TEST(SocketOwnerTest, ALookupWorksAfterTheMainThreadHasEnded) {
    Connected connected;
    ASSERT_GE(connected.client, 0);
    int client = connected.client;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static int connection = client;
        pthread_t thread;
        auto lookUp = [](void*) -> void* {
            usleep(100 * 1000);  // the main thread has ended by then
            SocketOwner::Entry entry;
            bool found = SocketOwner::peerOf(connection, &entry);
            _exit(found && entry.uid == (long)geteuid() && entry.live ? 0 : 1);
        };
        if (pthread_create(&thread, nullptr, lookUp, nullptr) != 0) _exit(2);
        // This thread alone ends, with no unwinding through the test's frames.
        syscall(SYS_exit, 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
