// Script tables: the output reader and line splitter, rows from output,
// real commands with their exit codes and time limits, and the script
// element.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/XMLConfigParser.h"
#include "query_classes/script/ScriptOutput.h"
#include "query_classes/script/ShellQueryClass.h"
#include "tests/agent/ConfigTestSupport.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/query_classes/QueryClassTestSupport.h"
#include "tests/results/ResultsTestSupport.h"

namespace {

using Fields = std::vector<std::string>;

// The separators are appended to the line before it is split, and each of their characters ends a
// field by itself. "a, b" with ", " becomes "a, b, ": a, an empty field between comma and blank,
// b, and a last empty field. With one separator the addition just ends the last field, so "a,b,"
// still gives three.
TEST(ScriptOutputTest, LinesAreSplitAtEverySeparatorWithTheTextAppended) {
    struct {
        const char* line;
        const char* separators;
        // The most fields returned; the rest of the line is ignored. A limit of 3 removes the
        // extra empty field of "a, b", and a limit of 0 gives no field at all.
        size_t max;
        Fields fields;
    } cases[] = {
        {"a,,c", ",", 9, {"a", "", "c"}},
        {"a,b,", ",", 9, {"a", "b", ""}},
        {"a, b", ", ", 9, {"a", "", "b", ""}},
        {"a, b", ", ", 3, {"a", "", "b"}},
        {"no separator", ",", 9, {"no separator"}},
        {",", ",", 9, {"", ""}},
        {"a;b|c", ";|", 9, {"a", "b", "c", ""}},
        {"whole line", "", 9, {"whole line"}},
        {"a,b,c,d", ",", 2, {"a", "b"}},
        {"a,b", ",", 0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScriptOutput::splitLine(c.line, c.separators, c.max), c.fields) << c.line << " / " << c.separators;
}

// The reader gets a pointer and a length, so a NUL byte does not end the output for it. It reads
// from the caller's string, which outlives the loop.
Fields readAll(const std::string& output) {
    Fields lines;
    ScriptOutput::LineReader reader(output.data(), output.size());
    for (std::string line; reader.next(&line);) lines.push_back(line);
    return lines;
}

// A last line needs no newline, as the c shows. Carriage returns before the newline are dropped up
// to two: x with three of them keeps one, and crlf with one keeps none.
TEST(ScriptOutputTest, EmptyLinesAreSkippedAndLineEndsDropped) {
    EXPECT_EQ(readAll("a\n\nb\n\n\nc"), Fields({"a", "b", "c"}));
    EXPECT_EQ(readAll("\nafter an empty first line\n"), Fields({"after an empty first line"}));
    // A line of only a carriage return is no empty line: its first character stays.
    EXPECT_EQ(readAll("crlf\r\n\r\nx\r\r\r\n"), Fields({"crlf", "\r", "x\r"}));
    EXPECT_EQ(readAll(""), Fields());
}

// The limit itself, 10239, is still accepted and one more is not. The refused line leaves no tail
// behind to be read as a line, so b follows as usual, and an overlong line without a newline at
// the end of the output is refused too.
TEST(ScriptOutputTest, ALineLongerThanTheBufferIsRefusedWhole) {
    TraceCapture trace("ERROR");
    std::string longest(ScriptOutput::kMaxLineLength, 'x');
    std::string tooLong(ScriptOutput::kMaxLineLength + 1, 'y');
    EXPECT_EQ(readAll("a\n" + tooLong + "\nb\n" + longest + "\n" + tooLong), Fields({"a", "b", longest}));
    EXPECT_NE(trace.text().find("Line of 10240 characters is longer than 10239: skipped"), std::string::npos)
        << trace.text();
}

class ScriptClassTest : public ::testing::Test {
protected:
    // A class with the columns Name (text), Count (number) and Total (a
    // number, or a rate: 64-bit, and 0 in a first collection).
    std::unique_ptr<ShellQueryClass> make(const char* command, RAW_METRIC_TYPE total = NUMERIC_DATA,
                                          bool utf8 = true) {
        auto c = std::make_unique<ShellQueryClass>("KZY", "Group", command, ",", "Scripted", utf8);
        column(c.get(), "Name", STRING_DATA);
        column(c.get(), "Count", NUMERIC_DATA);
        column(c.get(), "Total", total);
        return c;
    }
    // The type set here decides how a field's text is read: as text, as a number, or as a 64-bit
    // rate.
    static void column(ShellQueryClass* c, const char* name, RAW_METRIC_TYPE type) {
        Metric* m = new Metric();
        m->setVWRKName(name);
        m->setMetricName(name);
        m->setRawMetricType(type);
        c->addMetricObject(m);
    }
    // Object status, a slash, then the error code: "0/10" is status 0 with code 10.
    static std::string status(ShellQueryClass* c) {
        return std::to_string(c->getPerfObjectStatus()) + "/" + std::to_string(c->getPerfErrorCode());
    }
};

// The rows go in through addRows, so the command is not run. Of six lines five become rows:
// "short,1" has two fields for three columns and is skipped, while the fourth field of
// "long,2,3,surplus" is dropped. A number is read from its leading digits, 12abc as 12, and x or
// an empty field gives 0.
TEST_F(ScriptClassTest, FieldsFillTheColumnsByTheirType) {
    TraceCapture trace("ERROR");
    // Total is a rate here so that 9876543210, which does not fit in 32 bits, comes through whole.
    auto c = make("unused", RATE_DATA);
    std::string output = "a,,c\nb,12abc,9876543210\nshort,1\nlong,2,3,surplus\n,x,\nname,1,";
    {
        MutexLock sample(&c->sampleLock());
        EXPECT_EQ(c->addRows(output.data(), output.size()), 5);
    }
    EXPECT_EQ(rowsOf(c.get()), Fields({"a|0|0", "b|12|9876543210", "long|2|3", "|0|0", "name|1|0"}));
    // The message shows the line with the separator already appended, which is why it ends in a
    // comma the script did not write.
    EXPECT_NE(trace.text().find("Missing metrics. Skipping row. expected 3 tokens, parsed 2. Input:<short,1,>, "
                                "separator:<,>"),
              std::string::npos)
        << trace.text();
}

// A failing command keeps the rows it printed; the failure shows in the code, 1 for a nonzero exit
// as for a signal. Code 10 means that no row was made, whether the script printed nothing or just
// lines that were too short.
TEST_F(ScriptClassTest, ExitCodesAndOutputGiveStatusAndErrorCode) {
    struct {
        const char* what;
        // The doubled backslashes reach the shell as single ones, so its printf turns them into
        // line ends.
        const char* command;
        Fields rows;
        const char* status;
    } cases[] = {
        {"rows and exit 0", "printf 'a,1,2\\nb,3,4\\n'", {"a|1|2", "b|3|4"}, "0/0"},
        {"rows and exit 3", "printf 'a,1,2\\nb,3,4\\n'; exit 3", {"a|1|2", "b|3|4"}, "0/1"},
        {"no output", "true", {}, "0/10"},
        {"only short rows", "echo a,1", {}, "0/10"},
        {"an empty line does not end the rows", "printf '\\na,1,2\\n\\nb,3,4\\n'", {"a|1|2", "b|3|4"}, "0/0"},
        {"ended by a signal", "echo a,1,2; kill -KILL $$", {"a|1|2"}, "0/1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto q = make(c.command);
        {
            // collectData is called with the class's sample lock held, as in the other tests here;
            // the block releases it before the rows are read.
            MutexLock sample(&q->sampleLock());
            q->collectData(nullptr);
        }
        EXPECT_EQ(rowsOf(q.get()), c.rows);
        EXPECT_EQ(status(q.get()), c.status);
    }
}

// The cut line "k052428,1,123456" has three fields and would pass as a row with a wrong number, so
// the field count alone cannot reject it. A last line that lacks its newline because the script
// ended that way is a row.
TEST_F(ScriptClassTest, OutputIsReadAsBytesAndItsCutLastLineIsNoRow) {
    struct {
        const char* what;
        const char* command;
        Fields rows;  // the first and the last row, or all of them when fewer
        // Checked apart from rows, of which a long run keeps two. Numbering starts at 0, so 52,428
        // rows end with k052427.
        size_t count;
        const char* traced;  // in the error trace, or null
    } cases[] = {
        {"a NUL byte cuts only its own line", "printf 'a,1,2\\000junk\\nb,3,4\\nc,5,6\\n'",
         {"a|1|2", "b|3|4", "c|5|6"}, 3, nullptr},
        {"a line of a NUL byte is an empty line", "printf '\\000\\nb,3,4\\n'", {"b|3|4"}, 1, nullptr},
        // 20 bytes a line: the 1 MB bound falls after 52,428 lines and 16
        // bytes of the next, "k052428,1,123456", which is no row.
        {"the line cut by the output bound", "awk 'BEGIN{for(i=0;i<60000;i++) printf \"k%06d,1,123456789\\n\", i}'",
         {"k000000|1|123456789", "k052427|1|123456789"}, 52428,
         "The output was cut at its limit inside its last line: the 16 bytes of that line make no row. "
         "Input:<k052428,1,123456>"},
        {"an unended last line of an output not cut", "printf 'a,1,2\\nb,3,4'", {"a|1|2", "b|3|4"}, 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so a message from one cannot satisfy the check of another.
        TraceCapture trace("ERROR");
        auto q = make(c.command);
        {
            MutexLock sample(&q->sampleLock());
            q->collectData(nullptr);
        }
        Fields rows = rowsOf(q.get());
        EXPECT_EQ(rows.size(), c.count);
        // Lists of up to three rows are compared whole, which the first case needs for its three.
        if (rows.size() > 3) rows = {rows.front(), rows.back()};
        EXPECT_EQ(rows, c.rows);
        if (c.traced != nullptr) {
            EXPECT_NE(trace.text().find(c.traced), std::string::npos) << trace.text();
        }
    }
}

// Five lines against a bound of 3 give 3 rows and "2 more lines" in the trace. A bound of 0 is
// raised to 1, and a bound equal to the number of lines drops nothing and traces nothing.
TEST_F(ScriptClassTest, RowsOfOneRunAreBoundedAndTheRestCounted) {
    struct {
        const char* bound;
        size_t rows;
        const char* traced;
    } cases[] = {
        {nullptr, 5, nullptr},
        {"3", 3, "Script table Group keeps at most 3 rows of a run (UMX_DP_SCRIPT_MAX_ROWS): 2 more lines of output "
                 "dropped"},
        {"0", 1, "keeps at most 1 rows"},
        {"5", 5, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bound != nullptr ? c.bound : "unset");
        // Set before the class is made and kept until its run is over; a null value leaves the
        // variable unset.
        ScopedEnv bound("UMX_DP_SCRIPT_MAX_ROWS", c.bound);
        TraceCapture trace("ERROR");
        auto q = make("printf 'a,1,2\\nb,1,2\\nc,1,2\\nd,1,2\\ne,1,2\\n'");
        {
            MutexLock sample(&q->sampleLock());
            q->collectData(nullptr);
        }
        EXPECT_EQ(rowsOf(q.get()).size(), c.rows);
        if (c.traced != nullptr) {
            EXPECT_NE(trace.text().find(c.traced), std::string::npos) << trace.text();
        } else {
            // Searches for words shared by the bound's messages, so one with other numbers would
            // be noticed too.
            EXPECT_EQ(trace.text().find("rows of a run"), std::string::npos) << trace.text();
        }
    }
    // No ScopedEnv is alive any more, so this is the default.
    EXPECT_EQ(make("true")->getMaxRows(), 100000);
}

TEST_F(ScriptClassTest, OutputReachesTheTraceEscapedAndCut) {
    TraceCapture trace("ERROR DETAIL 0x01");
    // Three lines, each for one check: a token with escape and bell characters, a line with a tab
    // and too few fields, whose input is quoted in the error, and a token long enough to be cut.
    std::string output = "evil\x1b]0;title\x07,1\nshort\tline\n" + std::string(1000, 'z') + ",1\n";
    auto c = make("unused");
    {
        MutexLock sample(&c->sampleLock());
        c->addRows(output.data(), output.size());
    }
    std::string text = trace.text();
    EXPECT_NE(text.find("Token is: evil\\x1B]0;title\\x07\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Input:<short\\x09line,>"), std::string::npos) << text;
    EXPECT_NE(text.find("...(747 more bytes)"), std::string::npos) << text;
    // The escaped forms were found above; this makes sure that the raw bytes do not appear
    // anywhere else in the trace as well.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\a'), std::string::npos);
}

// The rows a detail trace lists carry the script's text as it came: a value
// may forge no trace line and drive no terminal.
TEST_F(ScriptClassTest, RowsListedInTheDetailTraceShowTheirValuesEscaped) {
    TraceCapture trace("ERROR DETAIL");
    // The shell's printf turns \033 into a real escape character, so the value reaches the class
    // raw and the escaping has to happen when it is traced.
    auto q = make("printf 'forged\\033[2J,1,2\\n'");
    {
        MutexLock sample(&q->sampleLock());
        q->collectData(nullptr);
        q->printResults();
    }
    std::string text = trace.text();
    EXPECT_NE(text.find("= forged\\x1B[2J"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

TEST_F(ScriptClassTest, ACommandPastItsLimitGivesNoRowsAndNoResponse) {
    ScopedEnv limit("UMX_DP_SCRIPT_TIMEOUT", "10");  // the least there is
    // The row is printed at once and the sleep outlasts the 10 seconds, so the empty result shows
    // that output already received is thrown away at the limit. The test takes about that long to
    // run.
    auto q = make("echo a,1,2; sleep 20");
    {
        MutexLock sample(&q->sampleLock());
        q->collectData(nullptr);
    }
    EXPECT_TRUE(rowsOf(q.get()).empty());
    EXPECT_EQ(status(q.get()), "1/13");
}

TEST_F(ScriptClassTest, TheCommandIsSubstitutedOnceAndTheLimitReadFromTheEnvironment) {
    ScopedEnv value("SCRIPT_TEST_VALUE", "from env");
    ScopedEnv limit("UMX_DP_SCRIPT_TIMEOUT", "5");
    // The single quotes keep the shell from expanding the variable, so the value in the row can
    // only have been put there by the class.
    auto q = make("echo '${SCRIPT_TEST_VALUE},7,8'");
    EXPECT_STREQ(q->getCommand(), "echo 'from env,7,8'");
    // The variable says 5, which is raised to the least limit of 10.
    EXPECT_EQ(q->getTimeLimit(), 10);
    {
        MutexLock sample(&q->sampleLock());
        q->collectData(nullptr);
    }
    EXPECT_EQ(rowsOf(q.get()), Fields({"from env|7|8"}));
    // Unset gives the default of 30. A value that is set but is no number does not fall back to
    // it: x ends at 10, as 0 does.
    struct {
        const char* value;
        int seconds;
    } limits[] = {{nullptr, 30}, {"11", 11}, {"0", 10}, {"x", 10}};
    // A new class is made for each value while the variable holds it.
    for (const auto& l : limits) {
        ScopedEnv set("UMX_DP_SCRIPT_TIMEOUT", l.value);
        EXPECT_EQ(make("true")->getTimeLimit(), l.seconds);
    }
}

TEST_F(ScriptClassTest, Utf8OutputIsKeptAsItIs) {
    // Octal 303 251 are the bytes C3 A9, one character in UTF-8. make() declares the input as
    // UTF-8 by default, and the bytes come back unchanged.
    auto q = make("printf '\\303\\251t\\303\\251,1,2\\n'");
    {
        MutexLock sample(&q->sampleLock());
        q->collectData(nullptr);
    }
    EXPECT_EQ(rowsOf(q.get()), Fields({"\xc3\xa9t\xc3\xa9|1|2"}));
    EXPECT_TRUE(q->isUTF8Input());
}

class ScriptConfigTest : public ::testing::Test {
protected:
    // A failed assertion here ends parse but not the test that called it, so the caller checks the
    // number of classes before using them.
    void parse(const std::string& body) {
        ASSERT_TRUE(initFromFile(dir_.write("agent.xml", "<agent>" + body + "</agent>").c_str()));
    }
    // Declared first, so destroyed last, after the class list and the temporary directory.
    EnvironmentSnapshot environment_;
    ConfigTempDir dir_;
    FreshClassList classes_;
};

// Three elements give two classes in the order of the file. The one without a command is left out
// with a message and does not make the parse fail; the one without metrics still becomes a class.
TEST_F(ScriptConfigTest, AScriptElementBecomesAClassWithItsColumns) {
    TraceCapture trace("ERROR");
    parse("<script app=\"KZY\" ag=\"Disk\" name=\"Disk usage\" command=\"df -P\" separator=\" \" utf8_input=\"true\">"
          "<metric name=\"Mount\" metricName=\"Mount\" type=\"STRING_DATA\" size=\"64\" visible=\"true\"/>"
          "<metric name=\"Used\" metricName=\"Used\" visible=\"true\"/></script>"
          "<script app=\"KZY\" ag=\"NoCommand\" name=\"x\" separator=\",\"><metric name=\"A\"/></script>"
          "<script app=\"KZY\" ag=\"Local\" name=\"y\" command=\"true\" separator=\",\" utf8_input=\"yes\"/>");
    std::vector<DVClientClass*> all = classes_.classes();
    // Stops the test before the indexing below when the number is wrong.
    ASSERT_EQ(all.size(), 2u);
    auto* disk = static_cast<ShellQueryClass*>(all[0]);
    EXPECT_STREQ(disk->getAttributeGroup(), "Disk");
    EXPECT_EQ(disk->getObjectType(), DV_SCRIPT);
    EXPECT_STREQ(disk->getPerfObjectName(), "Disk usage");
    EXPECT_STREQ(disk->getCommand(), "df -P");
    EXPECT_STREQ(disk->getSeparators(), " ");
    EXPECT_TRUE(disk->isUTF8Input());
    EXPECT_EQ(disk->getMetricCount(), 2);
    // The value "yes" does not count as true for utf8_input, unlike the "true" of the first
    // element.
    EXPECT_FALSE(static_cast<ShellQueryClass*>(all[1])->isUTF8Input());
    EXPECT_NE(trace.text().find("script element NoCommand has no command - ignored"), std::string::npos)
        << trace.text();
}

}  // namespace
