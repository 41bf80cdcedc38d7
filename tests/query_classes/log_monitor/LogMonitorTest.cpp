// The log monitor query class: records and status reports through the
// provider's callbacks (per-source rows of a sampled group, events of a
// pure-event group, count and name mismatches, value conversions), samples
// and callbacks at once, the log_monitor element, and the class with the
// real universal provider following real files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/DVClientClassList.h"
#include "foundation/UTF8String.h"
#include "query_classes/log_monitor/LogMonitorQueryClass.h"
#include "tests/support/TempDir.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/results/ResultsTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/ReadFile.h"

namespace {

// One text per row with its columns split by tabs, the form in which the expectations below are
// written.
typedef std::vector<std::string> Rows;
// The name and value pairs of one record. Their order counts: a pair whose name is not the one
// expected at its place costs the whole record.
typedef std::vector<std::pair<std::string, std::string>> Pairs;

// One column under its two names: name is what rows are asked for and what the metadata's
// attributes are called, metricName is what the pairs of a record must carry.
struct Column {
    const char* name;
    const char* metricName;
    RAW_METRIC_TYPE type;
};

// Source (the file), then level, count and text from the records.
const std::vector<Column> kColumns = {{"Source", "Source", STRING_DATA},
                                      {"Level", "level", STRING_DATA},
                                      {"Count", "count", NUMERIC_DATA},
                                      {"Text", "text", STRING_DATA}};

// extra: more attributes after Text. Source holds a whole path in the
// test's directory, however long TMPDIR makes it.
std::string metadata(const char* group, const char* table, bool pure, const std::string& extra = "") {
    // The attributes after Timestamp stand in the order of kColumns, and extra comes last, so a
    // test that adds a column must add it after Text in both places. Timestamp has no entry in
    // kColumns, which is why withoutStamp() cuts it from the rows.
    return std::string("<ag name=\"") + group + "\" table=\"" + table + "\"" + (pure ? " pure=\"true\"" : "") +
           "><attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Source\" type=\"1\" size=\"256\"/>"
           "<attr name=\"Level\" type=\"1\" size=\"8\"/><attr name=\"Count\" type=\"0\" size=\"4\"/>"
           "<attr name=\"Text\" type=\"2\" size=\"16\"/>" + extra + "</ag>";
}

// sourceMap names the column filled with a record's source and descMap the one filled with its
// description; neither takes a pair from the record. The default metafile names no table or file,
// which is enough for tests that call the callbacks themselves and never start() the class. The
// caller owns the result.
LogMonitorQueryClass* makeClass(const char* group, const std::vector<Column>& columns, const char* sourceMap,
                                const char* descMap = nullptr, const char* metafile = "poll 1s\n") {
    LogMonitorQueryClass* c = new LogMonitorQueryClass("TST", group, metafile, sourceMap, descMap);
    // The order of the columns is also the order in which the pairs of a record are expected.
    for (const Column& column : columns) {
        Metric* m = new Metric();
        m->setVWRKName(column.name);
        m->setMetricName(column.metricName);
        m->setRawMetricType(column.type);
        c->addMetricObject(m);
    }
    return c;
}

// One record of table's source, as the provider delivers it.
void record(const char* table, const char* source, const Pairs& pairs, const char* description = "the log") {
    // raw only points into the strings of pairs, so these must live until the callback returns. A
    // temporary passed by the caller does, as it lasts to the end of the full call. Empty pairs
    // give a count of 0, the blank record. The table argument is matched with the class's group,
    // so tests pass Logs and not TLOGS.
    std::vector<DVRH_Pair> raw;
    for (const auto& p : pairs) raw.push_back({p.first.c_str(), p.second.c_str()});
    LogMonitorQueryClass::dataCallbackFunc("ctx", table, source, description, raw.data(), (int32_t)raw.size());
}
// Three pairs for the four columns of kColumns: Source is missing because it comes from record()'s
// source argument.
Pairs line(const char* level, const char* count, const char* text) {
    return {{"level", level}, {"count", count}, {"text", text}};
}

// Rows without their Timestamp.
Rows withoutStamp(const Rows& rows) {
    Rows result;
    // Cuts up to and including the first tab, so "stamp\ta.log\tINFO" becomes "a.log\tINFO". In a
    // row without a tab, npos + 1 wraps to 0 and the row is kept whole.
    for (const std::string& row : rows) result.push_back(row.substr(row.find('\t') + 1));
    return result;
}

// The tests play the provider: they call the static callbacks through record(), then compare
// sample() and codes(). Time moves only through clock_, so a test decides itself when a burst is
// over.
class LogMonitorTest : public ::testing::Test {
protected:
    // A class of group Logs (table TLOGS) bound to a table.
    void make(bool pure, const char* sourceMap = "Source", const std::vector<Column>& columns = kColumns) {
        // The class comes first because the bound table is given its raw pointer.
        logs_.reset(makeClass("Logs", columns, sourceMap));
        table_.reset(new BoundTable(metadata("Logs", "TLOGS", pure), "Logs", logs_.get()));
    }
    Rows sample() { return withoutStamp(table_->sample()); }
    // Status and error code as "status/error": "1/23" while no report has arrived, "0/0" once good
    // records do.
    std::string codes() {
        return std::to_string(logs_->getPerfObjectStatus()) + "/" + std::to_string(logs_->getPerfErrorCode());
    }

    // The order of these members matters: the clock is in place before a class is made, and
    // table_, declared last, is destroyed before the class it points to.
    FakeClock clock_;
    std::unique_ptr<LogMonitorQueryClass> logs_;
    std::unique_ptr<BoundTable> table_;
};

// Follows one table through the ways a burst can end: time passing, a blank record, and a source
// going online or offline. Each step builds on the rows left by the one before, so the steps
// cannot be reordered.
TEST_F(LogMonitorTest, ARecordBecomesARowOfItsSourceUntilTheSourcesNextBurst) {
    make(false);
    EXPECT_EQ(codes(), "1/23");  // no report yet
    EXPECT_EQ(logs_->getObjectType(), DV_LOG_MONITOR);
    EXPECT_STREQ(logs_->getPerfObjectName(), "Logs");

    record("Logs", "a.log", line("INFO", "1", "one"));
    // No time has passed since the first record, so this one belongs to the same burst and is
    // added to the row before it.
    record("Logs", "a.log", line("WARN", "2", "two"));
    EXPECT_EQ(codes(), "0/0");
    EXPECT_EQ(sample(), (Rows{"a.log\tINFO\t1\tone", "a.log\tWARN\t2\ttwo"}));
    // Sampling does not use up the rows: with no new record the second sample equals the first.
    EXPECT_EQ(sample(), (Rows{"a.log\tINFO\t1\tone", "a.log\tWARN\t2\ttwo"}));

    // 3 seconds later: a new burst replaces the source's rows.
    clock_.advance(3);
    record("Logs", "a.log", line("ERROR", "3", "three"));
    record("Logs", "b.log", line("INFO", "4", "bee"));
    EXPECT_EQ(sample(), (Rows{"a.log\tERROR\t3\tthree", "b.log\tINFO\t4\tbee"}));

    // A blank record ends a's burst: its next record replaces a's rows only.
    record("Logs", "a.log", {});
    EXPECT_EQ(codes(), "0/0");
    record("Logs", "a.log", line("INFO", "5", "five"));
    // The old row of a.log is taken out and the new one added at the end, so b.log now comes
    // first.
    EXPECT_EQ(sample(), (Rows{"b.log\tINFO\t4\tbee", "a.log\tINFO\t5\tfive"}));

    // A source that comes online starts afresh: its next record replaces nothing.
    clock_.advance(5);
    // Five seconds would by themselves end the burst and let the next record replace the row
    // "five". The online report is what keeps that row.
    LogMonitorQueryClass::statusCallbackFunc("ctx", "Logs", "a.log", DVRH_SOURCE_ONLINE);
    record("Logs", "a.log", line("INFO", "6", "six"));
    EXPECT_EQ(sample(), (Rows{"b.log\tINFO\t4\tbee", "a.log\tINFO\t5\tfive", "a.log\tINFO\t6\tsix"}));

    // Any source offline empties the table.
    LogMonitorQueryClass::statusCallbackFunc("ctx", "Logs", "b.log", DVRH_SOURCE_OFFLINE);
    EXPECT_EQ(codes(), "1/23");
    EXPECT_EQ(sample(), Rows{});
    // An online report alone clears the codes, before any record has come in.
    LogMonitorQueryClass::statusCallbackFunc("ctx", "Logs", "b.log", DVRH_SOURCE_ONLINE);
    EXPECT_EQ(codes(), "0/0");
    LogMonitorQueryClass::statusCallbackFunc("ctx", "Logs", "b.log", 7);  // ignored
    EXPECT_EQ(codes(), "0/0");
}

// In codes(), 26 stands for a wrong number of pairs and 27 for a wrong name. With 26 the status
// stays 0, since the row is still usable; with 27 it becomes 1.
TEST_F(LogMonitorTest, CountAndNameMismatchesSetTheirCodes) {
    make(false);
    // Too few pairs: the rest are empty (0 for a number), and the row stays.
    record("Logs", "a.log", {{"level", "INFO"}, {"count", "7"}});
    EXPECT_EQ(codes(), "0/26");
    EXPECT_EQ(sample(), Rows{"a.log\tINFO\t7\t"});
    // Surplus pairs are ignored.
    record("Logs", "a.log", {{"level", "WARN"}, {"count", "8"}, {"text", "x"}, {"extra", "y"}});
    EXPECT_EQ(codes(), "0/26");
    // A name out of place drops the record.
    record("Logs", "a.log", {{"level", "INFO"}, {"text", "x"}, {"count", "9"}});
    EXPECT_EQ(codes(), "1/27");
    // Only the faulty record is lost; the two rows before it stay.
    EXPECT_EQ(sample(), (Rows{"a.log\tINFO\t7\t", "a.log\tWARN\t8\tx"}));
    // The next good record clears the codes, so they describe the latest record and not the worst
    // one.
    record("Logs", "a.log", line("INFO", "1", "fine"));
    EXPECT_EQ(codes(), "0/0");
}

TEST_F(LogMonitorTest, ValuesAreConvertedByTheirColumnsType) {
    make(false, "Source",
         {{"Source", "Source", STRING_DATA}, {"Level", "level", STRING_DATA}, {"Count", "count", NUMERIC_DATA},
          {"Text", "text", STRING_DATA}, {"Bytes", "bytes", RATE_DATA}});
    // 12.7 loses its fraction in a NUMERIC_DATA column and becomes 12. 9876543210 does not fit in
    // 32 bits, so the RATE_DATA column has to hold it as a 64-bit number. The two bytes after
    // "caf" are one UTF-8 character and must come through unchanged.
    record("Logs", "a.log", {{"level", "INFO"}, {"count", "12.7"}, {"text", "caf\xc3\xa9"}, {"bytes", "9876543210"}});
    std::vector<ResultInstance*> rows;
    {
        // The sample lock is needed only while the rows are copied. The copies belong to the test,
        // which reads them without the lock and deletes them at the end.
        MutexLock sample(&logs_->sampleLock());
        logs_->copyResultSet(rows);
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->getMetric("Count")->getMetricValue(), 12);
    EXPECT_TRUE(rows[0]->getMetric("Bytes")->isNumber64());
    EXPECT_EQ(rows[0]->getMetric("Bytes")->getMetricValue64(), 9876543210LL);
    EXPECT_STREQ(rows[0]->getMetric("Text")->getUTF8StringData()->getUTF8Value(), "caf\xc3\xa9");
    EXPECT_STREQ(rows[0]->getMetric("Source")->getUTF8StringData()->getUTF8Value(), "a.log");
    for (ResultInstance* row : rows) delete row;
}

TEST_F(LogMonitorTest, APureEventGroupSendsEveryRecordAsAnEvent) {
    // The description goes into Text; no pair is asked for it.
    logs_.reset(makeClass("Logs", kColumns, "Source", "Text"));
    table_.reset(new BoundTable(metadata("Logs", "TLOGS", true), "Logs", logs_.get()));
    auto events = table_->openEvents();
    record("Logs", "a.log", {{"level", "INFO"}, {"count", "1"}}, "App log");
    record("Logs", "b.log", {{"level", "WARN"}, {"count", "2"}}, "Other log");
    EXPECT_EQ(codes(), "0/0");
    EXPECT_EQ(withoutStamp(table_->rows(events.get(), true)),
              (Rows{"a.log\tINFO\t1\tApp log", "b.log\tWARN\t2\tOther log"}));
    EXPECT_EQ(sample(), (Rows{"b.log\tWARN\t2\tOther log", "a.log\tINFO\t1\tApp log"}));  // newest first
    // Without pairs: no event.
    record("Logs", "a.log", {});
    // In the sampled group a blank record leaves the codes at "0/0"; here it counts as a record
    // with too few pairs.
    EXPECT_EQ(codes(), "1/26");
    // Still the two events from above, so the blank record added none.
    EXPECT_EQ(table_->rows(events.get(), true).size(), 2u);
    table_->closeEvents(events.get());
}

// The formula sums the last 10 values of Count, so a value computed twice for one row would show.
// The rows give 1 and 1 + 2 = 3. Had the first row been computed again at the second sample, its
// own 1 would have been added once more, making 2.
TEST_F(LogMonitorTest, DerivedValuesAreComputedOnceForEachRow) {
    logs_.reset(makeClass("Logs", kColumns, "Source"));
    // Added after the four plain columns, to match the Total attribute that metadata() puts last.
    logs_->addMetricObject(formulaMetric("Total", "sum(last(Count, 10))"));
    table_.reset(new BoundTable(metadata("Logs", "TLOGS", false, "<attr name=\"Total\" type=\"0\" size=\"4\"/>"),
                                "Logs", logs_.get()));
    record("Logs", "a.log", line("INFO", "1", "one"));
    EXPECT_EQ(sample(), Rows{"a.log\tINFO\t1\tone\t1"});
    record("Logs", "a.log", line("INFO", "2", "two"));
    EXPECT_EQ(sample(), (Rows{"a.log\tINFO\t1\tone\t1", "a.log\tINFO\t2\ttwo\t3"}));
    EXPECT_EQ(sample(), (Rows{"a.log\tINFO\t1\tone\t1", "a.log\tINFO\t2\ttwo\t3"}));
}

TEST(LogMonitorBoundsTest, TheRowBoundsHaveDefaultsAndAtLeastOneRow) {
    struct Case {
        const char* perSource;
        const char* inAll;
        int expectedPerSource, expectedInAll;
    } cases[] = {
        {nullptr, nullptr, 10000, 100000},
        {"0", "-1", 1, 1},
        {"25", "many", 25, 100000},
    };
    for (const Case& c : cases) {
        // Both variables are set before the class is made and stay set until after its getters
        // have been read.
        ScopedEnv perSource("UMX_LOG_MONITOR_MAX_ROWS_PER_SOURCE", c.perSource);
        ScopedEnv inAll("UMX_LOG_MONITOR_MAX_ROWS", c.inAll);
        std::unique_ptr<LogMonitorQueryClass> logs(makeClass("Bounds", kColumns, "Source"));
        EXPECT_EQ(logs->getMaxRowsPerSource(), c.expectedPerSource);
        EXPECT_EQ(logs->getMaxRows(), c.expectedInAll);
    }
}

TEST_F(LogMonitorTest, RowsAreBoundedPerSourceAndPerTableAndTheDroppedCounted) {
    ScopedEnv perSource("UMX_LOG_MONITOR_MAX_ROWS_PER_SOURCE", "3");
    ScopedEnv perTable("UMX_LOG_MONITOR_MAX_ROWS", "5");
    make(false);
    TraceCapture trace("ERROR");
    // a.log keeps 1 to 3 and loses 2 records to its own bound. b.log then finds only 5 - 3 = 2
    // places left in the table and loses 3, although it is below its own bound. That makes the 5
    // dropped records of the second message.
    for (const char* n : {"1", "2", "3", "4", "5"}) record("Logs", "a.log", line("INFO", n, "a"));
    for (const char* n : {"1", "2", "3", "4", "5"}) record("Logs", "b.log", line("INFO", n, "b"));
    EXPECT_EQ(sample(), (Rows{"a.log\tINFO\t1\ta", "a.log\tINFO\t2\ta", "a.log\tINFO\t3\ta", "b.log\tINFO\t1\tb",
                              "b.log\tINFO\t2\tb"}));
    // The numbers in this message, 3 of a.log and 3 in all, are those at the fourth record of
    // a.log, the first to be dropped.
    EXPECT_NE(trace.text().find("Log monitor table Logs holds 3 rows of source a.log and 3 in all, its bounds "
                                "(UMX_LOG_MONITOR_MAX_ROWS_PER_SOURCE 3, UMX_LOG_MONITOR_MAX_ROWS 5): further records "
                                "are dropped and counted until its next sample"),
              std::string::npos)
        << trace.text();
    EXPECT_NE(trace.text().find("Log monitor table Logs: 5 records dropped since the last sample, beyond 3 rows of a "
                                "source or 5 of the table"),
              std::string::npos)
        << trace.text();

    // The next burst of a replaces a's rows, which makes room again.
    clock_.advance(3);
    // b.log still holds 2 rows, so removing those of a.log leaves 3 places: 6, 7 and 8 are kept
    // and 9 is dropped. The message counts 1 and not 6, as the sample before started the count
    // again.
    for (const char* n : {"6", "7", "8", "9"}) record("Logs", "a.log", line("INFO", n, "a"));
    EXPECT_EQ(sample(), (Rows{"b.log\tINFO\t1\tb", "b.log\tINFO\t2\tb", "a.log\tINFO\t6\ta", "a.log\tINFO\t7\ta",
                              "a.log\tINFO\t8\ta"}));
    EXPECT_NE(trace.text().find("Logs: 1 records dropped since the last sample"), std::string::npos) << trace.text();

    // An offline source empties the table, and every source starts again.
    LogMonitorQueryClass::statusCallbackFunc("ctx", "Logs", "b.log", DVRH_SOURCE_OFFLINE);
    // With the table empty, b.log can now reach its own bound of 3, where it had room for only 2
    // before.
    for (const char* n : {"1", "2", "3"}) record("Logs", "b.log", line("INFO", n, "b"));
    EXPECT_EQ(sample().size(), 3u);
}

TEST_F(LogMonitorTest, LogTextReachesTheTraceEscapedAndCut) {
    TraceCapture trace("ERROR 0x01");
    make(false);
    // The trace keeps the first 256 of these 1000 bytes and reports the other 744.
    std::string longText(1000, 'w');
    record("Logs", "evil\nname.log", line("INFO\x1b[2J", "1", longText.c_str()));
    LogMonitorQueryClass::statusCallbackFunc("ctx", "Logs", "evil\nname.log", DVRH_SOURCE_ONLINE);
    std::string text = trace.text();
    // The form "source=<" comes from the record and "source <" from the status report, so both
    // callbacks are checked for escaping.
    EXPECT_NE(text.find("source=<evil\\x0Aname.log>"), std::string::npos) << text;
    EXPECT_NE(text.find("level=INFO\\x1B[2J"), std::string::npos) << text;
    EXPECT_NE(text.find("source <evil\\x0Aname.log>"), std::string::npos) << text;
    EXPECT_NE(text.find("...(744 more bytes)"), std::string::npos) << text;
    // The raw bytes must not appear anywhere in the trace: a raw newline would split one entry
    // into two lines, and an escape sequence would act on the terminal showing it.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find("evil\nname"), std::string::npos);
}

TEST_F(LogMonitorTest, RecordsForAnotherTableAreIgnored) {
    TraceCapture trace("ERROR");
    make(false);
    record("Elsewhere", "a.log", line("INFO", "1", "one"));
    LogMonitorQueryClass::statusCallbackFunc("ctx", "Elsewhere", "a.log", DVRH_SOURCE_ONLINE);
    EXPECT_EQ(sample(), Rows{});
    // The online report for the other group has not touched this class, which still waits for its
    // first report.
    EXPECT_EQ(codes(), "1/23");
    EXPECT_NE(trace.text().find("Didn't find a LogMonitorQueryClass for attribute group <Elsewhere>. Ignoring data."),
              std::string::npos)
        << trace.text();
    EXPECT_NE(trace.text().find("Didn't find a LogMonitorQueryClass for attribute group <Elsewhere>. Ignoring status "
                                "update."),
              std::string::npos)
        << trace.text();
}

// There are no expectations on the rows, since they depend on how the threads interleave. The test
// shows that callbacks and samples can overlap without a crash or a deadlock.
TEST_F(LogMonitorTest, SamplesAndCallbacksMayRunAtOnce) {
    clock_.tickEveryReading(true);  // bursts end now and then
    make(false);
    std::atomic<bool> running{true};
    std::thread provider([&] {
        // Records go to three sources in turn, and every seventh round also ends a burst with a
        // blank record. Since 101 is odd, its multiples alternate between even and odd, so i % 2
        // reports both status values 0 and 1 in turn.
        for (int i = 0; running.load(); i++) {
            std::string source = "s" + std::to_string(i % 3) + ".log";
            record("Logs", source.c_str(), line("INFO", std::to_string(i).c_str(), "x"));
            if (i % 7 == 0) record("Logs", source.c_str(), {});
            if (i % 101 == 0) LogMonitorQueryClass::statusCallbackFunc("ctx", "Logs", source.c_str(), i % 2);
        }
    });
    std::vector<std::thread> samplers;
    for (int t = 0; t < 4; t++) {
        // Each sampler uses a request of its own and deletes only the copies it was given, so the
        // table and the class are all the threads share.
        samplers.emplace_back([&] {
            for (int s = 0; s < 300; s++) {
                auto request = table_->request();
                request->TakeSample();
                std::vector<ResultInstance*> copies;
                logs_->collectAndCopyRows(request->getRequestId(), copies);
                for (ResultInstance* row : copies) delete row;
            }
        });
    }
    // The samplers must be joined before running is cleared, so that records keep coming for as
    // long as samples are taken. The provider loop ends only on that flag, so joining it first
    // would wait forever.
    for (std::thread& t : samplers) t.join();
    running = false;
    provider.join();
}

// ---------------------------------------------------------------- the element

TEST(LogMonitorConfigTest, TheElementMakesAClassWhenItHasAppAgAndAMetafile) {
    // Declared outside the block below, so that the classes made from the configuration can still
    // be looked up after the loading is over.
    DVClientClassList classes;
    // Must be set before the configuration is loaded, as ${LOGDIR} in the metafile is replaced
    // from it.
    ScopedEnv dir("LOGDIR", "/var/log/app");
    {
        ScopedQueryClassList scoped(&classes);
        TraceCapture trace("ERROR");
        // Only the first element gives a class: the second has an empty mdl_stream and the third
        // has no ag. Inside the first, the metric Early stands before the mdl_stream, when there
        // is no class yet to take it.
        LoadedConfig config(
            "<agent>"
            "<log_monitor app=\"TST\" ag=\"Full\" sourceMapAttr=\"Source\" sourceDescMapAttr=\"Desc\">"
            "<metric name=\"Early\" metricName=\"early\"/>"
            "<mdl_stream>poll 1s\ntable Full\nfile ${LOGDIR}/<!-- a comment -->*.log\n"
            "regex ^(?&lt;level&gt;[A-Z]+) &amp; (?&lt;text&gt;.*)$\n</mdl_stream>"
            "<metric name=\"Source\" metricName=\"Source\" type=\"STRING_DATA\"/>"
            "<metric name=\"Desc\" metricName=\"Desc\" type=\"STRING_DATA\"/>"
            "<metric name=\"Level\" metricName=\"level\" type=\"STRING_DATA\"/>"
            "</log_monitor>"
            "<log_monitor app=\"TST\" ag=\"Empty\"><mdl_stream></mdl_stream><metric name=\"A\"/></log_monitor>"
            "<log_monitor app=\"TST\"><mdl_stream>table X</mdl_stream></log_monitor>"
            "</agent>");
        EXPECT_TRUE(config.loaded());
        std::string text = trace.text();
        // The message must appear twice, once for each of the two incomplete elements; the second
        // search starts just after the first match.
        size_t first = text.find("Do not have all the needed information to create the Log Monitor Class.");
        EXPECT_NE(first, std::string::npos) << text;
        EXPECT_NE(text.find("Do not have all the needed information", first + 1), std::string::npos) << text;
        EXPECT_NE(text.find("log_monitor Full: no class for metric Early"), std::string::npos) << text;
    }

    LogMonitorQueryClass* full = dynamic_cast<LogMonitorQueryClass*>(classes.getClientClass("Full"));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(classes.getClientClass("Empty"), nullptr);
    // Source, Desc and Level; Early was reported and left out.
    EXPECT_EQ(full->getMetricCount(), 3);
    // The XML comment is gone without leaving a gap in the path, and the entities have become
    // plain characters, while the line breaks are kept because the metafile is read line by line.
    EXPECT_STREQ(full->getMetafile(),
                 "poll 1s\ntable Full\nfile /var/log/app/*.log\nregex ^(?<level>[A-Z]+) & (?<text>.*)$\n");
    EXPECT_EQ(LogMonitorQueryClass::getQueryClass("Full"), full);
    // Deleting the class must also take it out of the static lookup that the callbacks use to find
    // their class.
    delete full;
    EXPECT_EQ(LogMonitorQueryClass::getQueryClass("Full"), nullptr);
}

// ---------------------------------------------------------------- with the universal provider

class LogMonitorProviderTest : public ::testing::Test {
protected:
    LogMonitorProviderTest() : dir_("logmon") {
        // Set before any class can start the provider, which then writes its trace to a file that
        // the tests read back.
        setenv("DVRH_TRACE", (dir_ / "provider.txt").c_str(), 1);
    }
    // Keeps later tests from tracing into a directory that is removed with this fixture.
    ~LogMonitorProviderTest() override { unsetenv("DVRH_TRACE"); }

    std::string path(const char* name) const { return (dir_ / name).string(); }
    static void append(const std::string& file, const std::string& text) {
        // The stream is a temporary, so the file is closed and its text written out by the end of
        // the statement. An empty text just creates the file.
        std::ofstream(file, std::ios::app) << text;
    }
    // A table of group whose lines are "level|count|text".
    std::string metafile(const char* group, const std::string& file) const {
        // The attributes are named in the order of kColumns without Source, so the line
        // "INFO|1|first" arrives as level INFO, count 1 and text first. The short poll keeps the
        // waiting in the tests short.
        return "poll 10ms\ntable " + std::string(group) + "\nfile " + file +
               "\nseparator |\nattributes level count text\n";
    }
    // Waits until table's sample has count rows; the last sample.
    static Rows waitForRows(BoundTable& table, size_t count) {
        Rows rows;
        testsupport::eventually([&] {
            rows = withoutStamp(table.sample());
            // With >= a surplus row ends the wait too, and the caller's comparison then shows it.
            // If the wait runs out, the last sample is returned, so the failure shows which rows
            // did arrive.
            return rows.size() >= count;
        });
        return rows;
    }

    TempDir dir_;
};

TEST_F(LogMonitorProviderTest, TwoClassesShareOneProviderThatTheFirstDeletedStops) {
    // Both files exist, still empty, before the provider starts, and their lines are added only
    // afterwards.
    append(path("a.log"), "");
    append(path("b.log"), "");
    std::unique_ptr<LogMonitorQueryClass> a(makeClass("LogA", kColumns, "Source", nullptr,
                                                      metafile("LogA", path("a.log")).c_str()));
    std::unique_ptr<LogMonitorQueryClass> b(makeClass("LogB", kColumns, "Source", nullptr,
                                                      metafile("LogB", path("b.log")).c_str()));
    BoundTable tableA(metadata("LogA", "TLOGA", false), "LogA", a.get());
    BoundTable tableB(metadata("LogB", "TLOGB", false), "LogB", b.get());
    a->start();
    b->start();  // finds the provider running
    append(path("a.log"), "INFO|1|first\nWARN|2|second\n");
    append(path("b.log"), "ERROR|3|third\n");
    // The source of a followed file is its whole path, not just its name.
    EXPECT_EQ(waitForRows(tableA, 2), (Rows{path("a.log") + "\tINFO\t1\tfirst", path("a.log") + "\tWARN\t2\tsecond"}));
    EXPECT_EQ(waitForRows(tableB, 1), (Rows{path("b.log") + "\tERROR\t3\tthird"}));
    EXPECT_EQ(a->getPerfObjectStatus(), PERF_OBJECT_ACTIVE);
    EXPECT_EQ(b->getPerfErrorCode(), OBJECT_ACTIVE);
    std::string trace = testsupport::readFile(dir_ / "provider.txt");
    EXPECT_NE(trace.find("table LogA: following"), std::string::npos) << trace;
    EXPECT_NE(trace.find("table LogB: following"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("dvrh610 provider 2"), std::string::npos) << trace;  // one provider

    // Deleting one class stops the provider for both, and nothing reaches a deleted class.
    a.reset();
    append(path("b.log"), "INFO|4|late\n");
    // 300 ms are 30 polls of 10 ms, ample time for a provider still running to deliver the late
    // line. The class that is left can still be sampled and keeps the rows it had.
    usleep(300000);
    EXPECT_EQ(withoutStamp(tableB.sample()), (Rows{path("b.log") + "\tERROR\t3\tthird"}));
}

TEST_F(LogMonitorProviderTest, ARefusedMetafileSetsItsCode) {
    std::unique_ptr<LogMonitorQueryClass> bad(makeClass("Bad", kColumns, "Source", nullptr, "table Bad\ncolour red\n"));
    // start() returns no result to check: a refused metafile shows only in the status and error
    // code, which are already set when it returns.
    bad->start();
    EXPECT_EQ(bad->getPerfObjectStatus(), PERF_OBJECT_INACTIVE);
    EXPECT_EQ(bad->getPerfErrorCode(), MDL_LOAD_ERROR);
}

}  // namespace
