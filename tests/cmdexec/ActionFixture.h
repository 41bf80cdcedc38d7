// Runs one action in a child process (actions end their process) against
// the fixture, with the sleeps recorded through the seam; actInChild alone
// for tests with a fixture of their own.
#pragma once

#include "SiebelFixture.h"

#include "cmdexec/Actions.h"
#include "cmdexec/BrokerActions.h"
#include "cmdexec/Runtime.h"
#include "tests/support/InChild.h"

#include <functional>

namespace cmdexec_test {

// Runs the action in a child with a fresh runtime (actions end their
// process), its standard output into outPath; its exit status (a returned
// value too).
inline int actInChild(const std::function<int()>& action, const std::string& outPath) {
    return testsupport::inChild(
        [&] {
            cmdexec::resetRuntimeForTest();
            int rc = action();
            if (!cmdexec::rcLogged()) cmdexec::logRc(rc);
            return rc;
        },
        outPath);
}

class ActionFixture : public SiebelFixture {
protected:
    void SetUp() override {
        SiebelFixture::SetUp();
        cmdexec::setSleeper([this](int seconds) { recordSleep(seconds); });
    }
    void TearDown() override {
        cmdexec::setSleeper(nullptr);
        SiebelFixture::TearDown();
    }

    // Runs the action in a child; its exit status (a returned value too).
    int act(const std::function<int()>& action) { return actInChild(action, dir + "/stdout.txt"); }
    std::string out() { return readFile(dir + "/stdout.txt"); }

    void setTable(const std::string& table, const std::string& from, const std::string& to) {
        std::string text = readFile(root + "/scenarios/default/" + table);
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, from.size(), to);
        std::filesystem::create_directories(root + "/state");
        writeFile(root + "/state/" + table, text);
    }

    void expectCleanLog(int rc) {
        EXPECT_EQ(lastLogLine(), "rc=" + std::to_string(rc));
        EXPECT_EQ(log().find(kPassword), std::string::npos);
        EXPECT_EQ(out().find(kPassword), std::string::npos);
    }

    // Runs in the action's child: the parent reads the record from a file.
    void recordSleep(int seconds) {
        FILE* f = fopen((dir + "/sleeps.txt").c_str(), "a");
        fprintf(f, "%d\n", seconds);
        fclose(f);
    }
    std::vector<int> sleeps() {
        std::vector<int> all;
        std::istringstream in(readFile(dir + "/sleeps.txt"));
        int s;
        while (in >> s) all.push_back(s);
        return all;
    }
};

}  // namespace cmdexec_test
