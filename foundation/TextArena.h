// TextArena: copies of many short texts kept in a few large blocks.
//
// For texts that live and die together (the values of one client answer):
// one allocation per block instead of one per text, and everything freed at
// once with the arena. A copy never moves, so its pointer stays valid until
// the arena is destroyed.
//
// No locking: one thread at a time.
#pragma once

#include <stddef.h>

#include <memory>
#include <vector>

class TextArena {
public:
    TextArena() = default;
    TextArena(const TextArena&) = delete;
    TextArena& operator=(const TextArena&) = delete;

    // A NUL-terminated copy of text (null counts as empty), owned by the
    // arena; null only when memory ran out.
    char* copy(const char* text);

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = 0;  // bytes taken of the last block
    size_t size_ = 0;  // the last block's size
};
