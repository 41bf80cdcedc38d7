#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/TextArena.h"

namespace {

// Copies stay where they were made while later ones fill new blocks, a text
// longer than a block included.
TEST(TextArenaTest, CopiesStayValidAcrossBlocks) {
    TextArena arena;
    std::vector<std::string> texts;
    std::vector<const char*> copies;
    for (int i = 0; i < 20000; i++) texts.push_back("value " + std::to_string(i));
    texts.push_back(std::string(200 * 1024, 'x'));
    texts.push_back("");
    texts.push_back("after the long one");
    for (const std::string& text : texts) copies.push_back(arena.copy(text.c_str()));
    for (size_t i = 0; i < texts.size(); i++) {
        ASSERT_NE(copies[i], nullptr);
        EXPECT_EQ(copies[i], texts[i]) << i;
        EXPECT_NE(copies[i], texts[i].c_str());
    }
}

TEST(TextArenaTest, NullIsCopiedAsEmpty) {
    TextArena arena;
    const char* copy = arena.copy(nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "");
}

}  // namespace
