// The Availability table: process and service filters, the command-line
// utilities, the rows and their columns, and the UNIX list's matching and
// processor percentages over process tables the tests make.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "query_classes/availability/ProcessListElement.h"
#include "query_classes/availability/ServiceListElement.h"
#include "query_classes/availability/UnixAvailabilityList.h"
#include "query_classes/availability/ps_table.h"
#include "results/PrevResult.h"
#include "svrmon/SrvrmgrQuery.h"
#include "svrmon/SvrmonConfig.h"
#include "svrmon/SystemCalls.h"
#include "tests/platform/proc/ProcessTestSupport.h"
#include "tests/query_classes/QueryClassTestSupport.h"
#include "tests/results/ResultsTestSupport.h"

namespace {

// Checks process and service filters on their own, then the Availability list built on them.
// Command lines are cut into full and base names and handed to filters, and a masker is run over
// lines that carry a password. For the UNIX list most tests build a process table in memory, pass
// it to matchProcesses() and read the rows back as texts, with a fake clock between collections,
// because processor percentages come from the difference to the previous one. The last two tests
// use processInfo() on real processes instead.
struct FilterCase {
    const char* what;
    const char* procname;
    // Matches as a part of the process's full name without regard to case: "/opt/App" is found in
    // "/OPT/app/appsrv", and "bin/app" in "/x/bin/appsrv".
    const char* fullName;  // with matchfullname
    const char* arg;
    // Every flag that is on adds a test, and all of them must pass. With "-v" and the first two
    // on, "appsrv -verbose" holds the text but has no such whole word, so it fails.
    bool useArg, useFullArg, useArgWithValue;
    // The word after the argument is used up as its value, right or wrong. In "-port -port 8080"
    // the second -port is the first one's value, which leaves 8080 with no argument before it; a
    // third -port makes the match.
    const char* value;
    const char* command;  // the process: its command line (base and full name from its first word)
    bool matches;
};

TEST(ProcessFilterTest, MatchesByNameAndEachTestItsFlagSwitchesOn) {
    const FilterCase cases[] = {
        {"name only, any arguments", "appsrv", nullptr, nullptr, false, false, false, nullptr, "/opt/bin/appsrv -x",
         true},
        {"name without regard to case", "appsrv", nullptr, nullptr, false, false, false, nullptr, "APPSRV", true},
        {"mixed case", "appsrv", nullptr, nullptr, false, false, false, nullptr, "/usr/AppSrv y", true},
        {"another name", "appsrv", nullptr, nullptr, false, false, false, nullptr, "appsrv2", false},
        {"name decides first", "appsrv", nullptr, "-x", true, false, false, nullptr, "other -x", false},
        {"value after blank", "appsrv", nullptr, "-port", false, false, true, "8080", "appsrv -port 8080", true},
        {"value after =", "appsrv", nullptr, "-port", false, false, true, "8080", "appsrv -port=8080", true},
        {"two blanks make an empty word", "appsrv", nullptr, "-port", false, false, true, "8080",
         "appsrv -port  8080", false},
        {"argument last has no value", "appsrv", nullptr, "-port", false, false, true, "8080", "appsrv -port", false},
        {"the scan goes on past a wrong value", "appsrv", nullptr, "-port", false, false, true, "8080",
         "appsrv -port 80 -PORT 8080", true},
        {"the scan goes on after the value word, even when it is the argument", "appsrv", nullptr, "-port", false,
         false, true, "8080", "appsrv -port -port 8080", false},
        {"and finds the argument again after it", "appsrv", nullptr, "-port", false, false, true, "8080",
         "appsrv -port -port -port 8080", true},
        {"whole argument is split at blanks only", "appsrv", nullptr, "-server", false, true, false, nullptr,
         "appsrv -server=true", false},
        {"whole argument", "appsrv", nullptr, "-SERVER", false, true, false, nullptr, "appsrv -a -server", true},
        {"argument anywhere in the line", "appsrv", nullptr, "-server", true, false, false, nullptr,
         "appsrv -server=true", true},
        {"argument absent", "appsrv", nullptr, "-server", true, false, false, nullptr, "appsrv -client", false},
        {"full name and argument", "appsrv", "/opt/App", "-x", true, false, false, nullptr, "/OPT/app/appsrv -X", true},
        {"full name passes, argument fails", "appsrv", "/opt/App", "-x", true, false, false, nullptr,
         "/opt/app/appsrv -y", false},
        {"argument passes, full name fails", "appsrv", "/opt/App", "-x", true, false, false, nullptr,
         "/usr/appsrv -x", false},
        {"full name only", "appsrv", "bin/app", nullptr, false, false, false, nullptr, "/x/bin/appsrv", true},
        {"argument and whole argument", "appsrv", nullptr, "-v", true, true, false, nullptr, "appsrv -verbose", false},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A full name in the case also switches its test on, so a null one is never compared.
        ProcessListElement filter("comp", c.procname, c.fullName, c.fullName != nullptr, c.arg, c.useArg, c.useFullArg,
                                  c.value, c.useArgWithValue, false, nullptr);
        char fullName[1024];
        // Cuts the command at its first blank: "/OPT/app/appsrv -X" gives "/OPT/app/appsrv", and
        // from that the base name "appsrv".
        getFullName(c.command, fullName);
        EXPECT_EQ(filter.isEqual(getBaseName(fullName), fullName, c.command), c.matches);
    }
}

TEST(ProcessFilterTest, TextsAreSubstitutedButTheChildComponentIsKeptAsWritten) {
    ScopedEnv name("AVAIL_TEST_PROCESS", "appsrv");
    ProcessListElement filter("${AVAIL_TEST_PROCESS} tier", "${AVAIL_TEST_PROCESS}", nullptr, false, nullptr, false,
                              false, nullptr, false, true, "children of ${AVAIL_TEST_PROCESS}");
    EXPECT_STREQ(filter.getApplicationComponent(), "appsrv tier");
    EXPECT_STREQ(filter.getProcessName(), "appsrv");
    EXPECT_STREQ(filter.getChildApplicationCompName(), "children of ${AVAIL_TEST_PROCESS}");
    // The match is against the substituted name, not the text with the variable in it.
    EXPECT_TRUE(filter.isEqual("appsrv", "appsrv", "appsrv"));
}

TEST(CommandLineTest, BaseNameAndFullName) {
    for (const char* path : {"/usr/bin/appsrv", "appsrv", "/appsrv"}) EXPECT_STREQ(getBaseName(path), "appsrv") << path;
    // Nothing follows the last slash, so the base name is empty rather than "bin".
    EXPECT_STREQ(getBaseName("bin/"), "");
    char dst[1024];
    EXPECT_STREQ(getFullName("/usr/bin/appsrv -version", dst), "/usr/bin/appsrv");
    EXPECT_STREQ(getFullName("", dst), "");
    // The call takes no buffer size, so callers must bring 1024 characters: of the 2000 here, 1023
    // are kept and the last place goes to the terminator.
    std::string longWord(2000, 'w');
    EXPECT_EQ(std::string(getFullName(longWord.c_str(), dst)), std::string(1023, 'w'));
}

// svrmon's srvrmgr runs are children of a watched collector: before 6.3 the
// command lines of the shell, su and srvrmgr carry the password, quoted once
// and twice over. None of it reaches a row.
TEST(CommandLineTest, NoPartOfAPasswordOfSvrmonsRunsIsShown) {
    // Has a blank, both kinds of quote and a dollar sign, so a mask that ended at the first blank
    // or quote would leave a later piece showing.
    const char* password = "Dm0 'pw\"$x";
    SvrmonConfig config;
    config.installRoot = "/opt/siebel";
    config.enterprise = "SBA_81";
    config.gateway = "gw";
    config.adminId = "SADMIN";
    config.password = password;
    config.serverName = "SRV1";
    config.suProgram = "su";
    config.version = "6.2";  // the last that takes /p
    std::string whole = xsgSrvrmgrCommand(config, "siebel", false, "list servers", false);
    // Without /p there would be no password in the line, and the checks below would pass without
    // testing anything.
    ASSERT_NE(whole.find("/p"), std::string::npos);
    whole.pop_back();  // the line feed: the process table ends command lines there
    size_t inner = whole.find(" -c '");
    ASSERT_NE(inner, std::string::npos);
    // The same run as three processes show it, with one layer of quoting gone at each step: two
    // layers for the shell, one for su, none for srvrmgr.
    const std::string commandLines[] = {
        "/bin/sh -c " + whole,                                         // the shell svrmon starts
        "su - siebel -c . /opt/siebel/siebenv.sh;/opt/siebel/bin/srvrmgr /q  /e SBA_81 /g gw /u SADMIN /p " +
            std::string("'Dm0 '\\''pw\"$x'") + " /s SRV1 /c 'list servers'",  // su, its text one argument
        "/opt/siebel/bin/srvrmgr /q /e SBA_81 /g gw /u SADMIN /p " + std::string(password) +
            " /s SRV1 /c list servers",  // srvrmgr, its arguments joined
    };
    for (const std::string& line : commandLines) {
        std::string shown = commandLineMasker().mask(line);
        SCOPED_TRACE(shown);
        // The pieces are searched for one by one, because quoting breaks the password up and a
        // search for the whole of it would miss a part left in the quoted forms.
        EXPECT_EQ(shown.find("Dm0"), std::string::npos);
        EXPECT_EQ(shown.find("pw"), std::string::npos);
        EXPECT_EQ(shown.find("$x"), std::string::npos);
        // The mask must also stop where the password ends: the option right after it has to
        // survive.
        EXPECT_NE(shown.find("/s SRV1"), std::string::npos);
    }
}

TEST(ServiceFilterTest, ByServiceNameOrByPartOfTheFullName) {
    ServiceListElement byName("comp", "Siebel", nullptr, false, false, nullptr, true);
    // Arrays, not literals, because isEqual() writes lower case into the text it is given.
    char siebel[] = "SIEBEL";
    char other[] = "SiebelX";
    EXPECT_TRUE(byName.isEqual(siebel));
    EXPECT_FALSE(byName.isEqual(other));

    // With the full-name switch on, the service name no longer counts: "ignored" is this filter's
    // own name and still does not match.
    ServiceListElement byFullName("comp", "ignored", "Backup", true, false, nullptr, false);
    char first[] = "BackupService";
    char second[] = "MyBackupAgent";
    char third[] = "ignored";
    EXPECT_TRUE(byFullName.isEqual(first));
    EXPECT_TRUE(byFullName.isEqual(second));
    EXPECT_STREQ(second, "mybackupagent");  // lower-cased in place
    EXPECT_FALSE(byFullName.isEqual(third));
    // Two matches above leave the flag unset, so isEqual() only answers; whoever uses the filter
    // has to record the match.
    EXPECT_FALSE(byFullName.getWasMatchFound());
}

// ---------------------------------------------------------------- rows

TEST(AvailabilityRowsTest, SixteenColumnsWithTheComponentAsKey) {
    UnixAvailabilityList list("KZY");
    std::vector<std::string> columns;
    ListCursor metrics = list.getMetricCursor();
    for (metrics.setToFirst(); metrics.hasMoreElements(); metrics.setToNext()) {
        Metric* m = static_cast<Metric*>(metrics.getCurrentElement());
        // Builds name:type:size, with ":key" where it applies. In the expected list type 1 goes
        // with the text columns and type 0 with the numbers, which all have size 4.
        columns.push_back(std::string(m->getVWRKMetricName()) + ":" + std::to_string(m->getRawMetricType()) + ":" +
                          std::to_string(m->getSize()) + (m->getIsKey() ? ":key" : ""));
        EXPECT_STREQ(m->getVWRKMetricName(), m->getMetricName());
    }
    EXPECT_EQ(columns, std::vector<std::string>({"Application_Component:1:52:key", "Name:1:100", "Status:0:4",
                                                 "Full_Name:1:1000", "Type:0:4", "Virtual_Size:0:4",
                                                 "Page_Faults_per_Sec:0:4", "Working_Set_Size:0:4",
                                                 "Thread_Count:0:4", "PID:0:4", "Percent_Privileged_Time:0:4",
                                                 "Percent_User_Time:0:4", "Percent_Processor_Time:0:4",
                                                 "Command_Line:1:1500", "Functionality_Test_Status:0:4",
                                                 "Functionality_Test_Message:1:500"}));
    EXPECT_STREQ(list.getAttributeGroup(), "Availability");
    EXPECT_EQ(list.getObjectType(), DV_AVAILABILITY);
    EXPECT_STREQ(list.getPerfObjectName(), "Availability");
    EXPECT_EQ(list.getPerfObjectStatus(), PERF_OBJECT_ACTIVE);
    EXPECT_EQ(list.getPerfErrorCode(), OBJECT_ACTIVE);
}

TEST(AvailabilityRowsTest, EachOverloadFillsItsFixedValuesAndSizesAreWholeMegabytes) {
    UnixAvailabilityList list("KZY");
    // Kept in 64 bits because 3 * gb is 3221225472, beyond a 32-bit int; divided by 1048576 it
    // shows as 3072.
    const int64_t gb = 1024LL * 1048576;
    {
        // rowsOf() takes this same lock, so the block lets go of it before the rows are read.
        MutexLock sample(&list.sampleLock());
        list.addResult("web", "httpd", "/usr/sbin/httpd", "/usr/sbin/httpd -k", APPLICATION_UP, 3 * gb, 0, 5 * gb, 7,
                       1, 2, 3, 4242);
        // One byte short of a megabyte shows as 0 and exactly one megabyte as 1: sizes are cut,
        // not rounded.
        list.addResult("web", "httpd", "n", "c", APPLICATION_UP, 1048575, 0, 1048576, 1, 0, 0, 0, 1);
        list.addResult("ping", "check.sh", FUNCTIONALITY_TEST_FAILED, NOT_RUNNING, "down");
        list.addResult("svc", "Spooler", APPLICATION_UNDETERMINED);
        // INT64_MAX bytes is still far too many megabytes for the column and is held at
        // 2147483647, while the negative size shows as 0.
        list.addResult("svc", "Spooler", "Print Spooler", "spoolsv.exe", APPLICATION_UP, INT64_MAX, 9, -5, 1, 0, 0, 0,
                       8, SERVICE_FILTER, 1, "N/A");
    }
    // Column order differs from argument order: the process id is the last figure passed but the
    // tenth column, and the command line comes after the percentages.
    EXPECT_EQ(rowsOf(&list),
              std::vector<std::string>({
                  "web|httpd|1|/usr/sbin/httpd|0|3072|0|5120|7|4242|1|2|3|/usr/sbin/httpd -k|1|N/A",
                  "web|httpd|1|n|0|0|0|1|1|1|0|0|0|c|1|N/A",
                  "ping|check.sh|5|N/A|2|0|0|0|0|0|0|0|0|N/A|4|down",
                  "svc|Spooler|3|N/A|1|0|0|0|0|0|0|0|0|N/A|1|N/A",
                  "svc|Spooler|1|Print Spooler|1|2147483647|9|0|1|8|0|0|0|spoolsv.exe|1|N/A",
              }));
}

// ---------------------------------------------------------------- the UNIX list

// A process of a table made by the test.
struct Proc {
    int pid;
    int ppid;
    const char* command;
    int64_t utime = 0;  // seconds
    int64_t stime = 0;
    // Sizes here are in kilobytes and the rows show megabytes, so the defaults come out as 2 and
    // 1.
    int64_t vsizeKb = 2048;
    int64_t szKb = 1024;
    int threads = 1;
    // In hundredths of a percent: 1999 shows as 19 in Percent_Processor_Time, cut and not rounded.
    int pctcpu = 0;
};

// An "ALLP" table of the given processes, display row i and raw row i alike.
class MadeTable {
public:
    // The vectors get their full size here and never grow, so the pointers that the tables take
    // into them at the end stay good as long as this object lives.
    explicit MadeTable(const std::vector<Proc>& processes) : rows_(processes.size()), raw_(processes.size()) {
        for (size_t i = 0; i < processes.size(); i++) {
            const Proc& p = processes[i];
            ps_info& row = rows_[i];
            memset(&row, 0, sizeof row);
            row.pid = p.pid;
            row.ppid = p.ppid;
            snprintf(row.COMMAND, sizeof row.COMMAND, "%s", p.command);
            // The conversion gets a copy, so the row's own COMMAND stays as written whatever
            // happens to its source text.
            char command[PS_COMMAND_LEN];
            memcpy(command, row.COMMAND, sizeof command);
            cmd_to_display(command, row.CMD, PS_CMD_LEN);
            row.VSIZE = p.vsizeKb;
            row.SZ = p.szKb;
            row.thread_cnt = p.threads;
            row.pctcpu = p.pctcpu;
            memset(&raw_[i], 0, sizeof raw_[i]);
            // Processor times go only into the raw record, while sizes, threads and pctcpu go only
            // into the display row; the list needs both to fill one result row.
            raw_[i].pid = p.pid;
            raw_[i].utime = p.utime;
            raw_[i].stime = p.stime;
        }
        rawTable_.count = (int)raw_.size();
        rawTable_.rows = raw_.data();
        table_.rows = rows_.data();
        table_.row_count = (int)rows_.size();
        table_.raw_table = &rawTable_;
    }
    ps_table* get() { return &table_; }

private:
    std::vector<ps_info> rows_;
    std::vector<ps_raw_data> raw_;
    ps_raw_table rawTable_ = {};
    ps_table table_ = {};
};

// Column values of the rows: component, name, status, pid, then the given
// extra columns (by index in the row).
std::vector<std::string> picked(ResultsManager* list, std::vector<int> columns = {0, 1, 2, 9}) {
    std::vector<std::string> result;
    for (const std::string& row : rowsOf(list)) {
        std::vector<std::string> values;
        size_t at = 0;
        // Splits at each bar and takes the rest as the last value. A bar inside a value, such as a
        // command line, would shift the columns after it, so the tests' commands have none.
        for (;;) {
            size_t bar = row.find('|', at);
            values.push_back(row.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
            if (bar == std::string::npos) break;
            at = bar + 1;
        }
        std::string text;
        // Values come out in the order asked for, not in column order: {9, 7} gives the process id
        // and then the working set.
        for (int c : columns) text += (text.empty() ? "" : " ") + values[(size_t)c];
        result.push_back(text);
    }
    return result;
}

class UnixListTest : public ::testing::Test {
protected:
    // The count is static and shared by all lists, so it is set anew for every test. With 4, one
    // fully used processor shows as 25 %.
    UnixListTest() : list_("KZY") { UnixAvailabilityList::numcpus = 4; }
    void collect(const std::vector<Proc>& processes) {
        MutexLock sample(&list_.sampleLock());
        // Only the rows go; the filters and the processor history stay in list_, which is what
        // lets one collection be compared with the next.
        list_.clearResultSet();
        // The table is gone when this returns, so earlier figures can only come from the list's
        // own history.
        MadeTable table(processes);
        list_.matchProcesses(table.get());
    }
    // Declared before list_, so the fake time is in place when the list is built and still there
    // when it is destroyed.
    FakeClock clock_;
    UnixAvailabilityList list_;
};

TEST_F(UnixListTest, MatchingRowsDownRowsAndDirectChildren) {
    // The last two arguments ask for child rows and name their component; with a null name the
    // rows say "Subprocess of web".
    list_.addProcess("web", "web", nullptr, false, nullptr, false, false, nullptr, false, true, nullptr);
    list_.addProcess("db", "db", nullptr, false, nullptr, false, false, nullptr, false, false, nullptr);
    list_.addProcess("batch", "nosuch", nullptr, false, nullptr, false, false, nullptr, false, false, nullptr);
    list_.addProcess("cache", "cache", nullptr, false, nullptr, false, false, nullptr, false, true, "cache kids");
    // Processes 300 and 400 are both children of web and both match a filter. The db filter
    // reports no children, so 300 also gets a child row; the cache filter does, so 400 keeps only
    // its own.
    collect({
        {100, 1, "/opt/web/bin/web -port 80"},
        {101, 1, "/opt/web/bin/web -port 81"},
        {200, 100, "/bin/sh -c poll"},
        {201, 200, "sleep 5"},            // a grandchild: not reported
        {300, 100, "/opt/db/db -x"},      // its own row, and a child row of web
        {400, 100, "cache"},              // a parent itself: only its own row
        {401, 400, "/usr/bin/cachelet"},  // the child component given
    });
    // Filters come first, in the order they were added, with a down row in the place of one that
    // found nothing. Child rows follow after all of them.
    EXPECT_EQ(picked(&list_), std::vector<std::string>({
                                  "web web 1 100",
                                  "web web 1 101",
                                  "db db 1 300",
                                  "batch nosuch 0 0",
                                  "cache cache 1 400",
                                  "Subprocess of web sh 1 200",
                                  "Subprocess of web db 1 300",
                                  "cache kids cachelet 1 401",
                              }));
    // Process rows: full name, type 0, command line, test status 1 and "N/A";
    // the down row: "N/A" texts and zero figures.
    EXPECT_EQ(picked(&list_, {3, 4, 13, 14, 15})[0], "/opt/web/bin/web 0 /opt/web/bin/web -port 80 1 N/A");
    EXPECT_EQ(rowsOf(&list_)[3], "batch|nosuch|0|N/A|0|0|0|0|0|0|0|0|0|N/A|1|N/A");
}

TEST_F(UnixListTest, FiguresAndProcessorPercentsOverTwoCollections) {
    list_.addProcess("web", "web", nullptr, false, nullptr, false, false, nullptr, false, false, nullptr);
    // Both filters match both processes. Their rows must agree on the percentages, although a
    // second sample in the same second would give 0, so a percent cannot simply be sampled again
    // for each row.
    list_.addProcess("any web", "web", nullptr, false, "-port", true, false, nullptr, false, false, nullptr);
    // 3145728 KB and 524288 KB are 3072 and 512 megabytes.
    Proc first = {100, 1, "web -port 80", 100, 40, 3145728, 524288, 12, 1999};
    Proc second = {101, 1, "web -port 81", 10, 10};
    collect({first, second});
    // The first collection of a process has no earlier figures: 0 %.
    std::vector<int> figures = {9, 5, 7, 8, 10, 11, 12};  // pid, sizes, threads, privileged, user, processor
    EXPECT_EQ(picked(&list_, figures)[0], "100 3072 512 12 0 0 19");
    EXPECT_EQ(picked(&list_, figures)[1], "101 2 1 1 0 0 0");

    // 60 s later: 100 used 30 s of user and 6 s of system time, 101 a whole
    // processor's user time. Percent of one processor, over 4 processors.
    clock_.advance(60);
    // 30 s in 60 s is 50 % of one processor, over four 12.5, shown as 12. The 6 s of system time
    // are 10 %, over four 2.5, shown as 2.
    first.utime += 30;
    first.stime += 6;
    // 60 s in 60 s is 100 %, over four processors 25.
    second.utime += 60;
    collect({first, second});
    EXPECT_EQ(picked(&list_, {0, 9, 10, 11}), std::vector<std::string>({"web 100 2 12", "web 101 0 25",
                                                                        "any web 100 2 12", "any web 101 0 25"}));

    // A collection in the same second shows 0 %, and a figure that went down
    // (a reused process id) restarts that id's history.
    collect({first, second});
    EXPECT_EQ(picked(&list_, {9, 10, 11})[0], "100 0 0");
    clock_.advance(10);
    // Down from 130, so no percent can be worked out, but 5 is kept as the new starting point.
    first.utime = 5;
    collect({first, second});
    EXPECT_EQ(picked(&list_, {9, 10, 11})[0], "100 0 0");
    clock_.advance(10);
    // 10 s more than the kept 5, in 10 s: 100 %, over four processors 25. Had 130 stayed in the
    // history, this would again look like a drop and show 0.
    first.utime = 15;
    collect({first, second});
    EXPECT_EQ(picked(&list_, {9, 10, 11})[0], "100 0 25");
}

TEST_F(UnixListTest, APercentIsOfOneProcessorWhenTheCountIsUnknown) {
    // Replaces the fixture's 4. The 5 s used in 10 s then show as 50, with no division by the
    // count.
    UnixAvailabilityList::numcpus = 0;
    list_.addProcess("web", "web", nullptr, false, nullptr, false, false, nullptr, false, false, nullptr);
    Proc p = {100, 1, "web", 0, 0};
    collect({p});
    clock_.advance(10);
    p.utime = 5;
    collect({p});
    EXPECT_EQ(picked(&list_, {9, 11})[0], "100 50");
}

TEST_F(UnixListTest, TheHistoryKeepsOnlyProcessesStillReported) {
    list_.addProcess("web", "web", nullptr, false, nullptr, false, false, nullptr, false, false, nullptr);
    // Process 102 matches no filter and gets no history. The count is of processes, not of
    // figures: user and system time of one process count once.
    collect({{100, 1, "web"}, {101, 1, "web"}, {102, 1, "other"}});
    EXPECT_EQ(list_.getHistoryCount(), 2);
    clock_.advance(5);
    collect({{101, 1, "web"}});
    EXPECT_EQ(list_.getHistoryCount(), 1);
    EXPECT_NE(list_.getPrevCpuResult(101, "userTime"), nullptr);
    clock_.advance(5);
    // An empty table still has to clear the history and give the filter its down row.
    collect({});
    EXPECT_EQ(list_.getHistoryCount(), 0);
    EXPECT_EQ(picked(&list_), std::vector<std::string>({"web web 0 0"}));
}

TEST_F(UnixListTest, RateAsPercentCapsTheDeltaAndKeepsTheNewSample) {
    // The first sample has nothing to compare with and returns 0, but it is stored for the next
    // call.
    EXPECT_EQ(list_.getRateAsPercent(7, "userTime", 0), 0);
    clock_.advance(1);
    EXPECT_EQ(list_.getRateAsPercent(7, "userTime", 5000000000LL), 2147483647);
    PrevResult* previous = list_.getPrevCpuResult(7, "userTime");
    ASSERT_NE(previous, nullptr);
    // Only the returned figure is limited to 32 bits. The full sample is stored, since a shortened
    // one would make the next difference far too large.
    EXPECT_EQ(previous->getValue64(), 5000000000LL);
    EXPECT_EQ(previous->getTime(), clock_.time());
    // Samples are kept by process id and figure name together, so the user time of process 7 says
    // nothing about its system time.
    EXPECT_EQ(list_.getPrevCpuResult(7, "systemTime"), nullptr);
}

// The table is read without status records: a row shown still has its
// resident size, read for it alone (this test program holds megabytes).
TEST(UnixListOfRealProcesses, ARowShowsItsWorkingSet) {
    char self[4096];
    // readlink() writes no terminator, so one place is held back for the one added below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    UnixAvailabilityList list("KZY");
    list.addProcess("me", getBaseName(self), nullptr, false, nullptr, false, false, nullptr, false, false, nullptr);
    {
        MutexLock sample(&list.sampleLock());
        list.processInfo();
    }
    std::vector<std::string> mine;
    for (const std::string& row : picked(&list, {9, 7}))
        if (row.rfind(std::to_string(getpid()) + " ", 0) == 0) mine.push_back(row);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_NE(mine[0], std::to_string(getpid()) + " 0") << "no working set";
}

// A real process whose arguments pass the display record's 767 characters
// and hold a line feed: the argument filters see every argument, and the
// Command_Line column shows the display record's part.
TEST(UnixListOfRealProcesses, ArgumentFiltersSeeTheWholeArgumentList) {
    std::string marker = "-marker-" + std::to_string(getpid());
    // The command after sleep keeps the shell itself running as the parent, where some shells
    // would otherwise turn into the sleep process. The line feed comes before the marker and
    // -port, so text that ends there holds neither.
    proctest::StartedProcess shell({"/bin/sh", "-c", "sleep 31337; :", "sh", "-cp", std::string(700, 'j'), "two\nlines",
                                    marker, "-port", "8080"});
    // Once the sleep child exists, the shell has started its script and its argument list is the
    // one given above.
    ASSERT_TRUE(proctest::eventually([&] { return proctest::childrenOf(shell.pid()).size() == 1; }));
    struct Case {
        const char* what;
        const char* arg;
        bool useArg, useFullArg, useArgWithValue;
        const char* value;
    } cases[] = {
        {"an argument past 767 characters", marker.c_str(), false, true, false, nullptr},
        {"text past a line feed", marker.c_str(), true, false, false, nullptr},
        {"an argument with its value at the end", "-port", false, false, true, "8080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UnixAvailabilityList list("KZY");
        list.addProcess("mine", "sh", nullptr, false, c.arg, c.useArg, c.useFullArg, c.value, c.useArgWithValue, false,
                        nullptr);
        // Matches the same shell in every case, so two filters with different argument tests work
        // on one process; its rows have another component and are passed over below.
        list.addProcess("with value", "sh", nullptr, false, "-port", false, false, "8080", true, false, nullptr);
        {
            MutexLock sampleList(&list.sampleLock());
            list.processInfo();
        }
        std::vector<std::string> found;
        for (const std::string& row : picked(&list, {0, 9})) {
            // The process id leaves out any other sh that the filter might find on the machine.
            if (row == "mine " + std::to_string(shell.pid())) found.push_back(row);
        }
        EXPECT_EQ(found, std::vector<std::string>{"mine " + std::to_string(shell.pid())});
        for (const std::string& row : picked(&list, {0, 9, 13})) {
            if (row.rfind("mine " + std::to_string(shell.pid()) + " ", 0) != 0) continue;
            // Component and process id are single words, so the command line starts after the
            // second blank: in "mine 1234 /bin/sh" that is position 10.
            std::string commandLine = row.substr(row.find(' ', row.find(' ') + 1) + 1);
            // Its display part: up to the line feed.
            EXPECT_EQ(commandLine, "/bin/sh -c sleep 31337; : sh -cp " + std::string(700, 'j') + " two");
        }
    }
}

}  // namespace
