// diskwatch end to end: the real provagent starts diskwatch as its custom
// provider client, and ymfctl SAMPLE reads File_System and Files rows of a
// Siebel tree built here (a docking directory with client subdirectories, one
// of them on /dev/shm).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/StatusTableMetadata.h"
#include "tests/support/FullFifo.h"

namespace {

// Runs the real agent on a small installation tree and checks the rows and messages that come
// back. config() builds the agent's XML from the two column lists, so the metadata and the custom
// metrics agree in names and order. A test first lays out its files, then sets the installation
// variables, and only then calls start(), because the agent gets its environment and agent.xml at
// launch. start() waits for the collector to answer, and rows() turns each later reply into maps
// that the tests read by column name.
const char kHead[] =
    "<agent>\n"
    "<appl name=\"KZYAGENT\" nodeType=\"KZY\" hostType=\"UNIX\" affinity=\"%000800000000000000000000000000000000000\""
    " agentVersion=\"06.20.00\" version=\"06.20.00\" service=\"kzyagent\" internalAgentVersion=\"6\"/>\n"
    "<perf_object_enum_list><perf_object_enum enumeration=\"1007\" error_code=\"1007\"/></perf_object_enum_list>\n"
    "<metadata>\n"
    STATUS_TABLE_METADATA "\n";

// Column name and whether it is a text; the collector's values are positional.
const std::vector<std::pair<std::string, bool>> kDiskColumns = {
    {"Name", true},      {"Free_MB", false},  {"Used_Pct", false},    {"Free_Pct", false},
    {"Hours_Left", false}, {"Total_MB", false}, {"Mount_Point", true},
};
const std::vector<std::pair<std::string, bool>> kFileColumns = {
    {"Directory", true},       {"File", true},             {"Size_MB", false},          {"Pct_Of_FS", false},
    {"Change_MB", false},      {"Change_Pct", false},      {"Avg_Diff_MB", false},      {"Avg_Diff_Pct", false},
    {"Initial_Diff_MB", false}, {"Initial_Diff_Pct", false}, {"Hours_Left", false},     {"Type", false},
};

std::string table(const std::string& group, const std::string& name,
                  const std::vector<std::pair<std::string, bool>>& columns) {
    std::string text = " <ag name=\"" + group + "\" table=\"" + name + "\">\n  <attr name=\"Timestamp\" type=\"1\" size=\"16\"/>\n";
    // The chosen piece also closes the quote that type opens: Free_MB, a number, gets type 0 and
    // size 4, and Name, a text, gets type 1 and size 256.
    for (const auto& [column, isText] : columns)
        text += "  <attr name=\"" + column + "\" type=\"" + (isText ? "1\" size=\"256\"" : "0\" size=\"4\"") + "/>\n";
    return text + " </ag>\n";
}

std::string custom(const std::string& group, const std::vector<std::pair<std::string, bool>>& columns) {
    std::string text = "<custom app=\"KZYAGENT\" ag=\"" + group + "\" client_name=\"diskwatch\" data_format=\"UTF-8\">\n";
    bool first = true;
    for (const auto& [column, isText] : columns) {
        // A text column repeats the size 256 of table(); a number gets no type or size here. The
        // opening column alone is the key: Name for File_System, Directory for Files.
        text += " <metric name=\"" + column + "\" metricName=\"" + column + "\"" +
                (isText ? " type=\"STRING_DATA\" size=\"256\"" : "") + (first ? " key=\"true\"" : "") +
                " visible=\"true\"/>\n";
        first = false;
    }
    return text + "</custom>\n";
}

// The client list stands before the custom elements because the agent drops a custom element whose
// client is not defined before it. The rc entry gives return code 1007 its message, and kHead
// lists the same number as an error code, which the last test looks for in the status table.
std::string config() {
    return std::string(kHead) + table("File_System", "KZYFS", kDiskColumns) + table("Files", "KZYFILES", kFileColumns) +
           "</metadata>\n<custom_provider_client_list><custom_provider_client name=\"diskwatch\">"
           "<executable value=\"diskwatch\"/>"
           "<rc rc=\"1007\" msg=\"No Siebel root is configured\" type=\"GENERAL_ERROR\"/>"
           "</custom_provider_client></custom_provider_client_list>\n" +
           custom("File_System", kDiskColumns) + custom("Files", kFileColumns) + "</agent>\n";
}

// The rows of a SAMPLE reply by column name (ORIGINNODE and Timestamp included).
std::vector<std::map<std::string, std::string>> rows(const Finished& reply) {
    std::vector<std::map<std::string, std::string>> result;
    std::vector<std::string> lines = split(reply.out, '\n');
    if (lines.empty()) return result;
    std::vector<std::string> header = split(lines[0], '\t');
    for (size_t i = 1; i < lines.size(); i++) {
        if (lines[i].empty() || lines[i].rfind("END", 0) == 0) continue;
        std::vector<std::string> values = split(lines[i], '\t');
        std::map<std::string, std::string> row;
        // A line with fewer values than the header leaves the remaining columns out of the map,
        // where at() would throw; the status loops therefore ask count() for Query_Name first.
        for (size_t k = 0; k < header.size() && k < values.size(); k++) row[header[k]] = values[k];
        result.push_back(row);
    }
    return result;
}

long statvfsTotalMB(const std::string& path) {
    struct statvfs info;
    if (statvfs(path.c_str(), &info) != 0) return -1;
    // f_blocks counts units of f_frsize, and the cast widens the product before it can overflow.
    // Megabytes are then rounded up: 1000000 blocks of 4096 bytes are 4000000 KB, and (4000000 +
    // 1023) / 1024 gives 3907, not 3906.
    unsigned long long kb = (unsigned long long)info.f_blocks * info.f_frsize / 1024;
    return (long)((kb + 1023) / 1024);
}

void writeData(const std::filesystem::path& path, size_t bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; i++) data[i] = (char)(i * 2654435761u >> 13);
    std::ofstream(path, std::ios::binary) << data;
}

// gtest builds a new fixture object for each test, so no agent is shared. SetUp leaves the agent
// unstarted, which lets a test still change the environment or replace the diskwatch script.
class DiskwatchE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array. If it
        // fails, shm_ stays empty: TearDown then removes nothing, and the test that needs the
        // directory stops at its first assertion.
        char pattern[] = "/dev/shm/diskwatch-e2e.XXXXXX";
        if (mkdtemp(pattern) != nullptr) shm_ = pattern;
        // The configuration names the executable diskwatch, so a script of that name starts the
        // built program; exec leaves no shell between the agent and it.
        std::string program = agent_.write("diskwatch", "#!/bin/sh\nexec " + wrappedCommand(DISKWATCH) + "\n");
        chmod(program.c_str(), 0755);
        agent_.setEnv("XSG_SIEBEL_VERSION", "8.1");
        agent_.setEnv("XSG_SIEBEL_GATEWAY", "gw1");
        agent_.setEnv("XSG_SIEBEL_ADMINID", "sadmin");
        agent_.setEnv("XSG_SIEBEL_ADMINPASSWORD", "secret");
        // Values inherited from the shell that runs the tests would otherwise reach diskwatch; a
        // leftover install root, for one, would spoil the test that expects 1007.
        for (const char* name : {"XSG_SIEBEL_INSTALL_ROOT", "XSG_SIEBEL_GATEWAY_NS_ROOT", "XSG_LOCAL_DEBUG",
                                 "XSG_SIEBEL_ENTERPRISE", "XSG_SIEBEL_SERVERNAME", "XSG_FILESYS_POLL_MINUTES"})
            agent_.unsetEnv(name);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!shm_.empty()) std::filesystem::remove_all(shm_, ignored);
    }
    // The settings of an installation at root: enterprise ent1, server serverName.
    void useInstallation(const std::filesystem::path& root, const std::string& serverName) {
        agent_.setEnv("XSG_SIEBEL_INSTALL_ROOT", root.string());
        agent_.setEnv("XSG_SIEBEL_ENTERPRISE", "ent1");
        agent_.setEnv("XSG_SIEBEL_SERVERNAME", serverName);
    }
    void start() {
        agent_.setEnv("AGENT_REF_FILE", agent_.write("agent.xml", config()));
        agent_.setEnv("ZVW_TLG1", "ERROR >" + (agent_.dir() / "trace.log").string());
        ASSERT_TRUE(agent_.start(PROVAGENT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent_.waitLoaded()) << agent_.err();
        waitRegistered();
    }
    // Under load (or a slow wrapper) diskwatch may register only after the
    // first sample: wait until its groups stop reporting 2 (not registered)
    // and, when they report no error, until a sample has rows (a sample
    // asked just before the registration is answered empty, and kept).
    void waitRegistered() {
        testsupport::eventually(
            [&] {
                // The sample comes before the status read, so hasRows is known when the code is
                // judged: 2 waits, 0 without rows waits, 0 with rows ends the wait, and 1007 ends
                // it even without rows.
                bool hasRows = !rows(sample("KZYFILES")).empty();
                for (const auto& row : rows(sample("KZYPOBJST"))) {
                    if (!row.count("Query_Name") || row.at("Query_Name") != "Files") continue;
                    const std::string& code = row.at("Error_Code");
                    if (code != "2" && (code != "0" || hasRows)) return true;
                }
                return false;
            },
            testsupport::kPatience, std::chrono::milliseconds(1000));
    }
    Finished sample(const std::string& table) { return agent_.ctl({"--wait", "60", "SAMPLE", "KZYAGENT", table}); }

    AgentProcess agent_;
    std::string shm_;
};

TEST_F(DiskwatchE2ETest, SamplesTheTreeWithItsDockingClients) {
    ASSERT_FALSE(shm_.empty());
    std::filesystem::path root = agent_.dir() / "siebsrvr";
    // ent1 and srv1 have to match the names given to useInstallation() below, since the server
    // directory is found from them.
    std::filesystem::path server = root / "enterprises/ent1/srv1";
    writeData(server / "log/ent1.srv1.log", 3 * 1024 * 1024);
    writeData(server / "docking/CLIENT1/a.dx", 1024);
    writeData(server / "docking/CLIENT2/b.dx", 1024);
    writeData(server / "docking/TXNPROC/T1/c.dx", 1024);
    writeData(server / "logarchive/1/old.log", 1024);
    ASSERT_EQ(symlink(shm_.c_str(), (server / "docking/MOBILE").c_str()), 0);
    writeData(std::filesystem::path(shm_) / "m.dx", 2 * 1024 * 1024);
    useInstallation(root, "srv1");
    start();

    Finished files = sample("KZYFILES");
    ASSERT_EQ(files.status, 0) << files.out << files.err;
    std::vector<std::string> types;
    std::map<std::string, std::map<std::string, std::string>> byPath;
    for (const auto& row : rows(files)) {
        types.push_back(row.at("Type"));
        // Directory rows end in a slash in the expected paths, so the joined columns give the log
        // directory and the log file in it different keys.
        byPath[row.at("Directory") + row.at("File")] = row;
    }
    // Nine types in reply order, as many as the paths listed below, so neither docking itself nor
    // a .dx file may have a row.
    EXPECT_EQ(types, std::vector<std::string>({"1", "2", "2", "3", "4", "4", "4", "4", "5"}))
        << files.out << sample("KZYPOBJST").out << readFile(agent_.dir() / "trace.log");
    std::string s = server.string();
    for (const std::string& path : {root.string() + "/", s + "/log/", s + "/log/ent1.srv1.log", s + "/logarchive/",
                                    s + "/docking/CLIENT1/", s + "/docking/CLIENT2/", s + "/docking/MOBILE/",
                                    s + "/docking/TXNPROC/", s + "/docking/TXNPROC/T1/"})
        EXPECT_EQ(byPath.count(path), 1u) << path << "\n" << files.out;
    EXPECT_EQ(byPath[s + "/log/ent1.srv1.log"]["Size_MB"], "3");
    // 2 MB shows that the link was followed: the data lies in shm_, and the link itself takes up
    // next to nothing.
    EXPECT_EQ(byPath[s + "/docking/MOBILE/"]["Size_MB"], "2");

    Finished disks = sample("KZYFS");
    ASSERT_EQ(disks.status, 0) << disks.out << disks.err;
    std::vector<std::map<std::string, std::string>> diskRows = rows(disks);
    // Directories on the same file system share one row. The count of two relies on agent_.dir()
    // lying on a different file system from /dev/shm.
    ASSERT_EQ(diskRows.size(), 2u) << disks.out;
    for (const auto& row : diskRows) {
        std::string path = row.at("Mount_Point") == "/dev/shm" ? shm_ : root.string();
        EXPECT_NEAR(atol(row.at("Total_MB").c_str()), statvfsTotalMB(path), 1) << disks.out;
    }
    EXPECT_EQ(diskRows[0].at("Mount_Point") == "/dev/shm" || diskRows[1].at("Mount_Point") == "/dev/shm", true)
        << disks.out;
}

// A FIFO in place of diskwatch's trace file, its reader never reading:
// diskwatch says so on standard error, still answers and ends with the agent.
TEST_F(DiskwatchE2ETest, AFifoInPlaceOfItsTraceDoesNotHoldIt) {
    std::filesystem::path root = agent_.dir() / "siebsrvr";
    writeData(root / "enterprises/ent1/srv1/log/ent1.srv1.log", 1024);
    useInstallation(root, "srv1");
    std::string fifoPath = (agent_.dir() / "diskwatch.trace").string();
    FullFifo fifo(fifoPath);
    ASSERT_TRUE(fifo.ready());
    std::string pidFile = (agent_.dir() / "diskwatch.pid").string();
    // This replaces the script from SetUp, so it must come before start(). exec keeps the process
    // number that $$ wrote, so the file names the process that becomes diskwatch. The assignments
    // on the exec line hold for that process alone and override the ZVW_TLG1 that start() sets for
    // the agent.
    std::string program = agent_.write("diskwatch", "#!/bin/sh\necho $$ > " + pidFile + "\nZVW_TLG1_LOG= ZVW_TLG1='ALL >" +
                                                        fifoPath + "' exec " + wrappedCommand(DISKWATCH) + "\n");
    chmod(program.c_str(), 0755);
    start();

    EXPECT_FALSE(rows(sample("KZYFILES")).empty()) << sample("KZYPOBJST").out << agent_.err();
    EXPECT_EQ(countOf(agent_.err(), fifoPath + " is not a regular file: not written"), 1u);
    pid_t diskwatch = atoi(readFile(pidFile).c_str());
    ASSERT_GT(diskwatch, 0);
    expectCleanExit(agent_);
    // Gone (or a zombie of the agent, not yet reaped by whoever takes it).
    EXPECT_TRUE(waitFor([&] {
        std::string stat = readFile("/proc/" + std::to_string(diskwatch) + "/stat");
        // A program name may itself contain a closing parenthesis, so the last one is searched
        // for; the state letter follows it after a space, as in "4711 (diskwatch) Z". No
        // parenthesis at all means that nothing was read and the process is gone.
        size_t name = stat.rfind(')');
        return name == std::string::npos || stat.compare(name, 3, ") Z") == 0;
    }));
}

// A server name the installation does not have: diskwatch says so once, on
// standard error and in its trace, however often it measures; what df and
// du say about the missing directories stays off standard error; the
// tables hold what there is (the install root) and no error.
TEST_F(DiskwatchE2ETest, AWrongServerNameIsSaidOnceAndDfSaysNothing) {
    std::filesystem::path root = agent_.dir() / "siebsrvr";
    writeData(root / "enterprises/ent1/srv1/log/ent1.srv1.log", 1024);
    useInstallation(root, "SRV9");
    // A measurement every second, besides each sample's.
    agent_.setEnv("XSG_SECONDS_PER_MINUTE", "1");
    agent_.setEnv("XSG_FILESYS_POLL_MINUTES", "1");
    start();

    std::string said = "No Siebel server SRV9 in " + root.string() + ": " + root.string() +
                       "/enterprises/ent1/SRV9 does not exist.";
    ASSERT_TRUE(waitFor([&] { return contains(agent_.err(), said); })) << agent_.err();
    for (int i = 0; i < 3; i++) {
        std::vector<std::string> types;
        for (const auto& row : rows(sample("KZYFILES"))) types.push_back(row.at("Type"));
        EXPECT_EQ(types, std::vector<std::string>({"1"})) << "the install root alone";
        EXPECT_EQ(rows(sample("KZYFS")).size(), 1u);
    }
    for (const auto& row : rows(sample("KZYPOBJST"))) {
        if (row.count("Query_Name") && (row.at("Query_Name") == "Files" || row.at("Query_Name") == "File_System")) {
            EXPECT_EQ(row.at("Error_Code"), "0");
        }
    }
    // The agent has to end first, so that the counts below cover everything written up to its
    // exit.
    expectCleanExit(agent_);
    std::string err = agent_.err();
    // The two counts together show that the message's one appearance is the line with the
    // diskwatch prefix, with no second copy in another form.
    EXPECT_EQ(countOf(err, said), 1u) << err;
    EXPECT_EQ(countOf(err, "diskwatch: " + said + "\n"), 1u) << err;
    for (const std::string& line : lines(err)) {
        EXPECT_NE(line.rfind("df:", 0), 0u) << line;
        EXPECT_NE(line.rfind("du:", 0), 0u) << line;
    }
    EXPECT_EQ(countOf(readFile(agent_.dir() / "trace.log"), "ERROR: " + said), 1u);
}

// SetUp leaves the install root unset and no installation is chosen, so diskwatch has nothing to
// measure. start() still gets through its wait, because 1007 is neither 2 nor 0.
TEST_F(DiskwatchE2ETest, WithoutARootTheGroupsReport1007) {
    start();
    EXPECT_TRUE(rows(sample("KZYFILES")).empty());
    EXPECT_TRUE(rows(sample("KZYFS")).empty());
    bool found = false;
    for (const auto& row : rows(sample("KZYPOBJST")))
        if (row.count("Query_Name") && row.at("Query_Name") == "Files" && row.at("Error_Code") == "1007") found = true;
    EXPECT_TRUE(found) << sample("KZYPOBJST").out;
}

}  // namespace
