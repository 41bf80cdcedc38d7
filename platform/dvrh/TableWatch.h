// TableWatch: follows the files of one metafile table and turns their new
// lines into records.
//
// A file is known by its device and inode, not its name, so that a log
// renamed by its rotation is neither lost nor read twice:
//   - a path that now names another file (rename and new file) leaves the
//     old file to be read to its end and starts the new one from its
//     beginning, old lines first;
//   - a file that got shorter than what was read (truncated in place) is
//     read again from its beginning, and so is one whose last bytes read
//     changed (truncated and written past the old length between two polls);
//   - a file renamed to another name that the pattern also matches goes on
//     from where it was, under its new name.
// A file that the pattern no longer matches is still read on every poll,
// as its writer may not have reopened yet. It is let go after kGracePolls
// polls without growth once it is deleted or its path names another file;
// its unfinished last line is delivered then.
//
// Status: a path reports online when it starts naming a readable regular
// file and offline when it stops. A plain path (no wildcard) that is missing
// at the first poll reports offline once.
//
// One thread at a time: the watcher's thread, after prime() on the loader's.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dvrh/LineAssembler.h"
#include "platform/dvrh/Metafile.h"

namespace dvrh {

// Where a watch reports; implemented by the provider.
class WatchSink {
public:
    virtual ~WatchSink() = default;
    virtual void status(const TableSpec& table, const std::string& source, int status) = 0;
    virtual void record(const TableSpec& table, const std::string& source, const std::vector<std::string>& values) = 0;
    virtual void trace(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    // True once the provider stops: the watch returns at the next line.
    virtual bool stopping() const = 0;
};

class TableWatch {
public:
    // Polls without growth before a file that is gone from its path is let go.
    static const int kGracePolls = 3;
    // Bytes read from one file in one poll; the rest waits for the next poll,
    // which then comes at once, so one busy file cannot hold up the others.
    static const size_t kReadPerPoll = 1u << 20;
    // Bytes before the read offset read again and compared at each read.
    static const size_t kTailBytes = 64;

    explicit TableWatch(TableSpec spec);
    ~TableWatch();
    TableWatch(const TableWatch&) = delete;
    TableWatch& operator=(const TableWatch&) = delete;

    // Opens the files present now at the table's starting point, without
    // reporting anything. Called once, before the first poll.
    void prime(WatchSink& sink);
    // Reads what the files gained since the last poll. True when a file has
    // more to read than one poll takes.
    bool poll(WatchSink& sink);

    const TableSpec& spec() const { return spec_; }

private:
    struct FileKey {
        dev_t device;
        ino_t inode;
        bool operator<(const FileKey& o) const { return device != o.device ? device < o.device : inode < o.inode; }
    };
    struct Followed {
        explicit Followed(size_t limit) : lines(limit) {}
        int fd = -1;
        off_t offset = 0;  // bytes read
        std::string source;
        int idlePolls = 0;
        std::string tail;  // the last bytes read (kTailBytes at most), to tell a rewritten file
        LineAssembler lines;
    };
    struct Match {
        std::string path;
        FileKey key;
    };

    std::vector<Match> expand(WatchSink& sink);
    Followed* open(const Match& match, WatchSink& sink);
    // Reads the file's new bytes (at most kReadPerPoll); true when more wait.
    bool read(Followed& file, WatchSink& sink, bool* grew);
    // Keeps the bytes before the file's offset in its tail.
    static void rememberTail(Followed& file);
    void deliver(Followed& file, const std::string& line, size_t length, WatchSink& sink);
    void letGo(const FileKey& key, WatchSink& sink);

    TableSpec spec_;
    bool plainPath_;
    std::map<FileKey, std::unique_ptr<Followed>> files_;
    std::map<std::string, int> reported_;  // path -> last status reported
    std::set<std::string> complained_;     // paths whose trouble is traced already
    std::vector<std::string> values_;      // reused for every record
};

}  // namespace dvrh
