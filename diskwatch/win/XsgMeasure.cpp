// The measurements of diskwatch on Windows: drives asked directly for their
// sizes, file and directory sizes by walking with the file search, and the
// subdirectory listing through the file search too (no command output to
// parse, so a host in any language gives the same rows).
#include <windows.h>

#include <errno.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diskwatch/XsgDir.h"
#include "diskwatch/XsgDisk.h"
#include "diskwatch/XsgFile.h"
#include "diskwatch/XsgLock.h"
#include "platform/baseservices/zvw.h"

const char XsgConst::kSeparator = '\\';

namespace {

// This bit goes to TLG1_TRACE as a level, while kDetail10 is tested against tlg1Bits_ directly.
const int kDetail08 = 0x08;
const int kDetail10 = 0x10;

// Keeps a null away from %s and from the std::string constructor, both of which are undefined for
// it.
const char* orEmpty(const char* text) { return text == nullptr ? "" : text; }

// A search for everything also finds the directory itself and its parent; walking into either
// would never come to an end. The wide overload serves the subdirectory listing.
bool isDotEntry(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }
bool isDotEntry(const wchar_t* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }

// Bytes as megabytes rounded to the nearest, half up.
int32_t nearestMB(ULONGLONG bytes) { return XsgConst::clampToInt32((long long)(((bytes >> 19) + 1) >> 1)); }

// Writes the time of a lock step, and only with the 0x10 bit on; that test is why TLG1_ALWAYS can
// be used below. ctime_r needs 26 characters, its newline included, so 32 are enough.
void traceLockStep(const char* what) {
    TLG1_BLOCK("XsgFile::GetDirSize_W32");
    if (!(tlg1Bits_ & kDetail10)) return;
    time_t now = UTL1_Time();
    char text[32] = "";
    ctime_r(&now, text);
    TLG1_ALWAYS("%d: %s %s", 2, what, text);
}

// The directories' names are listed wide and used in the ANSI code page,
// as every other path here; false for a name that page cannot hold.
bool ansiName(const wchar_t* name, std::string* out) {
    // Without WC_NO_BEST_FIT_CHARS a character could silently become a similar one, and the result
    // would name a different directory. With it such a character sets lossy, and the name is
    // refused.
    BOOL lossy = FALSE;
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name, -1, nullptr, 0, nullptr, &lossy);
    if (length <= 0 || lossy) return false;
    // The length counts the terminator because -1 was passed: "logs" gives 5, so five characters
    // are written and the string is then cut to 4.
    out->assign((size_t)length, '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name, -1, &(*out)[0], length, nullptr, nullptr);
    out->resize((size_t)length - 1);
    return true;
}

// Widens ANSI text. The terminator is written too and cut off by the wcslen resize; if the
// conversion fails, the one zero character is cut the same way and the result is empty.
std::wstring wideOf(const char* text) {
    int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(length > 0 ? (size_t)length : 1, L'\0');
    if (length > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

}  // namespace

// Sets name_ to the drive of the watch path, in upper case: "d:\data" gives "D:". Without a watch
// path, or without a colon in second place, it is "C:". The new text is allocated before the old
// is freed, so running out of memory (2) leaves name_ as it was.
int XsgDisk::LoadName_W32() {
    TLG1_ENTER("XsgDisk::LoadName_W32");
    char* name = strdup("C:");
    if (name == nullptr) return 2;
    if (watchPath_ != nullptr && strlen(watchPath_) >= 2 && watchPath_[1] == ':')
        name[0] = (char)toupper((unsigned char)watchPath_[0]);
    free(name_);
    name_ = name;
    TLG1_TRACE(TLG1_DETAIL1, "Disk name = <%s>", name_);
    return 0;
}

// Measures the drive in name_, so LoadName_W32 has to run first. Both results are zeroed at the
// start and stay 0 on failure. Returns 0 when measured, 1 when there is no such root or the type
// is unknown and the query fails, 2 when the query fails for a known type.
int XsgDisk::LoadSpaceInfo_W32(int32_t* totalMB, int32_t* freeMB) {
    TLG1_ENTER("XsgDisk::LoadSpaceInfo_W32");
    *totalMB = *freeMB = 0;
    // With a null volume both system calls below take the current drive instead.
    const char* volume = name_ != nullptr && *name_ != '\0' ? name_ : nullptr;
    // The drive types want the root directory itself.
    std::string root = volume != nullptr ? std::string(volume) + "\\" : std::string();
    TLG1_TRACE(TLG1_DETAIL1, "Volume name = <%s>", orEmpty(volume));
    TLG1_TRACE(TLG1_DETAIL1, "Volume root name = <%s>", root.c_str());
    UINT driveType = GetDriveTypeA(volume != nullptr ? root.c_str() : nullptr);
    if (driveType == DRIVE_NO_ROOT_DIR) return 1;
    const char* typeText;
    switch (driveType) {
    case DRIVE_REMOVABLE:
        typeText = "Removable.";
        break;
    case DRIVE_FIXED:
        typeText = "Fixed";
        break;
    case DRIVE_REMOTE:
        typeText = "Remote.  (Network.)";
        break;
    case DRIVE_CDROM:
        typeText = "CD-ROM.";
        break;
    case DRIVE_RAMDISK:
        typeText = "Ram Disk.";
        break;
    default:
        typeText = "Unknown.";
        break;
    }
    TLG1_TRACE(TLG1_DETAIL1, "Volume type = <%s>", typeText);

    // The two free figures differ where disk quotas apply: callerFree is what this account may
    // still use and is only traced, while totalFree is what gets reported.
    ULARGE_INTEGER callerFree, total, totalFree;
    if (!GetDiskFreeSpaceExA(volume != nullptr ? root.c_str() : nullptr, &callerFree, &total, &totalFree)) {
        // Read at once, because later calls may overwrite the thread's last error.
        DWORD error = GetLastError();
        char reason[512];
        snprintf(reason, sizeof reason,
                 "Call to GetDiskFreeSpaceEx() failed.\tVolume Name:     %s\tVolume Type:     %s\tGetLastError():  %d "
                 "(%#.8x)",
                 orEmpty(volume), typeText, (int)error, (unsigned)error);
        TLG1_TRACE(TLG1_ERROR, "ERROR: Returning 0MB as disk size. %s", reason);
        return driveType == DRIVE_UNKNOWN ? 1 : 2;
    }
    *totalMB = nearestMB(total.QuadPart);
    *freeMB = nearestMB(totalFree.QuadPart);
    // The raw halves are traced beside the rounded figures. Rounding is to the nearest megabyte:
    // 1572864 bytes (1.5 MB) show as 2, one byte less as 1.
    TLG1_TRACE(kDetail08,
               "Volume: %s (%s), Volume Type: %s, Total space (MB): %d, (hi:<%.4x>, lo:<%.4x>), Free space (MB): %d, "
               "(hi:<%.4x>, lo:<%.4x>), User's free space (MB): %d, (hi:<%.4x>, lo:<%.4x>)",
               orEmpty(volume), root.c_str(), typeText, *totalMB, (unsigned)total.HighPart, (unsigned)total.LowPart,
               *freeMB, (unsigned)totalFree.HighPart, (unsigned)totalFree.LowPart, nearestMB(callerFree.QuadPart),
               (unsigned)callerFree.HighPart, (unsigned)callerFree.LowPart);
    TLG1_TRACE(TLG1_DETAIL1, "%p XsgDisk.free2", (void*)this);
    return 0;
}

// Refreshes the name, measures the drive and stores the figures for the given mode. Only running
// out of memory makes it fail, with 2; the result of LoadSpaceInfo_W32 is traced and otherwise
// dropped, so an unreadable drive still returns 0.
int XsgDisk::LoadSpaceInfo(XsgConst::monitorMode mode) {
    TLG1_ENTER("XsgDisk::LoadSpaceInfo");
    TLG1_TRACE(TLG1_DETAIL1, "XsgDisk.malloc3");
    if (LoadName_W32() != 0) {
        TLG1_TRACE(TLG1_ERROR, "ERROR: Out of memory! errno=%s", strerror(errno));
        return 2;
    }
    // Filled once, so that mountPoint_ is not null after a successful load; a value already there
    // is kept.
    if (mountPoint_ == nullptr) {
        TLG1_TRACE(TLG1_DETAIL1, "XsgDisk.malloc4");
        if (!replaceText(&mountPoint_, "")) {
            TLG1_TRACE(TLG1_ERROR, "ERROR: Out of memory! errno=%s", strerror(errno));
            return 2;
        }
    }
    TLG1_TRACE(TLG1_DETAIL1, "Getting disk %s info from OS...", name_);
    int32_t total = 0;
    int32_t freeMB = 0;
    int rc = LoadSpaceInfo_W32(&total, &freeMB);
    TLG1_TRACE(TLG1_DETAIL1, "... returned from OS (rc=%d), totalMB=<%d>, freeMB=<%d>.", rc, total, freeMB);
    // A drive that cannot be measured is reported with 0 MB.
    int32_t used = total - freeMB;
    // Interval and on-demand measurements go to separate figures, so a request does not pass
    // through the interval setters.
    if (mode == XsgConst::onInterval) {
        SetIntervalTotalMB(total);
        SetIntervalFreeMB(freeMB);
        SetIntervalUsedMB(used);
        TLG1_TRACE(TLG1_DETAIL1, "lasthourusedMB:  <%d>", (int)usedSpace_lastHour_);
    } else {
        SetCurrentTotalMB(total);
        SetCurrentFreeMB(freeMB);
        SetCurrentUsedMB(used);
        TLG1_TRACE(TLG1_DETAIL1, "currentusedMB:  <%d> lastHourUsedMB: %d", (int)currentUsedMB_,
                   (int)usedSpace_lastHour_);
    }
    // Set after a failed measurement too: its zeros count as loaded values.
    totalInitialized_ = usedInitialized_ = freeInitialized_ = true;
    return 0;
}

// Adds the size of everything pattern matches to the 64-bit sum held in high and low, and calls
// itself for subdirectories. It never resets the sum, so the first caller must pass zeros. Returns
// 2 if the search cannot even start, else 0.
int XsgFile::GetDirSize_W32(const char* pattern, uint32_t* high, uint32_t* low) {
    TLG1_ENTER("XsgFile::GetDirSize_W32");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        TLG1_TRACE(TLG1_ERROR, "ERROR: Invalid File Handle. Path=%s. GetLastError reports %d\n", pattern,
                   (int)GetLastError());
        return 2;
    }
    bool first = true;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // The halves are joined before adding so that a carry is not lost: high 0 and low
            // 0xFFFFFFFF plus one byte become high 1 and low 0.
            unsigned long long sum = ((unsigned long long)*high << 32 | *low) +
                                     ((unsigned long long)found.nFileSizeHigh << 32 | found.nFileSizeLow);
            *high = (uint32_t)(sum >> 32);
            *low = (uint32_t)sum;
        } else if (!isDotEntry(found.cFileName) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            // A link or junction is not walked: what it points at is counted
            // where it lies, once.
            TLG1_TRACE(TLG1_DETAIL1, "XsgFile.malloc4");
            // Dropping the final '*' leaves the directory with its separator: "C:\logs\*" and
            // "old" give "C:\logs\old\*". This relies on the pattern ending in that one character.
            std::string child = std::string(pattern, strlen(pattern) - 1) + found.cFileName + "\\*";
            if (first) {
                // The request loop may answer between two long walks.
                traceLockStep("Unlock.");
                // The caller must hold the mutex when this is reached. What it guards may have
                // changed once lock returns; the walk goes on with only its own locals and the
                // caller's sum.
                xsg_mutex_lock.unlock();
                traceLockStep("Lock...");
                xsg_mutex_lock.lock();
            }
            // The sum then lacks what could not be read, but the rest of the tree is still
            // counted.
            GetDirSize_W32(child.c_str(), high, low);  // a failure there is only traced
            TLG1_TRACE(TLG1_DETAIL1, "XsgFile.free4");
        }
        first = false;
    } while (FindNextFileA(search, &found));
    // Taken before FindClose, which could replace it. A search that breaks off is traced, and the
    // sum so far still counts as a result.
    DWORD why = GetLastError();
    if (why != ERROR_NO_MORE_FILES) TLG1_TRACE(TLG1_ERROR, "ERROR in finding files: GetLastError=<%d>\n", (int)why);
    FindClose(search);
    return 0;
}

// Measures the watched file or directory and stores the size in whole megabytes for the given
// mode. When the search cannot start, its code is returned and no size is stored.
int XsgFile::LoadSize(XsgConst::monitorMode mode) {
    TLG1_ENTER("XsgFile::LoadSize");
    TLG1_TRACE(TLG1_DETAIL1, "Entered XsgFile::LoadSize\n");
    TLG1_TRACE(TLG1_DETAIL1, "Target file is %s, mode = %d, pre-size = %d.\n", orEmpty(name_), (int)mode, sizeCur_);
    // A directory's name ends with its separator: everything in it.
    std::string pattern = orEmpty(name_);
    // Without a watch file the whole directory is meant: "C:\logs" and "C:\logs\" both become
    // "C:\logs\*". With one, name_ itself is the search pattern, so the sizes of all files it
    // matches are added up.
    if (watchFile_ == nullptr || *watchFile_ == '\0') {
        TLG1_TRACE(TLG1_DETAIL1, "XsgFile.malloc6");
        if (pattern.empty() || pattern.back() != '\\') pattern += '\\';
        pattern += '*';
        TLG1_TRACE(TLG1_DETAIL1, "XsgFile.free6");
    }
    // Both must start at zero, since GetDirSize_W32 only adds to them.
    uint32_t high = 0;
    uint32_t low = 0;
    int rc = GetDirSize_W32(pattern.c_str(), &high, &low);
    if (rc != 0) {
        TLG1_TRACE(TLG1_ERROR, "ERROR: Getting size of file <%s> resulted in rc = <%d>", orEmpty(name_), rc);
        return rc;
    }
    int32_t sizeMB;
    if (high < (1u << 20)) {
        // Unlike the drive figures, which go to the nearest megabyte, 1048576 bytes give 1 and
        // 1048577 give 2, so only an empty result is stored as 0.
        unsigned long long bytes = (unsigned long long)high << 32 | low;
        // Rounded up to the next whole megabyte.
        sizeMB = (int32_t)((bytes >> 20) + ((bytes & 0xFFFFF) != 0 ? 1 : 0));
    } else {
        sizeMB = XsgConst::kUndefined;
        TLG1_TRACE(TLG1_DETAIL1, "NUMERIC OVERFLOW: sizeMB=<%d>, sizeHi=<%d>, sizeLo=<%d>, name=<%s>", sizeMB,
                   (int)high, (int)low, orEmpty(name_));
    }
    TLG1_TRACE(TLG1_DETAIL1, "Current size of XsgFile<%p,%s>: sizeMB=<%d>, sizeHi=<%d>, sizeLo=<%d>", (void*)this,
               orEmpty(name_), sizeMB, (int)high, (int)low);
    if (mode == XsgConst::onInterval)
        SetSizeOnInterval(sizeMB);
    else
        SetCurrentSize(sizeMB);
    TLG1_TRACE(kDetail08, "Current size of XsgFile<%p,%s> = <%d>", (void*)this, orEmpty(name_), sizeMB);
    return 0;
}

// True for a file or a directory. A null or empty path is false, and so is a path whose attributes
// cannot be read for whatever reason.
bool XsgFile::Exists(const char* path) {
    TLG1_ENTER("XsgFile::Exists");
    if (path == nullptr || *path == '\0') return false;
    std::string tested = path;
    // "C:\dir\" names the directory too; "C:\" stays the root.
    if (tested.size() > 3 && (tested.back() == '\\' || tested.back() == '/')) tested.pop_back();
    bool exists = GetFileAttributesA(tested.c_str()) != INVALID_FILE_ATTRIBUTES;
    TLG1_TRACE(TLG1_DETAIL1, "File or directory %s does %sexist.\n", path, exists ? "" : "not ");
    return exists;
}

// Appends the names of the directories directly under path and sorts the whole vector. False means
// that the list is incomplete: problem then holds the last reason, and the names found until then
// remain in the vector.
bool xsgListSubdirectories(const char* path, std::vector<std::string>* names, std::string* problem) {
    std::wstring pattern = wideOf(path);
    // An empty path gets no separator and so lists the current directory; with one it would list
    // the root of the drive.
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        *problem = "file search failed, GetLastError " + std::to_string(GetLastError());
        return false;
    }
    bool whole = true;
    do {
        // continue goes to the loop condition, which fetches the next entry. Links and junctions
        // are listed here, though GetDirSize_W32 does not walk them.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || isDotEntry(found.cFileName)) continue;
        std::string name;
        if (ansiName(found.cFileName, &name)) {
            names->push_back(name);
        } else {
            *problem = "a name outside the system's code page";
            whole = false;
        }
    } while (FindNextFileW(search, &found));
    // Read before FindClose can change it; the loop also ends on a real error, which only this
    // value tells from the normal end.
    DWORD why = GetLastError();
    FindClose(search);
    if (why != ERROR_NO_MORE_FILES) {
        *problem = "file search ended with GetLastError " + std::to_string(why);
        whole = false;
    }
    // The order of a file search depends on the file system; sorting gives the same order each
    // time, by character code, capitals before small letters.
    std::sort(names->begin(), names->end());
    return whole;
}
