// The peer check's index of the sockets the agent's user's and root's
// processes hold: peers it already knows cost no pass over /proc, nor does
// a new connection of a process that held an earlier peer, a peer newer
// than the index is still found, and a flood of refused peers costs one
// pass per pause, not one per connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "provider_server/PeerCredentials.h"
#include "tests/support/Loopback.h"

namespace {

using PeerCredentials::Decision;
using PeerCredentials::PeerGate;

class PeerGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address;
        memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(listener_, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener_, 128), 0);
        ASSERT_EQ(getsockname(listener_, reinterpret_cast<struct sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
        // Time moves only when the test says.
        gate_.setClock([this] { return now_; });
    }
    void TearDown() override {
        gate_.closeWaiting();
        for (const Decision& d : decided_) close(d.socket);
        for (int fd : own_) close(fd);
        close(listener_);
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        if (connector_ > 0) {
            close(connectorOrders_);
            close(connectorDone_);
            waitpid(connector_, nullptr, 0);
        }
    }
    // A connection of the test's own (trusted) process, accepted and given to the gate.
    void addOwn() {
        own_.push_back(testsupport::connectLoopback(port_));
        ASSERT_GE(own_.back(), 0);
        int accepted = accept(listener_, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        gate_.add(accepted, &decided_);
    }
    // count connections opened by root and then held by a process that
    // has become another user: the table names root, no trusted process
    // holds them.
    void startForeignHolder(int count) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            std::vector<int> fds;
            for (int i = 0; i < count; i++) fds.push_back(testsupport::connectLoopback(port_));
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            (void)!write(ready[1], "r", 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
    }
    // A child process of the test's user that connects once for each
    // addConnectorsConnection and holds its connections.
    void startConnector() {
        int orders[2], done[2];
        ASSERT_EQ(pipe(orders), 0);
        ASSERT_EQ(pipe(done), 0);
        connector_ = fork();
        ASSERT_GE(connector_, 0);
        if (connector_ == 0) {
            close(orders[1]);
            close(done[0]);
            std::vector<int> fds;
            char byte;
            while (read(orders[0], &byte, 1) == 1) {
                fds.push_back(testsupport::connectLoopback(port_));
                (void)!write(done[1], fds.back() >= 0 ? "c" : "x", 1);
            }
            _exit(0);
        }
        close(orders[0]);
        close(done[1]);
        connectorOrders_ = orders[1];
        connectorDone_ = done[0];
    }
    void addConnectorsConnection() {
        char byte = 0;
        ASSERT_EQ(write(connectorOrders_, "c", 1), 1);
        ASSERT_EQ(read(connectorDone_, &byte, 1), 1);
        ASSERT_EQ(byte, 'c');
        int accepted = accept(listener_, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        gate_.add(accepted, &decided_);
    }
    size_t admittedCount() const {
        size_t n = 0;
        for (const Decision& d : decided_) n += d.admitted ? 1 : 0;
        return n;
    }

    int listener_ = -1;
    int port_ = 0;
    long long now_ = 1000;
    PeerGate gate_;
    std::vector<Decision> decided_;
    std::vector<int> own_;
    pid_t child_ = -1;
    pid_t connector_ = -1;
    int connectorOrders_ = -1;
    int connectorDone_ = -1;
};

TEST_F(PeerGateTest, KnownPeersCostNoPassAndANewerPeerIsStillFound) {
    // Three connected before the first pass: one pass finds all three.
    for (int i = 0; i < 3; i++) own_.push_back(testsupport::connectLoopback(port_));
    for (int i = 0; i < 3; i++) gate_.add(accept(listener_, nullptr, nullptr), &decided_);
    EXPECT_EQ(admittedCount(), 3u);
    EXPECT_EQ(gate_.rescans(), 1u);
    // A process that connects after that pass is missing from it: one more.
    startConnector();
    addConnectorsConnection();
    EXPECT_EQ(admittedCount(), 4u);
    EXPECT_EQ(gate_.rescans(), 2u);
    EXPECT_EQ(gate_.waiting(), 0u);
    EXPECT_EQ(decided_.back().user, std::to_string(geteuid()));
}

TEST_F(PeerGateTest, APeerThatConnectsAgainIsFoundInItsProcessWithoutAPass) {
    addOwn();
    startConnector();
    addConnectorsConnection();
    ASSERT_EQ(admittedCount(), 2u);
    ASSERT_EQ(gate_.rescans(), 2u);
    // Newer than every pass, each found by a look at the process that held
    // its user's earlier peer, whichever of the two connects.
    addOwn();
    addConnectorsConnection();
    addOwn();
    EXPECT_EQ(admittedCount(), 5u);
    EXPECT_EQ(gate_.rescans(), 2u);
    EXPECT_EQ(gate_.waiting(), 0u);
    for (const Decision& d : decided_) EXPECT_EQ(d.user, std::to_string(geteuid()));
}

TEST_F(PeerGateTest, AFloodOfRefusedPeersCostsOnePassPerPause) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hold root's sockets as another user";
    const int flood = 40;
    startForeignHolder(flood);
    for (int i = 0; i < flood; i++) {
        int accepted = accept(listener_, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        gate_.add(accepted, &decided_);
    }
    // The first is refused after one pass; the rest wait for the pause.
    ASSERT_EQ(decided_.size(), 1u);
    EXPECT_FALSE(decided_[0].admitted);
    EXPECT_EQ(decided_[0].user, "0 (no process of the agent's user or root holds its socket)");
    EXPECT_EQ(gate_.rescans(), 1u);
    EXPECT_EQ(gate_.waiting(), (size_t)flood - 1);
    EXPECT_EQ(gate_.msUntilDecided(), PeerGate::RESCAN_PAUSE_MS);

    // A client of the agent's user that comes meanwhile waits too: it is
    // admitted, not refused, once the pause is over.
    addOwn();
    gate_.decide(&decided_);
    EXPECT_EQ(decided_.size(), 1u);
    EXPECT_EQ(gate_.rescans(), 1u);

    now_ += PeerGate::RESCAN_PAUSE_MS;
    EXPECT_EQ(gate_.msUntilDecided(), 0);
    gate_.decide(&decided_);
    EXPECT_EQ(gate_.rescans(), 2u);
    EXPECT_EQ(gate_.waiting(), 0u);
    ASSERT_EQ(decided_.size(), (size_t)flood + 1);
    EXPECT_EQ(admittedCount(), 1u);
    for (const Decision& d : decided_)
        EXPECT_EQ(d.user, d.admitted ? std::to_string(geteuid())
                                     : "0 (no process of the agent's user or root holds its socket)");
    EXPECT_EQ(gate_.msUntilDecided(), -1);
}

}  // namespace
