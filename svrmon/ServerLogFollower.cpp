/*
 * Follows the Siebel server log and keeps the component-process map up to date from it. A manager
 * thread runs one scan thread at a time; a scan waits until the log opens, then alternates between
 * a pass and a wait for growth. A pass copies new lines to a temporary file, closes the log and
 * has a parser update nameHashMap under comp_srvrlog_mutex. The follower's two offsets carry the
 * place in the log across reopenings, and scanLog.state tells the manager whether to start another
 * scan.
 */
#include "svrmon/ServerLogFollower.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "process/OwnFile.h"
#include "svrmon/ServerLogScanner.h"
#include "svrmon/SvrmonShared.h"
#include "svrmon/SystemCalls.h"
#include "svrmon/XsgUtil.h"

// Null before a scan thread sets it up and after one ends, so a reader takes comp_srvrlog_mutex
// and tests for null first, as answerCompName does.
HashMap* nameHashMap = nullptr;
// state is 0 while a scan runs, 1 when it ended and may be started again, 2 when it ended for
// good. A nonzero stop makes copyNewLines leave its loop before the next piece.
ScanLogStatus scanLog;
int xsgLogScanSeconds = 30;

namespace {

// Pieces in which the log is read.
const size_t PIECE = 2047;

}  // namespace

int ServerLogFollower::open() {
    close();
    log_ = xsgOpenLog(path_.c_str(), &reason_);
    // waitForLog takes 0 as opened, so a failure that left errno at 0 is returned as EIO.
    if (log_ == nullptr) return errno == 0 ? EIO : errno;
    if (fseeko(log_, lastLineEnd_, SEEK_SET) != 0) {
        int error = errno;
        reason_ = strerror(error);
        close();
        return error;
    }
    return 0;
}

// Skips only when more than backlogBytes_ is unread: with lastLineEnd_ 1000, a size of 5000 and a
// limit of 3000, it skips 4000 bytes and both offsets become 5000. If the size or the seek fails,
// the offsets stay and the pass reads on as usual.
off_t ServerLogFollower::skipBacklog() {
    if (log_ == nullptr) return 0;
    struct stat info;
    if (fstat(fileno(log_), &info) != 0 || info.st_size - lastLineEnd_ <= backlogBytes_) return 0;
    if (fseeko(log_, info.st_size, SEEK_SET) != 0) return 0;
    off_t skipped = info.st_size - lastLineEnd_;
    lastLineEnd_ = readEnd_ = info.st_size;
    return skipped;
}

// Needs the log positioned at lastLineEnd_, as open, skipBacklog and a LONGER from checkGrowth
// leave it. A last line without its line feed is held back, unless it reaches the length limit,
// and is read again whole later: in a log of 100 bytes whose last line feed is at offset 89,
// lastLineEnd_ becomes 90 and readEnd_ 100.
long ServerLogFollower::copyNewLines(FILE* temp, const std::atomic<int>* stop) {
    if (log_ == nullptr) return -1;
    char piece[PIECE];
    // Capped at the pass size so that a pass filled by one unfinished line still writes it and
    // moves on; otherwise each later pass would read the same bytes again.
    const off_t longest = passBytes_ < LONGEST_LINE ? passBytes_ : LONGEST_LINE;
    const off_t passEnd = lastLineEnd_ + passBytes_;
    std::string line;             // the line being read, without its NUL bytes
    off_t lineStart = lastLineEnd_;  // where it begins in the log
    off_t position = lastLineEnd_;   // read up to here
    long lines = 0;
    while (position < passEnd && (stop == nullptr || stop->load() == 0)) {
        size_t want = (size_t)(passEnd - position) < sizeof(piece) ? (size_t)(passEnd - position) : sizeof(piece);
        size_t got = fread(piece, 1, want, log_);
        if (got == 0) break;
        size_t start = 0;
        for (size_t i = 0; i < got; i++) {
            if (piece[i] == '\0') {
                line.append(piece + start, i - start);
                start = i + 1;
            } else if (piece[i] == '\n') {
                line.append(piece + start, i + 1 - start);
                start = i + 1;
                fwrite(line.data(), 1, line.size(), temp);
                lines++;
                line.clear();
                // Counted from position and i, not from line.size(), which lacks the NUL bytes.
                // With position 4094 and the line feed at i 10, the next line starts at 4105.
                lineStart = position + (off_t)i + 1;
            }
        }
        line.append(piece + start, got - start);
        position += (off_t)got;
        // An overlong line is written in parts, which bounds the memory line takes. It adds to
        // lines only when its line feed arrives, and lineStart moves so that the written part is
        // not read twice.
        if (position - lineStart >= longest) {
            fwrite(line.data(), 1, line.size(), temp);
            line.clear();
            lineStart = position;
        }
    }
    // fread returns 0 for an error as well as at the end, so the two are told apart here, before
    // either offset changes: a failed pass can be repeated from the same place.
    if (ferror(log_)) return -1;
    lastLineEnd_ = lineStart;
    readEnd_ = position;
    return lines;
}

// Measures the size against readEnd_, not lastLineEnd_: with these at 100 and 90, a size of 100 is
// UNCHANGED although a partial line waits, 120 is LONGER and 80 is SHORTER. A pass that stopped at
// its byte limit left readEnd_ below the size, so the rest counts as growth.
ServerLogFollower::Growth ServerLogFollower::checkGrowth() {
    TLG1_BLOCK("checkGrowth");
    close();
    if (!xsgReOpenFile(&log_, path_.c_str(), &reason_)) return errno == ENOENT ? GONE : FAILED;
    off_t end = fseeko(log_, 0, SEEK_END) == 0 ? ftello(log_) : -1;
    if (end < 0) {
        int error = errno;
        TLG1_ALWAYS("fsetpos for CurrEOFpos failed ,errno %d (%s).\n", error, strerror(error));
        reason_ = strerror(error);
        errno = error;
        return FAILED;
    }
    int compared = xsgCompareFilePos(end, readEnd_);
    if (compared == 0) return UNCHANGED;
    if (compared < 0) return SHORTER;
    if (fseeko(log_, lastLineEnd_, SEEK_SET) != 0) {
        int error = errno;
        TLG1_ALWAYS("fsetpos failed ,errno %d (%s).\n", error, strerror(error));
        reason_ = strerror(error);
        errno = error;
        return FAILED;
    }
    return LONGER;
}

void ServerLogFollower::close() {
    if (log_ != nullptr) fclose(log_);
    log_ = nullptr;
}

FILE* xsgOpenLog(const char* path, std::string* reason) {
    return OwnFile::readControlledBy(path, xsgLogOwner, reason);
}

// On success the caller closes the stream, deletes the file by its name and releases the name with
// xsgFree. On failure the stream and the name are both null.
FILE* xsgGetTempFile(char** name) {
    TLG1_ENTER("xsgGetTempFile");
    *name = nullptr;
    std::string created;
    int fd = OwnFile::createNew("./xsg", 0600, &created);
    const char* pattern = created.c_str();
    if (fd < 0) {
        TLG1_ALWAYS("Cannot create a unique temporary filename.\n");
        return nullptr;
    }
    TLG1_TRACE(TLG1_DETAIL1, "%s is safe to use as a temporary file.\n", pattern);
    FILE* file = fdopen(fd, "w+");
    if (file == nullptr) {
        TLG1_ALWAYS("The tempfile <%s> could not be opened.\n", pattern);
        close(fd);
        unlink(pattern);
        return nullptr;
    }
    *name = xsgStrdup(pattern);
    if (*name == nullptr) {
        fclose(file);
        unlink(pattern);
        return nullptr;
    }
    TLG1_TRACE(TLG1_DETAIL1, "The tempfile <%s> was opened successfully.\n", pattern);
    return file;
}

int xsgDeleteFile(const char* path) {
    TLG1_BLOCK("xsgDeleteFile");
    if (unlink(path) == 0) return 0;
    TLG1_ALWAYS("The file <%s> could not be deleted.\n", path);
    return 1;
}

// The stream in *file must be open or null; it is closed here, and *file is null after a failure.
// errno is put back after the traces because checkGrowth tells GONE from FAILED by it.
bool xsgReOpenFile(FILE** file, const char* path, std::string* reason) {
    TLG1_BLOCK("xsgReOpenFile");
    if (*file != nullptr) fclose(*file);
    std::string why;
    *file = xsgOpenLog(path, &why);
    if (*file != nullptr) return true;
    int error = errno;
    if (error == ENOENT)
        TLG1_TRACE(TLG1_ERROR, "No such file or directory: <%s>, waiting to try again.", path);
    else
        TLG1_TRACE(TLG1_ERROR, "Problem opening %s, errno=%d (%s)", path, error, why.c_str());
    if (reason != nullptr) *reason = why;
    errno = error;
    return false;
}

// Compares instead of subtracting: a difference of 4294967296 cut to a 32-bit int would be 0 and
// pass for an unchanged log.
int xsgCompareFilePos(off_t a, off_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

namespace {

// Empties the component-process map: what it held may be out of date.
void emptyMap() {
    MutexLock hold(&comp_srvrlog_mutex);
    xsgFreeCompNameHash(nameHashMap);
}

// Opens the log, looking again every pass while it cannot be (missing, a
// link another user planted, no regular file, no right to read it): the
// first failure of each kind is traced. False when a shutdown came first.
bool waitForLog(ServerLogFollower* follower, const char* path, unsigned long self) {
    TLG1_BLOCK("xsgScanSrvLogFile");
    // The last failure traced: the same one stays silent on later rounds, while a change of kind
    // is traced again.
    std::string traced;
    for (;;) {
        int error = follower->open();
        if (error == 0) return true;
        if (error == ENOENT && traced != "ENOENT") {
            TLG1_TRACE(TLG1_ERROR, "No such file or directory: <%s>, will check again every 30 seconds.", path);
            traced = "ENOENT";
        } else if (error != ENOENT && traced != follower->reason()) {
            TLG1_ALWAYS("Problem opening %s, errno=%d (%s); it is looked at again every 30 seconds.\n", path, error,
                        follower->reason().c_str());
            traced = follower->reason();
        }
        if (xsgWaitForShutdown(&name_shutdown_mutex, &name_shutdown_condition, xsgLogScanSeconds)) {
            TLG1_TRACE(TLG1_DETAIL1, "Recv'd shutdown signal, quiting thread %lx.\n", self);
            TLG1_TRACE(TLG1_DETAIL1, "Analyzing stopped at user request.\n");
            return false;
        }
        TLG1_TRACE(TLG1_DETAIL1, "Timer expired, check again for log file.\n");
    }
}

// One pass: the new lines of the log (at most a pass's worth) through the
// scanner of its format. False when the scan must end for good.
bool scanNewLines(ServerLogFollower* follower, const char* path, bool oldFormat, const char* version) {
    TLG1_BLOCK("xsgScanSrvLogFile");
    off_t skipped = follower->skipBacklog();
    if (skipped > 0) {
        TLG1_ALWAYS("Siebel server log file <%s> holds %lld bytes not yet read, more than %lld: reading goes on at its "
                    "end, and the component processes are taken from there.\n",
                    path, (long long)skipped, (long long)ServerLogFollower::BACKLOG_BYTES);
        emptyMap();
    }
    char* tempName = nullptr;
    FILE* temp = xsgGetTempFile(&tempName);
    if (temp == nullptr) {
        TLG1_ALWAYS("Failed to open temporary log analysis file.\n");
        return false;
    }
    long lines = follower->copyNewLines(temp, &scanLog.stop);
    int readError = errno;
    follower->close();
    // Closing flushes the copy; the parser gets only the file's name and would miss lines still
    // buffered here.
    fclose(temp);
    if (lines < 0) {
        // Read again at the next pass, from where it was.
        TLG1_ALWAYS("Reading Siebel server log file <%s> failed, errno %d (%s).\n", path, readError,
                    strerror(readError));
    } else {
        scanLog.lines += lines;
        scanLog.offset = follower->lastLineEnd();
        TLG1_TRACE(TLG1_DETAIL1, "Done fetching <%d> record(s) in Siebel server log file.\n", (int)lines);
        TLG1_TRACE(TLG1_DETAIL1, "Last record processed at offset <%ld> in Siebel server log file.\n",
                   (long)scanLog.offset);
        TLG1_TRACE(TLG1_DETAIL1,
                   oldFormat ? "Using old Siebel log file parser for Siebel version <%s>"
                             : "Using new Siebel log file parser for Siebel version <%s>",
                   version);
        int result;
        {
            // Taken for the parse only, so a slow read of the log does not hold up answerCompName.
            MutexLock hold(&comp_srvrlog_mutex);
            result = oldFormat ? handle_pids(tempName, &nameHashMap) : handle_pids8(tempName, &nameHashMap);
        }
        if (result != 0) TLG1_TRACE(TLG1_ERROR, "Analysis of server log records failed.\n");
    }
    if (xsgDeleteFile(tempName) != 0) xsgDeleteFile(tempName);
    xsgFree(tempName);
    // A failed read or parse also comes here, and the scan goes on; only a temporary file that
    // cannot be made ends it for good.
    return true;
}

// Waits for the log to grow: true for the next pass; false when the scan
// ends (a shutdown, or a log that shrank, went or cannot be opened: it is
// read again from its start, once it can be).
bool waitForGrowth(ServerLogFollower* follower, unsigned long self) {
    TLG1_BLOCK("xsgScanSrvLogFile");
    for (;;) {
        if (shutdownClient.load()) {
            TLG1_TRACE(TLG1_DETAIL1, "xsgScanSrvLogFile thread %lx asked to shutdown.\n", self);
            scanLog.state = 2;
            return false;
        }
        if (xsgWaitForShutdown(&name_shutdown_mutex, &name_shutdown_condition, xsgLogScanSeconds)) {
            TLG1_TRACE(TLG1_DETAIL1, "Recv'd shutdown signal, quiting thread %lx.\n", self);
            scanLog.state = 2;
            return false;
        }
        TLG1_TRACE(TLG1_DETAIL1, "Timer expired, check for new log entries.\n");
        ServerLogFollower::Growth growth = follower->checkGrowth();
        int error = errno;
        switch (growth) {
        case ServerLogFollower::UNCHANGED:
            TLG1_TRACE(TLG1_DETAIL1, "Siebel server log file is unchanged, nothing to do.\n");
            break;
        case ServerLogFollower::LONGER:
            TLG1_TRACE(TLG1_DETAIL1, "File is longer, start analyzing again.\n");
            return true;
        case ServerLogFollower::SHORTER:
        case ServerLogFollower::GONE:
            // Rewritten, truncated or rotated away: start again from the
            // beginning of whatever log appears.
            TLG1_ALWAYS("File is shorter than before, stop and re-start at beginning.\n");
            // state is still 0 here and after FAILED; xsgScanSrvLogFile turns it into 1, and the
            // manager starts a new scan.
            return false;
        case ServerLogFollower::FAILED:
            TLG1_ALWAYS("Failed to re-open Siebel server log file ,errno %d (%s).\n", error,
                        follower->reason().c_str());
            return false;
        }
    }
}

}  // namespace

void* xsgScanSrvLogFile(void* argument) {
    TLG1_ENTER("xsgScanSrvLogFile");
    const char* path = static_cast<const char*>(argument);
    unsigned long self = (unsigned long)pthread_self();
    TLG1_TRACE(TLG1_DETAIL1, "xsgScanSrvLogFile thread %lx started\n", self);
    {
        MutexLock hold(&comp_srvrlog_mutex);
        nameHashMap = new HashMap();
    }

    ServerLogFollower follower(path);
    if (!waitForLog(&follower, path, self)) {
        scanLog.state = 2;
    } else {
        TLG1_TRACE(TLG1_DETAIL1, "Siebel server log file <%s> is being analyzed.\n", path);
        const char* version = UTL1_GetEnv("XSG_SIEBEL_VERSION", "");
        TLG1_TRACE(TLG1_DETAIL1, "XSG_SIEBEL_VERSION value is <%s>\n", version);
        // Only the first character decides: 7.8 goes to handle_pids, 8.1 to handle_pids8.
        bool oldFormat = version[0] == '6' || version[0] == '7';
        for (;;) {
            if (!scanNewLines(&follower, path, oldFormat, version)) {
                scanLog.state = 2;
                break;
            }
            if (!waitForGrowth(&follower, self)) {
                scanLog.stop = 2;
                break;
            }
        }
    }

    {
        MutexLock hold(&comp_srvrlog_mutex);
        // This call releases the records and delete the map itself. The pointer is cleared under
        // the same lock, or answerCompName could walk a deleted map.
        xsgFreeCompNameHash(nameHashMap);
        delete nameHashMap;
        nameHashMap = nullptr;
    }
    follower.close();
    TLG1_TRACE(TLG1_DETAIL1, "File <%s> closed.\n", path);
    if (scanLog.state == 2) {
        TLG1_ALWAYS("Log analysis thread will terminate and will NOT be restarted.\n");
    } else {
        scanLog.state = 1;
        TLG1_ALWAYS("Log analysis thread will terminate but can be restarted.\n");
    }
    return nullptr;
}

// Starts scans one after another until one leaves state at 2. The join ensures that the old scan
// is done with scanLog and the map before the next begins.
void* xsgScanManager(void* path) {
    TLG1_ENTER("xsgScanManager");
    scanLog.stop = 0;
    scanLog.lines = 0;
    scanLog.offset = 0;
    scanLog.state = 0;
    while (scanLog.state != 2) {
        scanLog.state = 0;
        pthread_t thread;
        int error = pthread_create(&thread, nullptr, xsgScanSrvLogFile, path);
        if (error != 0) {
            TLG1_TRACE(TLG1_ERROR, "Can't create pthread errno:(%s)\n", strerror(error));
            xsgEndProcess(-1);
        }
        TLG1_TRACE(TLG1_DETAIL1, "Waiting for xsgScanSrvLogFile thread to complete.\n");
        error = pthread_join(thread, nullptr);
        if (error != 0) {
            TLG1_TRACE(TLG1_ERROR, "Error joining thread %d\n", error);
            break;
        }
        if (scanLog.state == 1) {
            // The ended scan left stop at 2; without this reset the next scan's copyNewLines would
            // copy nothing.
            scanLog.stop = 0;
            scanLog.lines = 0;
            scanLog.offset = 0;
        }
    }
    return nullptr;
}
