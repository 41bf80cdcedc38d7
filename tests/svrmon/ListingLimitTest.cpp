// The bounds of one srvrmgr run's listing: its rows (after a dash line, up to
// the empty line that ends them), all its bytes, and one line's length,
// whatever srvrmgr prints (CR LF line ends, NUL bytes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "svrmon/ListingLimit.h"

namespace {

// Feeds text to limit in pieces of at most 255 bytes, each ending at a line
// end as fgets reads them; the verdict of the first piece refused (KEEP
// when every piece was kept).
ListingLimit::Verdict feed(ListingLimit* limit, const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (end - start > 255) end = start + 255;
        ListingLimit::Verdict verdict = limit->take(text.data() + start, end - start);
        if (verdict != ListingLimit::KEEP) return verdict;
        start = end;
    }
    return ListingLimit::KEEP;
}

std::string repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; i++) text += line;
    return text;
}

const std::string HEAD = "Connected to 1 server(s)\n\nsrvrmgr:SRV1> list comps\n\nSV_NAME  CC_ALIAS  \n";
const std::string DASHES = "-------  --------  \n";
const std::string ROW = "SRV1     EIM       \n";

TEST(ListingLimitTest, RowsBytesAndLinesAreBounded) {
    struct Case {
        const char* name;
        std::string text;
        ListingLimit::Verdict verdict;
        int rows;  // kept
    } cases[] = {
        {"as many rows as allowed, and the trailer", HEAD + DASHES + repeated(ROW, 5) + "\n5 rows returned.\n\n",
         ListingLimit::KEEP, 5},
        {"one row more", HEAD + DASHES + repeated(ROW, 6), ListingLimit::TOO_MANY_ROWS, 5},
        {"rows of two listings count together", HEAD + DASHES + repeated(ROW, 3) + "\n" + HEAD + DASHES +
                                                     repeated(ROW, 3),
         ListingLimit::TOO_MANY_ROWS, 5},
        {"CR LF line ends", HEAD + "-------  --------  \r\n" + repeated("SRV1     EIM       \r\n", 5) + "\r\n" +
                                repeated("trailer\r\n", 20),
         ListingLimit::KEEP, 5},
        {"lines before any dash line are no rows", repeated("Siebel banner line\n", 40), ListingLimit::KEEP, 0},
        {"endless lines that are no rows stop at the bytes",
         repeated("Siebel banner line, again and again\n", 3000), ListingLimit::TOO_MANY_BYTES, 0},
        {"endless NUL bytes count too", repeated(std::string(200, '\0') + "\n", 400), ListingLimit::TOO_MANY_BYTES, 0},
        {"a line longer than any listing's", HEAD + std::string(70 * 1024, 'x') + "\n", ListingLimit::LINE_TOO_LONG,
         0},
        {"a dash line wider than the line bound", HEAD + repeated("----------  ", 6000) + "\n",
         ListingLimit::LINE_TOO_LONG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListingLimit limit(5);
        EXPECT_EQ(feed(&limit, c.text), c.verdict);
        EXPECT_EQ(limit.rows(), c.rows);
        EXPECT_LE(limit.bytes(), limit.maxBytes());
    }
}

TEST(ListingLimitTest, TheBoundsAndTheirReasons) {
    ListingLimit limit(100000);
    EXPECT_EQ(limit.maxBytes(), 100000LL * 2048 + 64 * 1024);
    EXPECT_EQ(limit.reasonOf(ListingLimit::TOO_MANY_ROWS), "more than 100000 rows");
    EXPECT_EQ(limit.reasonOf(ListingLimit::TOO_MANY_BYTES), "more than 204865536 bytes");
    EXPECT_EQ(limit.reasonOf(ListingLimit::LINE_TOO_LONG), "a line longer than 65536 bytes");
}

TEST(ListingLimitTest, TheBytesOnDiskAreBoundedWhateverTheRowsAllow) {
    // 100,000 rows would allow 195 MB; the setting keeps the file to 64 MB,
    // and rows that fit the setting are all kept. The smaller bound wins.
    ListingLimit limit(100000, 64LL * 1024 * 1024);
    EXPECT_EQ(limit.maxBytes(), 67108864);
    EXPECT_EQ(limit.reasonOf(ListingLimit::TOO_MANY_BYTES), "more than 67108864 bytes");
    EXPECT_EQ(ListingLimit(5, 64LL * 1024 * 1024).maxBytes(), 5 * 2048 + 64 * 1024);

    const std::string wide = "SRV1     " + std::string(1990, 'x') + "  \n";
    ListingLimit small(100000, 200000);
    EXPECT_EQ(feed(&small, HEAD + DASHES + repeated(wide, 99)), ListingLimit::KEEP);
    EXPECT_EQ(small.rows(), 99);
    EXPECT_EQ(feed(&small, repeated(wide, 10)), ListingLimit::TOO_MANY_BYTES);
    EXPECT_LE(small.bytes(), 200000);
    EXPECT_GT(small.bytes(), 200000 - 255);
}

}  // namespace
