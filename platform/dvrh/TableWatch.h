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
// its unfinished last line is delivered then. A deleted file whose name
// stays taken while it is open (Windows) is let go at the first poll that
// sees it deleted, once read to its end, so that its writer can make the
// new file of that name.
//
// Status: a path reports online when it starts naming a readable regular
// file and offline when it stops. A plain path (no wildcard) that is missing
// at the first poll reports offline once.
//
// What others may put in a watched directory is not trusted:
//   - a symbolic link on the way to a file (the path's own, or one of its
//     directories') is followed only when it belongs to the file's owner or
//     to this process's user, the rule the kernel applies in world-writable
//     sticky directories (protected_symlinks); else a user who may write
//     the log's directory could have the agent serve a file only root may
//     read, such as /etc/shadow, as rows (LogFile::linkRefusal; on Windows
//     the same for symbolic links and junctions);
//   - the files one metafile follows are bounded (FileBudget), so a pattern
//     that matches thousands of files cannot take every descriptor;
//   - the time of matching lines against an expression is bounded per poll
//     as well as per line: once a poll of a table has spent kBurstMatchTime
//     on matching, its further lines get kBurstMatchLimit steps instead of
//     LineRule::kMatchLimit, so a run of hostile lines costs milliseconds,
//     not seconds, before the next good line and the other tables.
// Each refusal is traced once per file; lines that fail their match and
// polls that reach the bound are traced at most once per kTraceWindow, with
// the count of those not traced.
//
// One thread at a time: the watcher's thread, after prime() on the loader's.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dvrh/Host.h"
#include "platform/dvrh/LineAssembler.h"
#include "platform/dvrh/Metafile.h"

namespace dvrh {

// Where a watch reports; implemented by the provider.
class WatchSink {
public:
    virtual ~WatchSink() = default;
    virtual void status(const TableSpec& table, const std::string& source, int status) = 0;
    virtual void record(const TableSpec& table, const std::string& source, const std::vector<std::string>& values) = 0;
    virtual void trace(const char* format, ...) __attribute__((format(DVRH_PRINTF_FORMAT, 2, 3))) = 0;
    // True once the provider stops: the watch returns at the next line.
    virtual bool stopping() const = 0;
};

// The files that one metafile's tables follow together, and their bound.
// Used by the metafile's watcher thread only.
struct FileBudget {
    explicit FileBudget(size_t limit) : limit(limit) {}
    const size_t limit;
    size_t followed = 0;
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
    // Matching time of one poll past which its lines get kBurstMatchLimit
    // steps (normal lines need tens to hundreds).
    static const long kBurstMatchTimeMs = 100;
    static const uint32_t kBurstMatchLimit = 10000;
    // At most one message of a kind per window.
    static const long kTraceWindowMs = 10000;
    // Bytes of a line that a message shows.
    static const size_t kLineExcerpt = 160;

    // budget is borrowed and shared by the tables of one metafile.
    TableWatch(TableSpec spec, FileBudget* budget);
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
    using FileKey = FileId;
    struct Followed {
        explicit Followed(size_t limit) : lines(limit) {}
        std::unique_ptr<LogFile> file;
        int64_t offset = 0;  // bytes read
        std::string source;
        int idlePolls = 0;
        std::string tail;  // the last bytes read (kTailBytes at most), to tell a rewritten file
        LineAssembler lines;
    };
    struct Match {
        std::string path;
        FileKey key;
    };
    // One message a window; the others are counted and reported with it.
    struct TraceWindow {
        bool due(long long nowMs);  // true: trace now, with `skipped` told
        long long lastMs = -1;
        size_t skipped = 0;
    };

    std::vector<Match> expand(WatchSink& sink);
    Followed* open(const Match& match, WatchSink& sink);
    // Reads the file's new bytes (at most kReadPerPoll); true when more wait.
    bool read(Followed& file, WatchSink& sink, bool* grew);
    // Keeps the bytes before the file's offset in its tail.
    static void rememberTail(Followed& file);
    void deliver(Followed& file, const std::string& line, size_t length, WatchSink& sink);
    void letGo(const FileKey& key, WatchSink& sink);
    // Applies the rule within the poll's bound of matching time.
    bool match(const std::string& line, std::string* problem, WatchSink& sink);

    TableSpec spec_;
    FileBudget* budget_;
    bool overBudgetTraced_ = false;
    long long burstMatchNs_ = 0;  // matching time of this poll
    bool burstLimited_ = false;   // this poll's lines get kBurstMatchLimit
    TraceWindow failedMatches_;
    TraceWindow limitedBursts_;
    bool plainPath_;
    std::map<FileKey, std::unique_ptr<Followed>> files_;
    std::map<std::string, int> reported_;  // path -> last status reported
    std::set<std::string> complained_;     // paths whose trouble is traced already
    std::vector<std::string> values_;      // reused for every record
};

}  // namespace dvrh
