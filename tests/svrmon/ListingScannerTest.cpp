// The srvrmgr listing scanner over listings as srvrmgr prints them: column
// widths from the dash line, blank and short columns, the running-task total,
// and the lines that fail a parse.
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "svrmon/ListingScanner.h"
#include "tests/support/TestProcess.h"
#include "tests/svrmon/SvrmonTestSupport.h"

namespace {

using svrmontest::readFile;
using svrmontest::writeText;
using Rows = std::vector<std::vector<std::string>>;

// Seven columns, matching the seven widths of W7. The last one holds the running-task counts that
// the scanner adds up in num_server_active_tasks.
const char COMPS[] = "list comps for server SRV1 show SV_NAME,CC_ALIAS,CC_NAME,CG_ALIAS,CC_RUNMODE,"
                     "CP_DISP_RUN_STATE,CP_NUM_RUN_TASKS";
// Eleven columns, with TK_PARENT_TASKNUM asked for twice, so a row must give eleven values and not
// one for each distinct name.
const char TASKS[] = "list tasks for server SRV1 show SV_NAME,CC_ALIAS,CG_ALIAS,TK_TASKID,TK_PID,TK_DISP_RUNSTATE,"
                     "TK_LABEL,TK_PARENT_TASKNUM,TK_PING_TIME,TK_PARENT_TASKNUM,TK_STATUS";

// Each group of dashes is followed by two blanks, the gap between columns: {4, 2} gives "----  --
// " and a line end. A column therefore starts at the sum of the widths before it plus two for
// each.
std::string dashes(const std::vector<int>& widths) {
    std::string line;
    for (int w : widths) line += std::string(w, '-') + "  ";
    return line + "\n";
}

// What srvrmgr prints for command: connection line, echo, header, dash line,
// the row lines as given, empty line, trailer.
std::string listing(const std::string& command, const std::vector<int>& widths, const std::vector<std::string>& rows) {
    std::string text =
        "Siebel Server Manager\n\nConnected to 1 server(s) out of a total of 1 server(s) in the enterprise\n\n";
    text += "srvrmgr:SRV1> " + command + "\n\n";
    text += "HEADER LINE\n" + dashes(widths);
    // Rows go in without padding or cutting, so a case can supply a short row or a line that is no
    // row at all.
    for (const std::string& row : rows) text += row + "\n";
    // The empty line closes the rows; the count and the prompt after it must not be taken for more
    // of them.
    return text + "\n" + std::to_string(rows.size()) + " rows returned.\n\nsrvrmgr:SRV1> \n";
}

// With the two-blank gaps these columns start at offsets 0, 9, 19, 24, 30, 36 and 42. The row
// strings in the tests are laid out to these offsets, so a change here means realigning them.
const std::vector<int> W7 = {7, 8, 3, 4, 4, 4, 4};

// Both helpers write the text to the same temporary file and run the scanner on it, parse through
// the list that build_rows makes and eachRow through the callback of xsgEachRow. They copy the
// values into the same Rows form, so the two ways can be compared directly. Neither resets
// num_server_active_tasks; a test that needs a known start sets it itself.
class ListingScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/listingXXXXXX";
        int fd = mkstemp(pattern);
        // mkstemp creates the file and opens it. Only the name is needed, as the helpers write and
        // read by path.
        close(fd);
        path_ = pattern;
        // This total is a global that outlives a test, so it is cleared before each one.
        num_server_active_tasks = 0;
    }
    void TearDown() override { unlink(path_.c_str()); }

    // Parses text; the rows as values (null slots left out).
    int parse(const std::string& text, Rows* rows) {
        writeText(path_, text);
        t_smgrListRow* list = nullptr;
        // Captures what the scanner prints while it reads, so that a test can check that it echoes
        // nothing.
        testing::internal::CaptureStdout();
        int result = build_rows(path_.c_str(), &list);
        stdout_ = testing::internal::GetCapturedStdout();
        rows->clear();
        for (t_smgrListRow* row = list; row != nullptr; row = row->next) {
            std::vector<std::string> values;
            // A row ends at its first null slot, or at XSG_MAX_ROW_VALUES when no slot is null. An
            // empty string is a value and is kept, which is how missing columns stay visible.
            for (int i = 0; i < XSG_MAX_ROW_VALUES && row->text[i] != nullptr; i++) values.push_back(row->text[i]);
            rows->push_back(values);
        }
        // The values have been copied into strings by now, so the list can go.
        xsgFreeLists(list);
        return result;
    }

    // The same through xsgEachRow: the rows as they are handed over.
    int eachRow(const std::string& text, Rows* rows) {
        writeText(path_, text);
        rows->clear();
        testing::internal::CaptureStdout();
        // The lambda captures nothing so that it can pass as a plain function pointer; the vector
        // to fill travels through the user argument instead. The values are copied during the
        // call, so nothing depends on how long the row lives afterwards.
        int result = xsgEachRow(
            path_.c_str(),
            [](const t_smgrListRow* row, void* user) {
                std::vector<std::string> values;
                for (int i = 0; i < XSG_MAX_ROW_VALUES && row->text[i] != nullptr; i++) values.push_back(row->text[i]);
                static_cast<Rows*>(user)->push_back(values);
            },
            rows);
        stdout_ = testing::internal::GetCapturedStdout();
        return result;
    }

    std::string path_;
    std::string stdout_;
};

// One listing and what both ways of reading it must give. When ok is false, the total is not
// compared, and the rows only matter as none being handed over by xsgEachRow.
struct Case {
    const char* name;
    std::string text;
    bool ok;
    Rows rows;
    int total;
};

TEST_F(ListingScannerTest, ListingsAsSrvrmgrPrintsThem) {
    // In the short row "SRV1     Co  " the line is 13 characters long and stops inside the second
    // column, which spans 9 to 16. That value keeps its blanks as "Co  ", where a column that is
    // there in full is trimmed, and the five columns after it are empty. A column that is there
    // but blank, as offsets 24 to 27 of the second case, gives one space instead. In the last case
    // a new header and dash line discard the row before them along with its 2 tasks, so the total
    // is 3 and not 5.
    const Case cases[] = {
        {"values cut at the widths, trailing blanks removed",
         listing(COMPS, W7, {"ABCDEFG  HIJKLMNO  PQR  ab    c     d     12  "}), true,
         {{"ABCDEFG", "HIJKLMNO", "PQR", "ab", "c", "d", "12"}}, 12},
        {"a blank column is one space",
         listing(COMPS, W7, {"SRV1     Comp      Grp        x     y     0   "}), true,
         {{"SRV1", "Comp", "Grp", " ", "x", "y", "0"}}, 0},
        {"a short row: missing columns empty, the cut one as it is",
         listing(COMPS, W7, {"SRV1     Co  "}), true, {{"SRV1", "Co  ", "", "", "", "", ""}}, 0},
        {"running tasks are summed over the rows",
         listing(COMPS, W7, {"SRV1     A         g    x     y     z     2   ", "SRV1     B         g    x     y     z     3   "}),
         true, {{"SRV1", "A", "g", "x", "y", "z", "2"}, {"SRV1", "B", "g", "x", "y", "z", "3"}}, 5},
        {"tasks: eleven columns, a blank pid",
         listing(TASKS, {4, 4, 4, 2, 4, 4, 4, 4, 4, 4, 4},
                 {"SRV1  Comp  Grp   7         Run   Lab   0     t     0     Done  "}),
         true, {{"SRV1", "Comp", "Grp", "7", " ", "Run", "Lab", "0", "t", "0", "Done"}}, 0},
        {"connected to no server", "Connected to 0 server(s) out of a total of 1 server(s)\n" + listing(COMPS, W7, {}),
         false, {}, 0},
        {"an SBL-ADM line among the rows",
         listing(COMPS, W7, {"SRV1     A         g    x     y     z     2   ", "SBL-ADM-60070: Error reported"}), false,
         {}, 0},
        {"Fatal as a line of its own", "Fatal\n" + listing(COMPS, W7, {}), false, {}, 0},
        {"Fatal as the start of a line outside a listing", "Fatal error (2555922): Login failed\n", false, {}, 0},
        {"Fatal as a row line of its own", listing(COMPS, W7, {"Fatal"}), false, {}, 0},
        {"Fatal starting a row line is a row", listing(COMPS, W7, {"Fatal    x         y    z     a     b     1   "}),
         true, {{"Fatal", "x", "y", "z", "a", "b", "1"}}, 1},
        {"more dash groups than columns", listing(COMPS, {7, 8, 3, 4, 4, 4, 4, 2, 2}, {"SRV1"}), false, {}, 0},
        {"a header that starts again forgets the earlier dash groups",
         "srvrmgr> list tasks for server SRV1\n-- -- --- \n" + listing(COMPS, W7, {"SRV1     A         g    x     y     z     4   "}),
         true, {{"SRV1", "A", "g", "x", "y", "z", "4"}}, 4},
        {"no listing at all", "Siebel Server Manager\nConnected to 1 server(s)\n", true, {}, 0},
        {"a second table among the rows: only its rows",
         listing(COMPS, W7, {"SRV1     A         g    x     y     z     2   ", "list comps for server",
                             dashes(W7).substr(0, dashes(W7).size() - 1), "SRV1     B         g    x     y     z     3   "}),
         true, {{"SRV1", "B", "g", "x", "y", "z", "3"}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, because a text without a listing need not touch the total and
        // would show the one before.
        num_server_active_tasks = 0;
        Rows rows;
        int result = parse(c.text, &rows);
        // Zero is success; the code itself is printed when the check fails.
        EXPECT_EQ(result == 0, c.ok) << result;
        if (c.ok) {
            EXPECT_EQ(rows, c.rows);
            EXPECT_EQ(num_server_active_tasks, c.total);
        }
        EXPECT_EQ(stdout_, "") << "unmatched text must not be echoed";
        // Row by row (svrmon's answers): the same rows and total, and none
        // at all from a listing that fails.
        num_server_active_tasks = 0;
        Rows handed;
        // Both ways must agree on the exact code, not just on failing.
        EXPECT_EQ(eachRow(c.text, &handed), result);
        // The SBL-ADM case has a good row ahead of the line that fails it. Handing rows over as
        // they are met would already have delivered that row, so the whole listing has to be
        // judged first.
        EXPECT_EQ(handed, c.ok ? c.rows : Rows());
        if (c.ok) {
            EXPECT_EQ(num_server_active_tasks, c.total);
        }
    }
}

TEST_F(ListingScannerTest, EveryComponentsParseStartsItsTotalAfresh) {
    std::string text = listing(COMPS, W7, {"SRV1     A         g    x     y     z     2   ",
                                           "SRV1     B         g    x     y     z     3   "});
    Rows rows;
    ASSERT_EQ(parse(text, &rows), 0);
    // Parsed a second time with no reset in between: 2 + 3 must give 5 again, where a total
    // carried over would give 10.
    ASSERT_EQ(parse(text, &rows), 0);
    EXPECT_EQ(num_server_active_tasks, 5);
}

TEST_F(ListingScannerTest, AParseAfterAFailedOneStartsFromNothing) {
    Rows rows;
    // Fails after one row has been read, so there are rows and column widths that could leak into
    // the next parse.
    EXPECT_NE(parse(listing(COMPS, W7, {"SRV1", "SBL-ADM-1"}), &rows), 0);
    EXPECT_EQ(parse("list comps for server X\n------- --- \n", &rows), 0) << "half a header is no failure";
    // The parse before stopped between a dash line and its rows. If its two widths, 7 and 3, were
    // still in force, this row would be cut in the wrong places.
    ASSERT_EQ(parse(listing(COMPS, W7, {"SRV1     A         g    x     y     z     1   "}), &rows), 0);
    EXPECT_EQ(rows, Rows({{"SRV1", "A", "g", "x", "y", "z", "1"}}));
}

// A dash line as wide as srvrmgr likes: each value takes what its row has,
// never the column's width (a thousand short rows under 60 KB of dashes
// would otherwise take 60 MB).
TEST_F(ListingScannerTest, AValueTakesTheRoomOfItsTextNotOfItsColumn) {
    // Each line is 46 characters long, far shorter than the first column of 8000.
    std::vector<std::string> lines(1000, "SRV1     A         g    x     y     z     2   ");
    writeText(path_, listing(COMPS, {8000, 8000, 8000, 8000, 8000, 8000, 8000}, lines));
    t_smgrListRow* list = nullptr;
    // Called directly rather than through parse, because the test measures the allocated strings
    // themselves and parse frees them.
    ASSERT_EQ(build_rows(path_.c_str(), &list), 0);
    size_t rows = 0;
    size_t taken = 0;
    // malloc_usable_size gives the room the allocator really set aside, which a string's length
    // would not show.
    for (t_smgrListRow* row = list; row != nullptr; row = row->next, rows++)
        for (int i = 0; i < XSG_MAX_ROW_VALUES && row->text[i] != nullptr; i++) taken += malloc_usable_size(row->text[i]);
    // The line ends inside the first column, so its text is kept whole with its trailing blanks,
    // and the second column is empty.
    EXPECT_EQ(std::string(list->text[0]), lines[0]) << "the whole row is the first column's";
    EXPECT_EQ(std::string(list->text[1]), "");
    xsgFreeLists(list);
    EXPECT_EQ(rows, 1000u);
    // Seven values sized by their columns would take 56,000 bytes a row; the limit here is an
    // average of 200.
    EXPECT_LT(taken, 1000u * 200) << "the values hold their rows' characters, not the columns' widths";
}

TEST_F(ListingScannerTest, AMissingFileIsAFailure) {
    // A pointer that is neither null nor usable, so the check below can tell that build_rows
    // itself set it to null on failure. It must not be followed.
    t_smgrListRow* rows = reinterpret_cast<t_smgrListRow*>(1);
    EXPECT_NE(build_rows("/nonexistent/listing", &rows), 0);
    EXPECT_EQ(rows, nullptr);
    EXPECT_NE(build_rows(nullptr, &rows), 0);
}

// The fixture's srvrmgr prints what the scanner reads.
TEST_F(ListingScannerTest, ReadsTheFixturesListings) {
    // The listings come from running the fixture's srvrmgr program, not from the listing helper
    // above, so the two cannot share a mistake in the layout.
    svrmontest::FixtureCopy fixture;
    struct Listing {
        std::string command;
        size_t rows;
        size_t values;
    } listings[] = {{COMPS, 5, 7}, {TASKS, 4, 11},
                    {"list servers show SBLSRVR_NAME,HOST_NAME,INSTALL_DIR,SBLSRVR_STATE,START_TIME,END_TIME,"
                     "SBLSRVR_STATUS,SBLSRVR_NAME",
                     1, 8}};
    // The three commands differ in their number of values, and the checks below use that number to
    // tell which listing they have.
    for (const Listing& l : listings) {
        SCOPED_TRACE(l.command);
        std::string out = (fixture.dir() / "out").string();
        testsupport::Launch launch;
        launch.outputFile = out;
        ASSERT_EQ(testsupport::run({(fixture.root() / "bin" / "srvrmgr").string(), "/q", "/e", "SBA_81", "/g", "gw",
                                    "/u", "SADMIN", "/p", "pw", "/s", "SRV1", "/c", l.command},
                                   launch)
                      .status,
                  0);
        Rows rows;
        num_server_active_tasks = 0;
        // The listing itself is the failure message, as the code alone would not show which line
        // was at fault.
        ASSERT_EQ(parse(readFile(out), &rows), 0) << readFile(out);
        // An ASSERT, because the checks below index into the rows.
        ASSERT_EQ(rows.size(), l.rows);
        for (const auto& row : rows) EXPECT_EQ(row.size(), l.values);
        if (l.values == 7) {
            // The sum of the last column over the five component rows.
            EXPECT_EQ(num_server_active_tasks, 15);
        }
        if (l.values == 11) {
            EXPECT_EQ(rows[2][3], "7");
            // The task with a blank pid: the column stays in place as one space, so the values
            // after it do not shift.
            EXPECT_EQ(rows[2][4], " ");
            // The time has a blank inside it and must stay one value, which holds because columns
            // are cut by the dash widths and not at blanks.
            EXPECT_EQ(rows[0][8], "2008-10-08 14:05:00");
        }
        if (l.values == 8) {
            // SBLSRVR_NAME is asked for first and last, so the eighth value must be the server's
            // name again.
            EXPECT_EQ(rows[0][7], "SRV1");
        }
    }
}

}  // namespace
