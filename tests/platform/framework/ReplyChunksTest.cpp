// A long SAMPLE reply goes out in chunks as its rows are made: a client that
// keeps reading is waited for, so the reply holds a few chunks rather than
// the table; one that stops reading, or reads too slowly for the wait's
// budget, is not waited for again. Every row arrives, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/framework/ControlChannel.h"
#include "platform/framework/ReplyChunks.h"

namespace {

using ymf::ReplyChunks;

// The test's clock, moved by the client's waits.
std::chrono::steady_clock::time_point fakeNow;
std::chrono::steady_clock::time_point fakeClock() { return fakeNow; }

// A client behind a channel that holds buffer bytes; each wait for it lasts
// waitMs of the fake clock, during which it reads takes bytes.
class Client : public ControlConnection {
public:
    Client(size_t buffer, size_t takes, long waitMs) : room_(buffer), takes_(takes), waitMs_(waitMs) {}

    int Read(char*, size_t, long) override { return kFailed; }
    bool SendAll(const std::string& text, long) override {
        received += text;
        return true;
    }
    size_t SendReady(const char* data, size_t size) override {
        size_t n = std::min(size, room_);
        received.append(data, n);
        room_ -= n;
        return n;
    }
    bool WaitWritable(long timeoutMs) override {
        waits++;
        fakeNow += std::chrono::milliseconds(std::min(waitMs_, timeoutMs));
        room_ += takes_;
        return takes_ > 0;
    }
    void FinishSending() override {}
    bool PeerGone() override { return false; }
    void StopReading() override {}

    std::string received;
    int waits = 0;

private:
    size_t room_;
    const size_t takes_;
    const long waitMs_;
};

TEST(ReplyChunksTest, AClientIsWaitedForOnlyWhileItKeepsReading) {
    struct Case {
        const char* name;
        size_t takes;  // bytes read during a wait
        long waitMs;   // how long each wait lasts
        bool fewChunks;
        int mostWaits;
    };
    const Case cases[] = {
        {"reads as fast as the rows come", 256 * 1024, 1, true, 1000},
        {"reads nothing", 0, ReplyChunks::kClientPauseMs, false, 1},
        {"reads a little now and then", 1024, 40, false, (int)(ReplyChunks::kClientWaitMs / 40) + 1},
    };
    const std::string header = "ORIGINNODE\tNAME\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(200 * 1024, c.takes, c.waitMs);
        ymf::Session session;
        session.connection = &client;
        std::string expected = header;
        std::string reply = header;
        {
            ReplyChunks chunks(&session, &reply, 64, fakeClock);
            for (int i = 0; i < 200000; i++) {
                std::string row = "host1\trow " + std::to_string(i) + "\n";
                chunks.forRow()->append(row);
                expected += row;
            }
            chunks.sendAll();
            if (c.fewChunks) {
                EXPECT_LE(chunks.mostChunks(), ReplyChunks::kWaitingChunks + 1);
            } else {
                EXPECT_GT(chunks.mostChunks(), 10u);
            }
        }
        EXPECT_GE(client.waits, 1);
        EXPECT_LE(client.waits, c.mostWaits);
        EXPECT_EQ(client.received.size(), expected.size());
        EXPECT_TRUE(client.received == expected);
    }
}

}  // namespace
