// What is shared by the diskwatch tests: temporary trees, a settable clock
// through the base-services time seam, stand-in df/du commands found first on
// PATH, the parsing of the collector's answers, and an in-process connection
// to a fake agent for tests that look at rows.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "client/cp.h"
#include "foundation/HashMap.h"
#include "foundation/Parser.h"
#include "foundation/XMLHandler.h"
#include "platform/baseservices/zvw.h"
#include "tests/client/FakeServer.h"
#include "tests/support/Eventually.h"
#include "tests/support/ReadFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProcess.h"

namespace dwtest {

namespace fs = std::filesystem;

// A directory on /dev/shm (a second file system), removed with the object.
class ShmDir {
public:
    ShmDir() {
        char pattern[] = "/dev/shm/diskwatch-test.XXXXXX";
        if (mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    ~ShmDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    ShmDir(const ShmDir&) = delete;
    ShmDir& operator=(const ShmDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

using testsupport::readFile;

// bytes of varied data (no holes, nothing a file system could share).
inline void writeData(const std::string& path, size_t bytes) {
    std::string data(bytes, '\0');
    unsigned int x = 12345;
    for (size_t i = 0; i < bytes; i++) {
        x = x * 1103515245u + 12345u;
        data[i] = (char)(x >> 16);
    }
    writeFile(path, data);
}

// The file system's size as statvfs gives it, in megabytes rounded up.
inline long statvfsTotalMB(const std::string& path) {
    struct statvfs info;
    if (statvfs(path.c_str(), &info) != 0) return -1;
    unsigned long long kb = (unsigned long long)info.f_blocks * info.f_frsize / 1024;
    return (long)((kb + 1023) / 1024);
}

// A clock the test sets; sleeps advance it.
struct FakeClock {
    static time_t& now() {
        static time_t value = 1700000000;
        return value;
    }
    static void nowFn(struct timespec* t) {
        t->tv_sec = now();
        t->tv_nsec = 0;
    }
    static void sleepFn(long ms) { now() += ms / 1000; }
    FakeClock() {
        static const UTL1_TimeSeam seam = {nowFn, sleepFn};
        now() = 1700000000;
        UTL1_SetTimeSeam(&seam);
    }
    ~FakeClock() { UTL1_SetTimeSeam(nullptr); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;
    void set(time_t t) { now() = t; }
    void advance(time_t seconds) { now() += seconds; }
};

// Stand-in commands found first on PATH while the object lives: each prints
// what the test last gave it with output().
class FakeCommands {
public:
    explicit FakeCommands(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            std::string script = dir_.file(name);
            writeFile(script, "#!/bin/sh\ncat '" + dir_.file(name + ".out") + "'\n");
            chmod(script.c_str(), 0755);
            output(name, "");
        }
        const char* path = getenv("PATH");
        oldPath_ = path == nullptr ? "/usr/bin:/bin" : path;
        setenv("PATH", (dir_.path().string() + ":" + oldPath_).c_str(), 1);
    }
    ~FakeCommands() { setenv("PATH", oldPath_.c_str(), 1); }
    FakeCommands(const FakeCommands&) = delete;
    FakeCommands& operator=(const FakeCommands&) = delete;
    void output(const std::string& name, const std::string& text) { writeFile(dir_.file(name + ".out"), text); }

private:
    TempDir dir_{"diskwatch-test"};
    std::string oldPath_;
};

// One line the collector wrote: its element, its error code and its rows.
struct Message {
    std::string kind;   // dataResponse, pureEvent, cpciRegister, ...
    std::string id;     // of a dataResponse
    std::string group;  // attrGroup name
    int errorRc = 0;    // 0 when no error element
    bool hasError = false;
    std::vector<std::vector<std::string>> rows;
};

class MessageHandler : public XMLHandler {
public:
    explicit MessageHandler(Message* message) : message_(message) {}
    void startElement(const char* name, HashMap* attributes) override {
        auto attribute = [attributes](const char* key) {
            const char* value = (const char*)attributes->get(key);
            return std::string(value == nullptr ? "" : value);
        };
        std::string element = name;
        if (message_->kind.empty()) {
            message_->kind = element;
            message_->id = attribute("id");
        } else if (element == "attrGroup") {
            message_->group = attribute("name");
        } else if (element == "error") {
            message_->hasError = true;
            message_->errorRc = atoi(attribute("rc").c_str());
        } else if (element == "al") {
            message_->rows.emplace_back();
        } else if (element == "a" && !message_->rows.empty()) {
            message_->rows.back().push_back(attribute("v"));
        }
    }

private:
    Message* message_;
};

inline Message parseMessage(std::string line) {
    Message message;
    MessageHandler handler(&message);
    Parser parser(&handler);
    if (!parser.parse(&line[0])) message.kind = "<unparsable>";
    return message;
}

// The next line from the collector, waiting longer than the fake agent's own
// 10-second safety net: under a loaded machine du and df can be slow.
inline std::string readLine(FakeServer& server) {
    std::string line;
    return testsupport::eventually([&] { return server.readLine(&line); }, 90000) ? line : "<no line>";
}

inline bool acceptClient(FakeServer& server) {
    return testsupport::eventually([&] { return server.acceptClient(); }, 90000);
}

inline std::string dataRequest(const std::string& id, const std::string& group) {
    return "<dataRequest id=\"" + id + "\" requestStartedID=\"r" + id + "\"><attrGroup name=\"" + group +
           "\"/></dataRequest>\n";
}

// The collector's client library connected in-process to a fake agent that
// registered File_System (handle "ag11") and Files (handle "ag22").
class RowHarness {
public:
    RowHarness() {
        cp_setPort(server_.port());
        ok_ = cp_OpenConnection() == 0 && server_.acceptClient() &&
              cp_RegisterAttrGroup("File_System", 1, disks_) == 0 && cp_RegisterAttrGroup("Files", 2, files_) == 0 &&
              cp_RegistrationComplete() == 0;
        ok_ = ok_ && readLine(server_) != "<no line>";
    }
    ~RowHarness() {
        cp_CloseConnection();
        cp_setPort(-1);
    }
    RowHarness(const RowHarness&) = delete;
    RowHarness& operator=(const RowHarness&) = delete;
    bool ok() const { return ok_; }

    // A data request as the library hands it over; the caller answers it and
    // frees it with answer().
    Request* request(const std::string& group) {
        Request* request = nullptr;
        if (!server_.send(dataRequest(std::to_string(++lastId_), group))) return nullptr;
        cp_WaitForRequest(&request);
        return request;
    }
    // Sends the answer of request and returns what the agent received.
    Message answer(Request* request) {
        cp_SendData(request->id);
        cp_FreeRequest(request);
        return parseMessage(readLine(server_));
    }

private:
    FakeServer server_;
    char disks_[6] = "ag11";
    char files_[6] = "ag22";
    bool ok_ = false;
    int lastId_ = 0;
};

// What `du -s -k path` reports, in kilobytes, run without a shell; -1 on failure.
inline long duKilobytes(const std::string& path) {
    testsupport::Ran du = testsupport::run({"du", "-s", "-k", path});
    return du.status == 0 ? atol(du.out.c_str()) : -1;
}

}  // namespace dwtest
