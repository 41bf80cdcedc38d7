// The diskwatch program as a process against a fake agent on a real
// loopback socket: usage, registration, configuration errors, the rows of
// both groups over a real tree, and the local-debug mode without an agent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/diskwatch/DiskwatchTestSupport.h"
#include "tests/siebel/UnreadableSettings.h"
#include "tests/support/Eventually.h"

using namespace dwtest;

namespace {

// diskwatch started with exactly the environment given, output to files.
class DiskwatchProcess {
public:
    // Keeps a reference to dir, so the TempDir must outlive this object. The program's output and
    // trace files all land in it, where out() and trace() read them back.
    explicit DiskwatchProcess(const TempDir& dir, const char* program = DISKWATCH) : dir_(dir), program_(program) {
        // PATH is the one variable taken over from the test's own environment, with a plain
        // default when it is unset. Everything else a test needs has to be put in through env().
        env_["PATH"] = getenv("PATH") == nullptr ? "/usr/bin:/bin" : getenv("PATH");
        env_["ZVW_TLG1"] = "ERROR 0x05 >" + dir.file("trace.log");
    }
    DiskwatchProcess(const DiskwatchProcess&) = delete;
    DiskwatchProcess& operator=(const DiskwatchProcess&) = delete;

    // Hands out the map itself for changing. Changes count only when made before start(), which
    // builds the child's environment from the map at that moment.
    std::map<std::string, std::string>& env() { return env_; }
    bool start(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = {program_};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::Launch launch;
        launch.environment = testsupport::environmentOf(env_);
        launch.outputFile = dir_.file("out");
        launch.errorFile = dir_.file("err");
        launch.searchPath = false;
        return process_.start(argv, launch);
    }
    pid_t pid() const { return process_.pid() > 0 ? process_.pid() : 0; }
    // Exit status, or -1 when it did not end normally within ms (the wait
    // status is in lastStatus()).
    int waitExit(long ms = 60000) { return process_.waitExit(ms); }
    // The raw wait status, for WIFSIGNALED and WTERMSIG. It tells an end by signal from a timeout,
    // both of which waitExit() reports as -1.
    int lastStatus() const { return process_.lastStatus().waitStatus(); }
    std::string out() const { return readFile(dir_.file("out")); }
    std::string trace() const { return readFile(dir_.file("trace.log")); }

private:
    const TempDir& dir_;
    const char* program_;
    std::map<std::string, std::string> env_;
    testsupport::TestProcess process_;
};

// Whether the process runs (a zombie has ended).
bool alive(pid_t pid) {
    // The stat line reads like "42 (du) S 1 ...". The name in parentheses may itself hold spaces
    // or ')', so the search is for the last ')'. Here that is index 6, and the state letter stands
    // two further on, at index 8.
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    // Text without a ')', as when the process is gone and nothing could be read, counts as not
    // running. The length check keeps the index inside a truncated line.
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A stand-in for name first on PATH: appends "<name> <pid> LC_ALL=<value>"
// to log and then runs body.
void standIn(const std::string& bin, const std::string& name, const std::string& log, const std::string& body) {
    std::string script = bin + "/" + name;
    // $$ is the shell's pid. A body that ends in exec keeps that pid, so the logged number is also
    // the pid of the command that replaces the shell. A line looks like "du 4711 LC_ALL=C", and
    // ${LC_ALL-} leaves the value empty when the variable is unset.
    writeFile(script, "#!/bin/sh\necho \"" + name + " $$ LC_ALL=${LC_ALL-}\" >>'" + log + "'\n" + body + "\n");
    chmod(script.c_str(), 0755);
}

// The program's own path, outside the stand-ins' directory.
std::string realProgram(const std::string& name) {
    for (const char* dir : {"/usr/bin/", "/bin/"})
        if (access((dir + name).c_str(), X_OK) == 0) return dir + name;
    return name;
}

// Checks the condition about every 50 ms and gives up after ms, so a test goes on as soon as the
// condition holds instead of sleeping for a fixed time.
bool waitFor(const std::function<bool()>& condition, long ms = testsupport::kPatience.count()) {
    return testsupport::eventually(condition, std::chrono::milliseconds(ms), std::chrono::milliseconds(50));
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Compared with the program's whole output, so a change in the blank lines or the final newline
// also fails the test.
const char kUsage[] =
    "Format:\n\n   diskwatch\n\nRequires function of Norvale VRN dlls. Attempting to reach dlls...\n";

TEST(DiskwatchProgramTest, HelpFlagsPrintTheUsage) {
    // Each spelling gets a fresh directory and process. The last entry, {"other", "-h"}, shows
    // that the flag also counts after another argument. args.back() is the flag in all the entries
    // and so names the failing one.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-h"}, {"-?"}, {"/?"}, {"/h"}, {"-H"}, {"/H"}, {"other", "-h"}}) {
        TempDir dir("diskwatch-test");
        DiskwatchProcess program(dir);
        ASSERT_TRUE(program.start(args));
        EXPECT_EQ(program.waitExit(), 0) << args.back();
        EXPECT_EQ(program.out(), kUsage) << args.back();
    }
}

// --help, anywhere among the arguments (which are otherwise ignored), says
// what diskwatch is, who starts it, what it reads and where the guide is.
TEST(DiskwatchProgramTest, HelpSaysWhatItIsAndWhatItReads) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--help"}, {"other", "--help"}}) {
        TempDir dir("diskwatch-test");
        DiskwatchProcess program(dir);
        ASSERT_TRUE(program.start(args));
        EXPECT_EQ(program.waitExit(), 0) << args.front();
        std::string text = program.out();
        for (const char* part : {"usage: diskwatch [--help]", "The\nagent starts it", "XSG_SIEBEL_INSTALL_ROOT",
                                 "XSG_FILESYS_POLL_MINUTES", "XSG_FILESYS_AVERAGE_TERM_COUNT", "docs/operator-guide.md"})
            EXPECT_TRUE(contains(text, part)) << part << "\n" << text;
    }
}

// CP_PORT is left out on purpose while a gateway root is given, so the missing port is what ends
// the program, with status 1.
TEST(DiskwatchProgramTest, WithoutAnAgentPortRegistrationFails) {
    TempDir dir("diskwatch-test");
    DiskwatchProcess program(dir);
    program.env()["XSG_SIEBEL_GATEWAY_NS_ROOT"] = dir.path().string();
    ASSERT_TRUE(program.start());
    EXPECT_EQ(program.waitExit(), 1);
}

TEST(DiskwatchProgramTest, AnIntervalThreadThatCannotStartEndsItWithMinus1) {
    TempDir dir("diskwatch-test");
    FakeServer agent;
    // A build of diskwatch whose threads cannot be created.
    DiskwatchProcess program(dir, DISKWATCH_NO_THREADS);
    program.env()["CP_PORT"] = std::to_string(agent.port());
    program.env()["XSG_SIEBEL_GATEWAY_NS_ROOT"] = dir.path().string();
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(acceptClient(agent));
    // Registration comes before the interval thread is created: the agent still receives it,
    // although the program then fails.
    EXPECT_EQ(parseMessage(readLine(agent)).kind, "cpciRegister");
    // An exit status keeps only its low eight bits, so an exit with -1 is seen as 255.
    EXPECT_EQ(program.waitExit(), 255) << "status " << program.lastStatus();
    // The rc of 11 is EAGAIN on Linux, so the number and the strerror() text in the trace describe
    // the same error.
    EXPECT_TRUE(contains(program.trace(), "ERROR: Cannot create interval thread. rc=<11>, errno=<" +
                                              std::string(strerror(EAGAIN)) + ">"))
        << program.trace();
}

// Gives each test a listening agent and a diskwatch set up with version, gateway and login, but
// with no root. A test adds the roots and other settings to program_.env(), then calls
// startRegistered(), then ask() as often as it needs, and mostly ends with shutdown().
class DiskwatchAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        program_.env()["CP_PORT"] = std::to_string(agent_.port());
        program_.env()["XSG_SIEBEL_VERSION"] = "8.1";
        program_.env()["XSG_SIEBEL_GATEWAY"] = "gw1";
        program_.env()["XSG_SIEBEL_ADMINID"] = "sadmin";
        program_.env()["XSG_SIEBEL_ADMINPASSWORD"] = "secret";
    }
    // Starts the program and takes its registration.
    void startRegistered() {
        ASSERT_TRUE(program_.start());
        ASSERT_TRUE(acceptClient(agent_));
        Message registration = parseMessage(readLine(agent_));
        ASSERT_EQ(registration.kind, "cpciRegister");
    }
    // Sends one data request and takes the next line from the program as its answer. Ids count up
    // from "1", so a late or extra answer shows as a wrong id. Any event still waiting on the
    // connection must be read first, or it would be taken for the answer.
    Message ask(const std::string& group) {
        EXPECT_TRUE(agent_.send(dataRequest(std::to_string(++lastId_), group)));
        Message answer = parseMessage(readLine(agent_));
        EXPECT_EQ(answer.id, std::to_string(lastId_));
        EXPECT_EQ(answer.group, group);
        return answer;
    }
    // Checks that the program ends with status 0 when asked to by message. Nothing can be asked
    // after this call.
    void shutdown() {
        ASSERT_TRUE(agent_.send("<shutdown/>\n"));
        EXPECT_EQ(program_.waitExit(), 0);
    }

    // The order of these members matters. program_ holds a reference to dir_, so dir_ is built
    // before it, and destruction in reverse order removes program_ first, while the directory and
    // the agent still exist.
    TempDir dir_{"diskwatch-test"};
    FakeServer agent_;
    DiskwatchProcess program_{dir_};
    int lastId_ = 0;
};

TEST_F(DiskwatchAgentTest, WithoutRootsEveryAnswerCarries1007) {
    startRegistered();
    // Without roots the program sends two events unasked, File_System before Files. Both are read
    // here because ask() would otherwise take them for its answers.
    Message first = parseMessage(readLine(agent_));
    Message second = parseMessage(readLine(agent_));
    EXPECT_EQ(first.kind, "pureEvent");
    EXPECT_EQ(first.group, "File_System");
    EXPECT_EQ(first.errorRc, 1007);
    EXPECT_EQ(second.kind, "pureEvent");
    EXPECT_EQ(second.group, "Files");
    EXPECT_EQ(second.errorRc, 1007);
    // Files is asked twice to show that the error stays after it has been reported once.
    for (const char* group : {"Files", "File_System", "Files"}) {
        Message answer = ask(group);
        EXPECT_TRUE(answer.hasError) << group;
        EXPECT_EQ(answer.errorRc, 1007) << group;
    }
    shutdown();
}

// diskwatch watching a gateway with name set to value: its first event
// carries code.
void expectFirstEventCode(const char* name, const std::string& value, int code) {
    TempDir dir("diskwatch-test");
    FakeServer agent;
    DiskwatchProcess program(dir);
    program.env()["CP_PORT"] = std::to_string(agent.port());
    program.env()["XSG_SIEBEL_VERSION"] = "8.1";
    program.env()["XSG_SIEBEL_GATEWAY"] = "gw1";
    program.env()["XSG_SIEBEL_ADMINID"] = "sadmin";
    program.env()["XSG_SIEBEL_ADMINPASSWORD"] = "secret";
    program.env()["XSG_SIEBEL_GATEWAY_NS_ROOT"] = dir.path().string();
    // Set last, so that it replaces the good value given above when name is one of those settings.
    // With name XSG_SIEBEL_GATEWAY_NS_ROOT and value ".", the valid directory gives way to ".".
    program.env()[name] = value;
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(acceptClient(agent));
    ASSERT_EQ(parseMessage(readLine(agent)).kind, "cpciRegister");
    // Only the first event is looked at. Its code is what tells the cases apart, whichever group
    // it is for.
    Message event = parseMessage(readLine(agent));
    EXPECT_EQ(event.kind, "pureEvent");
    EXPECT_EQ(event.errorRc, code);
    ASSERT_TRUE(agent.send("<shutdown/>\n"));
    EXPECT_EQ(program.waitExit(), 0);
}

// A value the agent could not read gives the code of the missing setting.
TEST(DiskwatchSettingsTest, AValueTheAgentCouldNotReadIsUnset) {
    // The code expected when each setting is missing. Every unreadable value is tried with each of
    // the three, in a new process each time.
    struct {
        const char* name;
        int code;
    } settings[] = {{"XSG_SIEBEL_ADMINPASSWORD", 1004}, {"XSG_SIEBEL_VERSION", 1001}, {"XSG_SIEBEL_GATEWAY_NS_ROOT", 1007}};
    for (const std::string& unreadable : siebeltest::unreadableSettingValues()) {
        for (const auto& setting : settings) {
            SCOPED_TRACE(std::string(setting.name) + "=" + unreadable);
            expectFirstEventCode(setting.name, unreadable, setting.code);
        }
    }
}

// A version that is none is refused as an unset one is: 1001.
TEST(DiskwatchSettingsTest, AVersionThatIsNoneGives1001) { expectFirstEventCode("XSG_SIEBEL_VERSION", "eight", 1001); }

// A relative root would be measured from wherever diskwatch runs: 1010 (1009
// for the install root), the drive check's code on Windows.
TEST(DiskwatchSettingsTest, ARelativeRootGivesItsDriveCode) {
    expectFirstEventCode("XSG_SIEBEL_GATEWAY_NS_ROOT", ".", 1010);
}

TEST_F(DiskwatchAgentTest, RowsOfBothGroupsOverARealTree) {
    // A directory on /dev/shm serves as a second file system, so the File_System group has two
    // rows to tell apart.
    ShmDir shm;
    ASSERT_FALSE(shm.path().empty());
    std::string root = dir_.file("siebsrvr");
    std::string server = root + "/enterprises/ent1/srv1";
    // Exactly 3 MiB, so the size column of this file's row must read "3".
    writeData(server + "/log/ent1.srv1.log", 3 * 1024 * 1024);
    writeFile(server + "/docking/CLIENT1/a.dx", "x");
    // A plain file among the docking directories, which must not get a row of its own.
    writeFile(server + "/docking/notes.txt", "not a client");
    writeFile(server + "/docking/TXNPROC/T1/b.dx", "y");
    // CLIENT2 is a link into /dev/shm. Its row keeps the path under docking, while its space has
    // to be counted on the file system the link leads to.
    ASSERT_EQ(symlink(shm.path().c_str(), (server + "/docking/CLIENT2").c_str()), 0);
    writeFile(dir_.file("gtwysrvr/log/ns.log"), "z");  // no log archive
    // The trailing slash must not be doubled: the first row is expected as root + "/" and the
    // paths below it have single slashes.
    program_.env()["XSG_SIEBEL_INSTALL_ROOT"] = root + "/";
    program_.env()["XSG_SIEBEL_ENTERPRISE"] = "ent1";
    program_.env()["XSG_SIEBEL_SERVERNAME"] = "srv1";
    program_.env()["XSG_SIEBEL_GATEWAY_NS_ROOT"] = dir_.file("gtwysrvr");
    startRegistered();

    // Messages the collector does not answer leave the loop as it was.
    ASSERT_TRUE(agent_.send("<startRequestInfo ag=\"Files\" requestStartedID=\"s1\"></startRequestInfo>\n"));
    Message files = ask("Files");
    ASSERT_FALSE(files.hasError);
    std::vector<std::string> dirs, types;
    for (const auto& row : files.rows) {
        // Columns 0 and 1 together make the full path, with column 1 adding the file name for a
        // log file. Column 11 is the type that shows which slot the row came from.
        ASSERT_EQ(row.size(), 12u);
        dirs.push_back(row[0] + row[1]);
        types.push_back(row[11]);
    }
    // Slot order; the docking subdirectories (TXNPROC is one of them too) in map order.
    ASSERT_EQ(types, std::vector<std::string>({"1", "2", "2", "4", "4", "4", "5", "6"}));
    EXPECT_EQ(dirs[0], root + "/");
    EXPECT_EQ(dirs[1], server + "/log/");
    EXPECT_EQ(dirs[2], server + "/log/ent1.srv1.log");
    // Compared as sets, so the test does not depend on the order of the three docking directories
    // among themselves.
    EXPECT_EQ(std::set<std::string>({dirs[3], dirs[4], dirs[5]}),
              std::set<std::string>({server + "/docking/CLIENT1/", server + "/docking/CLIENT2/",
                                     server + "/docking/TXNPROC/"}));
    EXPECT_EQ(dirs[6], server + "/docking/TXNPROC/T1/");
    EXPECT_EQ(dirs[7], dir_.file("gtwysrvr/log/"));
    EXPECT_EQ(files.rows[2][2], "3");  // the 3 MiB log file

    Message disks = ask("File_System");
    ASSERT_FALSE(disks.hasError);
    ASSERT_EQ(disks.rows.size(), 2u);
    std::map<std::string, std::vector<std::string>> byMount;
    // Keyed by the mount point in column 6, because the order of the two rows is not part of the
    // check.
    for (const auto& row : disks.rows) {
        ASSERT_EQ(row.size(), 7u);
        byMount[row[6]] = row;
    }
    ASSERT_EQ(byMount.count("/dev/shm"), 1u);
    // Column 5 is the total size in MB. A difference of 1 is allowed for rounding between the
    // program's figure and the one from statvfs.
    EXPECT_NEAR(atol(byMount["/dev/shm"][5].c_str()), statvfsTotalMB("/dev/shm"), 1);
    // With /dev/shm removed, begin() is the row of the file system that holds the tree, whatever
    // its mount point is on this machine.
    byMount.erase("/dev/shm");
    EXPECT_NEAR(atol(byMount.begin()->second[5].c_str()), statvfsTotalMB(root), 1);

    // The log archive appears: its row comes in its slot, and its file
    // system is not counted twice.
    fs::create_directories(server + "/logarchive");
    files = ask("Files");
    types.clear();
    for (const auto& row : files.rows) types.push_back(row[11]);
    // The new "3" stands between the log rows and the docking rows, not at the end, and the other
    // rows keep their places.
    EXPECT_EQ(types, std::vector<std::string>({"1", "2", "2", "3", "4", "4", "4", "5", "6"}));
    EXPECT_EQ(ask("File_System").rows.size(), 2u);
    shutdown();
}

TEST_F(DiskwatchAgentTest, OnlyTheNameServerRoot) {
    writeFile(dir_.file("gtwysrvr/log/ns.log"), "z");
    program_.env()["XSG_SIEBEL_GATEWAY_NS_ROOT"] = dir_.file("gtwysrvr/");
    startRegistered();
    Message files = ask("Files");
    ASSERT_EQ(files.rows.size(), 1u);
    EXPECT_EQ(files.rows[0][0], dir_.file("gtwysrvr/log/"));
    EXPECT_EQ(files.rows[0][11], "6");
    // The agent going away ends the program normally.
    agent_.closeClient();
    EXPECT_EQ(program_.waitExit(), 0);
}

TEST_F(DiskwatchAgentTest, OutOfRangeSettingsFallBackToTheirDefaults) {
    writeFile(dir_.file("gtwysrvr/log/ns.log"), "z");
    program_.env()["XSG_SIEBEL_GATEWAY_NS_ROOT"] = dir_.file("gtwysrvr");
    // 35791395 minutes of 60 seconds wrap a 32-bit product negative; two
    // billion terms would be two billion history entries.
    program_.env()["XSG_FILESYS_POLL_MINUTES"] = "35791395";
    program_.env()["XSG_FILESYS_AVERAGE_TERM_COUNT"] = "2000000000";
    // Zero is below the allowed range, so 60 is used in its place. That is the factor the minutes
    // above are meant to overflow with: 35791395 * 60 = 2147483700, which is 53 more than a signed
    // 32-bit number holds.
    program_.env()["XSG_SECONDS_PER_MINUTE"] = "0";
    startRegistered();
    Message files = ask("Files");
    ASSERT_EQ(files.rows.size(), 1u);
    EXPECT_EQ(files.rows[0][11], "6");
    // Read after an answer has arrived, when the settings have already been judged and traced.
    std::string trace = program_.trace();
    EXPECT_TRUE(contains(trace, "XSG_SECONDS_PER_MINUTE is <0>, outside 1 to 86400; the default of <60>")) << trace;
    EXPECT_TRUE(contains(trace, "interval is set to <35791395>, which is out of range; default of <60> minutes"))
        << trace;
    EXPECT_TRUE(contains(trace, "<2000000000> terms, outside 1 to 3600; default of <7> terms")) << trace;
    shutdown();
}

TEST_F(DiskwatchAgentTest, MeasuresInTheCLocale) {
    writeFile(dir_.file("gtwysrvr/log/ns.log"), "z");
    program_.env()["XSG_SIEBEL_GATEWAY_NS_ROOT"] = dir_.file("gtwysrvr");
    program_.env()["LANG"] = "fr_FR.UTF-8";
    program_.env()["LC_ALL"] = "fr_FR.UTF-8";
    std::string bin = dir_.file("bin"), log = dir_.file("commands.log");
    for (const char* command : {"df", "du"}) standIn(bin, command, log, "exec '" + realProgram(command) + "' \"$@\"");
    program_.env()["PATH"] = bin + ":" + program_.env()["PATH"];
    startRegistered();
    EXPECT_EQ(ask("Files").rows.size(), 1u);
    EXPECT_EQ(ask("File_System").rows.size(), 1u);
    std::vector<std::string> runs;
    std::stringstream lines(readFile(log));
    for (std::string line; std::getline(lines, line);) runs.push_back(line);
    for (const char* command : {"df", "du"}) {
        bool ran = false;
        for (const std::string& run : runs) {
            // rfind() with position 0 tests only the start of the line. The added space keeps a
            // longer command name from matching.
            if (run.rfind(std::string(command) + " ", 0) != 0) continue;
            ran = true;
            EXPECT_TRUE(contains(run, "LC_ALL=C")) << run;
            // "LC_ALL=C" is also the start of "LC_ALL=C.UTF-8", so the check above would accept
            // that locale too. This one rules it out, along with the French one from the agent's
            // environment.
            EXPECT_FALSE(contains(run, "LC_ALL=C.") || contains(run, "LC_ALL=fr")) << run;
        }
        // Without this, a command that was never started through PATH would pass, since the loop
        // would have had no line to check.
        EXPECT_TRUE(ran) << command;
    }
    shutdown();
}

TEST_F(DiskwatchAgentTest, MeasuresWithTheFixedEnvironmentOfWhatRootStarts) {
    // What the agent's environment carries beyond diskwatch's PATH never
    // reaches the commands, which run as root: loader and conversion
    // settings, the Siebel settings, the administrator's password.
    writeFile(dir_.file("gtwysrvr/log/ns.log"), "z");
    program_.env()["XSG_SIEBEL_GATEWAY_NS_ROOT"] = dir_.file("gtwysrvr");
    program_.env()["GCONV_PATH"] = dir_.file("gconv");
    program_.env()["XSG_SIEBEL_ADMINPASSWORD"] = "not for du";
    std::string bin = dir_.file("bin"), log = dir_.file("commands.log"), seen = dir_.file("environment.log");
    for (const char* command : {"df", "du"})
        standIn(bin, command, log, "env >>'" + seen + "'; exec '" + realProgram(command) + "' \"$@\"");
    program_.env()["PATH"] = bin + ":" + program_.env()["PATH"];
    startRegistered();
    EXPECT_EQ(ask("Files").rows.size(), 1u);
    EXPECT_EQ(ask("File_System").rows.size(), 1u);
    // The program has ended before the file is read, so no further measurement is started while it
    // is being checked.
    shutdown();
    std::string environment = readFile(seen);
    ASSERT_FALSE(environment.empty()) << "the stand-ins ran";
    // "XSG_" covers all the Siebel and diskwatch settings by their prefix. The password is
    // searched for by its value as well, in case it came through under another name.
    for (const char* name : {"GCONV_PATH=", "XSG_", "not for du"})
        EXPECT_FALSE(contains(environment, name)) << name << " reached a command:\n" << environment;
    // The newlines around PATH and LC_ALL make them match as whole lines, so "LC_ALL=C.UTF-8"
    // would not do. One is put before the text below so that the first line can match too. For
    // HOME any value is accepted.
    for (const std::string& kept : {"\nPATH=" + program_.env()["PATH"] + "\n", std::string("\nLC_ALL=C\n"),
                                    std::string("\nHOME=")})
        EXPECT_TRUE(contains("\n" + environment, kept)) << kept << environment;
}

TEST_F(DiskwatchAgentTest, EndsWithTheAgentAndItsMeasurement) {
    writeFile(dir_.file("gtwysrvr/log/ns.log"), "z");
    program_.env()["XSG_SIEBEL_GATEWAY_NS_ROOT"] = dir_.file("gtwysrvr");
    // A du that takes as long as one of a very large tree.
    std::string bin = dir_.file("bin"), log = dir_.file("commands.log");
    // exec keeps the shell's pid, so the pid in the log is that of the sleep itself and its end
    // can be watched.
    standIn(bin, "du", log, "exec sleep 300");
    program_.env()["PATH"] = bin + ":" + program_.env()["PATH"];
    startRegistered();
    // No request has been sent yet: the first measurement starts by itself after registration.
    // Waiting for its log line makes sure that du is running when the agent goes away.
    ASSERT_TRUE(waitFor([&] { return contains(readFile(log), "du "); })) << "the interval thread measures";
    // substr(3) skips "du ", and atoi() stops at the space after the digits, so "du 4711 LC_ALL=C"
    // gives 4711.
    pid_t du = atoi(readFile(log).substr(3).c_str());
    ASSERT_TRUE(alive(du));

    auto begin = std::chrono::steady_clock::now();
    agent_.closeClient();  // as when the agent is killed
    EXPECT_EQ(program_.waitExit(2000), 0) << program_.trace();
    // A du that has ended but has not been reaped counts as gone, since alive() is false for a
    // zombie.
    EXPECT_TRUE(waitFor([&] { return !alive(du); }, 500)) << "its du was left running";
    // The two waits above could add up to 2500 ms. This holds the program's end and its du's end
    // together under 2000 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(2000));
    // Cleans up when the checks above have failed, so that the sleep does not stay behind for up
    // to 300 seconds.
    kill(du, SIGKILL);
}

TEST_F(DiskwatchAgentTest, AHangUpIsIgnoredAndSigusr1Ends) {
    writeFile(dir_.file("gtwysrvr/log/ns.log"), "z");
    program_.env()["XSG_SIEBEL_GATEWAY_NS_ROOT"] = dir_.file("gtwysrvr");
    startRegistered();
    ASSERT_EQ(kill(program_.pid(), SIGHUP), 0);
    // An answer after the signal proves more than a living process would: the connection and the
    // request loop have survived as well.
    EXPECT_EQ(ask("Files").rows.size(), 1u) << "still answering after SIGHUP";
    ASSERT_EQ(kill(program_.pid(), SIGUSR1), 0);
    // Here -1 alone could also mean that the wait ran out, so the next line checks that SIGUSR1
    // really ended the program.
    EXPECT_EQ(program_.waitExit(10000), -1);
    EXPECT_TRUE(WIFSIGNALED(program_.lastStatus()) && WTERMSIG(program_.lastStatus()) == SIGUSR1);
}

TEST(DiskwatchProgramTest, LocalDebugRunsWithoutAnAgentAndTracesTheRows) {
    TempDir dir("diskwatch-test");
    writeFile(dir.file("gtwysrvr/log/ns.log"), "z");
    DiskwatchProcess program(dir);
    program.env()["XSG_LOCAL_DEBUG"] = "1";
    // Makes a minute one second long, so that the row that comes an interval later arrives within
    // the test's patience.
    program.env()["XSG_SECONDS_PER_MINUTE"] = "1";
    program.env()["XSG_SIEBEL_GATEWAY_NS_ROOT"] = dir.file("gtwysrvr");
    program.env()["XSG_SIEBEL_VERSION"] = "8.1";
    program.env()["XSG_SIEBEL_GATEWAY"] = "gw1";
    program.env()["XSG_SIEBEL_ADMINID"] = "sadmin";
    program.env()["XSG_SIEBEL_ADMINPASSWORD"] = "secret";
    ASSERT_TRUE(program.start());
    // The Files row at once, the File_System row one local interval (11 s) later.
    EXPECT_TRUE(waitFor([&] { return contains(program.trace(), "XsgFile name=<" + (dir.file("gtwysrvr/log/")) + ">"); }))
        << program.trace();
    // The text between the two parts depends on the machine's disk, so they are looked for
    // separately.
    EXPECT_TRUE(waitFor([&] { return contains(program.trace(), "0: Disk ") && contains(program.trace(), " has free=<"); }))
        << program.trace();
    EXPECT_TRUE(contains(program.trace(), "The LOCAL DEBUG option is enabled."));
    // The password must not appear anywhere in the trace, and the next line shows that its setting
    // is still traced, with the value masked.
    EXPECT_FALSE(contains(program.trace(), "secret"));
    EXPECT_TRUE(contains(program.trace(), "Siebel environment variable: XSG_SIEBEL_ADMINPASSWORD is <######>."));
    EXPECT_EQ(program.waitExit(0), -1);  // still running; the test ends it
}

}  // namespace
