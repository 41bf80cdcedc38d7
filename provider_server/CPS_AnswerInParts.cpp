#include "provider_server/CPS_AnswerInParts.h"

#include <string.h>

#include <algorithm>

#include "platform/baseservices/zvw.h"
#include "platform/framework/SpareMemory.h"
#include "provider_server/CPS_LineBuffer.h"

CPS_AnswerInParts* CPS_AnswerInParts::start(const CPS_LineBuffer& lines, size_t partBytes) {
    if (lines.pending() < partBytes) return nullptr;
    const char* text = lines.pendingText().c_str();
    bool event = strncmp(text, "<pureEvent", 10) == 0;
    if (!event && strncmp(text, "<dataResponse", 13) != 0) return nullptr;
    return new CPS_AnswerInParts(event, partBytes);
}

CPS_AnswerInParts::CPS_AnswerInParts(bool event, size_t partBytes)
    : handler_(new CPCDataResponseXMLHandler),
      parser_(handler_.get()),
      event_(event),
      partBytes_(partBytes),
      nextAt_(partBytes) {
    parser_.begin();
}

void CPS_AnswerInParts::readPart(CPS_LineBuffer* lines) {
    TLG1_ENTER("CPS_AnswerInParts::readPart");
    if (failed_) {
        lines->dropUnfinished();
        return;
    }
    size_t waiting = lines->pending();
    if (waiting < nextAt_) return;
    char* text = lines->unfinishedText();
    size_t used = 0;
    bool ok = handler_->readingSegment(text, waiting);
    if (!ok) {
        TLG1_TRACE(TLG1_ERROR, "malloc failed");
    } else if (memchr(text, '\0', waiting) != nullptr) {
        // A parse of the whole line would end at its first NUL: so does
        // this one, and the rest of the line is dropped.
        parser_.finish(text);
        ok = false;
        used = waiting;
    } else if (!parser_.parsePart(text, &used)) {
        // What was read stays, and with it the text it lies in.
        ok = false;
        used = waiting;
    }
    if (used > 0) {
        if (handler_->keepValues(used)) {
            // The values went to rooms of their own: the part's room stays
            // with the line for the next part.
            lines->dropParsed(used);
        } else {
            std::string part;
            lines->handOver(used, &part);
            handler_->keepSegment(&part);
        }
    }
    if (!ok) {
        failed_ = true;
        lines->dropUnfinished();
        return;
    }
    // The next part fills the room of this one (its unfinished tag is a few
    // bytes). A tag longer than a part waits until twice as much has come,
    // not parsed again at every read.
    size_t left = lines->pending();
    nextAt_ = used > 0 ? partBytes_ : left + std::max(partBytes_, left);
}

CPCDataResponseXMLHandler* CPS_AnswerInParts::finish(std::string* end) {
    if (!failed_) {
        // The answer keeps the end with its values, in a room of its size
        // (the one the end of the answer before had, when kept; never one
        // much larger, which the answer would hold whole): the room of a
        // part goes back for the next part.
        if (end->capacity() - end->size() >= SpareMemory::kSmallest) {
            std::string exact;
            SpareMemory::take(SpareMemory::kLine, &exact, end->size(), end->size() + end->size() / 4 + SpareMemory::kSmallest);
            exact.assign(*end);
            SpareMemory::give(SpareMemory::kSegment, end);
            end->swap(exact);
        }
        parser_.finish(handler_->adoptLine(end));
    }
    return handler_.release();
}
