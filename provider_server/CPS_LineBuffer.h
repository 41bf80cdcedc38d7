// CPS_LineBuffer: reassembles the message lines of one client connection from
// the chunks that reads bring.
//
// Every message is one line ended by a newline; a read may bring several
// lines, or part of one. The text after the last newline waits here for the
// next read. The unfinished line is bounded so that a peer that never sends a
// newline cannot make the agent grow without limit.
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

    explicit CPS_LineBuffer(size_t maxLine = DEFAULT_MAX_LINE) : maxLine_(maxLine), scanned_(0) {}

    // Appends length bytes (NULs included). False, with the buffer emptied,
    // when the unfinished line grows beyond the limit.
    bool append(const char* data, size_t length);
    // Moves the next complete line (without its newline) into line; false
    // when no complete line is left.
    bool nextLine(std::string* line);
    // Bytes waiting after the last complete line.
    size_t pending() const { return text_.size(); }
    // The waiting bytes (for the trace).
    const std::string& pendingText() const { return text_; }
    // Drops everything waiting.
    void clear();
    void setMaxLine(size_t maxLine) { maxLine_ = maxLine; }
    // Makes room for bytes waiting at once (never beyond the line limit), so
    // that a long line expected in many reads is not copied at every growth;
    // the room of a long line kept from before serves when it is enough.
    void reserve(size_t bytes);

private:
    size_t maxLine_;
    std::string text_;
    size_t scanned_;  // bytes of text_ known to hold no newline
};
