// Following the Siebel server log: the log-scan manager and scan thread,
// which copy the lines added to the log since the last pass into a temporary
// file every 30 seconds and run the scanner of the log's format over it, and
// ServerLogFollower, the file side of one pass.
//
// The log is the Siebel owner's: svrmon reads it only as a regular file
// with one link, reached through directories and links of root's or the
// owner's, and the owner's whenever the owner could have chosen it
// (xsgOpenLog), so that the owner cannot have root read a file of root's
// into the component map; and what it
// copies stays bounded whatever the owner puts there (a pass reads at most
// PASS_BYTES; a log that has run further ahead than BACKLOG_BYTES is read on
// from its end; NUL bytes, as the holes of a sparse file read, are never
// copied). A log that cannot be opened is looked at again every 30 seconds.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <atomic>
#include <string>

#include "svrmon/SvrmonShared.h"

class HashMap;

// The component-process map of the scan thread (null while no scan runs);
// read and changed only under comp_srvrlog_mutex.
extern HashMap* nameHashMap GUARDED_BY(comp_srvrlog_mutex) PT_GUARDED_BY(comp_srvrlog_mutex);

// Scan status shared by the manager and the scan thread.
struct ScanLogStatus {
    std::atomic<int> stop{0};  // 2 when the scan must end
    int state = 0;             // 0 running, 1 ended to be restarted, 2 ended for good
    long lines = 0;            // lines read
    off_t offset = 0;          // end of the last line read
};
extern ScanLogStatus scanLog;

// Seconds between passes (30); tests shorten it.
extern int xsgLogScanSeconds;

// The log file of one scan: which complete lines have been read, and
// whether the file grew, stayed or shrank since.
class ServerLogFollower {
public:
    // A pass reads at most this much: a Siebel server log grows by kilobytes
    // between two passes, and 4 MB every 30 seconds keeps up with nearly 500
    // MB an hour for some tens of milliseconds of scanning a pass.
    static constexpr off_t PASS_BYTES = 4 * 1024 * 1024;
    // More unread than this (a log replaced by a large or sparse file, or
    // one that outgrows the passes for good) is not caught up with: 16
    // passes, 8 minutes behind.
    static constexpr off_t BACKLOG_BYTES = 64 * 1024 * 1024;
    // A line longer than this (or than a pass) is passed on in parts rather
    // than held back.
    static constexpr off_t LONGEST_LINE = 1024 * 1024;

    explicit ServerLogFollower(const char* path, off_t passBytes = PASS_BYTES, off_t backlogBytes = BACKLOG_BYTES)
        : path_(path), passBytes_(passBytes), backlogBytes_(backlogBytes) {}
    ~ServerLogFollower() { close(); }
    ServerLogFollower(const ServerLogFollower&) = delete;
    ServerLogFollower& operator=(const ServerLogFollower&) = delete;

    // Opens the log for reading (xsgOpenLog) at the end of the last complete
    // line read, closing an earlier handle first. 0, or the error number
    // with why in reason().
    int open();
    // Why the last open failed ("is a link", "is not a regular file", the
    // system's text).
    const std::string& reason() const { return reason_; }
    // When more than the backlog bound is unread, moves on to the log's end
    // and returns the bytes passed over (they are never read); else 0.
    off_t skipBacklog();
    // Copies the complete lines after the last one read to temp, at most a
    // pass's bytes (the rest is left for the next pass), without NUL bytes;
    // a last line without its newline is left for the next pass. Stops early
    // when *stop becomes non-zero. The number of lines copied, or -1 on a
    // read error (nothing counts as read then).
    long copyNewLines(FILE* temp, const std::atomic<int>* stop);

    enum Growth { UNCHANGED, SHORTER, LONGER, GONE, FAILED };
    // Re-opens the log and compares its end with what was read: LONGER
    // leaves it open at the next line to read. FAILED: it cannot be opened
    // (reason()) or its end cannot be found.
    Growth checkGrowth();
    void close();

    // End of the last complete line read.
    off_t lastLineEnd() const { return lastLineEnd_; }

private:
    std::string path_;
    off_t passBytes_;
    off_t backlogBytes_;
    std::string reason_;
    FILE* log_ = nullptr;
    off_t lastLineEnd_ = 0;  // the next pass starts here
    off_t readEnd_ = 0;      // bytes read, a partial last line included
};

// A new temporary file (mode 0600), opened for update, in the working
// directory ("./xsg" and a unique suffix, made only new); *name gets its
// name (free with xsgFree). Null when none could be made.
FILE* xsgGetTempFile(char** name);
// Removes a file: 0, or 1 with a trace.
int xsgDeleteFile(const char* path);
// Opens the server log at path for reading as OwnFile::openControlledBy
// says for xsgLogOwner (SvrmonShared.h): never waiting on a FIFO, only a regular file with
// one link, reached through directories and links of root's or the owner's,
// and the owner's when the owner controls the way to it. Null with errno
// set and why in *reason.
FILE* xsgOpenLog(const char* path, std::string* reason);
// Opens the log at path (xsgOpenLog) into *file (closing what *file held).
// False when it cannot, with a trace (and why in *reason).
bool xsgReOpenFile(FILE** file, const char* path, std::string* reason = nullptr);
// -1, 0 or 1 as a is smaller than, equal to or greater than b.
int xsgCompareFilePos(off_t a, off_t b);

// The manager thread (argument: the log path, which must outlive it): runs
// scan threads until one ends for good.
void* xsgScanManager(void* path);
// The scan thread (argument: the log path).
void* xsgScanSrvLogFile(void* path);
