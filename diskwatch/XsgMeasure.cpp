// The measurements of diskwatch on UNIX: df for disks, du for sizes, and
// the subdirectory listing. Their Windows bodies are in win/XsgMeasure.cpp.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diskwatch/ShellCommand.h"
#include "diskwatch/XsgDir.h"
#include "diskwatch/XsgDisk.h"
#include "diskwatch/XsgFile.h"
#include "platform/baseservices/zvw.h"

namespace {

const int kDetail08 = 0x08;
const int kLineSize = 2068;

const char* orEmpty(const char* text) { return text == nullptr ? "" : text; }

// Leading decimal number, saturating instead of overflowing.
long long leadingNumber(const char* text) { return strtoll(text, nullptr, 10); }

}  // namespace

const char XsgConst::kSeparator = '/';

int XsgDisk::LoadSpaceInfo(XsgConst::monitorMode mode) {
    TLG1_ENTER("XsgDisk::LoadSpaceInfo");
    ShellCommand command("df -k " + ShellCommand::Quote(watchPath_));
    TLG1_TRACE(TLG1_DETAIL1, "System command:  <%s>", command.GetCommandLine());
    if (!command.Start()) {
        TLG1_TRACE(TLG1_ERROR, "ERROR: Bad response to command <%s>", command.GetCommandLine());
        return 2;
    }
    char line[kLineSize];
    char last[kLineSize] = "";
    int lines = 0;
    while (command.ReadLine(line, sizeof line)) {
        TLG1_TRACE(TLG1_DETAIL1, "System command response: <%s>", line);
        if (lines == 0 && strncmp(line, "Filesystem", 10) != 0) {
            TLG1_TRACE(TLG1_ERROR, "ERROR: %s", line);
            command.Close();
            return 1;
        }
        lines++;
        memcpy(last, line, sizeof last);
    }
    if (lines == 0) {
        command.Close();
        return 1;  // the path does not exist: df wrote only to its error output
    }
    if (command.Close() == -1) {
        TLG1_TRACE(TLG1_ERROR, "ERROR: Unable to close the pipe.");
        return 2;
    }

    // Fields at runs of spaces: name, total, used, available, capacity, and
    // the rest of the line is the mount point (which may hold spaces).
    const char* fields[5];
    int count = 0;
    char* p = last;
    while (count < 5) {
        while (*p == ' ') p++;
        if (*p == '\0') break;
        fields[count++] = p;
        while (*p != ' ' && *p != '\0') p++;
        if (*p == ' ') *p++ = '\0';
    }
    while (*p == ' ') p++;
    size_t length = strlen(p);
    while (length > 0 && (p[length - 1] == '\n' || p[length - 1] == '\r')) p[--length] = '\0';
    if (lines < 2 || count < 5 || length == 0) {
        TLG1_TRACE(TLG1_ERROR, "ERROR: Bad response to command <%s>", command.GetCommandLine());
        return 2;
    }
    if (!replaceText(&name_, fields[0]) || !replaceText(&mountPoint_, p)) {
        TLG1_TRACE(TLG1_ERROR, "ERROR: Out of memory! errno=%s", strerror(errno));
        return 2;
    }
    long long totalKB = leadingNumber(fields[1]);
    long long usedKB = leadingNumber(fields[2]);
    long long freeKB = leadingNumber(fields[3]);
    long total = XsgConst::ceiling((long)totalKB);
    long used = (long)(usedKB / 1024);
    long available = (long)(freeKB / 1024);
    if (mode == XsgConst::onInterval) {
        SetIntervalTotalMB(total);
        SetIntervalUsedMB(used);
        SetIntervalFreeMB(available);
    } else {
        SetCurrentTotalMB(total);
        SetCurrentUsedMB(used);
        SetCurrentFreeMB(available);
        if (currentTotalMB_ == 0) {
            currentTotalMB_ = XsgConst::clampToInt32((long long)currentFreeMB_ + currentUsedMB_);
            TLG1_TRACE(TLG1_DETAIL1, "Recalculate Current Total MB = <%ld>", (long)currentTotalMB_);
        }
    }
    totalInitialized_ = usedInitialized_ = freeInitialized_ = true;
    return 0;
}

int XsgFile::LoadSize(XsgConst::monitorMode mode) {
    TLG1_ENTER("XsgFile::LoadSize");
    TLG1_TRACE(TLG1_DETAIL1, "Entered XsgFile::LoadSize\n");
    ShellCommand command("du -s -k " + ShellCommand::Quote(name_));
    TLG1_TRACE(TLG1_DETAIL1, "System command:  <%s>", command.GetCommandLine());
    if (!command.Start()) {
        TLG1_TRACE(TLG1_ERROR, "ERROR: Bad response to command <%s>", command.GetCommandLine());
        return 2;
    }
    // One path: one record, the kilobytes first. A name with a line feed
    // spreads the record over several lines; the number is on the first.
    char first[kLineSize] = "";
    char line[kLineSize];
    bool any = command.ReadLine(first, sizeof first);
    while (any && command.ReadLine(line, sizeof line)) {
    }
    if (any) TLG1_TRACE(TLG1_DETAIL1, "Result: <%lld> KB for <%s>", strtoll(first, nullptr, 10), orEmpty(name_));
    if (!any) {
        TLG1_TRACE(TLG1_ERROR, "ERROR: Directory of %s does not exist.", orEmpty(name_));
        command.Close();
        return 1;  // du writes its complaint to its error output only
    }
    if (command.Close() == -1) {
        TLG1_TRACE(TLG1_ERROR, "ERROR: Unable to close the pipe.");
        return 2;
    }
    long long kilobytes = strtoll(first, nullptr, 10);
    long megabytes = XsgConst::ceiling((long)kilobytes);
    if (mode == XsgConst::onInterval)
        SetSizeOnInterval(megabytes);
    else
        SetCurrentSize(megabytes);
    TLG1_TRACE(kDetail08, "exit LoadSize(): <%s> %ld", orEmpty(name_), megabytes);
    return 0;
}

bool XsgFile::Exists(const char* path) {
    TLG1_ENTER("XsgFile::Exists");
    if (path == nullptr) return false;
    std::string tested = path;
    if (tested.size() > 1 && tested.back() == '/') tested.pop_back();
    struct stat info;
    bool exists = !tested.empty() && stat(tested.c_str(), &info) == 0;
    TLG1_TRACE(TLG1_DETAIL1, "File or directory %s does %sexist.\n", path, exists ? "" : "not ");
    return exists;
}

// The subdirectories of path, sorted as ls sorts them in the C locale:
// names not beginning with '.', symbolic links followed. Listed in-process,
// so that any byte of a name (a line feed too) comes through. False when
// the directory, or one of its entries, could not be read.
bool xsgListSubdirectories(const char* path, std::vector<std::string>* names, std::string* problem) {
    DIR* listing = opendir(path);
    if (listing == nullptr) {
        *problem = strerror(errno);
        return false;
    }
    bool whole = true;
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) {
                *problem = strerror(errno);
                whole = false;
            }
            break;
        }
        if (entry->d_name[0] == '.') continue;
        struct stat info;
        if (fstatat(dirfd(listing), entry->d_name, &info, 0) != 0) {
            *problem = std::string(entry->d_name) + ": " + strerror(errno);
            whole = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) names->push_back(entry->d_name);
    }
    closedir(listing);
    std::sort(names->begin(), names->end());
    return whole;
}
