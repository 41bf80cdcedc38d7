#include "svrmon/ListingLimit.h"

#include <string.h>

namespace {

// Whether every byte of piece is one of those in set (not a NUL).
bool onlyOf(const char* piece, size_t length, const char* set) {
    for (size_t i = 0; i < length; i++)
        if (piece[i] == '\0' || strchr(set, piece[i]) == nullptr) return false;
    return true;
}

// A dash line: dashes and the blanks between them (its first piece
// decides). An empty line ends the rows; a line end may be CR LF.
bool isDashLine(const char* piece, size_t length) { return piece[0] == '-' && onlyOf(piece, length, "- \r\n"); }
bool isEmptyLine(const char* piece, size_t length) {
    return piece[length - 1] == '\n' && onlyOf(piece, length, "\r\n");
}

}  // namespace

ListingLimit::ListingLimit(int maxRows, long long maxBytes)
    : maxRows_(maxRows), maxBytes_((long long)maxRows * ROW_BYTES + FRAME_BYTES) {
    if (maxBytes < maxBytes_) maxBytes_ = maxBytes;
}

ListingLimit::Verdict ListingLimit::take(const char* piece, size_t length) {
    if (length == 0) return KEEP;
    if (bytes_ + (long long)length > maxBytes_) return TOO_MANY_BYTES;
    bool lineStart = lineLength_ == 0;
    lineLength_ += length;
    if (lineLength_ > LONGEST_LINE) return LINE_TOO_LONG;
    if (lineStart) {
        if (isDashLine(piece, length)) {
            inRows_ = true;
        } else if (inRows_ && isEmptyLine(piece, length)) {
            inRows_ = false;
        } else if (inRows_) {
            if (rows_ >= maxRows_) return TOO_MANY_ROWS;
            rows_++;
        }
    }
    if (piece[length - 1] == '\n') lineLength_ = 0;
    bytes_ += (long long)length;
    return KEEP;
}

std::string ListingLimit::reasonOf(Verdict verdict) const {
    switch (verdict) {
    case TOO_MANY_ROWS:
        return "more than " + std::to_string(maxRows_) + " rows";
    case TOO_MANY_BYTES:
        return "more than " + std::to_string(maxBytes_) + " bytes";
    case LINE_TOO_LONG:
        return "a line longer than " + std::to_string(LONGEST_LINE) + " bytes";
    case KEEP:
        break;
    }
    return "";
}
