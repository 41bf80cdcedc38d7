// TextArena: see TextArena.h.
#include "foundation/TextArena.h"

#include <string.h>

#include <new>

namespace {

// Small enough that a short answer stays small, large enough that a
// 20,000-row answer takes a few dozen blocks.
const size_t kBlockSize = 64 * 1024;

}  // namespace

char* TextArena::copy(const char* text) {
    if (text == nullptr) text = "";
    size_t length = strlen(text) + 1;
    if (blocks_.empty() || size_ - used_ < length) {
        size_t size = length > kBlockSize ? length : kBlockSize;
        char* block = new (std::nothrow) char[size];
        if (block == nullptr) return nullptr;
        try {
            blocks_.emplace_back(block);
        } catch (const std::bad_alloc&) {
            delete[] block;
            return nullptr;
        }
        used_ = 0;
        size_ = size;
    }
    char* to = blocks_.back().get() + used_;
    memcpy(to, text, length);
    used_ += length;
    return to;
}
