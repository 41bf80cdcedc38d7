// Shared by the svrmon tests: a copy of the Siebel installation fixture in a
// temporary directory (with a product home for svrmon's output files), small
// file helpers, and a query's latest output read and set under its lock.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "svrmon/SrvrmgrQuery.h"
#include "tests/support/Eventually.h"
#include "tests/support/ReadFile.h"

namespace svrmontest {

namespace fs = std::filesystem;

using testsupport::readFile;

inline void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The query's latest complete output, read as the request thread reads it.
inline const char* latestOf(t_smgrQuery& query) {
    MutexLock hold(&cond_mutex);
    return query.readFile;
}

// Makes file the query's latest complete output, as a polling thread does.
inline void publish(t_smgrQuery* query, const char* file) {
    MutexLock hold(&cond_mutex);
    query->readFile = file;
}

// text as one word for /bin/sh.
inline std::string shellWord(const std::string& text) {
    std::string word = "'";
    for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// Pids of the live processes (zombies have no command line) whose command
// line names text, this process aside: the pieces of a srvrmgr run name the
// fixture's paths and the listing's query.
inline std::vector<pid_t> processesNaming(const std::string& text) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || atoi(name.c_str()) == getpid()) continue;
        std::string cmdline = readFile(entry.path() / "cmdline");
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        if (contains(cmdline, text)) found.push_back((pid_t)atoi(name.c_str()));
    }
    return found;
}

// A temporary directory holding sbl/ (the fixture), home/wxlagt6/ (the
// product home) and args.log (the fixture's argument log); removed with it.
class FixtureCopy {
public:
    FixtureCopy() {
        char pattern[] = "/tmp/svmXXXXXX";  // short: commands hold 384 characters
        if (mkdtemp(pattern) != nullptr) dir_ = pattern;
        fs::copy(SIEBEL_FIXTURE, root(), fs::copy_options::recursive);
        // Whatever the checkout's umask: root runs only an installation
        // that nobody else can change.
        fs::permissions(root(), fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
        for (const auto& entry : fs::recursive_directory_iterator(root()))
            fs::permissions(entry.path(), fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
        fs::create_directories(home() / "wxlagt6");
        set("FIXTURE_ARGLOG", argLog().string());
    }
    ~FixtureCopy() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    FixtureCopy(const FixtureCopy&) = delete;
    FixtureCopy& operator=(const FixtureCopy&) = delete;

    fs::path dir() const { return dir_; }
    fs::path root() const { return dir_ / "sbl"; }
    fs::path home() const { return dir_ / "home"; }
    fs::path argLog() const { return dir_ / "args.log"; }
    fs::path su() const { return root() / "hostbin" / "su"; }
    fs::path scenario() const { return root() / "scenarios" / "default"; }
    fs::path serverLog() const { return root() / "enterprises" / "SBA_81" / "SRV1" / "log" / "SBA_81.SRV1.log"; }

    // A setting of the fixture's scripts (FIXTURE_...), in fixture.env: su
    // starts with a fixed environment, so only that file reaches them. A
    // later setting of the same name wins.
    void set(const std::string& name, const std::string& value) const {
        std::ofstream(root() / "fixture.env", std::ios::binary | std::ios::app)
            << "export " << name << "=" << shellWord(value) << "\n";
    }

    // Gives the whole installation (links included, not followed) to uid:
    // the Siebel owner.
    void giveTo(uid_t uid) const {
        lchown(root().c_str(), uid, uid);
        for (const auto& entry : fs::recursive_directory_iterator(root()))
            lchown(entry.path().c_str(), uid, uid);
    }

    // Makes the environment script leave a mark when root sources it: the
    // path of the mark, in the test's own directory.
    fs::path markRunsAsRoot() const {
        fs::path mark = dir() / "ran-as-root";
        std::ofstream(root() / "siebenv.sh", std::ios::binary | std::ios::app)
            << "[ \"$(id -u)\" != 0 ] || echo ran >>" << shellWord(mark.string()) << "\n";
        return mark;
    }

    // Lines of the argument log that record srvrmgr calls.
    std::vector<std::string> srvrmgrCalls() const {
        std::vector<std::string> calls;
        for (const std::string& line : splitLines(readFile(argLog())))
            if (line.rfind("srvrmgr password=", 0) == 0) calls.push_back(line);
        return calls;
    }

    // Number of srvrmgr runs that have ended (their last write to the copy).
    size_t srvrmgrExits() const {
        size_t n = 0;
        for (const std::string& line : splitLines(readFile(argLog())))
            if (line.rfind("srvrmgr-exit:", 0) == 0) n++;
        return n;
    }

private:
    fs::path dir_;
};

}  // namespace svrmontest
