// CPS_LineBuffer: reassembles the message lines of one client connection from
// the chunks that reads bring.
//
// Every message is one line ended by a newline; a read may bring several
// lines, or part of one. The text after the last newline waits here for the
// next read. The unfinished line is bounded so that a peer that never sends a
// newline cannot make the agent grow without limit.
//
// A long line may leave in parts before its newline comes (handOver, parsed
// by the caller as they come): the bytes handed over still count against
// the line limit, and the buffer then holds only the line's unparsed end.
//
// Tests: tests/provider_server/MessageHandlersTest.cpp.
#pragma once

#include <stddef.h>

#include <algorithm>
#include <string>

class CPS_LineBuffer {
public:
    // The longest unfinished line accepted, in bytes.
    static const size_t DEFAULT_MAX_LINE = 64u * 1024u * 1024u;

    explicit CPS_LineBuffer(size_t maxLine = DEFAULT_MAX_LINE) : maxLine_(maxLine), scanned_(0), handedOut_(0) {}

    // Appends length bytes (NULs included). False, with the buffer emptied,
    // when the unfinished line (with what of it was handed over) grows
    // beyond the limit.
    bool append(const char* data, size_t length);
    // Moves the next complete line (without its newline, and without what of
    // it was handed over) into line; false when no complete line is left.
    bool nextLine(std::string* line);
    // The length of the line nextLine gave last, its parts handed over included.
    size_t lineLength() const { return lineLength_; }
    // Bytes waiting after the last complete line.
    size_t pending() const { return text_.size(); }
    // The waiting bytes (for the trace).
    const std::string& pendingText() const { return text_; }
    // Whether part of a line waits or has been handed over.
    bool midLine() const { return !text_.empty() || handedOut_ > 0; }
    // Bytes of the unfinished line handed over.
    size_t handedOut() const { return handedOut_; }
    // Once nextLine has found no complete line: the waiting text, writable
    // and NUL-terminated, for a parse in place.
    char* unfinishedText() { return &text_[0]; }
    // Hands the first used bytes of the unfinished line over: part takes the
    // buffer's room with them (its size cut to used); the rest moves to a
    // room of partRoom bytes (SpareMemory::kSegment). part must be empty.
    void handOver(size_t used, std::string* part);
    // The bytes a read may bring to fill the room of a part exactly, or 0
    // when the buffer holds no part's room (or a full one).
    size_t partRoomLeft() const {
        return partRoom_ != 0 && text_.capacity() >= partRoom_ ? text_.capacity() - text_.size() : 0;
    }
    // Drops the first used bytes of the unfinished line, read elsewhere and
    // no longer needed; they still count against the line limit. The room
    // stays for the rest of the line.
    void dropParsed(size_t used);
    // Drops the waiting bytes of the unfinished line, which still count
    // against the line limit.
    void dropUnfinished();
    // Drops everything waiting.
    void clear();
    void setMaxLine(size_t maxLine) { maxLine_ = maxLine; }
    // The room a part of a long line takes (0: lines are not handed over).
    void setPartRoom(size_t bytes) { partRoom_ = bytes; }
    // Makes room for bytes waiting at once (never beyond the line limit), so
    // that a long line expected in many reads is not copied at every growth;
    // the room of a long line kept from before serves when it is enough.
    void reserve(size_t bytes);

private:
    size_t maxLine_;
    std::string text_;
    size_t scanned_;    // bytes of text_ known to hold no newline
    size_t handedOut_;  // bytes of the unfinished line gone before text_
    size_t lineLength_ = 0;
    size_t partRoom_ = 0;
};
