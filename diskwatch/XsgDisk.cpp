/*
 * Holds the sizes of one file system in megabytes, both the current ones and a linked list of past
 * ones with the newest first, and forecasts from them when the space runs out. The SetCurrent
 * methods change the current values, while the SetInterval methods shift the list by one entry.
 * ExtrapolateSpace_lastHour combines both into an estimate of the sizes an hour ago, which the
 * forecast compares with the current use. WriteLineToCPCI measures first, then formats the values
 * and sends them as one row.
 */
#include "diskwatch/XsgDisk.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"

namespace {

const int kDetail08 = 0x08;
// Keys of disks that were never measured start with this; df's first column
// never holds a space, so no file-system name can equal such a key.
const char kUnmeasuredKeyPrefix[] = "(unmeasured) ";

const char* orNull(const char* text) { return text == nullptr ? "(null)" : text; }

}  // namespace

XsgDisk::XsgDisk(const char* path, int intervalSeconds) : interval_seconds_(intervalSeconds) {
    TLG1_ENTER("XsgDisk::XsgDisk");
    // Enough entries to span an hour, plus one: 300 seconds gives 12 + 1 = 13, and 7000 seconds
    // gives 0 + 1 = 1. An interval of zero or less keeps no history, which is why the head of the
    // list is tested for null elsewhere.
    interval_count_ = intervalSeconds > 0 ? 3600 / intervalSeconds + 1 : 0;
    for (int i = 0; i < interval_count_; i++) {
        IntervalSpace* entry = new IntervalSpace;
        entry->next = intervals_;
        intervals_ = entry;
    }
    watchPath_ = strdup(path == nullptr ? "" : path);
    TLG1_TRACE(TLG1_DETAIL1, "watchPath_ %p=<%s>", (void*)watchPath_, orNull(watchPath_));
}

XsgDisk::~XsgDisk() {
    free(watchPath_);
    free(name_);
    free(mountPoint_);
    free(mapKey_);
    while (intervals_ != nullptr) {
        IntervalSpace* next = intervals_->next;
        delete intervals_;
        intervals_ = next;
    }
}

XsgDisk* XsgDisk::AddToMap(HashMap* disks, XsgDisk* disk, bool* added) {
    *added = false;
    // The key is a copy of its own, made once, so a later change of name_ neither frees nor alters
    // what the map was given.
    if (disk->mapKey_ == nullptr) {
        std::string key = disk->name_ != nullptr ? std::string(disk->name_)
                                                 : kUnmeasuredKeyPrefix + std::string(orNull(disk->watchPath_));
        disk->mapKey_ = strdup(key.c_str());
        if (disk->mapKey_ == nullptr) {
            delete disk;
            return nullptr;
        }
    }
    XsgDisk* held = (XsgDisk*)disks->get(disk->mapKey_);
    // Another object already stands for this file system: the new one is deleted, so the caller
    // must go on with the returned pointer. Passing the held object itself again is allowed and
    // leaves added false.
    if (held != nullptr && held != disk) {
        delete disk;
        return held;
    }
    disks->put(disk->mapKey_, disk);
    *added = held == nullptr;
    return disk;
}

template <typename Fn>
void XsgDisk::forEachEntry(Fn fn) {
    for (IntervalSpace* entry = intervals_; entry != nullptr; entry = entry->next) fn(entry);
}

void XsgDisk::propagate(IntervalSpace* entry, int32_t IntervalSpace::*field) {
    // The list links only from newer to older, so the pointers are collected to let the copy run
    // from the oldest end. Starting at the newest would spread its value over the whole list. With
    // 30, 20, 10 the result is 30, 30, 20; the caller then overwrites the first. An empty list or
    // a single entry is left as it is.
    std::vector<IntervalSpace*> entries;
    for (; entry != nullptr; entry = entry->next) entries.push_back(entry);
    for (size_t i = entries.size(); i > 1; i--) entries[i - 1]->*field = entries[i - 2]->*field;
}

void XsgDisk::propagateTotal(IntervalSpace* entry) { propagate(entry, &IntervalSpace::total_space); }
void XsgDisk::propagateUsed(IntervalSpace* entry) { propagate(entry, &IntervalSpace::used_space); }
void XsgDisk::propagateFree(IntervalSpace* entry) { propagate(entry, &IntervalSpace::free_space); }

void XsgDisk::SetCurrentTotalMB(long megabytes) {
    TLG1_ENTER("XsgDisk::SetCurrentTotalMB");
    int32_t value = XsgConst::clampToInt32(megabytes);
    // The first value fills the whole history, so that entries not yet measured do not look like
    // sudden growth. After that a current value leaves the history alone. Each of the three sizes
    // has its own flag, because each is set by a separate call.
    if (!totalInitialized_) {
        forEachEntry([value](IntervalSpace* e) { e->total_space = value; });
        totalInitialized_ = true;
        TLG1_TRACE(TLG1_DETAIL1, "Initialized TotalMB");
    }
    currentTotalMB_ = value;
    TLG1_TRACE(kDetail08, "Setting Current Total MB = <%d>", value);
}

void XsgDisk::SetCurrentUsedMB(long megabytes) {
    TLG1_ENTER("XsgDisk::SetCurrentUsedMB");
    int32_t value = XsgConst::clampToInt32(megabytes);
    if (!usedInitialized_) {
        forEachEntry([value](IntervalSpace* e) { e->used_space = value; });
        usedInitialized_ = true;
        TLG1_TRACE(TLG1_DETAIL1, "Initialized UsedMB");
    }
    currentUsedMB_ = value;
    TLG1_TRACE(kDetail08, "Setting Current Used MB = <%d>", value);
}

void XsgDisk::SetCurrentFreeMB(long megabytes) {
    TLG1_ENTER("XsgDisk::SetCurrentFreeMB");
    int32_t value = XsgConst::clampToInt32(megabytes);
    if (!freeInitialized_) {
        forEachEntry([value](IntervalSpace* e) { e->free_space = value; });
        freeInitialized_ = true;
        TLG1_TRACE(TLG1_DETAIL1, "Initialized FreeMB");
    }
    currentFreeMB_ = value;
    TLG1_TRACE(kDetail08, "Setting Current Free MB = <%d>", value);
}

void XsgDisk::SetIntervalTotalMB(long megabytes) {
    TLG1_ENTER("XsgDisk::SetIntervalTotalMB");
    int32_t value = XsgConst::clampToInt32(megabytes);
    // Only this setter records the time, and the extrapolation takes it as the age of the newest
    // entry for all three sizes. The used and free values of the same interval therefore have to
    // be set along with the total.
    lastIntervalTime_ = UTL1_Time();
    if (totalInitialized_) {
        propagateTotal(intervals_);
    } else {
        forEachEntry([value](IntervalSpace* e) { e->total_space = value; });
        totalInitialized_ = true;
    }
    // The shift left the previous value in the newest entry; the new one replaces it here. The
    // current value is not touched.
    if (intervals_ != nullptr) intervals_->total_space = value;
    TLG1_TRACE(TLG1_DETAIL1, "Setting Interval Total MB = <%d>", value);
}

void XsgDisk::SetIntervalUsedMB(long megabytes) {
    TLG1_ENTER("XsgDisk::SetIntervalUsedMB");
    int32_t value = XsgConst::clampToInt32(megabytes);
    if (usedInitialized_) {
        propagateUsed(intervals_);
    } else {
        forEachEntry([value](IntervalSpace* e) { e->used_space = value; });
        usedInitialized_ = true;
    }
    if (intervals_ != nullptr) intervals_->used_space = value;
    TLG1_TRACE(TLG1_DETAIL1, "Setting Interval Used MB = <%d>", value);
}

void XsgDisk::SetIntervalFreeMB(long megabytes) {
    TLG1_ENTER("XsgDisk::SetIntervalFreeMB");
    int32_t value = XsgConst::clampToInt32(megabytes);
    if (freeInitialized_) {
        propagateFree(intervals_);
    } else {
        forEachEntry([value](IntervalSpace* e) { e->free_space = value; });
        freeInitialized_ = true;
    }
    if (intervals_ != nullptr) intervals_->free_space = value;
    TLG1_TRACE(TLG1_DETAIL1, "Setting Interval Free MB = <%d>", value);
}

bool XsgDisk::replaceText(char** slot, const char* text) {
    if (*slot != nullptr && strcmp(*slot, text) == 0) return true;
    // Copied before the old text is freed: when memory runs out the slot keeps its old text, and
    // text may even point into it. Neither strcmp nor strdup accepts a null text.
    char* copy = strdup(text);
    if (copy == nullptr) return false;
    free(*slot);
    *slot = copy;
    return true;
}

int XsgDisk::ExtrapolateSpace_lastHour() {
    TLG1_ENTER("XsgDisk::ExtrapolateSpace_lastHour");
    time_t now = UTL1_Time();
    long long elapsed = (long long)(now - lastIntervalTime_);
    // The current values serve as the reference when the loop does not run, that is without
    // history or when the last interval is an hour old or more. The slopes are then zero and the
    // estimate equals the current sizes.
    long long refTotal = currentTotalMB_, refUsed = currentUsedMB_, refFree = currentFreeMB_;
    const long long step = interval_seconds_;
    IntervalSpace* entry = intervals_;
    bool finished = false;
    while (interval_count_ > 0 && elapsed < 3600 && !finished) {
        // From an age of zero or more the loop reads at most 3600 / step + 1 entries, which is the
        // length of the list. It can run off the end when the clock was set back and elapsed
        // starts negative. The old estimate and its time stay, so the next getter may try again.
        if (entry == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "ERROR: null IntervalSize pointer, intervalAge=%lld", elapsed);
            lastHourKnown_ = false;
            return -1;
        }
        refTotal = entry->total_space;
        refUsed = entry->used_space;
        refFree = entry->free_space;
        entry = entry->next;
        if (elapsed + step <= 3600) {
            elapsed += step;
            continue;
        }
        // Nearness is measured as a ratio. With elapsed 3500 and step 700, 3500 / 3600 = 0.97 is
        // not below 3600 / 4200 = 0.86, so 3500 stays. With 2000 and 2500, 0.56 is below 0.80 and
        // elapsed becomes 4500. The sum exceeds 3600 here, so the division is never by zero.
        finished = true;
        // Of the younger and the older age, take the one nearer an hour.
        if (elapsed + step != 0 && (double)elapsed / 3600.0 < 3600.0 / (double)(elapsed + step)) elapsed += step;
    }

    int result = 0;
    long long slopeTotal = 0, slopeUsed = 0, slopeFree = 0;
    // With history entries the loop leaves elapsed above zero, so this needs an empty history and
    // an interval set within the same second.
    if (elapsed == 0) {
        // No span to draw a line through: keep the reference values and call
        // the forecast unknown rather than dividing by a stand-in for zero.
        TLG1_TRACE(TLG1_ERROR,
                   "ERROR: Divide by zero. No suitable time interval found.\nSlope=< %d%% >, delta_size=<%d>, "
                   "delta_time=<%d>, usedSpace=<%d>, bestMeasurement=<%d>",
                   99999999, (int)(currentUsedMB_ - refUsed), 0, (int)currentUsedMB_, (int)refUsed);
        result = -1;
    } else {
        slopeTotal = (currentTotalMB_ - refTotal) / elapsed;
        slopeUsed = (currentUsedMB_ - refUsed) / elapsed;
        slopeFree = (currentFreeMB_ - refFree) / elapsed;
    }
    // The distance in seconds from the reference to the moment an hour ago, negative when the
    // reference is younger than that. With a slope of 1, a reference of 500 and elapsed 4200, the
    // span is 600 and the estimate 1100.
    double span = (double)(elapsed - 3600);
    totalSpace_lastHour_ = XsgConst::clampToInt32((double)slopeTotal * span + (double)refTotal);
    usedSpace_lastHour_ = XsgConst::clampToInt32((double)slopeUsed * span + (double)refUsed);
    freeSpace_lastHour_ = XsgConst::clampToInt32((double)slopeFree * span + (double)refFree);
    time_lastHour_ = now;
    lastHourKnown_ = result == 0;
    return result;
}

long XsgDisk::GetLastHourTotalMB() {
    // The three getters share one estimate, which is reused for up to 59 seconds even if the
    // current sizes change meanwhile.
    if (UTL1_Time() - time_lastHour_ > 59) ExtrapolateSpace_lastHour();
    return totalSpace_lastHour_;
}

long XsgDisk::GetLastHourUsedMB() {
    if (UTL1_Time() - time_lastHour_ > 59) ExtrapolateSpace_lastHour();
    return usedSpace_lastHour_;
}

long XsgDisk::GetLastHourFreeMB() {
    if (UTL1_Time() - time_lastHour_ > 59) ExtrapolateSpace_lastHour();
    return freeSpace_lastHour_;
}

long XsgDisk::GetFreeSpaceExhaustedHours() {
    // Must come first: this call may renew the estimate and with it lastHourKnown_, tested next.
    long hourAgo = GetLastHourUsedMB();
    if (!lastHourKnown_) return XsgConst::kUndefined;
    long long growth = (long long)currentUsedMB_ - hourAgo;
    if (growth < 1) return XsgConst::kUndefined;
    // Growth is per hour, so the quotient is whole hours, rounded down: 420 free with a growth of
    // 50 gives 8, and less free space than one hour's growth gives 0.
    return (long)(currentFreeMB_ / growth);
}

int XsgDisk::WriteLineToCPCI(Request* request, XsgConst::monitorMode mode) {
    TLG1_ENTER("XsgDisk::WriteLineToCPCI");
    // The measurement comes first because the row is built from the current values; when it fails
    // no row is sent and its code is passed on.
    int rc = LoadSpaceInfo(mode);
    if (rc != 0) {
        if (rc == 1)
            TLG1_TRACE(TLG1_ERROR, "%d: ERROR: Disk <%s> does not exist.", (int)mode, orNull(watchPath_));
        else
            TLG1_TRACE(TLG1_ERROR, "%d: ERROR: Bad response while getting disk info for <%s>.", (int)mode,
                       orNull(name_ != nullptr ? name_ : watchPath_));
        return rc;
    }
    char* values[7];
    values[0] = name_;
    values[1] = XsgConst::xsg_ultoa(currentFreeText_, currentFreeMB_);
    // The two percentages are rounded separately and need not add up to 100: 335 used and 665 free
    // of 1000 give 34 and 67. A total of zero gives kUndefined, written as 2147483647.
    values[2] = XsgConst::xsg_utoa(usedPercentText_,
                                   XsgConst::xsg_roundToNearestPercent(currentUsedMB_, currentTotalMB_));
    values[3] = XsgConst::xsg_utoa(freePercentText_,
                                   XsgConst::xsg_roundToNearestPercent(currentFreeMB_, currentTotalMB_));
    values[4] = XsgConst::xsg_ltoa(exhaustedText_, GetFreeSpaceExhaustedHours());
    values[5] = XsgConst::xsg_ultoa(currentTotalText_, currentTotalMB_);
    values[6] = mountPoint_;
    Trace(mode);
    TLG1_TRACE(TLG1_DETAIL1,
               "%d: Disk %s has free=<%s>, is <%s %%> used, <%s %%> free, exhausted=<%s>, total=<%s>, mountPt=<%s>",
               (int)mode, values[0], values[1], values[2], values[3], values[4], values[5], values[6]);
    // In local debug the row is only traced, and request is not touched.
    if (XsgConst::GetInstance().GetLocalDebug()) return 0;
    if (cp_SetAttributeValues(values, 7, request->id) != 0) return 1;
    TLG1_TRACE(TLG1_DETAIL1, "Wrote file system row to CPCI");
    return 0;
}

void XsgDisk::Trace(XsgConst::monitorMode mode) {
    TLG1_ENTER("XsgDisk::Trace");
    if (!(tlg1Bits_ & TLG1_DETAIL1)) return;
    // Local buffers, because WriteLineToCPCI calls this while its row still points to the member
    // texts.
    char used[12], freeP[12], exhausted[12], total[12], freeMB[12];
    TLG1_ALWAYS(
        "%d: XsgDisk name=<%s>\n\tCurrentFreeMB=<%s>\n\tUsedSpace=<%s%%>\n\tFreeSpace=<%s%%>\n\t"
        "FreeSpaceExhaustedHours=<%s>\n\tCurrentTotalMB=<%s>\n\tMountPoint=<%s>.",
        (int)mode, orNull(name_), XsgConst::xsg_ultoa(freeMB, currentFreeMB_),
        XsgConst::xsg_utoa(used, XsgConst::xsg_roundToNearestPercent(currentUsedMB_, currentTotalMB_)),
        XsgConst::xsg_utoa(freeP, XsgConst::xsg_roundToNearestPercent(currentFreeMB_, currentTotalMB_)),
        XsgConst::xsg_ltoa(exhausted, GetFreeSpaceExhaustedHours()), XsgConst::xsg_ultoa(total, currentTotalMB_),
        orNull(mountPoint_));
    // Printed after the block above, whose forecast may have renewed these estimates.
    TLG1_ALWAYS("%d: XsgDisk: extrapolated hour old total=<%d> used=<%d> free=<%d>\n", (int)mode,
                (int)totalSpace_lastHour_, (int)usedSpace_lastHour_, (int)freeSpace_lastHour_);
}
