/*
 * Keeps the sizes of one watched file or directory and turns them into a Files row. A size comes
 * in as the current value or as an interval value; the first of either kind fills the whole
 * history, and later interval values shift it and renew the average. From last_, the history list
 * and the disk's interval time the code estimates the size one hour ago, caches it briefly, and
 * derives the hourly change and the hours until the disk is full. The object owns its history and
 * texts, but the disk is only pointed at and must outlive it.
 */
#include "diskwatch/XsgFile.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "diskwatch/XsgDisk.h"
#include "platform/baseservices/zvw.h"

namespace {

const char* orEmpty(const char* text) { return text == nullptr ? "" : text; }

// Weighted history: entry k holds a size 2^(k+1) intervals old on average, so
// the walk counts 1.5, 3, 6, 12 ... intervals between consecutive terms.
long long weightedStep(int age, long long interval) {
    // age counts from 0: with an interval of 300 the steps are 450, 900 and 1800. The largest
    // shift computed is 29 bits, and 2^29 times a 32-bit interval times 3 stays below 2^62.
    if (age + 1 >= 30) return 1LL << 62;  // far beyond an hour; and no overflow
    return ((1LL << (age + 1)) * interval * 3) / 4;
}

}  // namespace

XsgFile::XsgFile(const char* watchDir, const char* watchFile, const int type, XsgDisk& disk,
                 const int intervalSeconds, const int termsInAverage, const bool weighted)
    : type_(type),
      interval_seconds_(intervalSeconds),
      terms_in_average_(termsInAverage),
      weighted_(weighted),
      disk_(&disk) {
    TLG1_ENTER("XsgFile::XsgFile");
    // The newest term of the average is last_ itself, so the list holds one entry fewer: 4 terms
    // make 3 entries, 1 term makes none. CalculateAverageSize and GetSize_LastHour rely on this
    // count.
    for (int i = 1; i < termsInAverage; i++) {
        IntervalSize* entry = new IntervalSize;
        entry->next = intervals_;
        intervals_ = entry;
    }
    std::string dir = orEmpty(watchDir);
    // The separator is stored with the directory, so name_ is a plain concatenation, and a
    // directory watched without a file keeps the trailing separator in its name. An empty
    // directory stays empty and does not turn into the root.
    if (!dir.empty() && dir.back() != XsgConst::kSeparator) dir += XsgConst::kSeparator;
    // A drive letter in upper case, as the system names disks.
    if (XsgConst::kSeparator == '\\' && dir.size() >= 2 && dir[1] == ':') dir[0] = (char)toupper((unsigned char)dir[0]);
    watchDir_ = strdup(dir.c_str());
    watchFile_ = strdup(orEmpty(watchFile));
    name_ = strdup((dir + orEmpty(watchFile)).c_str());
    if (watchDir_ == nullptr || watchFile_ == nullptr || name_ == nullptr)
        TLG1_TRACE(TLG1_ERROR, "Unable to allocate XsgFile.malloc1a");
    TLG1_TRACE(TLG1_DETAIL1, "Setting watchDir=<%s>, watchFile=<%s>, type=<%d>, disk_=<%p>, disk_.GetName=<%s>",
               orEmpty(watchDir), orEmpty(watchFile), type, (void*)disk_, orEmpty(disk.GetName()));
    TLG1_TRACE(TLG1_DETAIL1, "watchDir_[%d] = %s, watchFile_[%d] = %s", (int)strlen(orEmpty(watchDir_)),
               orEmpty(watchDir_), (int)strlen(orEmpty(watchFile_)), orEmpty(watchFile_));
    TLG1_TRACE(TLG1_DETAIL1, "GetName(len=%d) = %s", (int)strlen(orEmpty(name_)), orEmpty(name_));
}

XsgFile::~XsgFile() {
    free(watchDir_);
    free(watchFile_);
    free(name_);
    while (intervals_ != nullptr) {
        IntervalSize* next = intervals_->next;
        delete intervals_;
        intervals_ = next;
    }
}

void XsgFile::SetCurrentSize(const long size) {
    TLG1_ENTER("XsgFile::SetCurrentSize");
    sizeCur_ = XsgConst::clampToInt32(size);
    // The first known size becomes the whole history, so the average and the initial size start
    // out equal to it and the first row shows no change against them.
    if (!initialized_) {
        ResetHistoricalSize(sizeCur_);
        initialized_ = true;
        TLG1_TRACE(TLG1_DETAIL1, "Initializing object");
    }
}

void XsgFile::SetSizeOnInterval(long size) {
    TLG1_ENTER("XsgFile::SetSizeOnInterval");
    int32_t value = XsgConst::clampToInt32(size);
    TLG1_TRACE(TLG1_DETAIL1, "SettingSizeOnInterval to %d: sizeCur=<%d>,last=<%d>,2ndlast=<%d>,size_initial=<%d>",
               value, sizeCur_, last_, secondLast_, size_initial_);
    // The list receives the value last_ held before: with last_ 20 and entries 15 and 10, an
    // unweighted new size of 30 gives last_ 30 and entries 20 and 15.
    int32_t previous = last_;
    secondLast_ = last_;
    last_ = value;
    PropagateSize(intervals_, previous);
    if (!initialized_) {
        ResetHistoricalSize(value);
        initialized_ = true;
    }
    CalculateAverageSize();
    TLG1_TRACE(TLG1_DETAIL1, "SetSizeOnInterval to %d: sizeCur=<%d>,last=<%d>,2nd_last=<%d>,size_initial=<%d>",
               value, sizeCur_, last_, secondLast_, size_initial_);
}

void XsgFile::PropagateSize(IntervalSize* entry, long size) {
    // Iterative form of: store size here and hand the old size on to the
    // older entry, unless a weighted entry skips this shift; flip update.
    int32_t value = XsgConst::clampToInt32(size);
    // With weighted entries 5 and 4, both due, size 7 gives 7 and 5 and clears both flags. The
    // next size only sets the first flag again and is dropped at the break, so older entries are
    // not reached. Each entry thus takes a value half as often as the one before it.
    while (entry != nullptr) {
        bool moves = entry->update || !weighted_;
        int32_t old = entry->size;
        entry->update = !entry->update;
        if (!moves) break;
        entry->size = value;
        value = old;
        entry = entry->next;
    }
}

void XsgFile::ResetHistoricalSize(const long size) {
    TLG1_ENTER("XsgFile::ResetHistoricalSize");
    int32_t value = XsgConst::clampToInt32(size);
    last_ = secondLast_ = size_initial_ = average_ = value;
    for (IntervalSize* entry = intervals_; entry != nullptr; entry = entry->next) entry->size = value;
    TLG1_TRACE(TLG1_DETAIL1, "Reset historical size");
}

void XsgFile::CalculateAverageSize() {
    TLG1_ENTER("XsgFile::CalculateAverageSize");
    if (terms_in_average_ <= 0) {
        average_ = 0;
        return;
    }
    // A steady size is its own average, and taking it directly avoids the limit on the sum below:
    // two terms of 1500000000 add up to more than INT32_MAX, yet their average is 1500000000.
    if (intervals_ != nullptr) {
        bool allEqual = true;
        for (IntervalSize* entry = intervals_; entry != nullptr && allEqual; entry = entry->next)
            allEqual = entry->size == last_;
        if (allEqual) {
            average_ = last_;
            return;
        }
    }
    long long sum = 0;
    IntervalSize* entry = intervals_;
    for (int term = 0; term < terms_in_average_; term++) {
        long long value;
        if (term == 0) {
            value = last_;
        } else {
            if (entry == nullptr) {
                TLG1_TRACE(TLG1_ERROR, "ERROR: null IntervalSize pointer, terms in average = %d", terms_in_average_);
                average_ = -1;
                return;
            }
            value = entry->size;
            entry = entry->next;
        }
        sum += value;
        TLG1_TRACE(TLG1_DETAIL1, "Average term: %lld, Sum: %lld", value, sum);
        if (sum > INT32_MAX) {
            average_ = INT32_MAX;  // the sum leaves 32 bits: shown as undefined
            return;
        }
    }
    average_ = (int32_t)(sum / terms_in_average_);
    TLG1_TRACE(TLG1_DETAIL1, "Average: ave=<%d>, term_count=<%d>, sum=<%lld>", average_, terms_in_average_, sum);
}

long XsgFile::GetSize_LastHour() {
    TLG1_ENTER("XsgFile::GetSize_LastHour");
    time_t now = UTL1_Time();
    // The cache also keeps one row consistent: the change, its percentage and the hours left each
    // call this method and get the same hour-ago size.
    if (now - time_lastHour_ <= 59) {
        lastHourKnown_ = true;  // only a computed value is ever cached
        return size_lastHour_;
    }
    // The disk's last interval measurement stands in for the time last_ was taken. While that time
    // is still 0, elapsed is far above 3600 and the loop does not run; reference stays at
    // sizeCur_, the slope is 0 and the hour-ago size equals the current one.
    long long elapsed = (long long)(now - disk_->GetLastIntervalTime());
    long long reference = sizeCur_;
    IntervalSize* entry = intervals_;
    bool finished = false;
    for (int age = 0; age < terms_in_average_ + 1 && elapsed < 3600 && !finished;) {
        if (age == 0) {
            reference = last_;
        } else {
            // A history that spans less than an hour runs out here and the value is unknown. With
            // 3 unweighted terms every 300 seconds, right after a measurement, ages 0 to 2 bring
            // elapsed only to 900, and age 3 has no entry.
            if (entry == nullptr) {
                TLG1_TRACE(TLG1_ERROR, "ERROR: null IntervalSize pointer, intervalAge=%d", age);
                lastHourKnown_ = false;
                return -1;
            }
            reference = entry->size;
            entry = entry->next;
        }
        long long step = weighted_ ? weightedStep(age, interval_seconds_) : interval_seconds_;
        if (weighted_) TLG1_TRACE(TLG1_DETAIL1, "3/4: %d, %d, %lld\n", age, interval_seconds_, step);
        if (elapsed + step <= 3600) {
            elapsed += step;
            age++;
            continue;
        }
        finished = true;
        if (elapsed + step != 0 && (double)elapsed / 3600.0 < 3600.0 / (double)(elapsed + step)) elapsed += step;
    }
    if (elapsed == 0) {
        // Only a clock set back or a zero interval gets here: no line to draw.
        TLG1_TRACE(TLG1_ERROR, "ERROR: No suitable time interval found for <%s>.", orEmpty(name_));
        lastHourKnown_ = false;
        return -1;
    }
    // Integer division: a change smaller than elapsed gives slope 0 and the reference itself as
    // the answer. With 10000 now, a reference of 5000 and elapsed 2400, the slope is 2 and the
    // result 5000 - 2 * 1200 = 2600.
    long long slope = ((long long)sizeCur_ - reference) / elapsed;
    size_lastHour_ = XsgConst::clampToInt32((double)slope * (double)(elapsed - 3600) + (double)reference);
    time_lastHour_ = now;
    lastHourKnown_ = true;
    return size_lastHour_;
}

int XsgFile::percentAgainst(long value, long base) {
    // Growth from a base of zero has no percentage: 0 against 0 counts as 0, 5 against 0 as
    // undefined.
    if (base != 0) return XsgConst::xsg_roundToNearestPercent(value, base);
    return value == 0 ? 0 : XsgConst::kUndefined;
}

int XsgFile::GetPercentChange_LastHour() {
    long hourAgo = GetSize_LastHour();
    // The flag describes the call just made, so it must be read after it. The returned -1 is no
    // substitute, as an extrapolated size can be negative too.
    if (!lastHourKnown_) return XsgConst::kUndefined;
    if (hourAgo != 0) return XsgConst::xsg_roundToNearestPercent((long)sizeCur_ - hourAgo, hourAgo);
    return sizeCur_ == 0 ? 0 : XsgConst::kUndefined;
}

long XsgFile::GetFreeSpaceExhaustedHours() {
    TLG1_ENTER("XsgFile::GetFreeSpaceExhaustedHours");
    long hourAgo = GetSize_LastHour();
    if (!lastHourKnown_) return XsgConst::kUndefined;
    long long growth = (long long)sizeCur_ - hourAgo;
    TLG1_TRACE(TLG1_DETAIL1, "GetFreeSpaceExhaustedHours: freeMB=<%d>", disk_->GetCurrentFreeMB());
    TLG1_TRACE(TLG1_DETAIL1, "GetFreeSpaceExhaustedHours: deltaPerHour=<%lld>", growth);
    // Without growth the space never runs out, and the test keeps zero out of the division. 1000
    // MB free at a growth of 300 give 3 hours; the fraction is cut off.
    if (growth < 1) return XsgConst::kUndefined;
    long hours = (long)(disk_->GetCurrentFreeMB() / growth);
    TLG1_TRACE(TLG1_DETAIL1, "GetFreeSpaceExhaustedHours = freeMB / deltaPerHour = <%ld>", hours);
    return hours;
}

int XsgFile::GetPercentOfDiskUsage() {
    if (disk_->GetCurrentTotalMB() == 0) return 0;
    return XsgConst::xsg_roundToNearestPercent(sizeCur_, disk_->GetCurrentTotalMB());
}

int XsgFile::WriteLineToCPCI(Request* request, XsgConst::monitorMode mode) {
    TLG1_ENTER("XsgFile::WriteLineToCPCI");
    // A failed measurement is traced, and the row is still written from the values the object
    // holds.
    int rc = LoadSize(mode);
    if (rc == 1)
        TLG1_TRACE(TLG1_ERROR, "%d: ERROR: File or directory <%s> does not exist.", (int)mode, orEmpty(name_));
    else if (rc == 2)
        TLG1_TRACE(TLG1_ERROR, "%d:a ERROR: Bad response while getting file size of <%s>.", (int)mode,
                   orEmpty(name_));
    Trace(mode);

    std::string directory = orEmpty(watchDir_);
    // The extra NUL characters give appendTrailingSlash room to work in place. The string is cut
    // back to its text before values[0] takes its address, because a resize may move the
    // characters.
    directory.resize(directory.size() + 2, '\0');
    XsgConst::convertSlashes(&directory[0], '/');
    XsgConst::appendTrailingSlash(&directory[0]);
    directory.resize(strlen(directory.c_str()));

    long hourAgo = GetSize_LastHour();
    bool hourKnown = lastHourKnown_;
    // values holds pointers only, so each number needs a buffer of its own that stays unchanged
    // until cp_SetAttributeValues has run. The index in values is the position in the row.
    char(*t)[12] = numberTexts_;
    char* values[12];
    values[0] = &directory[0];
    values[1] = watchFile_;
    values[2] = XsgConst::xsg_ultoa(t[0], sizeCur_);
    values[3] = XsgConst::xsg_utoa(t[1], GetPercentOfDiskUsage());
    values[4] = hourKnown ? XsgConst::xsg_ltoa(t[2], (long)sizeCur_ - hourAgo)
                          : XsgConst::xsg_itoa(t[2], XsgConst::kUndefined);
    values[5] = XsgConst::xsg_itoa(t[3], GetPercentChange_LastHour());
    values[6] = XsgConst::xsg_ltoa(t[4], (long)sizeCur_ - average_);
    values[7] = XsgConst::xsg_itoa(t[5], percentAgainst((long)sizeCur_ - average_, average_));
    values[8] = XsgConst::xsg_ltoa(t[6], (long)sizeCur_ - size_initial_);
    values[9] = XsgConst::xsg_itoa(t[7], percentAgainst((long)sizeCur_ - size_initial_, size_initial_));
    values[10] = XsgConst::xsg_ultoa(t[8], GetFreeSpaceExhaustedHours());
    values[11] = XsgConst::xsg_utoa(typeText_, type_);

    // Local-debug mode sends no row and reports a failed measurement as 1. Otherwise the result
    // tells only whether the row was accepted.
    if (XsgConst::GetInstance().GetLocalDebug()) return rc != 0 ? 1 : 0;
    if (cp_SetAttributeValues(values, 12, request->id) != 0) return 1;
    TLG1_TRACE(TLG1_DETAIL1, "Wrote dir/file row to CPCI");
    return 0;
}

void XsgFile::Trace(XsgConst::monitorMode mode) {
    TLG1_ENTER("XsgFile::Trace");
    if (mode == XsgConst::onInterval && (tlg1Bits_ & TLG1_DETAIL1)) {
        TLG1_ALWAYS(
            "%d: XsgFile name=<%s> dir=<%s> file=<%s> size=<%d> pctOfDisk=<%d> last=<%d> change=<%d> "
            "average=<%d> initial=<%d> exhaustedHours=<%ld> type=<%d> initialized=<%d>",
            (int)mode, orEmpty(name_), orEmpty(watchDir_), orEmpty(watchFile_), sizeCur_, GetPercentOfDiskUsage(),
            last_, last_ - secondLast_, average_, size_initial_, GetFreeSpaceExhaustedHours(), type_,
            (int)initialized_);
    }
    if (mode == XsgConst::onDemand && (tlg1Bits_ & TLG1_STATE)) {
        // Called ahead of the trace because C++ does not fix the order in which arguments are
        // evaluated, and lastHourKnown_ is one of them.
        long hourAgo = GetSize_LastHour();
        TLG1_ALWAYS(
            "%d: XsgFile name=<%s> dir=<%s> file=<%s> size=<%d> pctOfDisk=<%d> hourAgo=<%ld%s> "
            "pctChangeLastHour=<%d> average=<%d> pctOfAverage=<%d> initial=<%d> pctOfInitial=<%d> "
            "exhaustedHours=<%ld> type=<%d>",
            (int)mode, orEmpty(name_), orEmpty(watchDir_), orEmpty(watchFile_), sizeCur_, GetPercentOfDiskUsage(),
            hourAgo, lastHourKnown_ ? "" : " unknown", GetPercentChange_LastHour(), average_,
            percentAgainst((long)sizeCur_ - average_, average_), size_initial_,
            percentAgainst((long)sizeCur_ - size_initial_, size_initial_), GetFreeSpaceExhaustedHours(), type_);
    }
    if (tlg1Bits_ & TLG1_DETAIL1) {
        TLG1_ALWAYS("sizeCur=<%d>, last=<%d>, secondLast=<%d>, size_initial=<%d>", sizeCur_, last_, secondLast_,
                    size_initial_);
        int i = 0;
        for (IntervalSize* entry = intervals_; entry != nullptr; entry = entry->next, i++)
            TLG1_ALWAYS(" i=%d, every interval %d: size=<%d>, update=<%d>", i, interval_seconds_, entry->size,
                        (int)entry->update);
    }
}
