/*
 * Builds a reply in chunks and sends the full ones while later rows are still being written.
 * forRow hands out the string for the next row; once the last chunk is full, it offers the waiting
 * chunks to the connection and may pause for a slow client. Sent chunks are emptied and reused.
 * sendAll comes last and passes on what remains.
 */
#include "platform/framework/ReplyChunks.h"

#include "platform/framework/ControlChannel.h"
#include "platform/framework/ControlReply.h"
#include "platform/framework/Session.h"
#include "platform/framework/SpareMemory.h"

namespace ymf {

namespace {

std::chrono::steady_clock::time_point realClock() { return std::chrono::steady_clock::now(); }

}  // namespace

// room_ is one chunk plus the longest line, rounded up to whole chunks: with a chunk of 100 and a
// line of 30, 229 / 100 * 100 gives 200.
ReplyChunks::ReplyChunks(Session* session, std::string* reply, size_t longestLine, Clock clock)
    : session_(session),
      line_(longestLine),
      room_((kReplyChunk + longestLine + kReplyChunk - 1) / kReplyChunk * kReplyChunk),
      clock_(clock != nullptr ? clock : realClock) {
    chunks_.emplace_back();
    chunks_.back().swap(*reply);
    chunks_.back().reserve(room_);
}

ReplyChunks::~ReplyChunks() {
    for (std::string& chunk : chunks_) SpareMemory::give(SpareMemory::kReply, &chunk);
    for (std::string& chunk : emptied_) SpareMemory::give(SpareMemory::kReply, &chunk);
}

// Ask again for each row: sending may empty and remove the string returned before.
std::string* ReplyChunks::forRow() {
    if (!full(chunks_.back())) return &chunks_.back();
    sendReady();
    if (fullChunks() > kWaitingChunks) waitForClient();
    if (!full(chunks_.back())) return &chunks_.back();  // all went
    chunks_.emplace_back();
    if (!emptied_.empty()) {
        chunks_.back().swap(emptied_.back());
        emptied_.pop_back();
    } else if (!SpareMemory::take(SpareMemory::kReply, &chunks_.back(), room_)) {
        chunks_.back().reserve(room_);
    }
    if (chunks_.size() > most_) most_ = chunks_.size();
    return &chunks_.back();
}

void ReplyChunks::sendReady() {
    if (session_->connection == nullptr || session_->sendFailed) return;
    while (full(chunks_.front())) {
        std::string& front = chunks_.front();
        const size_t taken = session_->connection->SendReady(front.data() + sent_, front.size() - sent_);
        // Counts within the front chunk: if 60 of 100 bytes go, the next call offers the last 40.
        sent_ += taken;
        taken_ += taken;
        if (sent_ < front.size()) return;
        front.clear();
        emptied_.push_back(std::string());
        emptied_.back().swap(front);
        chunks_.pop_front();
        sent_ = 0;
        if (chunks_.empty()) {
            // The next rows go into the room just sent.
            chunks_.emplace_back();
            chunks_.back().swap(emptied_.back());
            emptied_.pop_back();
        }
    }
}

// waited_ and waiting_ carry over between calls, so the budget covers the whole reply; once
// waiting_ is false, forRow adds chunks without pausing.
void ReplyChunks::waitForClient() {
    const std::chrono::milliseconds budget(kClientWaitMs);
    while (waiting_ && fullChunks() > kWaitingChunks) {
        if (session_->connection == nullptr || session_->sendFailed || waited_ >= budget) {
            waiting_ = false;
            return;
        }
        const std::chrono::steady_clock::time_point start = clock_();
        const bool ready = session_->connection->WaitWritable(kClientPauseMs);
        waited_ += clock_() - start;
        const size_t before = taken_;
        if (ready) sendReady();
        // Taking nothing within the pause ends the waiting for this reply.
        if (taken_ == before) waiting_ = false;
    }
}

void ReplyChunks::sendAll() {
    for (std::string& chunk : chunks_) {
        // Only the first chunk can be partly sent; zeroing sent_ keeps the later ones whole.
        chunk.erase(0, sent_);
        sent_ = 0;
        SendReply(session_, &chunk);
    }
}

}  // namespace ymf
