// XsgDisk: one file system holding watched paths. Measures its space with
// `df -k`, keeps the current (on-demand) values and one hour of interval
// history, estimates the space one hour ago and the hours until the free
// space runs out, and writes the File_System row.
//
// Sizes are megabytes in 32 bits. No lock of its own: every call runs under
// the collector's mutex.
#pragma once

#include <stdint.h>
#include <time.h>

#include "client/cp.h"
#include "diskwatch/XsgConst.h"

class HashMap;

class XsgDisk {
public:
    // One history entry, newest first.
    struct IntervalSpace {
        IntervalSpace* next = nullptr;
        int32_t total_space = 0;
        int32_t used_space = 0;
        int32_t free_space = 0;
    };

    // A disk for path (copied; null counts as empty) whose history covers an
    // hour of intervalSeconds measurements. Nothing is measured yet.
    XsgDisk(const char* path, int intervalSeconds);
    ~XsgDisk();
    XsgDisk(const XsgDisk&) = delete;
    XsgDisk& operator=(const XsgDisk&) = delete;

    // The file system's name as df reports it; null until measured.
    const char* GetName() const { return name_; }
    const char* GetMountPoint() const { return mountPoint_; }
    const char* GetWatchPath() const { return watchPath_; }

    // Puts disk into disks under its key unless a disk is held there already.
    // Returns the disk to use from then on: the one held (disk is then
    // deleted and *added false) or disk itself (*added true). The key is the
    // disk's own copy of its name, or for a disk never measured a text no
    // file-system name can equal; it never changes while the disk lives.
    // Out of memory: disk is deleted and the result is null.
    static XsgDisk* AddToMap(HashMap* disks, XsgDisk* disk, bool* added);
    // The key the disk is held under in a disk map; null until AddToMap.
    const char* GetMapKey() const { return mapKey_; }

    // Current (on-demand) values; the first value of a quantity also fills
    // its history.
    void SetCurrentTotalMB(long megabytes);
    void SetCurrentUsedMB(long megabytes);
    void SetCurrentFreeMB(long megabytes);
    // Interval values: the history shifts by one and the newest entry takes
    // the value; the total also stamps the interval time.
    void SetIntervalTotalMB(long megabytes);
    void SetIntervalUsedMB(long megabytes);
    void SetIntervalFreeMB(long megabytes);
    // Shift one quantity from entry on toward the older end (oldest dropped).
    void propagateTotal(IntervalSpace* entry);
    void propagateUsed(IntervalSpace* entry);
    void propagateFree(IntervalSpace* entry);

    // Runs df and stores current (onDemand) or interval values: 0, 1 the path
    // was not found, 2 the command failed or answered nonsense. A failure
    // leaves every value as it was. On Windows the drive is asked directly:
    // 0 (a drive that cannot be measured counts 0 MB), or 2 out of memory.
    int LoadSpaceInfo(XsgConst::monitorMode mode);
#ifdef _WIN32
    // The disk name: "C:", or the watched path's drive letter in upper case
    // and ':'. 0, or 2 out of memory.
    int LoadName_W32();
    // The drive's total and free megabytes (rounded to the nearest): 0, 1
    // no such drive, 2 the sizes could not be read; both 0 unless measured.
    int LoadSpaceInfo_W32(int32_t* totalMB, int32_t* freeMB);
#endif

    // Computes and caches the hour-ago values: 0, or -1 when no time span
    // could be found (the exhaustion forecast is then undefined).
    int ExtrapolateSpace_lastHour();
    // The cached hour-ago value, recomputed when older than 59 seconds.
    long GetLastHourTotalMB();
    long GetLastHourUsedMB();
    long GetLastHourFreeMB();
    // Hours until the free space is used up at the last hour's growth;
    // kUndefined while nothing grows or the growth is unknown.
    long GetFreeSpaceExhaustedHours();

    // Measures (mode) and adds this disk's File_System row to the answer of
    // request: 0, 1/2 as LoadSpaceInfo (no row), 1 when the row was refused.
    int WriteLineToCPCI(Request* request, XsgConst::monitorMode mode);
    // Traces the row values and the hour-ago values (class 0x01).
    void Trace(XsgConst::monitorMode mode);

    int32_t GetCurrentTotalMB() const { return currentTotalMB_; }
    int32_t GetCurrentUsedMB() const { return currentUsedMB_; }
    int32_t GetCurrentFreeMB() const { return currentFreeMB_; }
    int32_t GetIntervalCount() const { return interval_count_; }
    // Time of the latest interval measurement; 0 before the first.
    time_t GetLastIntervalTime() const { return lastIntervalTime_; }
    // Whether the controller has traced a failed interval measurement.
    bool IsReported() const { return reported_; }
    void SetReported(bool reported) { reported_ = reported; }

private:
    friend class XsgTestPeer;

    // Every history entry, newest first.
    template <typename Fn>
    void forEachEntry(Fn fn);
    // Shift of one field of the entries from entry on.
    void propagate(IntervalSpace* entry, int32_t IntervalSpace::*field);
    static bool replaceText(char** slot, const char* text);

    char* name_ = nullptr;
    char* mountPoint_ = nullptr;
    char* watchPath_ = nullptr;
    char* mapKey_ = nullptr;
    int32_t currentTotalMB_ = 0;
    char currentTotalText_[12] = "";
    int32_t currentUsedMB_ = 0;
    int32_t currentFreeMB_ = 0;
    char currentFreeText_[12] = "";
    int32_t interval_seconds_ = 0;
    int32_t interval_count_ = 0;
    IntervalSpace* intervals_ = nullptr;
    time_t lastIntervalTime_ = 0;
    time_t time_lastHour_ = 0;
    int32_t totalSpace_lastHour_ = 0;
    int32_t usedSpace_lastHour_ = 0;
    int32_t freeSpace_lastHour_ = 0;
    bool lastHourKnown_ = false;
    bool totalInitialized_ = false;
    bool usedInitialized_ = false;
    bool freeInitialized_ = false;
    char usedPercentText_[12] = "";
    char freePercentText_[12] = "";
    char exhaustedText_[12] = "";
    bool reported_ = false;
};
