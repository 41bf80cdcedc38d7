// Shared by the svrmon tests: a copy of the Siebel installation fixture in a
// temporary directory (with a product home for svrmon's output files), and
// small file helpers.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace svrmontest {

namespace fs = std::filesystem;

inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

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

// A temporary directory holding sbl/ (the fixture), home/wxlagt6/ (the
// product home) and args.log (the fixture's argument log); removed with it.
class FixtureCopy {
public:
    FixtureCopy() {
        char pattern[] = "/tmp/svmXXXXXX";  // short: commands hold 384 characters
        if (mkdtemp(pattern) != nullptr) dir_ = pattern;
        fs::copy(SIEBEL_FIXTURE, root(), fs::copy_options::recursive);
        fs::create_directories(home() / "wxlagt6");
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

    // Lines of the argument log that record srvrmgr calls.
    std::vector<std::string> srvrmgrCalls() const {
        std::vector<std::string> calls;
        for (const std::string& line : splitLines(readText(argLog())))
            if (line.rfind("srvrmgr password=", 0) == 0) calls.push_back(line);
        return calls;
    }

    // Number of srvrmgr runs that have ended (their last write to the copy).
    size_t srvrmgrExits() const {
        size_t n = 0;
        for (const std::string& line : splitLines(readText(argLog())))
            if (line.rfind("srvrmgr-exit:", 0) == 0) n++;
        return n;
    }

private:
    fs::path dir_;
};

}  // namespace svrmontest
