#include "svrmon/ServerLogFollower.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "process/OwnFile.h"
#include "svrmon/ServerLogScanner.h"
#include "svrmon/SvrmonShared.h"
#include "svrmon/SystemCalls.h"
#include "svrmon/XsgUtil.h"

HashMap* nameHashMap = nullptr;
ScanLogStatus scanLog;
int xsgLogScanSeconds = 30;

namespace {

// Pieces in which the log is read.
const size_t PIECE = 2047;
// A line longer than this is passed on in parts rather than held in memory.
const size_t LONGEST_LINE = 1 << 20;

}  // namespace

int ServerLogFollower::open() {
    close();
    log_ = xsgOpenFile(path_.c_str(), "r");
    if (log_ == nullptr) return errno == 0 ? EIO : errno;
    if (fseeko(log_, lastLineEnd_, SEEK_SET) != 0) {
        int error = errno;
        close();
        return error;
    }
    return 0;
}

long ServerLogFollower::copyNewLines(FILE* temp, const std::atomic<int>* stop) {
    if (log_ == nullptr) return -1;
    char piece[PIECE];
    std::string line;
    off_t position = lastLineEnd_;
    long lines = 0;
    while (stop == nullptr || stop->load() == 0) {
        size_t got = fread(piece, 1, sizeof(piece), log_);
        if (got == 0) break;
        size_t start = 0;
        for (size_t i = 0; i < got; i++) {
            if (piece[i] != '\n') continue;
            line.append(piece + start, i + 1 - start);
            start = i + 1;
            fwrite(line.data(), 1, line.size(), temp);
            position += (off_t)line.size();
            lines++;
            line.clear();
        }
        line.append(piece + start, got - start);
        if (line.size() > LONGEST_LINE) {
            fwrite(line.data(), 1, line.size(), temp);
            position += (off_t)line.size();
            line.clear();
        }
    }
    if (ferror(log_)) return -1;
    lastLineEnd_ = position;
    readEnd_ = position + (off_t)line.size();
    return lines;
}

ServerLogFollower::Growth ServerLogFollower::checkGrowth() {
    TLG1_BLOCK("checkGrowth");
    close();
    if (!xsgReOpenFile(&log_, path_.c_str())) return errno == ENOENT ? GONE : FAILED;
    off_t end = fseeko(log_, 0, SEEK_END) == 0 ? ftello(log_) : -1;
    if (end < 0) {
        int error = errno;
        TLG1_ALWAYS("fsetpos for CurrEOFpos failed ,errno %d (%s).\n", error, strerror(error));
        errno = error;
        return FAILED;
    }
    int compared = xsgCompareFilePos(end, readEnd_);
    if (compared == 0) return UNCHANGED;
    if (compared < 0) return SHORTER;
    if (fseeko(log_, lastLineEnd_, SEEK_SET) != 0) {
        int error = errno;
        TLG1_ALWAYS("fsetpos failed ,errno %d (%s).\n", error, strerror(error));
        errno = error;
        return FAILED;
    }
    return LONGER;
}

void ServerLogFollower::close() {
    if (log_ != nullptr) fclose(log_);
    log_ = nullptr;
}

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

bool xsgReOpenFile(FILE** file, const char* path) {
    TLG1_BLOCK("xsgReOpenFile");
    if (*file != nullptr) fclose(*file);
    *file = xsgOpenFile(path, "r");
    if (*file != nullptr) return true;
    int error = errno;
    if (error == ENOENT)
        TLG1_TRACE(TLG1_ERROR, "No such file or directory: <%s>, waiting to try again.", path);
    else
        TLG1_TRACE(TLG1_ERROR, "Problem opening %s, errno=%d (%s)", path, error, strerror(error));
    errno = error;
    return false;
}

int xsgCompareFilePos(off_t a, off_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

void* xsgScanSrvLogFile(void* argument) {
    TLG1_ENTER("xsgScanSrvLogFile");
    const char* path = static_cast<const char*>(argument);
    unsigned long self = (unsigned long)pthread_self();
    TLG1_TRACE(TLG1_DETAIL1, "xsgScanSrvLogFile thread %lx started\n", self);
    pthread_mutex_lock(&comp_srvrlog_mutex);
    nameHashMap = new HashMap();
    pthread_mutex_unlock(&comp_srvrlog_mutex);

    ServerLogFollower follower(path);
    bool systemError = false;
    bool tracedMissing = false;
    int error;
    while ((error = follower.open()) == ENOENT) {
        if (!tracedMissing)
            TLG1_TRACE(TLG1_ERROR, "No such file or directory: <%s>, will check again every 30 seconds.", path);
        tracedMissing = true;
        if (xsgWaitForShutdown(&name_shutdown_mutex, &name_shutdown_condition, xsgLogScanSeconds)) {
            TLG1_TRACE(TLG1_DETAIL1, "Recv'd shutdown signal, quiting thread %lx.\n", self);
            TLG1_TRACE(TLG1_DETAIL1, "Analyzing stopped at user request.\n");
            scanLog.state = 2;
            break;
        }
        TLG1_TRACE(TLG1_DETAIL1, "Timer expired, check again for log file.\n");
    }
    if (error != 0 && error != ENOENT) {
        TLG1_ALWAYS("Problem opening %s, errno=%d (%s)", path, error, strerror(error));
        scanLog.state = 2;
    }

    if (scanLog.state != 2) {
        TLG1_TRACE(TLG1_DETAIL1, "Siebel server log file <%s> is being analyzed.\n", path);
        const char* version = UTL1_GetEnv("XSG_SIEBEL_VERSION", "");
        TLG1_TRACE(TLG1_DETAIL1, "XSG_SIEBEL_VERSION value is <%s>\n", version);
        bool oldFormat = version[0] == '6' || version[0] == '7';

        while (scanLog.stop.load() == 0) {
            char* tempName = nullptr;
            FILE* temp = xsgGetTempFile(&tempName);
            if (temp == nullptr) {
                TLG1_ALWAYS("Failed to open temporary log analysis file.\n");
                scanLog.state = 2;
                break;
            }
            long lines = follower.copyNewLines(temp, &scanLog.stop);
            int readError = errno;
            follower.close();
            fclose(temp);
            if (lines < 0) {
                TLG1_ALWAYS("Reading Siebel server log file <%s> failed, errno %d (%s).\n", path, readError,
                            strerror(readError));
                xsgDeleteFile(tempName);
                xsgFree(tempName);
                systemError = true;
                break;
            }
            scanLog.lines += lines;
            scanLog.offset = follower.lastLineEnd();
            TLG1_TRACE(TLG1_DETAIL1, "Done fetching <%d> record(s) in Siebel server log file.\n", (int)lines);
            TLG1_TRACE(TLG1_DETAIL1, "Last record processed at offset <%ld> in Siebel server log file.\n",
                       (long)scanLog.offset);

            TLG1_TRACE(TLG1_DETAIL1,
                       oldFormat ? "Using old Siebel log file parser for Siebel version <%s>"
                                 : "Using new Siebel log file parser for Siebel version <%s>",
                       version);
            pthread_mutex_lock(&comp_srvrlog_mutex);
            int result = oldFormat ? handle_pids(tempName, &nameHashMap) : handle_pids8(tempName, &nameHashMap);
            pthread_mutex_unlock(&comp_srvrlog_mutex);
            if (result != 0) TLG1_TRACE(TLG1_ERROR, "Analysis of server log records failed.\n");
            if (xsgDeleteFile(tempName) != 0) xsgDeleteFile(tempName);
            xsgFree(tempName);

            // Wait for the log to grow.
            bool nextPass = false;
            while (!nextPass && scanLog.stop.load() == 0) {
                if (shutdownClient.load()) {
                    TLG1_TRACE(TLG1_DETAIL1, "xsgScanSrvLogFile thread %lx asked to shutdown.\n", self);
                    scanLog.stop = 2;
                    scanLog.state = 2;
                    break;
                }
                if (xsgWaitForShutdown(&name_shutdown_mutex, &name_shutdown_condition, xsgLogScanSeconds)) {
                    TLG1_TRACE(TLG1_DETAIL1, "Recv'd shutdown signal, quiting thread %lx.\n", self);
                    scanLog.stop = 2;
                    scanLog.state = 2;
                    break;
                }
                TLG1_TRACE(TLG1_DETAIL1, "Timer expired, check for new log entries.\n");
                ServerLogFollower::Growth growth = follower.checkGrowth();
                int growthError = errno;
                switch (growth) {
                case ServerLogFollower::UNCHANGED:
                    TLG1_TRACE(TLG1_DETAIL1, "Siebel server log file is unchanged, nothing to do.\n");
                    break;
                case ServerLogFollower::SHORTER:
                case ServerLogFollower::GONE:
                    // Rewritten, truncated or rotated away: start again from
                    // the beginning of whatever log appears.
                    TLG1_ALWAYS("File is shorter than before, stop and re-start at beginning.\n");
                    scanLog.offset = 0;
                    scanLog.lines = 0;
                    scanLog.stop = 2;
                    break;
                case ServerLogFollower::LONGER:
                    TLG1_TRACE(TLG1_DETAIL1, "File is longer, start analyzing again.\n");
                    nextPass = true;
                    break;
                case ServerLogFollower::FAILED:
                    TLG1_ALWAYS("Failed to re-open Siebel server log file ,errno %d (%s).\n", growthError,
                                strerror(growthError));
                    systemError = true;
                    scanLog.stop = 2;
                    break;
                }
            }
        }
    }

    pthread_mutex_lock(&comp_srvrlog_mutex);
    xsgFreeCompNameHash(nameHashMap);
    delete nameHashMap;
    nameHashMap = nullptr;
    pthread_mutex_unlock(&comp_srvrlog_mutex);
    follower.close();
    TLG1_TRACE(TLG1_DETAIL1, "File <%s> closed.\n", path);
    if (systemError) {
        scanLog.state = 2;
        TLG1_ALWAYS("Analyzing stopped due to a system error.\n");
        TLG1_ALWAYS("Log analysis thread will terminate and will NOT be restarted.\n");
    } else if (scanLog.state == 2) {
        TLG1_ALWAYS("Log analysis thread will terminate and will NOT be restarted.\n");
    } else {
        scanLog.state = 1;
        TLG1_ALWAYS("Log analysis thread will terminate but can be restarted.\n");
    }
    return nullptr;
}

void* xsgScanManager(void* path) {
    TLG1_ENTER("xsgScanManager");
    xsgInitShared();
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
            scanLog.stop = 0;
            scanLog.lines = 0;
            scanLog.offset = 0;
        }
    }
    return nullptr;
}
