#include "provider_server/CPS_LineBuffer.h"

#include <string.h>

namespace {

const size_t kKeptRoom = 64 * 1024;

}  // namespace

bool CPS_LineBuffer::append(const char* data, size_t length) {
    text_.append(data, length);
    // Only the text after the last newline counts against the limit.
    const void* lastNewline = nullptr;
    for (size_t at = text_.size(); at > scanned_; at--) {
        if (text_[at - 1] == '\n') {
            lastNewline = &text_[at - 1];
            break;
        }
    }
    size_t unfinished = lastNewline == nullptr
                            ? text_.size()
                            : text_.size() - (static_cast<const char*>(lastNewline) - text_.data()) - 1;
    if (unfinished > maxLine_) {
        clear();
        return false;
    }
    return true;
}

bool CPS_LineBuffer::nextLine(std::string* line) {
    const char* start = text_.data();
    const void* newline = memchr(start + scanned_, '\n', text_.size() - scanned_);
    if (newline == nullptr) {
        // Remember how far we looked so that a long line arriving in many
        // chunks is scanned once, not once per chunk.
        scanned_ = text_.size();
        return false;
    }
    size_t end = static_cast<const char*>(newline) - start;
    if (end + 1 == text_.size()) {
        // The line is all that waits: it takes the buffer instead of a copy.
        line->swap(text_);
        line->pop_back();
        text_.clear();
    } else {
        line->assign(text_, 0, end);
        text_.erase(0, end + 1);
    }
    scanned_ = 0;
    // The room of a long line is not kept for the short ones after it.
    if (text_.empty() && text_.capacity() > kKeptRoom) std::string().swap(text_);
    return true;
}

void CPS_LineBuffer::clear() {
    text_.clear();
    text_.shrink_to_fit();
    scanned_ = 0;
}
