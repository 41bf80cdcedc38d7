// SpareMemory: a buffer given back goes to the next sample that asks for one
// of its kind and size, and what is kept, with what is held, stays within
// the bound, the buffers kept longest going first.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/framework/SpareMemory.h"

namespace {

const size_t kMB = 1024 * 1024;

// Starts each case from an empty store with bound bytes.
void startWith(size_t bound) {
    SpareMemory::setBound(0);
    SpareMemory::setBound(bound);
    SpareMemory::passedBound();
}

TEST(SpareMemory, ABufferGivenBackServesTheNextOfItsKindAndSize) {
    startWith(16 * kMB);
    void* values = malloc(64 * 1024);
    void* packed = malloc(3 * kMB);
    std::string line;
    line.reserve(4 * kMB);
    const char* lineRoom = line.data();
    const size_t lineCapacity = line.capacity();
    SpareMemory::give(SpareMemory::kValues, values, 64 * 1024);
    SpareMemory::give(SpareMemory::kPacked, packed, 3 * kMB);
    SpareMemory::give(SpareMemory::kLine, &line);
    EXPECT_TRUE(line.empty());
    EXPECT_EQ(SpareMemory::keptBytes(), 64 * 1024 + 3 * kMB + lineCapacity);
    EXPECT_FALSE(SpareMemory::passedBound());

    size_t size = 0;
    // Another kind, or more than was kept: nothing.
    EXPECT_EQ(SpareMemory::take(SpareMemory::kReply, 0, &size), nullptr);
    EXPECT_EQ(SpareMemory::take(SpareMemory::kPacked, 3 * kMB + 1, &size), nullptr);
    // A block is never handed out as a text, nor a text as a block.
    EXPECT_EQ(SpareMemory::take(SpareMemory::kLine, 0, &size), nullptr);
    std::string text;
    EXPECT_FALSE(SpareMemory::take(SpareMemory::kValues, &text, 0));

    EXPECT_EQ(SpareMemory::take(SpareMemory::kValues, 512, &size), values);
    EXPECT_EQ(size, 64 * 1024u);
    EXPECT_EQ(SpareMemory::take(SpareMemory::kPacked, 2 * kMB, &size), packed);
    EXPECT_EQ(size, 3 * kMB);
    // A room much larger than wanted stays for one that needs it.
    EXPECT_FALSE(SpareMemory::take(SpareMemory::kLine, &text, kMB, 2 * kMB));
    ASSERT_TRUE(SpareMemory::take(SpareMemory::kLine, &text, 4 * kMB));
    EXPECT_EQ(text.data(), lineRoom);
    EXPECT_GE(text.capacity(), 4 * kMB);
    EXPECT_EQ(SpareMemory::keptBytes(), 0u);
    free(values);
    free(packed);
}

TEST(SpareMemory, TheSmallestThatFitsIsTakenAndSmallBuffersAreNotKept) {
    startWith(16 * kMB);
    void* small = malloc(1024);
    SpareMemory::give(SpareMemory::kValues, small, 1024);  // freed
    EXPECT_EQ(SpareMemory::keptBytes(), 0u);
    EXPECT_FALSE(SpareMemory::passedBound());
    void* a = malloc(256 * 1024);
    void* b = malloc(128 * 1024);
    void* c = malloc(512 * 1024);
    SpareMemory::give(SpareMemory::kReply, a, 256 * 1024);
    SpareMemory::give(SpareMemory::kReply, b, 128 * 1024);
    SpareMemory::give(SpareMemory::kReply, c, 512 * 1024);
    size_t size = 0;
    EXPECT_EQ(SpareMemory::take(SpareMemory::kReply, 200 * 1024, &size), a);
    EXPECT_EQ(SpareMemory::take(SpareMemory::kReply, 0, &size), b);
    EXPECT_EQ(SpareMemory::take(SpareMemory::kReply, 0, &size), c);
    EXPECT_EQ(SpareMemory::take(SpareMemory::kReply, 0, &size), nullptr);
    free(a);
    free(b);
    free(c);
}

TEST(SpareMemory, WhatIsKeptAndHeldStaysWithinTheBoundTheOldestGoingFirst) {
    startWith(4 * kMB);
    void* first = malloc(kMB);
    void* second = malloc(kMB);
    void* third = malloc(2 * kMB);
    SpareMemory::give(SpareMemory::kValues, first, kMB);
    SpareMemory::give(SpareMemory::kValues, second, kMB);
    SpareMemory::give(SpareMemory::kValues, third, 2 * kMB);
    EXPECT_EQ(SpareMemory::keptBytes(), 4 * kMB);
    EXPECT_FALSE(SpareMemory::passedBound());

    // One more megabyte: the first given goes.
    void* fourth = malloc(kMB);
    SpareMemory::give(SpareMemory::kValues, fourth, kMB);
    EXPECT_EQ(SpareMemory::keptBytes(), 4 * kMB);
    EXPECT_TRUE(SpareMemory::passedBound());
    EXPECT_FALSE(SpareMemory::passedBound());
    size_t size = 0;
    EXPECT_EQ(SpareMemory::take(SpareMemory::kValues, kMB, &size), second);
    SpareMemory::give(SpareMemory::kValues, second, kMB);

    // A buffer larger than the bound is freed at once, and nothing kept goes for it.
    void* huge = malloc(5 * kMB);
    SpareMemory::give(SpareMemory::kLine, huge, 5 * kMB);
    EXPECT_EQ(SpareMemory::keptBytes(), 4 * kMB);
    EXPECT_TRUE(SpareMemory::passedBound());

    // Memory held outside counts: kept buffers make room, oldest first.
    SpareMemory::hold(3 * kMB);
    EXPECT_EQ(SpareMemory::heldBytes(), 3 * kMB);
    EXPECT_LE(SpareMemory::keptBytes() + SpareMemory::heldBytes(), 4 * kMB);
    EXPECT_EQ(SpareMemory::keptBytes(), kMB);
    EXPECT_TRUE(SpareMemory::passedBound());
    EXPECT_EQ(SpareMemory::take(SpareMemory::kValues, 0, &size), second) << "the one given last stays";
    SpareMemory::give(SpareMemory::kValues, second, kMB);
    void* another = malloc(kMB);
    SpareMemory::give(SpareMemory::kValues, another, kMB);  // the older one goes for it
    EXPECT_EQ(SpareMemory::keptBytes(), kMB);
    EXPECT_TRUE(SpareMemory::passedBound());
    SpareMemory::hold(-3 * (long long)kMB);
    EXPECT_EQ(SpareMemory::heldBytes(), 0u);

    // Held alone past the bound: nothing is kept.
    SpareMemory::hold(5 * kMB);
    EXPECT_EQ(SpareMemory::keptBytes(), 0u);
    EXPECT_TRUE(SpareMemory::passedBound());
    SpareMemory::hold(-5 * (long long)kMB);
}

TEST(SpareMemory, ABoundOfNothingKeepsNothing) {
    startWith(0);
    std::string reply(100 * 1024, 'x');
    SpareMemory::give(SpareMemory::kReply, &reply);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(SpareMemory::keptBytes(), 0u);
    EXPECT_TRUE(SpareMemory::passedBound());
    std::string text;
    EXPECT_FALSE(SpareMemory::take(SpareMemory::kReply, &text, 0));
}

}  // namespace
