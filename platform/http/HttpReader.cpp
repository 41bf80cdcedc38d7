/*
 * Parses one HTTP/1.x message, request or response, from bytes that arrive in pieces of any size.
 * feed collects them in pending_ and drives state_: parseHead reads the start line and headers,
 * startBody picks the framing from them, and the body states move the content to body_. Body bytes
 * can skip pending_ when it is empty. The caller feeds while the result is kMore and calls finish
 * when the peer closes. Once complete or fail has set result_, later calls return it unchanged, so
 * a reader serves a single message.
 */
#include "platform/http/HttpReader.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace wbs1 {

namespace {

// Eight interim responses are passed over; the ninth fails the message.
const int kMaxInterim = 8;
// Covers the whole line with its extension and line end, so a peer cannot make pending_ grow by
// never ending the line.
const size_t kMaxChunkLine = 1024;

bool isToken(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!isTokenChar(c)) return false;
    return true;
}

// Tab, space, visible ASCII and bytes above 0x7F (obs-text).
bool isFieldText(const std::string& text) {
    // The unsigned type matters: as signed char, bytes from 0x80 up would be negative and fail the
    // test against 0x20. A CR inside a line is refused here too, since takeLine strips just the
    // one before the LF.
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

std::string trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) begin++;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) end--;
    return text.substr(begin, end - begin);
}

// "HTTP/1.0" or "HTTP/1.1".
bool isVersion(const std::string& text) { return text == "HTTP/1.1" || text == "HTTP/1.0"; }

// Decimal digits only, no overflow past limit+1.
bool parseLength(const std::string& text, size_t limit, size_t* value, bool* over) {
    if (text.empty()) return false;
    size_t v = 0;
    *over = false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // After the limit is passed the digits are still checked but no longer added up. With
        // limit 1000, "12345" sets *over at 1234, and "1234x" is malformed, not too large.
        if (!*over) {
            v = v * 10 + (size_t)(c - '0');
            if (v > limit) *over = true;
        }
    }
    *value = v;
    return true;
}

}  // namespace

bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 maps upper case to lower, 'A' (0x41) to 'a' (0x61), so one range covers
    // both.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    // strchr also finds the terminating NUL of its string, so without the first test a NUL byte
    // would count as a token character.
    return c != '\0' && strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

HttpReader::HttpReader(Kind kind, size_t maxHead, size_t maxBody) : kind_(kind), maxHead_(maxHead), maxBody_(maxBody) {}

// Names match without regard to case and the first match wins, so a repeated header shows only its
// first value. The pointer refers into headers_ and is good only while that list is unchanged;
// null means there is no such header.
const std::string* HttpReader::header(const char* name) const {
    for (const HeaderField& field : headers_)
        if (strcasecmp(field.name.c_str(), name) == 0) return &field.value;
    return nullptr;
}

// Ends the message for good: feed and finish return kFailed from now on. pending_ is emptied here,
// so callers must return at once and not go on with offsets into it.
HttpReader::Result HttpReader::fail(WBS1_stc_t status, const char* why) {
    state_ = kError;
    result_ = kFailed;
    failure_ = status;
    failureText_ = why;
    pending_.clear();
    body_.clear();  // a failed message has no body, however much of it came
    return result_;
}

HttpReader::Result HttpReader::complete() {
    state_ = kComplete;
    result_ = kDone;
    // Bytes that follow the end of the message are dropped, not kept for another one.
    pending_.clear();
    return result_;
}

// Takes one line (without its CRLF or LF) from the front of pending_, at
// most maxLine bytes long. False when no whole line is there yet.
bool HttpReader::takeLine(std::string* line, size_t maxLine, size_t* consumed) {
    // *consumed is the start of the line on entry and the start of the next one on success; on
    // false it is unchanged. Callers judge the line's length themselves by how far it moved.
    size_t newline = pending_.find('\n', *consumed);
    if (newline == std::string::npos) return false;
    size_t end = newline;
    // The comparison with *consumed keeps an empty line from looking at a byte of the line before
    // it.
    if (end > *consumed && pending_[end - 1] == '\r') end--;
    (void)maxLine;
    line->assign(pending_, *consumed, end - *consumed);
    *consumed = newline + 1;
    return true;
}

HttpReader::Result HttpReader::feed(const char* data, size_t size) {
    if (result_ != kMore) return result_;
    // Lets finish tell a peer that sent nothing from one that stopped in the middle.
    if (size > 0) started_ = true;
    // Body bytes that need no parsing skip the pending buffer.
    if (pending_.empty() && (state_ == kLength || state_ == kToClose || state_ == kChunkData)) {
        size_t take = size;
        // Takes no more than the current length or chunk still needs. With remaining_ 5 and 12
        // bytes fed, 5 go to body_ and the other 7, the chunk's line end and what follows, go
        // through pending_ below.
        if (state_ != kToClose && take > remaining_) take = remaining_;
        // Only a body that runs to the close needs the cap checked here; declared lengths and
        // chunk sizes were checked before their state began.
        if (state_ == kToClose && body_.size() + take > maxBody_) return fail(WBS1_E_TOO_LARGE, "body over the cap");
        body_.append(data, take);
        if (state_ != kToClose) remaining_ -= take;
        data += take;
        size -= take;
        if (state_ == kLength && remaining_ == 0) return complete();
        if (state_ == kChunkData && remaining_ == 0) state_ = kChunkEnd;
        if (size == 0) return result_;
    }
    pending_.append(data, size);

    // Parsed bytes are only counted while the loop runs and erased together at the end, which
    // spares moving the rest of pending_ after every line.
    size_t consumed = 0;
    Result outcome = kMore;
    while (outcome == kMore && consumed < pending_.size()) {
        switch (state_) {
            case kHead: {
                // Empty lines before a request line are passed over.
                while (kind_ == kRequest && consumed < pending_.size() &&
                       (pending_[consumed] == '\r' || pending_[consumed] == '\n'))
                    consumed++;
                if (consumed > 0) {
                    pending_.erase(0, consumed);
                    consumed = 0;
                    // scanFrom_ is an offset from the front of pending_, so it no longer fits once
                    // bytes are erased there.
                    scanFrom_ = 0;
                }
                size_t end = std::string::npos;
                // The head ends at a line feed followed by an empty line, which may end in LF or
                // CRLF. end is set just past that empty line.
                for (size_t i = scanFrom_; i < pending_.size(); i++) {
                    if (pending_[i] != '\n') continue;
                    if (i + 1 < pending_.size() && pending_[i + 1] == '\n') {
                        end = i + 2;
                        break;
                    }
                    if (i + 2 < pending_.size() && pending_[i + 1] == '\r' && pending_[i + 2] == '\n') {
                        end = i + 3;
                        break;
                    }
                }
                if (end == std::string::npos) {
                    if (pending_.size() > maxHead_) return fail(WBS1_E_TOO_LARGE, "head over the cap");
                    // The next search starts two bytes back, because the pattern "\n\r\n" may be
                    // split between calls. If pending_ ends in "\n\r", the search resumes at that
                    // line feed and finds the end when the last "\n" arrives.
                    scanFrom_ = pending_.size() >= 2 ? pending_.size() - 2 : 0;
                    return result_;
                }
                // Needed beside the check above: a head that arrives whole in one call has not
                // passed through that one. A head of exactly maxHead_ bytes is accepted.
                if (end > maxHead_) return fail(WBS1_E_TOO_LARGE, "head over the cap");
                consumed = end;
                // kMore has two meanings here, told apart by state_: still kHead after an interim
                // response, a body state when content is to follow.
                outcome = parseHead();
                scanFrom_ = 0;
                if (outcome == kMore && state_ == kHead) {
                    // An interim response: the real one follows.
                    pending_.erase(0, consumed);
                    consumed = 0;
                }
                break;
            }
            case kLength:
            case kChunkData: {
                // The same bytes can hold the end of this body part and the next chunk's size
                // line, so only remaining_ bytes are taken and the loop goes on with the rest.
                size_t take = pending_.size() - consumed;
                if (take > remaining_) take = remaining_;
                body_.append(pending_, consumed, take);
                consumed += take;
                remaining_ -= take;
                if (remaining_ == 0) {
                    if (state_ == kLength) return complete();
                    state_ = kChunkEnd;
                }
                break;
            }
            case kToClose: {
                size_t take = pending_.size() - consumed;
                if (body_.size() + take > maxBody_) return fail(WBS1_E_TOO_LARGE, "body over the cap");
                body_.append(pending_, consumed, take);
                consumed += take;
                break;
            }
            case kChunkSize: {
                std::string line;
                // Works on a copy of the offset, so that an incomplete line stays unread and is
                // tried again from its start.
                size_t at = consumed;
                if (!takeLine(&line, kMaxChunkLine, &at)) {
                    if (pending_.size() - consumed > kMaxChunkLine) return fail(WBS1_E_PROTOCOL, "chunk size line too long");
                    goto wait;
                }
                if (at - consumed > kMaxChunkLine) return fail(WBS1_E_PROTOCOL, "chunk size line too long");
                consumed = at;
                // A chunk extension after the semicolon is ignored; without one, find returns npos
                // and substr takes the whole line.
                size_t semicolon = line.find(';');
                std::string digits = trimmed(line.substr(0, semicolon));
                // Sixteen hex digits fill 64 bits. Leading zeros count as digits too.
                if (digits.empty() || digits.size() > 16) return fail(WBS1_E_PROTOCOL, "bad chunk size");
                size_t chunk = 0;
                for (char c : digits) {
                    int v;
                    if (c >= '0' && c <= '9') v = c - '0';
                    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') v = (c | 0x20) - 'a' + 10;
                    else return fail(WBS1_E_PROTOCOL, "bad chunk size");
                    // Checked before multiplying, so chunk * 16 cannot pass the cap. With maxBody_
                    // 1000 the bound is 62: "3E8" goes 3, 62, 1000 and passes, while "3F0" reaches
                    // 63 and fails at its last digit.
                    if (chunk > (maxBody_ >> 4)) return fail(WBS1_E_TOO_LARGE, "body over the cap");
                    chunk = chunk * 16 + (size_t)v;
                }
                // Compares with the room left instead of adding. body_ never exceeds maxBody_, so
                // the subtraction cannot wrap.
                if (chunk > maxBody_ - body_.size()) return fail(WBS1_E_TOO_LARGE, "body over the cap");
                if (chunk == 0) {
                    state_ = kTrailer;
                } else {
                    remaining_ = chunk;
                    state_ = kChunkData;
                }
                break;
            }
            case kChunkEnd: {
                std::string line;
                size_t at = consumed;
                if (!takeLine(&line, 2, &at)) {
                    // Two bytes without a line feed cannot be a line end. A single byte may be the
                    // CR of one, so that case waits for more.
                    if (pending_.size() - consumed >= 2) return fail(WBS1_E_PROTOCOL, "chunk not followed by its line end");
                    goto wait;
                }
                if (!line.empty()) return fail(WBS1_E_PROTOCOL, "chunk not followed by its line end");
                consumed = at;
                state_ = kChunkSize;
                break;
            }
            case kTrailer: {
                // Trailer fields are read within the head's cap and dropped.
                std::string line;
                size_t at = consumed;
                if (!takeLine(&line, maxHead_, &at)) {
                    if (pending_.size() - consumed > maxHead_) return fail(WBS1_E_TOO_LARGE, "trailer over the cap");
                    goto wait;
                }
                // Adds up over all trailer lines, so many short lines meet the same cap as one
                // long line.
                trailerBytes_ += at - consumed;
                if (trailerBytes_ > maxHead_) return fail(WBS1_E_TOO_LARGE, "trailer over the cap");
                consumed = at;
                if (line.empty()) return complete();
                if (!isFieldText(line)) return fail(WBS1_E_PROTOCOL, "bad trailer line");
                break;
            }
            case kComplete:
            case kError:
                return result_;
        }
    }
// Reached by goto because a break would only leave the switch, and the loop would read the same
// incomplete line forever. What was parsed is erased; the partial line stays for the next feed.
wait:
    if (result_ == kMore) pending_.erase(0, consumed);
    return result_;
}

HttpReader::Result HttpReader::finish() {
    if (result_ != kMore) return result_;
    // Here the peer's close is the regular end of the body. In the other unfinished states it
    // means the message was cut short.
    if (state_ == kToClose) return complete();
    return fail(WBS1_E_CLOSED, started_ ? "the peer closed before the message was complete"
                                        : "the peer closed without a message");
}

// pending_ holds the whole head; split it into lines and read them.
HttpReader::Result HttpReader::parseHead() {
    std::vector<std::string> lines;
    size_t at = 0;
    std::string line;
    while (takeLine(&line, maxHead_, &at)) {
        if (line.empty()) break;
        lines.push_back(line);
    }
    // Happens when a response begins with an empty line; for a request, feed has already skipped
    // those.
    if (lines.empty()) return fail(WBS1_E_PROTOCOL, "empty head");
    // The extra one is the start line.
    if (lines.size() > kMaxHeaderLines + 1) return fail(WBS1_E_TOO_LARGE, "too many header lines");
    headers_.clear();
    if (!parseStartLine(lines[0])) return fail(WBS1_E_PROTOCOL, "bad start line");
    for (size_t i = 1; i < lines.size(); i++) {
        const std::string& text = lines[i];
        // text[0] exists, since the loop above stops at the first empty line. A continuation is
        // joined with one space: "X-A: one" and "  two" give "one two".
        if (text[0] == ' ' || text[0] == '\t') {
            // An obsolete continuation line: folded into the previous value.
            if (headers_.empty() || !isFieldText(text)) return fail(WBS1_E_PROTOCOL, "bad continuation line");
            std::string more = trimmed(text);
            if (!more.empty()) {
                if (!headers_.back().value.empty()) headers_.back().value += ' ';
                headers_.back().value += more;
            }
            continue;
        }
        if (!parseHeaderLine(text)) return fail(WBS1_E_PROTOCOL, "bad header line");
    }
    if (kind_ == kResponse && status_ >= 100 && status_ < 200) {
        // 101 would switch to another protocol, which this reader cannot follow. The fields of
        // other interim responses are cleared below, so that none of them leaks into the real
        // response.
        if (status_ == 101 || ++interimCount_ > kMaxInterim) return fail(WBS1_E_PROTOCOL, "unexpected interim response");
        headers_.clear();
        status_ = 0;
        reason_.clear();
        return kMore;
    }
    return startBody();
}

bool HttpReader::parseStartLine(const std::string& line) {
    if (!isFieldText(line)) return false;
    size_t first = line.find(' ');
    if (first == std::string::npos) return false;
    if (kind_ == kResponse) {
        if (!isVersion(line.substr(0, first))) return false;
        // In "HTTP/1.1 200 OK" first is 8, the code starts at 9, rest is 12 and the reason starts
        // at 13. A line ending after the code is accepted; "HTTP/1.1 2000" is refused because
        // position 12 holds no space.
        std::string code = line.substr(first + 1, 3);
        if (code.size() != 3) return false;
        for (char c : code)
            if (c < '0' || c > '9') return false;
        status_ = atoi(code.c_str());
        if (status_ < 100 || status_ > 599) return false;
        size_t rest = first + 4;
        if (rest < line.size()) {
            if (line[rest] != ' ') return false;
            reason_ = line.substr(rest + 1);
        }
        return true;
    }
    size_t second = line.find(' ', first + 1);
    // A request line needs exactly two spaces, so a target with a space in it is refused rather
    // than cut in the wrong place.
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) return false;
    method_ = line.substr(0, first);
    target_ = line.substr(first + 1, second - first - 1);
    // isFieldText lets tabs through, so the target is tested for them separately.
    if (!isToken(method_) || target_.empty() || target_.find('\t') != std::string::npos) return false;
    for (unsigned char c : target_)
        if (c >= 0x80) return false;
    return isVersion(line.substr(second + 1));
}

bool HttpReader::parseHeaderLine(const std::string& line) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    HeaderField field;
    field.name = line.substr(0, colon);
    // A space is no token character, so "Host : x" is refused. Only the first colon splits the
    // line; later ones belong to the value, which may also be empty.
    if (!isToken(field.name)) return false;
    field.value = trimmed(line.substr(colon + 1));
    if (!isFieldText(field.value)) return false;
    headers_.push_back(std::move(field));
    return true;
}

// Decides how the body ends, in this order: a status without a body, chunked coding,
// Content-Length, and then by kind: no body for a request, everything up to the close for a
// response.
HttpReader::Result HttpReader::startBody() {
    headDone_ = true;
    if (kind_ == kResponse && (status_ == 204 || status_ == 304)) return complete();

    const std::string* encoding = nullptr;
    bool lengthSeen = false;
    size_t length = 0;
    // Walks all the fields instead of calling header, which would hide a repeated one.
    for (const HeaderField& field : headers_) {
        if (strcasecmp(field.name.c_str(), "Transfer-Encoding") == 0) {
            if (encoding != nullptr) return fail(WBS1_E_PROTOCOL, "two Transfer-Encoding headers");
            encoding = &field.value;
        } else if (strcasecmp(field.name.c_str(), "Content-Length") == 0) {
            size_t value = 0;
            bool over = false;
            if (!parseLength(field.value, maxBody_, &value, &over)) return fail(WBS1_E_PROTOCOL, "bad Content-Length");
            if (over) return fail(WBS1_E_TOO_LARGE, "body over the cap");
            // Repeated equal values are accepted. A list in one field, such as "5, 5", has already
            // failed in parseLength.
            if (lengthSeen && value != length) return fail(WBS1_E_PROTOCOL, "conflicting Content-Length headers");
            lengthSeen = true;
            length = value;
        }
    }
    if (encoding != nullptr) {
        // Only the single word in any case is accepted, so "gzip, chunked" is refused.
        if (strcasecmp(encoding->c_str(), "chunked") != 0) return fail(WBS1_E_PROTOCOL, "unsupported transfer coding");
        // A response with both is read as chunked and its length ignored, though a malformed or
        // too large length has already failed it above.
        if (kind_ == kRequest && lengthSeen) return fail(WBS1_E_PROTOCOL, "both Content-Length and Transfer-Encoding");
        state_ = kChunkSize;
        return kMore;
    }
    if (lengthSeen) {
        // Must end here: feed's loop runs only while bytes are left, so a body of no bytes would
        // otherwise never complete.
        if (length == 0) return complete();
        // parseLength has held the value to maxBody_, so the peer cannot ask for a larger
        // reservation than that.
        body_.reserve(length);
        remaining_ = length;
        state_ = kLength;
        return kMore;
    }
    if (kind_ == kRequest) return complete();
    state_ = kToClose;
    return kMore;
}

}  // namespace wbs1
