// The message reader on whole messages and on the same bytes one at a time:
// what it accepts, what it refuses, and that where the bytes split never
// changes the outcome.
#include <string>

#include <gtest/gtest.h>

#include "platform/http/HttpReader.h"

namespace {

using wbs1::HttpReader;

// Runs one table of messages through the reader twice, once in a single feed and once byte by
// byte, and holds both runs to the same expectations. Each row gives the input, whether the peer
// then closes, and the outcome; a fresh reader is built for each row, so no state passes between
// rows. check() ends both runs: it signals the close if the row asks for one, then compares the
// result. Two further tests look at what the table can't express: the parsed status and headers,
// and the limit on header lines.
struct Case {
    const char* name;
    HttpReader::Kind kind;
    std::string bytes;
    bool closeAfter;          // the peer closes after the bytes
    HttpReader::Result result;
    // Rows that expect kDone put 0 here, and check() doesn't compare it for them.
    WBS1_stc_t failure;       // when the result is kFailed
    std::string body;         // when the result is kDone
};

// Small enough for short rows to cross it: a Content-Length of 101 is one over, and two chunks of
// hex 40 (64 bytes each) come to 128.
const size_t kMaxBody = 100;

// Rows with closeAfter false must reach their result from the bytes alone. So the length of 101
// has to fail on the head, with no body byte sent, and chunks_over_cap on the second size line,
// before that chunk's data. An oversized Content-Length expects WBS1_E_TOO_LARGE, but a huge chunk
// size expects WBS1_E_PROTOCOL. In chunk_without_its_line_end the size 2 covers "ab", and "cd"
// stands where the line end is due.
const Case kCases[] = {
    {"content_length", HttpReader::kResponse, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false,
     HttpReader::kDone, 0, "hello"},
    {"chunked_with_extension_and_trailer", HttpReader::kResponse,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n6\r\n world\r\n0\r\nX-T: a\r\n\r\n",
     false, HttpReader::kDone, 0, "hello world"},
    {"body_to_the_close", HttpReader::kResponse, "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\nabc", true,
     HttpReader::kDone, 0, "abc"},
    {"interim_response_passed_over", HttpReader::kResponse,
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, HttpReader::kDone, 0, "ok"},
    {"no_content_has_no_body", HttpReader::kResponse, "HTTP/1.1 204 No Content\r\n\r\n", false, HttpReader::kDone, 0,
     ""},
    {"bare_line_feeds", HttpReader::kResponse, "HTTP/1.1 401 Unauthorized\nContent-Length: 2\n\nno", false,
     HttpReader::kDone, 0, "no"},
    {"length_over_cap_refused_before_the_body", HttpReader::kResponse,
     "HTTP/1.1 200 OK\r\nContent-Length: 101\r\n\r\n", false, HttpReader::kFailed, WBS1_E_TOO_LARGE, ""},
    {"huge_length_refused", HttpReader::kResponse,
     "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999999\r\n\r\n", false, HttpReader::kFailed,
     WBS1_E_TOO_LARGE, ""},
    {"chunks_over_cap", HttpReader::kResponse,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + std::string(64, 'a') + "\r\n40\r\n", false,
     HttpReader::kFailed, WBS1_E_TOO_LARGE, ""},
    {"huge_chunk_size", HttpReader::kResponse,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffff\r\n", false, HttpReader::kFailed,
     WBS1_E_PROTOCOL, ""},
    {"bad_chunk_size", HttpReader::kResponse, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
     HttpReader::kFailed, WBS1_E_PROTOCOL, ""},
    {"chunk_without_its_line_end", HttpReader::kResponse,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabcd\r\n", false, HttpReader::kFailed,
     WBS1_E_PROTOCOL, ""},
    {"body_to_the_close_over_cap", HttpReader::kResponse, "HTTP/1.0 200 OK\r\n\r\n" + std::string(101, 'x'), true,
     HttpReader::kFailed, WBS1_E_TOO_LARGE, ""},
    {"bad_version", HttpReader::kResponse, "HTTP/2 200 OK\r\n\r\n", false, HttpReader::kFailed, WBS1_E_PROTOCOL, ""},
    {"short_status", HttpReader::kResponse, "HTTP/1.1 20 OK\r\n\r\n", false, HttpReader::kFailed, WBS1_E_PROTOCOL,
     ""},
    {"space_before_colon", HttpReader::kResponse, "HTTP/1.1 200 OK\r\nContent-Length : 1\r\n\r\nx", false,
     HttpReader::kFailed, WBS1_E_PROTOCOL, ""},
    {"control_character_in_value", HttpReader::kResponse, "HTTP/1.1 200 OK\r\nX-A: a\x01z\r\n\r\n", false,
     HttpReader::kFailed, WBS1_E_PROTOCOL, ""},
    {"conflicting_lengths", HttpReader::kResponse,
     "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx", false, HttpReader::kFailed,
     WBS1_E_PROTOCOL, ""},
    {"unknown_coding", HttpReader::kResponse, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", false,
     HttpReader::kFailed, WBS1_E_PROTOCOL, ""},
    {"switching_protocols", HttpReader::kResponse, "HTTP/1.1 101 Switching\r\n\r\n", false, HttpReader::kFailed,
     WBS1_E_PROTOCOL, ""},
    {"cut_short", HttpReader::kResponse, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", true,
     HttpReader::kFailed, WBS1_E_CLOSED, ""},
    {"closed_without_answer", HttpReader::kResponse, "", true, HttpReader::kFailed, WBS1_E_CLOSED, ""},
    {"head_over_cap", HttpReader::kResponse, "HTTP/1.1 200 OK\r\nX-Long: " + std::string(70000, 'a'), false,
     HttpReader::kFailed, WBS1_E_TOO_LARGE, ""},
    {"request_with_body", HttpReader::kRequest,
     "\r\nPOST /x/CIMListener HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nbody", false, HttpReader::kDone, 0,
     "body"},
    {"request_chunked", HttpReader::kRequest,
     "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, HttpReader::kDone, 0,
     "abc"},
    {"request_without_body", HttpReader::kRequest, "GET / HTTP/1.0\r\n\r\n", false, HttpReader::kDone, 0, ""},
    {"request_with_two_framings", HttpReader::kRequest,
     "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false,
     HttpReader::kFailed, WBS1_E_PROTOCOL, ""},
    {"request_line_with_extra_space", HttpReader::kRequest, "POST  / HTTP/1.1\r\n\r\n", false, HttpReader::kFailed,
     WBS1_E_PROTOCOL, ""},
    {"request_body_over_cap", HttpReader::kRequest, "POST / HTTP/1.1\r\nContent-Length: 500\r\n\r\n", false,
     HttpReader::kFailed, WBS1_E_TOO_LARGE, ""},
    {"request_cut_short", HttpReader::kRequest, "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", true,
     HttpReader::kFailed, WBS1_E_CLOSED, ""},
};

// Call this once all of the row's bytes have been fed. ASSERT_EQ returns from this function only,
// so after a mismatch the caller's loop still goes on to the next row.
void check(const Case& c, HttpReader& reader) {
    // Must come before result() is read: a body that runs to the close becomes kDone only here,
    // while cut_short turns into WBS1_E_CLOSED. A reader that has already failed must keep its
    // first failure, as body_to_the_close_over_cap expects.
    if (c.closeAfter) reader.finish();
    ASSERT_EQ(reader.result(), c.result) << reader.failureText();
    if (c.result == HttpReader::kFailed) {
        EXPECT_EQ(reader.failure(), c.failure) << reader.failureText();
    } else {
        EXPECT_EQ(reader.body(), c.body);
    }
}

TEST(HttpReader, WholeMessages) {
    for (const Case& c : kCases) {
        // Adds the row's name to any failure message, since all rows share the same assertions.
        SCOPED_TRACE(c.name);
        // The 65,536 limit is what head_over_cap runs into: its 70,000-character header line never
        // ends, so the reader must give up without seeing the end of the head.
        HttpReader reader(c.kind, 64 * 1024, kMaxBody);
        reader.feed(c.bytes.data(), c.bytes.size());
        check(c, reader);
    }
}

TEST(HttpReader, OneByteAtATimeGivesTheSameOutcome) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HttpReader reader(c.kind, 64 * 1024, kMaxBody);
        // The loop doesn't stop at a result, so a reader that failed early is still fed the rest
        // and must stay failed. The pointer is to a loop variable that lasts for one pass, so the
        // reader can't rely on it after feed() returns. For closed_without_answer the loop makes
        // no call at all, and finish() alone decides.
        for (char byte : c.bytes) reader.feed(&byte, 1);
        check(c, reader);
    }
}

TEST(HttpReader, HeadersKeepOrderAndFoldedLinesJoin) {
    const std::string bytes =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Local \"/tmp/a b\"\r\nX-Folded: one\r\n  two\r\n"
        "CIMError: request-not-valid\r\nContent-Length: 0\r\n\r\n";
    HttpReader reader(HttpReader::kResponse, 64 * 1024, kMaxBody);
    // Content-Length: 0 lets the message complete within this one feed, with no close needed.
    ASSERT_EQ(reader.feed(bytes.data(), bytes.size()), HttpReader::kDone);
    EXPECT_EQ(reader.status(), 401);
    EXPECT_EQ(reader.reason(), "Unauthorized");
    // Five lines of text make four headers, because the indented "two" belongs to X-Folded. Stops
    // the test here if the count is off, as the indexing below depends on it.
    ASSERT_EQ(reader.headers().size(), 4u);
    EXPECT_EQ(reader.headers()[0].value, "Local \"/tmp/a b\"");
    // The line break and the two spaces after it become a single space.
    EXPECT_EQ(reader.headers()[1].value, "one two");
    // The lowercase name must find CIMError, so lookup ignores case. The null check guards the
    // dereference that follows.
    ASSERT_NE(reader.header("cimerror"), nullptr);
    EXPECT_EQ(*reader.header("cimerror"), "request-not-valid");
}

TEST(HttpReader, TooManyHeaderLinesRefused) {
    std::string bytes = "POST / HTTP/1.1\r\n";
    // The <= makes one line more than the limit, X-0 up to X-kMaxHeaderLines, each with its own
    // name so that repeats play no part.
    for (size_t i = 0; i <= HttpReader::kMaxHeaderLines; i++) bytes += "X-" + std::to_string(i) + ": v\r\n";
    bytes += "\r\n";
    HttpReader reader(HttpReader::kRequest, 64 * 1024, kMaxBody);
    EXPECT_EQ(reader.feed(bytes.data(), bytes.size()), HttpReader::kFailed);
    // Too large a head gives this same code, so the generated lines must total less than 64 KiB
    // for the test to prove the line limit.
    EXPECT_EQ(reader.failure(), WBS1_E_TOO_LARGE);
}

}  // namespace
