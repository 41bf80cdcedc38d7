// HttpReader: reads one HTTP/1.x message, request or response, from bytes
// fed in as they arrive. The client reads its responses with it and the
// listener its requests, so both sides accept and refuse the same things.
//
// Bounds, because the peer is not trusted: the head (request or status line
// and headers) is at most maxHead bytes and 128 header lines; the body is at
// most maxBody bytes however it is framed, and a Content-Length or chunk size
// over the cap is refused before any of that body is read. A body is framed by
// Content-Length, by chunked transfer coding, or (responses only) by the
// peer's close. A request that carries both Content-Length and
// Transfer-Encoding, or a coding other than chunked, is refused: two framings
// are how one message is smuggled inside another.
//
// Lines may end with CRLF or a bare LF. Control characters other than tab in
// a header value, a space before a header's colon and a malformed start line
// are protocol errors. Interim (1xx) responses are read and passed over.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "platform/http/wbs1.h"

namespace wbs1 {

// True for a character of an HTTP token (a method or a header name).
bool isTokenChar(unsigned char c);

struct HeaderField {
    std::string name;
    std::string value;
};

class HttpReader {
public:
    enum Kind { kRequest, kResponse };
    enum Result { kMore, kDone, kFailed };

    static const size_t kMaxHeaderLines = 128;

    HttpReader(Kind kind, size_t maxHead, size_t maxBody);

    // Takes the next bytes from the peer. Once the message is complete (or
    // has failed) further bytes are ignored.
    Result feed(const char* data, size_t size);
    // The peer closed its side: completes a body that runs to the close,
    // otherwise the message fails as cut short.
    Result finish();

    Result result() const { return result_; }
    // True once the start line and headers were read.
    bool headDone() const { return headDone_; }
    // True once any byte of the message arrived.
    bool started() const { return started_; }
    // After kFailed: WBS1_E_PROTOCOL, WBS1_E_TOO_LARGE or WBS1_E_CLOSED, and why.
    WBS1_stc_t failure() const { return failure_; }
    const std::string& failureText() const { return failureText_; }

    // Response: status code and reason. Request: method and target.
    int status() const { return status_; }
    const std::string& reason() const { return reason_; }
    const std::string& method() const { return method_; }
    const std::string& target() const { return target_; }
    const std::vector<HeaderField>& headers() const { return headers_; }
    const std::string& body() const { return body_; }
    std::string& body() { return body_; }
    // Value of the first header of that name (any case), or null.
    const std::string* header(const char* name) const;

private:
    enum State { kHead, kLength, kChunkSize, kChunkData, kChunkEnd, kTrailer, kToClose, kComplete, kError };

    Result fail(WBS1_stc_t status, const char* why);
    Result complete();
    bool takeLine(std::string* line, size_t maxLine, size_t* consumed);
    Result parseHead();
    bool parseStartLine(const std::string& line);
    bool parseHeaderLine(const std::string& line);
    Result startBody();

    Kind kind_;
    size_t maxHead_;
    size_t maxBody_;
    State state_ = kHead;
    Result result_ = kMore;
    bool started_ = false;
    bool headDone_ = false;
    WBS1_stc_t failure_ = WBS1_OK;
    std::string failureText_;

    std::string pending_;  // bytes not yet parsed (head, chunk lines)
    size_t scanFrom_ = 0;  // where the search for the head's end resumes
    int interimCount_ = 0;
    size_t remaining_ = 0;  // of the Content-Length body or the current chunk
    size_t trailerBytes_ = 0;

    int status_ = 0;
    std::string reason_;
    std::string method_;
    std::string target_;
    std::vector<HeaderField> headers_;
    std::string body_;
};

}  // namespace wbs1
