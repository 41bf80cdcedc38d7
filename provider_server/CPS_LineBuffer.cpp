#include "provider_server/CPS_LineBuffer.h"

#include <string.h>

#include "platform/framework/SpareMemory.h"

namespace {

const size_t kKeptRoom = 64 * 1024;

// The last newline of the length bytes at data, or null.
const char* lastNewline(const char* data, size_t length) {
    const char* last = nullptr;
    const char* end = data + length;
    for (const char* p = data; p < end; p++) {
        p = static_cast<const char*>(memchr(p, '\n', (size_t)(end - p)));
        if (p == nullptr) break;
        last = p;
    }
    return last;
}

}  // namespace

bool CPS_LineBuffer::append(const char* data, size_t length) {
    // Only the text after the last newline counts against the limit. The
    // new bytes are searched before they are copied, once, with memchr;
    // the waiting text only when they hold no newline.
    const char* last = lastNewline(data, length);
    size_t unfinished;
    if (last != nullptr) {
        unfinished = (size_t)(data + length - last) - 1;
    } else {
        const char* waiting = text_.data();
        const char* old = lastNewline(waiting + scanned_, text_.size() - scanned_);
        unfinished = (old == nullptr ? handedOut_ + text_.size() : (size_t)(waiting + text_.size() - old) - 1) + length;
    }
    if (unfinished > maxLine_) {
        clear();
        return false;
    }
    // When nothing before held a newline and the new bytes hold none either,
    // nextLine need not look at them again.
    bool noneYet = last == nullptr && scanned_ == text_.size();
    text_.append(data, length);
    if (noneYet) scanned_ = text_.size();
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
    lineLength_ = handedOut_ + end;
    handedOut_ = 0;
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

void CPS_LineBuffer::reserve(size_t bytes) {
    bytes = std::min(bytes, maxLine_);
    // A line that will leave in parts takes the room of a part.
    SpareMemory::Kind kind = partRoom_ != 0 && bytes >= partRoom_ ? SpareMemory::kSegment : SpareMemory::kLine;
    if (text_.empty() && text_.capacity() < bytes) SpareMemory::take(kind, &text_, bytes);
    text_.reserve(bytes);
}

void CPS_LineBuffer::handOver(size_t used, std::string* part) {
    part->swap(text_);
    size_t size = std::max(partRoom_, part->size() - used);
    if (!SpareMemory::take(SpareMemory::kSegment, &text_, size)) text_.reserve(size);
    text_.append(*part, used, std::string::npos);
    part->resize(used);
    handedOut_ += used;
    // The unfinished line holds no newline.
    scanned_ = text_.size();
}

void CPS_LineBuffer::dropParsed(size_t used) {
    used = std::min(used, text_.size());
    text_.erase(0, used);
    handedOut_ += used;
    // The unfinished line holds no newline.
    scanned_ = text_.size();
}

void CPS_LineBuffer::dropUnfinished() {
    handedOut_ += text_.size();
    text_.clear();
    scanned_ = 0;
}

void CPS_LineBuffer::clear() {
    text_.clear();
    text_.shrink_to_fit();
    scanned_ = 0;
    handedOut_ = 0;
}
