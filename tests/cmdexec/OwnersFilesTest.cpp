// The Siebel owner's files as root's actions meet them (the installation is
// uid 65534's here): siebenv.sh, which cmdexec reads, and the programs,
// scripts and shared-memory file it only looks for. What the owner puts at
// those names (a FIFO, a link or a hard link to a file of root's) never
// makes root wait or read a file not the owner's: it is refused with why,
// as a missing one would be.
#include "ActionFixture.h"

#include <signal.h>
#include <sys/stat.h>

#include "tests/support/Eventually.h"
#include "tests/support/InChild.h"

using namespace cmdexec_test;

namespace {

const char* const GATEWAY_LINE = "@bin/start_ns 5 1 0 10:00 ? 00:00:01 siebsvc -s gtwyns -a\n";

class OwnersFilesTest : public ActionFixture {
protected:
    void SetUp() override {
        ActionFixture::SetUp();
        // The owner reaches the installation through the test's directory.
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        giveInstallationTo(65534);
    }

    // Runs the program with the words, waiting for its end up to the
    // deadline (an action that waits on a FIFO never ends: it is killed,
    // with what it started, and -1 returned). Its standard output and
    // errors go to stdout.txt and stderr.txt.
    int runWithin(const std::vector<std::string>& words) {
        std::vector<std::string> argv = {"cmdexec"};
        argv.insert(argv.end(), words.begin(), words.end());
        testsupport::Launch launch;
        launch.program = CMDEXEC_BIN;
        launch.outputFile = dir + "/stdout.txt";
        launch.errorFile = dir + "/stderr.txt";
        launch.inheritInput = true;
        launch.ownGroup = true;
        testsupport::TestProcess program;
        if (!program.start(argv, launch)) return -2;
        if (!testsupport::eventually([&] { return program.ended(); })) {
            program.stop(SIGKILL, 0);
            return -1;
        }
        return program.waitExit(0);
    }
    std::string err() { return readFile(dir + "/stderr.txt"); }

    // The refusal a run says on standard error and in its log.
    void expectRefused(const std::string& path, const std::string& reason) {
        std::string text = "ERROR: " + path + " was refused (" + reason + ").";
        EXPECT_NE(err().find(text), std::string::npos) << err();
        EXPECT_NE(log().find(text), std::string::npos) << log();
    }
};

TEST_F(OwnersFilesTest, AFifoOfTheOwnersEndsTheActionAtOnceAsAMissingFileWould) {
    struct Case {
        std::vector<std::string> fifos;  // below the installation's root
        std::vector<std::string> words;
        bool serverRunning;
        const char* processes;  // the list instead, when set
        int rc;
        const char* message;
    };
    const Case cases[] = {
        // A missing siebenv.sh is not read, and the action goes on.
        {{"siebenv.sh"}, {"Server", "Stop"}, false, nullptr, 1, "The Siebel Server SRV1 was not stopped since it is not running."},
        {{"bin/srvrmgr"}, {"Comp", "Shutdown", "SCBroker"}, true, nullptr, 14, "The Siebel Server file %s/bin/srvrmgr was not found."},
        {{"bin/stop_server"}, {"Server", "Stop"}, true, nullptr, 14, "The Siebel Server file %s/bin/stop_server was not found."},
        {{"bin/start_ns"}, {"Gateway", "Start"}, false, nullptr, 14, "The Siebel Gateway file \"%s\"/bin/start_ns was not found."},
        {{"bin/stop_ns"}, {"Gateway", "Stop"}, false, GATEWAY_LINE, 14, "The Siebel Gateway file \"%s\"/bin/stop_ns was not found."},
        // The shared-memory file is not there to remove; start_server is missing.
        {{"admin/siebel.SRV1.shm", "bin/start_server"}, {"Server", "Start"}, false, nullptr, 14,
         "The Siebel Server file %s/bin/start_server was not found."},
    };
    ASSERT_EQ(testsupport::inChildAs(65534, [&] { return mkdir((root + "/admin").c_str(), 0755) == 0 ? 0 : 1; }), 0);
    std::error_code ignored;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1] + " with a FIFO at " + c.fifos.back());
        for (const std::string& fifo : c.fifos) {
            std::string path = root + "/" + fifo;
            std::filesystem::rename(path, path + ".kept", ignored);  // the shared-memory file is new
            ASSERT_EQ(testsupport::inChildAs(65534, [&] { return mkfifo(path.c_str(), 0644) == 0 ? 0 : 1; }), 0);
        }
        setServerRunning(c.serverRunning);
        if (c.processes) writeFile(dir + "/ps.txt", c.processes);

        EXPECT_EQ(runWithin(c.words), c.rc) << out() << err();
        std::string message = c.message;
        size_t at = message.find("%s");
        if (at != std::string::npos) message.replace(at, 2, root);
        EXPECT_NE(out().find(message), std::string::npos) << out();
        for (const std::string& fifo : c.fifos) expectRefused(root + "/" + fifo, "is not a regular file");
        EXPECT_EQ(lastLogLine(), "rc=" + std::to_string(c.rc));

        for (const std::string& fifo : c.fifos) {
            std::string path = root + "/" + fifo;
            unlink(path.c_str());
            std::filesystem::rename(path + ".kept", path, ignored);
        }
    }
}

TEST_F(OwnersFilesTest, RootReadsOnlyTheOwnersOwnEnvironmentScript) {
    // A file of root's that only root may read, with a value the owner wants.
    std::string secret = dir + "/root-only.env";
    writeFile(secret, "ROOT_ONLY=s3cr3t-of-root\n");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    std::string script = root + "/siebenv.sh";
    std::string owners = root + "/owners.env";
    writeFile(owners, "OWNERS_OWN=the-owners-value\n");
    ASSERT_EQ(lchown(owners.c_str(), 65534, 65534), 0);
    fixture("FIXTURE_ENVLOG", dir + "/env.log");
    setServerRunning(false);
    struct Case {
        const char* what;
        std::function<int()> plant;  // in the test, as root; 0 when done
        const char* reason;           // empty: read
    };
    const Case cases[] = {
        {"the owner's link to a file of root's",
         [&] { return testsupport::inChildAs(65534, [&] { return symlink(secret.c_str(), script.c_str()); }); },
         "is a link"},
        // Where fs.protected_hardlinks is 0 the owner can make it; root does here.
        {"a hard link to a file of root's", [&] { return link(secret.c_str(), script.c_str()); }, "has 2 links"},
        {"the owner's link to a file of the owner's",
         [&] { return testsupport::inChildAs(65534, [&] { return symlink(owners.c_str(), script.c_str()); }); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(script.c_str());
        unlink((dir + "/env.log").c_str());
        ASSERT_EQ(c.plant(), 0);

        EXPECT_EQ(act([] { return cmdexec::StopServer("a"); }), 1) << out() << log();
        EXPECT_NE(out().find("The Siebel Server SRV1 was not stopped since it is not running."), std::string::npos);
        for (const std::string& seen : {out(), log(), readFile(dir + "/env.log"), readFile(dir + "/args.log")})
            EXPECT_EQ(seen.find("s3cr3t-of-root"), std::string::npos) << seen;
        if (*c.reason) {
            EXPECT_NE(log().find("ERROR: " + script + " was refused (" + c.reason + ")."), std::string::npos)
                << log();
        } else {
            EXPECT_NE(log().find("OWNERS_OWN=the-owners-value"), std::string::npos) << log();
        }
    }
    EXPECT_EQ(readFile(secret), "ROOT_ONLY=s3cr3t-of-root\n");
}

TEST_F(OwnersFilesTest, AnAbandonedSharedMemoryFileIsRemovedOnlyWhereTheOwnerKeepsIt) {
    // The owner may make admin a link to a directory only root can list: a
    // file of root's there is neither removed nor told of.
    std::string hidden = dir + "/root-only";
    ASSERT_EQ(mkdir(hidden.c_str(), 0700), 0);
    std::string admin = root + "/admin";
    std::string shm = admin + "/siebel.SRV1.shm";
    auto asOwner = [](const std::function<bool()>& body) {
        return testsupport::inChildAs(65534, [&] { return body() ? 0 : 1; });
    };
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string left;  // the file that must stay; empty: shm is removed
    };
    const Case cases[] = {
        {"the owner's file in the owner's admin",
         [&] { ASSERT_EQ(asOwner([&] { return mkdir(admin.c_str(), 0755) == 0; }), 0);
               ASSERT_EQ(asOwner([&] { std::ofstream(shm) << "x"; return exists(shm); }), 0); },
         ""},
        {"root's file behind the owner's link to root's directory",
         [&] { writeFile(hidden + "/siebel.SRV1.shm", "root's");
               ASSERT_EQ(chmod((hidden + "/siebel.SRV1.shm").c_str(), 0600), 0);
               ASSERT_EQ(asOwner([&] { return symlink(hidden.c_str(), admin.c_str()) == 0; }), 0); },
         hidden + "/siebel.SRV1.shm"},
        {"root's file in the owner's admin",
         [&] { ASSERT_EQ(asOwner([&] { return mkdir(admin.c_str(), 0755) == 0; }), 0);
               writeFile(shm, "root's"); },
         shm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        std::filesystem::remove_all(admin, ignored);
        unlink((hidden + "/siebel.SRV1.shm").c_str());
        unlink((dir + "/args.log").c_str());
        setServerRunning(false);
        c.make();

        EXPECT_EQ(act([] { return cmdexec::StartServer("a"); }), 0) << out() << log();
        EXPECT_NE(out().find("The Siebel server started successfully."), std::string::npos) << out();
        if (c.left.empty()) {
            EXPECT_FALSE(exists(shm));
            EXPECT_NE(out().find("Removing abandoned shared memory file " + shm + "."), std::string::npos) << out();
            EXPECT_NE(argLog().find("reset_server args"), std::string::npos) << argLog();
            continue;
        }
        EXPECT_EQ(readFile(c.left), "root's");
        for (const std::string& seen : {out(), log()}) {
            EXPECT_EQ(seen.find("Removing abandoned"), std::string::npos) << seen;
            EXPECT_EQ(seen.find(hidden), std::string::npos) << seen;
            EXPECT_EQ(seen.find("refused"), std::string::npos) << seen;
        }
        EXPECT_EQ(argLog().find("reset_server args"), std::string::npos) << argLog();
    }
}

}  // namespace
