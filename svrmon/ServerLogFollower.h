// Following the Siebel server log: the log-scan manager and scan thread,
// which copy the lines added to the log since the last pass into a temporary
// file every 30 seconds and run the scanner of the log's format over it, and
// ServerLogFollower, the file side of one pass.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <atomic>
#include <string>

class HashMap;

// The component-process map of the scan thread (null while no scan runs);
// read and changed only under comp_srvrlog_mutex.
extern HashMap* nameHashMap;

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
    explicit ServerLogFollower(const char* path) : path_(path) {}
    ~ServerLogFollower() { close(); }
    ServerLogFollower(const ServerLogFollower&) = delete;
    ServerLogFollower& operator=(const ServerLogFollower&) = delete;

    // Opens the log for reading at the end of the last complete line read,
    // closing an earlier handle first. 0, or the error number.
    int open();
    // Copies every complete line after the last one read to temp; a last
    // line without its newline is left for the next pass. Stops early when
    // *stop becomes non-zero. The number of lines copied, or -1 on a read
    // error.
    long copyNewLines(FILE* temp, const std::atomic<int>* stop);

    enum Growth { UNCHANGED, SHORTER, LONGER, GONE, FAILED };
    // Re-opens the log and compares its end with what was read: LONGER
    // leaves it open at the next line to read.
    Growth checkGrowth();
    void close();

    // End of the last complete line read.
    off_t lastLineEnd() const { return lastLineEnd_; }

private:
    std::string path_;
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
// Opens path for reading into *file (closing what *file held). False when it
// cannot, with a trace.
bool xsgReOpenFile(FILE** file, const char* path);
// -1, 0 or 1 as a is smaller than, equal to or greater than b.
int xsgCompareFilePos(off_t a, off_t b);

// The manager thread (argument: the log path, which must outlive it): runs
// scan threads until one ends for good.
void* xsgScanManager(void* path);
// The scan thread (argument: the log path).
void* xsgScanSrvLogFile(void* path);
