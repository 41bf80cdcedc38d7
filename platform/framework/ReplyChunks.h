// ReplyChunks: a SAMPLE reply sent while the sample makes its rows.
//
// Tests: tests/platform/framework/ReplyChunksTest.cpp.
#pragma once

#include <stddef.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "platform/framework/Session.h"

namespace ymf {

// A sample's reply while the sample makes its rows, in chunks of at least
// kReplyChunk and room for a line more (whole kReplyChunks, so that the
// chunks of every table are of one size), each sent once full as far as the
// client takes it. No text is copied to grow, a chunk sent serves the rows
// after it, and every chunk's room goes to the next sample (SpareMemory).
//
// The table's sample lock is held while the rows are made, so a client is
// never waited for long: once more than kWaitingChunks full chunks wait,
// the rows wait for the client to take some (the reply's memory then grows
// with a chunk, not with the table), but only while it keeps taking: a
// client that takes nothing for kClientPauseMs, or that has been waited
// for kClientWaitMs in all, is not waited for again, and the chunks it has
// not taken pile up until the sample ends (sendAll).
class ReplyChunks {
public:
    static constexpr size_t kWaitingChunks = 2;
    static constexpr long kClientPauseMs = 50;
    static constexpr long kClientWaitMs = 250;
    // The clock the waits are counted by (a test's own).
    using Clock = std::chrono::steady_clock::time_point (*)();

    // The reply so far (the header) starts the first chunk.
    ReplyChunks(Session* session, std::string* reply, size_t longestLine, Clock clock = nullptr);
    ~ReplyChunks();
    ReplyChunks(const ReplyChunks&) = delete;
    ReplyChunks& operator=(const ReplyChunks&) = delete;

    // Where the next row goes: the last chunk, or a new one once it is full.
    std::string* forRow();
    // Sends the rest, waiting for the client.
    void sendAll();

    // The most chunks that held the reply at once.
    size_t mostChunks() const { return most_; }

private:
    // Sends every full chunk as far as the client takes it now.
    void sendReady();
    // Waits for the client to take the chunks waiting, while it keeps
    // taking and the wait's budget lasts.
    void waitForClient();
    // Whether a chunk may not take the longest line more.
    bool full(const std::string& chunk) const { return chunk.size() + line_ > room_; }
    size_t fullChunks() const { return full(chunks_.back()) ? chunks_.size() : chunks_.size() - 1; }

    Session* session_;
    const size_t line_;
    const size_t room_;
    Clock clock_;
    std::deque<std::string> chunks_;  // never empty; the first sent up to sent_
    size_t sent_ = 0;
    size_t taken_ = 0;  // bytes the client has taken
    std::vector<std::string> emptied_;  // the room of chunks sent, for the next
    size_t most_ = 1;
    bool waiting_ = true;  // the client is still waited for
    std::chrono::steady_clock::duration waited_{0};
};

}  // namespace ymf
