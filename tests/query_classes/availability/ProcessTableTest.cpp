// The process table: its display texts, its reports over raw rows laid by
// hand, the growth of its raw rows and the naming of terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <set>
#include <string>

#include "query_classes/availability/ps_reader.h"
#include "query_classes/availability/ps_table.h"
#include "tests/platform/proc/ProcessTestSupport.h"

using namespace proctest;

namespace {

// Checks the process table at three levels: the text helpers called directly, the reports over
// rows that HandTable lays in memory, and full readings of the live process list through
// init_ps_table and get_ps_table. A report by hand takes the same road each time: the test sets
// raw fields and selectors, report() writes the code, makes room and fills, and the test reads
// row_count and the shown rows. The one state shared between tests is the global
// current_process_cnt, which both capacity tests put back through SavedCapacity.
std::string text(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// A table whose raw rows the test lays itself.
class HandTable {
public:
    // The rows come zeroed from calloc, so a test sets just the fields its report looks at. Pids
    // follow the index, so row 4 is pid 104 with the command "/usr/bin/app4 -x", and the expected
    // values below rely on that. The memory belongs to table_ and goes with free_ps_table.
    explicit HandTable(int rows) {
        table_.raw_table = static_cast<ps_raw_table*>(calloc(1, sizeof(ps_raw_table)));
        table_.raw_table->rows = static_cast<ps_raw_data*>(calloc((size_t)rows, sizeof(ps_raw_data)));
        table_.raw_table->count = rows;
        table_.raw_table->capacity = rows;
        for (int i = 0; i < rows; i++) {
            ps_raw_data& r = row(i);
            r.pid = 100 + i;
            r.TTY[0] = '?';  // no terminal: no look into /dev
            snprintf(r.COMMAND, sizeof r.COMMAND, "/usr/bin/app%d -x", i);
        }
    }
    ~HandTable() { free_ps_table(&table_); }
    // A copy would hold the same row pointers, and the two destructors would hand them to
    // free_ps_table twice.
    HandTable(const HandTable&) = delete;
    HandTable& operator=(const HandTable&) = delete;

    ps_raw_data& row(int i) { return table_.raw_table->rows[i]; }
    ps_table& table() { return table_; }
    // Reads the report's output, not the raw rows. It has content only after report(), and i must
    // be below row_count.
    const ps_info& shown(int i) const { return table_.rows[i]; }

    // Runs the report; its result.
    int report(const char* code) {
        // The field holds up to its full width without a terminator. Clearing it first keeps the
        // end of a longer code from surviving: "RES" written over "APPL" would otherwise leave
        // "RESL".
        memset(table_.report_type, 0, sizeof table_.report_type);
        memcpy(table_.report_type, code, strnlen(code, sizeof table_.report_type));
        // Room for the output rows has to exist before they are filled. The -2 keeps a failure
        // here apart from the -1 that fill_ps_report gives for an unknown code.
        if (check_space(&table_) != 0) return -2;
        return fill_ps_report(&table_);
    }

private:
    ps_table table_ = {};
};

// The raw capacity reached so far, put back after the test.
class SavedCapacity {
public:
    // The counter outlives the tables, and getrawspace sizes a new one from it. Restoring it in
    // the destructor also works when a failed ASSERT leaves the test early.
    SavedCapacity() : saved_(current_process_cnt) {}
    ~SavedCapacity() { current_process_cnt = saved_; }

private:
    int saved_;
};

}  // namespace

// The minutes stop at 99999 while the seconds go on: 6000000 s are exactly 100000 minutes and show
// as "99999:00". The elapsed text splits off days instead: 69 days take 5961600 s, and the
// remaining 38400 s are 10:40:00. A negative time shows as zero.
TEST(ProcessTableTexts, TimesInTheirFixedWidths) {
    struct Case {
        int64_t seconds;
        const char* time;
        const char* elapsed;
    } cases[] = {
        {0, "00000:00", "000d00:00:00"},
        {3725, "00062:05", "000d01:02:05"},
        {90061, "01501:01", "001d01:01:01"},
        {6000000, "99999:00", "069d10:40:00"},
        // From 1000 days on the text is cut to its 12 characters.
        {86400LL * 1000 + 3723, "99999:03", "1000d01:02:0"},
        // Beyond 32 bits: no wrap.
        {5000000000LL, "99999:20", "57870d08:53:"},
        {-5, "00000:00", "000d00:00:00"},
    };
    for (const Case& c : cases) {
        // The extra zeroed byte ends the string even when the text fills the whole width.
        char time[PS_TIME_LEN + 1] = {};
        char elapsed[PS_ELAPSED_LEN + 1] = {};
        time_to_display(c.seconds, time);
        get_elapsed_time(c.seconds, elapsed);
        EXPECT_STREQ(c.time, time) << c.seconds;
        EXPECT_STREQ(c.elapsed, elapsed) << c.seconds;
    }
}

TEST(ProcessTableTexts, TimestampInLocalTime) {
    const char* saved = getenv("TZ");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    std::string before = saved == nullptr ? "" : saved;
    setenv("TZ", "UTC0", 1);
    tzset();
    char stamp[PS_TIMESTAMP_LEN + 1] = {};
    convert_to_timestamp(1700000000, stamp);  // 2023-11-14 22:13:20 UTC
    // A leading 1, then 23-11-14 and 22:13:20 without separators, then three zeros.
    EXPECT_STREQ("1231114221320000", stamp);
    if (saved == nullptr)
        unsetenv("TZ");
    else
        setenv("TZ", before.c_str(), 1);
    tzset();
}

// The length of the whole command decides, not that of its first word.
// "/opt/app/server/bin/longname" has 28 characters and would fit, but with its arguments the
// command passes 31, so the directories give way to ".../". Without a slash the first word is just
// cut at 31, and an empty command becomes "kernel".
TEST(ProcessTableTexts, ShortCommandName) {
    struct Case {
        std::string command;
        std::string cmd;
    } cases[] = {
        {"", "kernel"},
        {"sleep 31337", "sleep"},
        {"/usr/bin/sh script", "/usr/bin/sh"},
        {"/opt/app/server/bin/longname -Dproperty=value -Xmx512m", ".../longname"},
        {std::string(40, 'a'), std::string(31, 'a')},                  // its first 31
        {std::string(31, 'b'), std::string(31, 'b')},                  // shorter than 32: whole
        {"/x/" + std::string(40, 'c') + " -y", ".../" + std::string(27, 'c')},
        {"/opt/a/b c/d/e/f/g/h/i/j/k/l/m/n/o/p", ".../b"},  // the last slash of the first word
        {"first line\nsecond line is a much longer one", "first"},
    };
    for (const Case& c : cases) {
        char command[PS_COMMAND_LEN] = {};
        snprintf(command, sizeof command, "%s", c.command.c_str());
        char cmd[PS_CMD_LEN];
        cmd_to_display(command, cmd, PS_CMD_LEN);
        // Looks for the terminator first, because the comparison below reads cmd as a C string and
        // would run past the buffer without one.
        ASSERT_NE(nullptr, memchr(cmd, '\0', sizeof cmd)) << c.command;
        EXPECT_EQ(c.cmd, std::string(cmd)) << c.command;
    }
    // The line feed ends the command itself too.
    char command[PS_COMMAND_LEN] = "one\ntwo";
    char cmd[PS_CMD_LEN];
    cmd_to_display(command, cmd, PS_CMD_LEN);
    EXPECT_STREQ("one", command);
}

TEST(ProcessTableReports, TopProcessorUsersLargestFirst) {
    HandTable five(5);
    int c[] = {3, 9, 1, 9, 5};
    for (int i = 0; i < 5; i++) five.row(i).C = c[i];
    ASSERT_EQ(0, five.report("TCPU"));
    ASSERT_EQ(5, five.table().row_count);
    int expected[] = {9, 9, 5, 3, 1};
    for (int i = 0; i < 5; i++) EXPECT_EQ(expected[i], five.shown(i).C);

    HandTable hundred(100);
    // 37 and 100 share no factor, so the rows get each value from 0 to 99 once, in scattered order
    // (0, 37, 74, 11 and so on). The twenty largest are therefore 99 down to 80.
    for (int i = 0; i < 100; i++) hundred.row(i).C = (i * 37) % 100;
    ASSERT_EQ(0, hundred.report("TCPU"));
    ASSERT_EQ(20, hundred.table().row_count);
    for (int i = 0; i < 20; i++) EXPECT_EQ(99 - i, hundred.shown(i).C);
    EXPECT_EQ("TCPU", text(hundred.shown(0).RT, 4));
}

TEST(ProcessTableReports, SelectionsByParentGroupAndProcess) {
    // Pids 100, 102 and 104 have parent 7; pids 103, 104 and 105 form group 60.
    HandTable hand(6);
    for (int i = 0; i < 6; i++) {
        hand.row(i).ppid = i % 2 == 0 ? 7 : 8;
        hand.row(i).PGID = i < 3 ? 50 : 60;
    }
    hand.table().parent_selector = 7;
    ASSERT_EQ(0, hand.report("CHD"));
    ASSERT_EQ(3, hand.table().row_count);
    for (int i = 0; i < 3; i++) EXPECT_EQ(7, hand.shown(i).ppid);

    // The parent selector is still 7 here. Were it applied too, only pid 104 would remain of group
    // 60; three rows show that a report heeds its own selector alone.
    hand.table().group_selector = 60;
    ASSERT_EQ(0, hand.report("GRP"));
    ASSERT_EQ(3, hand.table().row_count);
    EXPECT_EQ(103, hand.shown(0).pid);

    hand.table().process_selector = 104;
    // CMD has to stay last, because the command line checked after the loop is read from the rows
    // it leaves.
    for (const char* code : {"APPL", "RES", "CMD"}) {
        ASSERT_EQ(0, hand.report(code));
        ASSERT_EQ(1, hand.table().row_count) << code;
        EXPECT_EQ(104, hand.shown(0).pid) << code;
        EXPECT_EQ(code, text(hand.shown(0).RT, 4));
    }
    // Only the command report carries the command line.
    EXPECT_EQ("/usr/bin/app4 -x", text(hand.shown(0).COMMAND, PS_COMMAND_LEN));
    ASSERT_EQ(0, hand.report("RES"));
    EXPECT_EQ("", text(hand.shown(0).COMMAND, PS_COMMAND_LEN));

    // A process that is not there gives an empty report, not an error.
    hand.table().process_selector = 9999;
    ASSERT_EQ(0, hand.report("APPL"));
    EXPECT_EQ(0, hand.table().row_count);
}

TEST(ProcessTableReports, BlankCodeMeansEverythingAndAnUnknownOneNothing) {
    HandTable hand(3);
    // The blank code is replaced by ALLP in the table itself, and the rows carry the replacement.
    ASSERT_EQ(0, hand.report("    "));
    EXPECT_EQ("ALLP", text(hand.table().report_type, 4));
    ASSERT_EQ(3, hand.table().row_count);
    EXPECT_EQ("/usr/bin/app2 -x", text(hand.shown(2).COMMAND, PS_COMMAND_LEN));
    EXPECT_EQ("/usr/bin/app2", text(hand.shown(2).CMD, PS_CMD_LEN));
    EXPECT_EQ("ALLP", text(hand.shown(2).RT, 4));

    // The three rows of the report before must not remain visible after a failure.
    EXPECT_EQ(-1, hand.report("XYZ"));
    EXPECT_EQ(0, hand.table().row_count);
}

// Own time is 1 + 1 = 2 s and the children's is 3600 + 60 = 3660 s, hence 01:01:00. The ratio is
// divided in whole numbers before it becomes a percentage: 200 / 400 gives 0, 200 / 200 gives 1
// and shows as 100. An elapsed time of zero gives 0 instead of a division.
TEST(ProcessTableReports, ResourceFigures) {
    HandTable hand(3);
    for (int i = 0; i < 3; i++) {
        hand.row(i).utime = 1;
        hand.row(i).stime = 1;
        hand.row(i).cutime = 3600;
        hand.row(i).cstime = 60;
    }
    hand.row(0).elapsed_time = 400;
    hand.row(1).elapsed_time = 200;
    hand.row(2).elapsed_time = 0;
    hand.row(2).ltime = -1;  // usage unknown
    // Sizes beyond 32 bits stay whole here.
    hand.row(0).VSIZE = 3221225472LL;  // 3 TB in KB
    hand.row(0).SZ = 5242880LL;        // 5 GB in KB
    hand.row(0).readwrite = 1LL << 40;
    ASSERT_EQ(0, hand.report("ALLP"));

    EXPECT_EQ(0, hand.shown(0).tpctcpu);  // 2 x 100 / 400 = 0 in whole numbers
    EXPECT_EQ(100, hand.shown(1).tpctcpu);
    EXPECT_EQ(0, hand.shown(2).tpctcpu);
    EXPECT_EQ("000d00:00:02", text(hand.shown(0).ttime, PS_ELAPSED_LEN));
    EXPECT_EQ("000d01:01:00", text(hand.shown(0).ctime, PS_ELAPSED_LEN));
    EXPECT_EQ(std::string("0") + std::string(11, ' '), text(hand.shown(2).ctime, PS_ELAPSED_LEN));
    EXPECT_EQ(std::string("0") + std::string(11, ' '), text(hand.shown(2).ltime, PS_ELAPSED_LEN));
    EXPECT_EQ(3221225472LL, hand.shown(0).VSIZE);
    EXPECT_EQ(5242880LL, hand.shown(0).SZ);
    EXPECT_EQ(1LL << 40, hand.shown(0).readwrite);
}

TEST(ProcessTableCapacity, RawRowsGrowByFiftyKeepingTheirContents) {
    SavedCapacity saved;
    current_process_cnt = 0;
    ps_raw_table raw = {};
    ASSERT_EQ(0, getrawspace(&raw));
    EXPECT_EQ(50, raw.capacity);
    EXPECT_EQ(50, current_process_cnt);
    // Marks the last row of the first block, so that a growth that copies too little is noticed.
    raw.rows[49].pid = 4242;

    // The argument is the index about to be written: 49 still fits into fifty rows, 50 does not.
    ASSERT_EQ(0, checkrawspace(&raw, 49));
    EXPECT_EQ(50, raw.capacity);
    ASSERT_EQ(0, checkrawspace(&raw, 50));  // the 51st process
    EXPECT_EQ(100, raw.capacity);
    EXPECT_EQ(100, current_process_cnt);
    EXPECT_EQ(4242, raw.rows[49].pid);
    // Rows added by the growth come zeroed, like the first ones.
    EXPECT_EQ(0, raw.rows[99].pid);
    free(raw.rows);

    // The next table starts where the last one ended.
    ps_raw_table next = {};
    ASSERT_EQ(0, getrawspace(&next));
    EXPECT_EQ(100, next.capacity);
    free(next.rows);
}

TEST(ProcessTableCapacity, AReadingGrowsToItsProcessesAndTheNextStartsThere) {
    SavedCapacity saved;
    // Sixty sleepers make sure the list outgrows the first fifty rows.
    StartedProcess many({"/bin/sh", "-c", "for i in $(seq 60); do sleep 31337 & done; wait"});
    // The shell starts its sleepers one by one, so the reading has to wait for all sixty. Its
    // final wait keeps it alive as their parent.
    ASSERT_TRUE(eventually([&] { return childrenOf(many.pid()).size() == 60; }));

    current_process_cnt = 0;
    ps_table table = {};
    ASSERT_EQ(0, init_ps_table(&table));
    memcpy(table.report_type, "ALLP", 4);
    ASSERT_EQ(0, get_ps_table(&table));
    int count = table.raw_table->count;
    EXPECT_GT(count, 60);
    EXPECT_EQ(count, table.row_count);
    // Rounds the count up to the next fifty: 137 processes give 186 / 50 = 3 blocks, or 150 rows.
    EXPECT_EQ(50 * ((count + 49) / 50), table.raw_table->capacity);
    EXPECT_EQ(table.raw_table->capacity, current_process_cnt);
    int reached = current_process_cnt;
    free_ps_table(&table);

    ps_table next = {};
    ASSERT_EQ(0, init_ps_table(&next));
    EXPECT_EQ(reached, next.raw_table->capacity);
    free_ps_table(&next);
}

TEST(ProcessTableTerminals, NamedAsPsNamesThem) {
    // O_NOCTTY keeps the new terminal from becoming the controlling one of the test process
    // itself.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    std::string slave = ptsname(master);
    // A session of its own with the terminal as its controlling one: the
    // shell opens it as its standard descriptors and becomes setsid, which
    // (no group leader) stays the same process and makes the terminal on
    // its standard input the controlling one, then sleep.
    testsupport::TestProcess sleeper;
    ASSERT_TRUE(sleeper.start({"/bin/sh", "-c", "exec setsid --ctty sleep 31337 <\"$0\" >&0 2>&0", slave}));
    pid_t pid = sleeper.pid();
    // Both conditions are needed: the terminal number shows that the session has its terminal, the
    // name that the last exec is done.
    ASSERT_TRUE(eventually([&] { return statField(pid, 7) > 0 && trim(readFile("/proc/" + std::to_string(pid) + "/comm")) == "sleep"; }));

    ps_table table = {};
    ASSERT_EQ(0, init_ps_table(&table));
    memcpy(table.report_type, "ALLP", 4);
    ASSERT_EQ(0, get_ps_table(&table));
    std::string shown;
    for (int i = 0; i < table.row_count; i++)
        if (table.rows[i].pid == pid) shown = text(table.rows[i].TTY, 8);
    free_ps_table(&table);
    // ps needs the process alive, so it is asked before the stop. The master stays open until then
    // too, since closing it hangs up the terminal.
    std::string ps = psColumn(pid, "tty");
    sleeper.stop(SIGKILL, 0);
    close(master);

    // Drops "/dev/", so "/dev/pts/3" is expected as "pts/3".
    EXPECT_EQ(slave.substr(5), trim(shown));
    EXPECT_EQ(ps, trim(shown));
    EXPECT_EQ(8u, shown.size());  // blank-padded
}

TEST(ProcessTableTerminals, UnknownTerminal) {
    char name[8];
    EXPECT_EQ(-1, tty_to_name(4095, 262143, name, sizeof name));
    // The name fills all eight bytes without a terminator, so the string is built from the size.
    // The text is written even though the call returns -1.
    EXPECT_EQ("unknown ", std::string(name, sizeof name));
}
