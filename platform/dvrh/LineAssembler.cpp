/*
 * Joins chunks of bytes into lines and hands each non-empty one to a callback. feed gathers bytes
 * in text_ and their full count in length_, both of which survive between calls, and deliver emits
 * and resets them at a newline or from finish. While skipping_ is set, bytes are discarded up to
 * and including the next newline.
 */
#include "platform/dvrh/LineAssembler.h"

#include <string.h>

namespace dvrh {

namespace {

// Length of the UTF-8 sequence that lead starts (1 for a byte that starts none).
size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0 && lead < 0xF0) return 3;
    if (lead >= 0xC0 && lead < 0xE0) return 2;
    return 1;
}

// Drops a character that the cut left incomplete at the end of text.
void trimIncompleteCharacter(std::string& text) {
    // Steps back over at most three continuation bytes to the lead byte. For 'a' E2 82, lead is 1
    // and 1 + 3 exceeds the size 3, so only 'a' stays.
    size_t k = text.size();
    while (k > 0 && text.size() - k < 3 && ((unsigned char)text[k - 1] & 0xC0) == 0x80) k--;
    if (k == 0) return;
    size_t lead = k - 1;
    if (lead + sequenceLength((unsigned char)text[lead]) > text.size()) text.resize(lead);
}

}  // namespace

void LineAssembler::feed(const char* data, size_t length, const Emit& emit) {
    const char* end = data + length;
    while (data < end) {
        const char* newline = static_cast<const char*>(memchr(data, '\n', (size_t)(end - data)));
        const char* stop = newline != nullptr ? newline : end;
        if (skipping_) {
            if (newline != nullptr) skipping_ = false;
        } else {
            for (const char* p = data; p < stop;) {
                const char* nul = static_cast<const char*>(memchr(p, '\0', (size_t)(stop - p)));
                size_t run = (size_t)((nul != nullptr ? nul : stop) - p);
                // text_ never outgrows limit_, so this cannot wrap. With limit 10, 8 bytes held
                // and a run of 5, 2 are kept and length_ becomes 13, which marks the line as cut.
                size_t room = limit_ - text_.size();
                text_.append(p, run < room ? run : room);
                length_ += run;
                p = nul != nullptr ? nul + 1 : stop;
            }
            if (newline != nullptr) deliver(emit);
        }
        data = newline != nullptr ? newline + 1 : end;
    }
}

void LineAssembler::finish(const Emit& emit) {
    if (length_ > 0) deliver(emit);
    skipping_ = false;
}

void LineAssembler::skipToNewline() {
    clear();
    // Set after clear(), which resets the flag.
    skipping_ = true;
}

void LineAssembler::clear() {
    text_.clear();
    length_ = 0;
    skipping_ = false;
}

void LineAssembler::deliver(const Emit& emit) {
    if (length_ > limit_) {
        trimIncompleteCharacter(text_);
    } else if (!text_.empty() && text_.back() == '\r') {
        text_.pop_back();
        length_--;
    }
    std::string line;
    // The state is emptied before emit runs, so the callback never sees a half-delivered line.
    line.swap(text_);
    size_t length = length_;
    length_ = 0;
    if (length > 0) emit(line, length);
}

}  // namespace dvrh
