// LineAssembler: the lines of one followed file, from the chunks that reads
// bring.
//
// A line is complete at its newline; the bytes after the last newline wait
// for the next read, so a line the writer has only half written is never
// delivered as two. The waiting text is bounded by the line limit: past it
// the line keeps its first limit bytes, the rest up to the newline is
// counted and dropped, and the line is delivered once, cut, when its newline
// comes. A cut never splits a UTF-8 character. NUL bytes (the holes a writer
// leaves after a truncation) are dropped, and so is the '\r' of a "\r\n"
// line end.
#pragma once

#include <stddef.h>

#include <functional>
#include <string>

namespace dvrh {

class LineAssembler {
public:
    // text is the line without its end; length is the line's full length in
    // bytes (larger than the limit when the line was cut).
    using Emit = std::function<void(const std::string& text, size_t length)>;

    explicit LineAssembler(size_t limit) : limit_(limit) {}

    // Takes length bytes and delivers every line they complete.
    void feed(const char* data, size_t length, const Emit& emit);
    // Delivers the unfinished line, if any, as a line of its own: the file
    // will bring no more of it.
    void finish(const Emit& emit);
    // Drops what comes up to the next newline (following starts mid-line).
    void skipToNewline();
    // Forgets the unfinished line without delivering it.
    void clear();

private:
    void deliver(const Emit& emit);

    size_t limit_;
    std::string text_;    // the unfinished line, at most limit_ bytes
    size_t length_ = 0;   // its full length so far, dropped bytes included
    bool skipping_ = false;
};

}  // namespace dvrh
