// ListingLimit: how much of one srvrmgr run a polling thread copies into its
// listing file. srvrmgr is the Siebel owner's program: whatever it prints,
// the file, the rows the request thread builds from it and the answer to the
// agent stay bounded. Past a bound the run is not read further (and ended),
// and the listing counts as cut: its group is answered with
// siebel::LISTING_CUT instead of rows, which the status table shows.
//
// The bounds: the rows of the listing (XSG_SRVRMGR_MAX_ROWS), the bytes of
// the whole output (ROW_BYTES a row and FRAME_BYTES for banner and header,
// and never more than XSG_SRVRMGR_MAX_BYTES: the file on disk), and the
// length of one line (LONGEST_LINE: the scanner holds a row whole).
//
// Tests: tests/svrmon/ListingLimitTest.cpp, and the cut run in
// SvrmonProcessTest.cpp.
#pragma once

#include <limits.h>
#include <stddef.h>

#include <string>

class ListingLimit {
public:
    // More room than a row of the widest listing (tasks: about 400
    // characters) and than banner, header and trailer need.
    static constexpr long long ROW_BYTES = 2048;
    static constexpr long long FRAME_BYTES = 64 * 1024;
    static constexpr size_t LONGEST_LINE = 64 * 1024;

    enum Verdict { KEEP, TOO_MANY_ROWS, TOO_MANY_BYTES, LINE_TOO_LONG };

    // maxBytes: the most the file may hold, whatever the rows allow.
    explicit ListingLimit(int maxRows, long long maxBytes = LLONG_MAX);

    // Looks at the next piece of output (no more than one line, as fgets
    // reads it): KEEP when it may go into the listing; otherwise the piece
    // and everything after it stay out.
    Verdict take(const char* piece, size_t length);

    // What has been kept.
    int rows() const { return rows_; }
    long long bytes() const { return bytes_; }
    int maxRows() const { return maxRows_; }
    long long maxBytes() const { return maxBytes_; }

    // The reason of a verdict other than KEEP, for the trace ("more than
    // 100000 rows").
    std::string reasonOf(Verdict verdict) const;

private:
    int maxRows_;
    long long maxBytes_;
    int rows_ = 0;
    long long bytes_ = 0;
    size_t lineLength_ = 0;  // of the line being read
    bool inRows_ = false;    // after a dash line, before the empty line that ends the rows
};
