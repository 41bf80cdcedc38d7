// CPS_AnswerInParts: a registered client's long dataResponse or pureEvent
// line parsed as it arrives, part by part (listener thread only).
//
// Once a part's worth of the line waits unparsed, its complete tags are read
// into the answer (Parser::parsePart), the values read go to rooms of values
// only that the answer keeps, and their bytes leave the line buffer, whose
// room, kept warm, takes the next part; the unfinished tag stays for it.
// (When memory for the values runs out, the part's room goes to the answer
// with the values in it instead.) The line's end finishes the
// parse, and the answer is what one parse of the whole line would have
// read. After a parse error the answer keeps what it read and the rest of
// the line is dropped as it comes.
//
// Tests: tests/provider_server/AnswerInPartsTest.cpp.
#pragma once

#include <stddef.h>

#include <memory>
#include <string>

#include "foundation/Parser.h"
#include "provider_server/CPCDataResponseXMLHandler.h"

class CPS_LineBuffer;

class CPS_AnswerInParts {
public:
    // For the unfinished line waiting in lines, once partBytes of it wait:
    // an answer in parts when it is a dataResponse or pureEvent, else null.
    static CPS_AnswerInParts* start(const CPS_LineBuffer& lines, size_t partBytes);

    CPS_AnswerInParts(const CPS_AnswerInParts&) = delete;
    CPS_AnswerInParts& operator=(const CPS_AnswerInParts&) = delete;

    // A pureEvent rather than a dataResponse.
    bool event() const { return event_; }
    // The bytes of the parts the answer keeps.
    size_t heldBytes() const { return handler_->segmentBytes(); }
    // Reads the complete tags of what waits in lines, when a part's worth
    // waits, and hands their bytes over to the answer; after an error, drops
    // what waits.
    void readPart(CPS_LineBuffer* lines);
    // The line's end (without its newline; its room may be given back):
    // finishes the parse and gives the answer away.
    CPCDataResponseXMLHandler* finish(std::string* end);

private:
    CPS_AnswerInParts(bool event, size_t partBytes);

    std::unique_ptr<CPCDataResponseXMLHandler> handler_;
    Parser parser_;
    bool event_;
    bool failed_ = false;  // a parse error: the rest of the line is dropped
    size_t partBytes_;
    size_t nextAt_;  // parse again once this many bytes wait
};
