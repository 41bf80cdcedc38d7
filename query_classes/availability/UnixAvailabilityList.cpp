// UnixAvailabilityList: see UnixAvailabilityList.h.
#include "query_classes/availability/UnixAvailabilityList.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "foundation/ElementChain.h"
#include "platform/baseservices/zvw.h"
#include "process/Mutex.h"
#include "query_classes/availability/ProcessListElement.h"
#include "query_classes/availability/ps_reader.h"
#include "query_classes/availability/ps_table.h"
#include "results/PrevResult.h"
#include "results/PrevResultInstance.h"

// Shared by all lists and set again by each constructor. It is 0 before the first list exists,
// which cpuPercents takes as a count that is not known.
int UnixAvailabilityList::numcpus = 0;

namespace {

// getFullName is given a buffer but no length, so this size has to cover the longest text it can
// write.
enum { kFullNameSize = 1024 };

const char kNotApplicable[] = "N/A";
// The largest 32-bit int. The elapsed time is at least 1 when it divides, so a delta held to this
// bound gives a rate that fits an int.
const int64_t kMaxDelta = 2147483647;

// One process table at a time in the whole process: the table's
// process-wide state (ps_table.h) has no lock of its own, so this lock
// guards nothing a field here can name.
Mutex processTableLock;

std::string decimal(int value) { return std::to_string(value); }

// The previous sample of that name of one process, or null.
PrevResult* sampleNamed(PrevResultInstance* record, const char* name) {
    ListCursor samples = record->getPrevResultListCursor();
    for (samples.setToFirst(); samples.hasMoreElements(); samples.setToNext()) {
        PrevResult* sample = static_cast<PrevResult*>(samples.getCurrentElement());
        if (strcmp(sample->getName(), name) == 0) return sample;
    }
    return nullptr;
}

}  // namespace

AvailabilityList* AvailabilityList::getPlatformSpecificAvailabilityList(const char* applicationName,
                                                                         IndexDictionary* /*dictionary*/) {
    return new UnixAvailabilityList(applicationName);
}

UnixAvailabilityList::UnixAvailabilityList(const char* applicationName)
    : AvailabilityList(applicationName), history_(nullptr), collectionStart_(0) {
    TLG1_BLOCK("UnixAvailabilityList::UnixAvailabilityList");
    int mhz = 0;
    numcpus = processorCount(&mhz);
    TLG1_TRACE(TLG1_DETAIL1, "Number of Processors: %d\n", numcpus);
}

// Only the chain owns the history records. historyByPid_ holds the same pointers and must not be
// used to delete them.
UnixAvailabilityList::~UnixAvailabilityList() {
    clearResultSet();
    PrevResultInstance* last = nullptr;  // the chain grows at its head: its end is not kept
    deleteChain(history_, last);
}

// The functionality tests run first and need no process table; without process filters the cost of
// reading one is saved altogether.
void UnixAvailabilityList::internalCollectData(char* /*requestId*/) {
    TLG1_ENTER("UnixAvailabilityList::internalCollectData");
    collectAppPingData();
    if (getFirstProcessFilter() != nullptr) processInfo();
}

void UnixAvailabilityList::processInfo() {
    TLG1_ENTER("UnixAvailabilityList::processInfo");
    // Held until the function returns, so reading, matching and freeing of one table all happen
    // before another list can start its own.
    MutexLock oneTable(&processTableLock);
    // The unique_ptr releases only the ps_table itself. What init_ps_table and the reading attach
    // to it goes through free_ps_table, which both exits therefore call first.
    std::unique_ptr<ps_table> table(new ps_table());
    if (init_ps_table(table.get()) != 0) {
        TLG1_TRACE(TLG1_ERROR, "Unable to allocate storage to collect process data.\n");
        free_ps_table(table.get());
        return;
    }
    // Copies four characters without a closing NUL, so report_type is not to be read as a C string
    // on the strength of this line.
    memcpy(table->report_type, "ALLP", 4);
    // Rows show no usage figures: their files are not read. Of the status
    // record they show only the resident size, read for the rows shown.
    if (table->raw_table != nullptr) table->raw_table->without_usage = table->raw_table->without_status = true;
    // A table that cannot be read has no rows: every filter is then down.
    get_ps_table(table.get());
    TLG1_TRACE(TLG1_DETAIL1, "Process data collected.  number of processes is: %d\n", table->row_count);
    // Runs even when the reading failed and left no rows. Besides the down rows, that drops the
    // history stamped before this second, so the next successful reading starts again with first
    // samples and shows 0 percent.
    matchProcesses(table.get());
    free_ps_table(table.get());
    if (tlg1Bits_ & TLG1_DETAIL1) {
        for (const char* freed : {"*** freed ps info table", "*** freed raw ps data", "*** freed raw ps table",
                                  "*** freed ps table"})
            TLG1_ALWAYS("%s", freed);
    }
}

// Works in two passes over the same rows: first each filter against each process, then the
// children of the processes noted in the first pass. A process that several filters match gets one
// row for each of them.
void UnixAvailabilityList::matchProcesses(ps_table* table) {
    TLG1_BLOCK("UnixAvailabilityList::processInfo");
    std::unique_ptr<char[]> fullName(new char[kFullNameSize]);
    // Has to be taken before the first row is generated: purgePreviousCpuResults keeps what was
    // stamped at or after this second, so a later start could drop samples just stored.
    collectionStart_ = UTL1_Time();
    // Figures left from the last collection would otherwise be returned for the same pid, and its
    // history would not be stamped again.
    collectedCpu_.clear();

    ps_info* rows = table->rows;
    ps_raw_data* rawRows = table->raw_table != nullptr ? table->raw_table->rows : nullptr;
    std::unordered_map<int, std::string> parents;  // pid -> component of its children
    // Declared outside the loops because the command returned by commandForFilter may point into
    // it; that pointer holds until the next call fills the string again.
    std::string whole;
    for (ProcessListElement* filter = getFirstProcessFilter(); filter != nullptr;
         filter = static_cast<ProcessListElement*>(filter->getNextElement())) {
        bool matched = false;
        for (int i = 0; i < table->row_count; i++) {
            const char* baseName = getBaseName(rows[i].CMD);
            // The cheap name test comes first, so that the full name, and perhaps a second reading
            // of the arguments, is worked out only for processes that can still match.
            if (!filter->hasProcessName(baseName)) continue;
            getFullName(rows[i].COMMAND, fullName.get());
            const char* command = commandForFilter(filter, rows, rawRows, i, &whole);
            if (!filter->isEqual(baseName, fullName.get(), command)) continue;
            matched = true;
            generateRow(rows, i, rawRows, filter->getApplicationComponent(), filter->getProcessName());
            if (!filter->shouldIncludeChildProcesses()) {
                TLG1_TRACE(TLG1_DETAIL1, "Not requested to add pid %d as a parent pid.", rows[i].pid);
                continue;
            }
            const char* childComponent = filter->getChildApplicationCompName();
            // Without a configured child component, a filter for component "Web" files its
            // children under "Subprocess of Web".
            std::string component = childComponent != nullptr
                                        ? childComponent
                                        : std::string("Subprocess of ") + filter->getApplicationComponent();
            TLG1_TRACE(TLG1_DETAIL1, "Adding pid %d to parent pids.", rows[i].pid);
            TLG1_TRACE(TLG1_DETAIL1, "Adding parent pid %s with child application component %s",
                       decimal(rows[i].pid).c_str(), component.c_str());
            // If several filters ask for the children of the same pid, the last one in filter
            // order decides their component.
            parents[rows[i].pid] = component;
        }
        if (!matched) {
            TLG1_TRACE(TLG1_DETAIL1, "Process %s of application component %s is down (NO match was found)",
                       filter->getProcessName(), filter->getApplicationComponent());
            // The eight zeros stand where generateRow passes sizes, threads, percentages and the
            // pid, so a down row carries pid 0.
            addResult(filter->getApplicationComponent(), filter->getProcessName(), kNotApplicable, kNotApplicable,
                      APPLICATION_DOWN, 0, 0, 0, 0, 0, 0, 0, 0);
        }
    }

    // Direct children only: the map as the filters left it.
    for (int i = 0; i < table->row_count && !parents.empty(); i++) {
        auto parent = parents.find(rows[i].ppid);
        // A process that is itself a noted parent already has its row from the first pass. Nothing
        // is added to the map here: if only 100 is a parent, its child 200 gets a row but 300, a
        // child of 200, does not. A child that matched a filter not asking for children gets a
        // second row, under the child component.
        if (parent == parents.end() || parents.count(rows[i].pid) != 0) continue;
        const char* command = getCommand(rows[i].COMMAND);
        getFullName(command, fullName.get());
        const char* baseName = getBaseName(fullName.get());
        if (tlg1Bits_ & TLG1_DETAIL1)
            TLG1_ALWAYS("Found child process %s with pid %d to parent %d, baseName=%s",
                        tracedProcessText(fullName.get()).c_str(), rows[i].pid, rows[i].ppid,
                        tracedProcessText(baseName).c_str());
        generateRow(rows, i, rawRows, parent->second.c_str(), baseName);
    }

    // Must follow both passes, since rows of children stamp their history too; purging earlier
    // would drop their previous samples and leave their rates at 0.
    purgePreviousCpuResults();
}

// The result points either into the display row or into whole, so the caller must not free it or
// keep it beyond the next call.
const char* UnixAvailabilityList::commandForFilter(const ProcessListElement* filter, ps_info* rows,
                                                   ps_raw_data* rawRows, int index, std::string* whole) {
    TLG1_BLOCK("UnixAvailabilityList::processInfo");
    const char* command = getCommand(rows[index].COMMAND);
    // The second reading is worth its cost only if the filter looks at arguments and get_psinfo
    // marked the stored text as incomplete. Without raw rows there is no such mark, and the
    // display text is used.
    if (!filter->testsArguments() || rawRows == nullptr || !rawRows[index].args_cut) return command;
    // The start time goes along with the pid, so a new process that has taken over the id is
    // refused and the stored part is matched instead.
    if (!read_whole_args(rawRows[index].pid, rawRows[index].start_time, whole)) {
        TLG1_TRACE(TLG1_DETAIL1, "The whole argument list of process %d cannot be read: its first part is matched",
                   rawRows[index].pid);
        return command;
    }
    return whole->c_str();
}

// Seconds times 100 over elapsed seconds gives percent of one processor. If system time went from
// 10 to 16 seconds within 60, the rate is (1600 - 1000) / 60 = 10, and with 4 processors the row
// shows 10 / 4 = 2.
std::pair<int, int> UnixAvailabilityList::cpuPercents(int pid, int64_t systemSeconds, int64_t userSeconds) {
    // A second computation in the same collection would compare the value with the sample just
    // stored and give 0, so further rows of this pid take the first result.
    auto known = collectedCpu_.find(pid);
    if (known != collectedCpu_.end()) return known->second;
    PrevResultInstance* record = getPrevCpuResultInstance(pid);
    int system = rateAsPercent(record, pid, "systemTime", systemSeconds * 100);
    int user = rateAsPercent(record, pid, "userTime", userSeconds * 100);
    // Percent of the whole machine; a count that could not be told leaves
    // the figure of one processor.
    if (numcpus >= 1) {
        // Whole-number division cuts the fraction: 7 percent of one processor on a machine with 8
        // shows as 0.
        system /= numcpus;
        user /= numcpus;
    }
    return collectedCpu_[pid] = {system, user};
}

void UnixAvailabilityList::generateRow(ps_info* rows, int index, ps_raw_data* rawRows, const char* component,
                                       const char* name) {
    TLG1_BLOCK("UnixAvailabilityList::generateRow");
    const ps_info& process = rows[index];
    if (tlg1Bits_ & TLG1_DETAIL1)
        TLG1_ALWAYS("Process %s of application component %s is up (match found)", tracedProcessText(name).c_str(),
                    component);
    // The table holds KB and the row wants bytes; a size of zero or less is shown as 0.
    int64_t virtualBytes = process.VSIZE > 0 ? process.VSIZE * 1024 : 0;
    int64_t residentKb = process.SZ;
    // The table was read without status records, so SZ is not the figure to show for such a row. A
    // failed reading may leave anything in residentKb, hence the reset to 0.
    if (rawRows != nullptr && rawRows[index].status_unread &&
        !read_resident_kb(process.pid, rawRows[index].start_time, &residentKb))
        residentKb = 0;  // ended since the table was read
    int64_t workingSetBytes = residentKb > 0 ? residentKb * 1024 : 0;
    // pctcpu counts hundredths of a percent: 1250 becomes 12, with the fraction cut.
    int processorPercent = process.pctcpu / 100;
    int64_t systemSeconds = rawRows != nullptr ? rawRows[index].stime : 0;
    int64_t userSeconds = rawRows != nullptr ? rawRows[index].utime : 0;
    std::pair<int, int> cpu = cpuPercents(process.pid, systemSeconds, userSeconds);
    TLG1_TRACE(TLG1_DETAIL,
               "pid %d: VSIZE %lld KB, SZ %lld KB, threads %d, pctcpu %d, stime %lld s, utime %lld s -> system %d%%, "
               "user %d%%, processor %d%%",
               process.pid, (long long)process.VSIZE, (long long)residentKb, process.thread_cnt, process.pctcpu,
               (long long)systemSeconds, (long long)userSeconds, cpu.first, cpu.second, processorPercent);

    std::unique_ptr<char[]> fullName(new char[kFullNameSize]);
    getFullName(process.COMMAND, fullName.get());
    // Masking is applied to the text shown in the row; the filters were matched against the
    // unmasked command.
    std::string commandLine = commandLineMasker().mask(process.COMMAND);
    addResult(component, name, fullName.get(), commandLine.c_str(), APPLICATION_UP, virtualBytes, 0, workingSetBytes,
              process.thread_cnt, cpu.first, cpu.second, processorPercent, process.pid);
}

int UnixAvailabilityList::getRateAsPercent(int pid, const char* name, int64_t value) {
    return rateAsPercent(getPrevCpuResultInstance(pid), pid, name, value);
}

// Compares with the stored sample, then overwrites it whatever the outcome, so each call measures
// from the call before it. Calling it twice for one reading therefore loses the interval.
int UnixAvailabilityList::rateAsPercent(PrevResultInstance* record, int pid, const char* name, int64_t value) {
    TLG1_BLOCK("UnixAvailabilityList::getRateAsPercent");
    PrevResult* previous = sampleNamed(record, name);
    time_t now = UTL1_Time();
    int result = 0;
    if (previous != nullptr) {
        // A value below the stored one leaves the result at 0, yet still becomes the new baseline,
        // so the next collection can give a rate for the process now using the id.
        if (previous->getValue64() <= value) {
            int64_t delta = value - previous->getValue64();
            if (delta > kMaxDelta) delta = kMaxDelta;
            int64_t elapsed = (int64_t)now - (int64_t)previous->getTime();
            // Guards against division by zero within one second and against a clock that was set
            // back.
            if (elapsed > 0) result = (int)(delta / elapsed);
            TLG1_TRACE(TLG1_DETAIL1, "Calculating Rate: %d/%s: metricVal=%lld prevVal=%lld now=%d prev=%d\n", pid,
                       name, (long long)value, (long long)previous->getValue64(), (int)now,
                       (int)previous->getTime());
        }
    } else {
        // A first sample has nothing to compare with: it is added here, filled in below, and the
        // result stays 0.
        previous = new PrevResult(name);
        record->addPrevResult(previous);
    }
    previous->setTime(now);
    previous->setValue((long long)value);
    TLG1_TRACE(TLG1_DETAIL1, "Saving Previous: %d/%s: time=%d, val=%lld\n", pid, name, (int)now, (long long)value);
    return result;
}

PrevResultInstance* UnixAvailabilityList::getPrevCpuResultInstance(int pid) {
    // The reference is to the map's own slot, which the lookup creates as null if the pid is new;
    // assigning to record below therefore fills the index as well.
    PrevResultInstance*& record = historyByPid_[pid];
    if (record != nullptr) return record;
    // The pid is kept as decimal text in the instance name, and the purge turns it back into a
    // number to find the map entry.
    record = new PrevResultInstance(decimal(pid).c_str());
    record->setNextElement(history_);
    if (history_ != nullptr) history_->setPrevElement(record);
    history_ = record;
    return record;
}

// Asking is enough to create an empty record for an unknown pid, which counts in getHistoryCount
// until a purge removes it for having no sample.
PrevResult* UnixAvailabilityList::getPrevCpuResult(int pid, const char* name) {
    return sampleNamed(getPrevCpuResultInstance(pid), name);
}

void UnixAvailabilityList::addPrevCpuResult(int pid, PrevResult* result) {
    getPrevCpuResultInstance(pid)->addPrevResult(result);
}

void UnixAvailabilityList::purgePreviousCpuResults() {
    TLG1_BLOCK("UnixAvailabilityList::purgePreviousCpuResults");
    TLG1_TRACE(TLG1_DETAIL1, "Previous run time is %d\n", (int)collectionStart_);
    PrevResultInstance* record = history_;
    while (record != nullptr) {
        // Fetched before the record may be deleted, as its link is gone afterwards.
        PrevResultInstance* next = static_cast<PrevResultInstance*>(record->getNextElement());
        ListCursor samples = record->getPrevResultListCursor();
        samples.setToFirst();
        PrevResult* first = static_cast<PrevResult*>(samples.getCurrentElement());
        // Only the first sample's time is looked at, which is enough because cpuPercents stamps
        // the system and user samples in one go. A time equal to the start is kept, since it may
        // come from this collection.
        if (first == nullptr || (int64_t)first->getTime() < collectionStart_) {
            TLG1_TRACE(TLG1_DETAIL1, "Purging previous results for process %s, last updated %d\n",
                       record->getInstanceName(), first != nullptr ? (int)first->getTime() : 0);
            // A record without a predecessor is the head, so history_ itself has to move on.
            PrevResultInstance* previous = static_cast<PrevResultInstance*>(record->getPrevElement());
            if (previous != nullptr)
                previous->setNextElement(next);
            else
                history_ = next;
            if (next != nullptr) next->setPrevElement(previous);
            // The pid is read from the record's name, so the map entry must go before the record
            // does; left behind, it would point to freed storage.
            historyByPid_.erase(atoi(record->getInstanceName()));
            delete record;
        }
        record = next;
    }
}

int UnixAvailabilityList::getHistoryCount() const { return (int)historyByPid_.size(); }
