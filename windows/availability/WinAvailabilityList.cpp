// WinAvailabilityList: see WinAvailabilityList.h.
#include "windows/availability/WinAvailabilityList.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "platform/baseservices/zvw.h"
#include "query_classes/availability/ProcessListElement.h"
#include "query_classes/availability/ServiceListElement.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "windows/UTF16Conversions.h"
#include "windows/perfmon/QueryClass.h"

namespace {

const char kNotApplicable[] = "N/A";

// The internal class's counters in order; the sizes are 64-bit figures.
struct ProcessCounter {
    const char* name;
    bool key;
    bool large;
};
// The id has to stay first and the other seven in this order: figuresOf() skips entry 0 and takes
// entries 1 to 7 by position, so Virtual Bytes at 1 lands in values[0].
const ProcessCounter kProcessCounters[] = {
    {"ID Process", true, false},   {"Virtual Bytes", false, true},     {"Page Faults/sec", false, false},
    {"Working Set", false, true},  {"Thread Count", false, false},     {"% Privileged Time", false, false},
    {"% User Time", false, false}, {"% Processor Time", false, false},
};

// Pages of services asked for before the enumeration is given up.
const int kMaxServicePages = 64;

std::string masked(const char* commandLine) { return commandLineMasker().mask(commandLine); }

}  // namespace

AvailabilityList* AvailabilityList::getPlatformSpecificAvailabilityList(const char* applicationName,
                                                                        IndexDictionary* dictionary) {
    return new WinAvailabilityList(applicationName, dictionary);
}

// Creates the Process counter class this list reads its figures from and starts with an empty
// table: last is -1, so loops up to and including last do not run.
WinAvailabilityList::WinAvailabilityList(const char* applicationName, IndexDictionary* dictionary)
    : AvailabilityList(applicationName), counters_(new QueryClass("Process", dictionary)), table_{nullptr, 0, -1} {
    for (const ProcessCounter& counter : kProcessCounters)
        counters_->addQuery(counter.name, counter.key, counter.large);
    counters_->initCollectData();
}

// counters_ was made by the constructor and belongs to this object. pidMap_, whose rows lie in
// counters_, is already emptied at the end of each collection.
WinAvailabilityList::~WinAvailabilityList() {
    clearResultSet();
    delete counters_;
}

// Runs one collection in a fixed order: counter rows and process table first, then process
// filters, service filters and children of matched processes, and last the ping data. The first
// two checks fill parents_, which the child check reads, and all three look processes up in
// entries_ and pidMap_, so these are emptied after the child check.
void WinAvailabilityList::internalCollectData(char* requestId) {
    TLG1_ENTER("WinAvailabilityList::internalCollectData");
    // The counter class is this list's own: its rows (pidMap_ points into
    // them) belong to this collection, under its sample lock taken after ours.
    MutexLock counterRows(&counters_->sampleLock());
    TLG1_TRACE(TLG1_DETAIL, "Availability List is gathering PROCESS DATA.");
    table_ = {nullptr, 0, -1};
    bool processesRead = false;
    // Service filters need the process data as well, for the path, command line and figures behind
    // a service's process id. With neither kind of filter the gathering is skipped.
    if (getFirstProcessFilter() != nullptr || getFirstServiceFilter() != nullptr) {
        counters_->clearResultSet();
        counters_->collectData(requestId);
        ListCursor rows = counters_->getResultInstanceListCursor();
        for (rows.setToFirst(); rows.hasMoreElements(); rows.setToNext()) {
            ResultInstance* row = static_cast<ResultInstance*>(rows.getCurrentElement());
            ResultMetric* id = row->getMetric("ID Process");
            // Ids of 0 (the idle process, _Total) name no process.
            if (id != nullptr && id->getMetricValue() != 0) pidMap_[(DWORD)id->getMetricValue()] = row;
        }
        // Five spare entries leave room for processes that start between the count and the
        // listing.
        entries_.assign((size_t)GetProcessTotal() + 5, ProcessTableEntry());
        table_ = {entries_.data(), (int)entries_.size(), -1};
        GetProcessList(&table_);
        processesRead = true;
    }
    if (getFirstProcessFilter() != nullptr) checkProcessAvail();
    TLG1_TRACE(TLG1_DETAIL, "Availability List is finished gathering PROCESS DATA.  About to Gather Service Data");
    if (getFirstServiceFilter() != nullptr) {
        checkServiceAvail();
        for (ServiceListElement* filter = getFirstServiceFilter(); filter != nullptr;
             filter = static_cast<ServiceListElement*>(filter->getNextElement())) {
            // No match can mean that no listed service fitted, that the service could not be
            // opened or that the listing failed, so the state is undetermined rather than down.
            if (!filter->getWasMatchFound())
                addResult(filter->getApplicationComponent(), filter->getServiceName(), APPLICATION_UNDETERMINED);
            // The filters outlive the collection, so the flag is reset for the next one.
            filter->setWasMatchFound(false);
        }
    }
    checkChildProcessAvail();
    TLG1_TRACE(TLG1_DETAIL, "Availability List is finished gathering Service Data.  Moving on to App ping data.");
    if (processesRead) {
        entries_.clear();
        entries_.shrink_to_fit();
        table_ = {nullptr, 0, -1};
    }
    // The pointers in pidMap_ are dropped while the sample lock on their rows is still held.
    pidMap_.clear();
    parents_.clear();
    collectAppPingData();
}

// Without a configured child name, component Web gives "Subprocess of Web".
std::string WinAvailabilityList::childComponent(const char* childName, const char* component) {
    if (childName != nullptr) return childName;
    return std::string("Subprocess of ") + (component != nullptr ? component : "");
}

// Compares each process filter with the whole table and reports a row per match, so two copies of
// a program give two rows and a process that fits two filters appears under both. A filter with no
// match gives one APPLICATION_DOWN row.
void WinAvailabilityList::checkProcessAvail() {
    TLG1_BLOCK("WinAvailabilityList::checkProcessAvail");
    for (ProcessListElement* filter = getFirstProcessFilter(); filter != nullptr;
         filter = static_cast<ProcessListElement*>(filter->getNextElement())) {
        bool matched = false;
        for (int i = 0; i <= table_.last; i++) {
            const ProcessTableEntry& entry = entries_[(size_t)i];
            // The filter sees the command line unmasked; generateResult() masks it for the row and
            // the trace.
            if (!filter->isEqual(entry.baseName, entry.fullName, entry.commandLine)) continue;
            matched = true;
            if (filter->shouldIncludeChildProcesses()) {
                TLG1_TRACE(TLG1_DETAIL1, "Adding pid %lu as a parent pid.", (unsigned long)entry.processId);
                std::string component =
                    childComponent(filter->getChildApplicationCompName(), filter->getApplicationComponent());
                TLG1_TRACE(TLG1_DETAIL1, "Adding parent pid %lu with child application component %s",
                           (unsigned long)entry.processId, component.c_str());
                // One name is kept per process id, so a later filter's name replaces an earlier
                // one; services are checked after processes and therefore win.
                parents_[entry.processId] = component;
            } else {
                TLG1_TRACE(TLG1_DETAIL1, "Not requested to add pid %lu as a parent pid.",
                           (unsigned long)entry.processId);
            }
            generateResult(entry, filter->getApplicationComponent(), filter->getProcessName());
        }
        if (!matched) {
            TLG1_TRACE(TLG1_DETAIL1, "Process %s of application component %s is down (NO match was found)",
                       filter->getProcessName(), filter->getApplicationComponent());
            addResult(filter->getApplicationComponent(), filter->getProcessName(), kNotApplicable, kNotApplicable,
                      APPLICATION_DOWN, 0, 0, 0, 0, 0, 0, 0, 0);
        }
    }
}

// Fills figures from the counter row of the process. It answers false, with figures untouched,
// when the process has no row, the row's metric count differs from the expected one, or one of the
// seven is absent; nothing is written until all seven are at hand.
bool WinAvailabilityList::figuresOf(DWORD processId, Figures* figures) const {
    auto found = pidMap_.find(processId);
    if (found == pidMap_.end()) return false;
    ResultInstance* row = found->second;
    if (row->getActualMetricCount() != row->getExpectedMetricCount()) return false;
    ResultMetric* values[7];
    for (int i = 0; i < 7; i++) {
        values[i] = row->getMetric(kProcessCounters[i + 1].name);
        if (values[i] == nullptr) return false;
    }
    figures->virtualBytes = values[0]->getMetricValue64();
    figures->pageFaultsPerSec = values[1]->getMetricValue();
    figures->workingSetBytes = values[2]->getMetricValue64();
    figures->threadCount = values[3]->getMetricValue();
    figures->privilegedPercent = values[4]->getMetricValue();
    figures->userPercent = values[5]->getMetricValue();
    figures->processorPercent = values[6]->getMetricValue();
    return true;
}

// Searches the table in order; null when the process is not in it, for instance because it started
// after the table was read. The pointer is good until entries_ is cleared at the end of the
// collection.
const ProcessTableEntry* WinAvailabilityList::findProcess(DWORD processId) const {
    for (int i = 0; i <= table_.last; i++) {
        if (entries_[(size_t)i].processId == processId) return &entries_[(size_t)i];
    }
    return nullptr;
}

// Adds the row for a process found in the table, used for filter matches and for children. Without
// complete figures the row still carries path, command line and id, with zeros for the figures and
// PROCESS_DATA_NOT_AVAILABLE as state.
void WinAvailabilityList::generateResult(const ProcessTableEntry& entry, const char* component, const char* name) {
    TLG1_BLOCK("WinAvailabilityList::generateResult");
    std::string commandLine = masked(entry.commandLine);
    Figures figures;
    if (figuresOf(entry.processId, &figures)) {
        TLG1_TRACE(TLG1_DETAIL1, "Process %s is up", commandLine.c_str());
        addResult(component, name, entry.fullName, commandLine.c_str(), APPLICATION_UP, figures.virtualBytes,
                  figures.pageFaultsPerSec, figures.workingSetBytes, figures.threadCount, figures.privilegedPercent,
                  figures.userPercent, figures.processorPercent, (int)entry.processId);
        return;
    }
    TLG1_TRACE(TLG1_DETAIL1,
               "Process %s is up, but it was missing metrics.  Putting it in PROCESS_DATA_NOT_AVAILABLE state",
               commandLine.c_str());
    addResult(component, name, entry.fullName, commandLine.c_str(), PROCESS_DATA_NOT_AVAILABLE, 0, 0, 0, 0, 0, 0, 0,
              (int)entry.processId);
}

// Lists services and drivers in pages and adds a row for those that a filter matches. The first
// pass has an empty buffer and serves to learn the size; later passes carry on from resume with a
// buffer grown to fit.
void WinAvailabilityList::checkServiceAvail() {
    TLG1_BLOCK("WinAvailabilityList::checkServiceAvail");
    // Connecting and listing is all this needs.
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
    if (manager == nullptr) {
        TLG1_ALWAYS("OpenSCManager failed (%lu)", (unsigned long)GetLastError());
        return;
    }
    DWORD resume = 0;
    std::vector<BYTE> buffer;
    for (int page = 0; page < kMaxServicePages; page++) {
        DWORD needed = 0;
        DWORD count = 0;
        BOOL listed = EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32 | SERVICE_DRIVER,
                                            SERVICE_STATE_ALL, buffer.empty() ? nullptr : buffer.data(),
                                            (DWORD)buffer.size(), &needed, &count, &resume, nullptr);
        DWORD error = listed ? ERROR_SUCCESS : GetLastError();
        // ERROR_MORE_DATA is no failure: the entries that fitted are handled below before the next
        // page.
        if (!listed && error != ERROR_MORE_DATA) {
            TLG1_TRACE(TLG1_ERROR, "EnumServicesStatus failed.  GetLastError=%lu", (unsigned long)error);
            break;
        }
        const ENUM_SERVICE_STATUS_PROCESSW* services =
            reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < count && !buffer.empty(); i++) {
            const ENUM_SERVICE_STATUS_PROCESSW& service = services[i];
            char serviceName[1024] = {};
            WideCharToMultiByte(CP_UTF8, 0, service.lpServiceName, -1, serviceName, (int)sizeof serviceName - 1,
                                nullptr, nullptr);
            SC_HANDLE handle = OpenServiceW(manager, service.lpServiceName,
                                            SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE);
            if (handle == nullptr) {
                TLG1_ALWAYS("Error in OpenService (%lu) service name is %s", (unsigned long)GetLastError(),
                            serviceName);
                continue;
            }
            std::string fullName = kNotApplicable;
            std::string commandLine = kNotApplicable;
            Figures figures;
            DWORD processId = service.ServiceStatusProcess.dwProcessId;
            // wideStringToUtf8() allocates with malloc, hence free as the deleter; the text has to
            // live until addResult() below has been called.
            std::unique_ptr<char, decltype(&free)> displayName(wideStringToUtf8(service.lpDisplayName), free);
            // A service without a process has id 0 and keeps N/A for path and command line.
            if (processId != 0) {
                if (const ProcessTableEntry* entry = findProcess(processId)) {
                    fullName = entry->fullName;
                    commandLine = masked(entry->commandLine);
                }
                figuresOf(processId, &figures);
            }
            for (ServiceListElement* filter = getFirstServiceFilter(); filter != nullptr;
                 filter = static_cast<ServiceListElement*>(filter->getNextElement())) {
                // A full-name filter lowers the text it is given: the row keeps the name as listed.
                std::string candidate = serviceName;
                if (!filter->isEqual(&candidate[0])) continue;
                filter->setWasMatchFound(true);
                // A state other than SERVICE_RUNNING counts as down, a paused or starting service
                // included.
                bool running = service.ServiceStatusProcess.dwCurrentState == SERVICE_RUNNING;
                if (running) {
                    TLG1_TRACE(TLG1_DETAIL1, "Service %s is running", serviceName);
                    if (filter->shouldIncludeChildProcesses() && processId != 0) {
                        std::string component =
                            childComponent(filter->getChildApplicationCompName(), filter->getApplicationComponent());
                        TLG1_TRACE(TLG1_DETAIL1, "Adding parent pid %lu with child application component %s",
                                   (unsigned long)processId, component.c_str());
                        parents_[processId] = component;
                    }
                } else {
                    TLG1_TRACE(TLG1_DETAIL1, "Service %s is down", serviceName);
                }
                // The display name is shown if the filter asks for it and the conversion worked,
                // otherwise the path of the process, or N/A without one.
                const char* shownName =
                    filter->getFullnameIsDisplayname() && displayName != nullptr ? displayName.get() : fullName.c_str();
                addResult(filter->getApplicationComponent(), serviceName, shownName, commandLine.c_str(),
                          running ? APPLICATION_UP : APPLICATION_DOWN, figures.virtualBytes, figures.pageFaultsPerSec,
                          figures.workingSetBytes, figures.threadCount, figures.privilegedPercent, figures.userPercent,
                          figures.processorPercent, (int)processId, SERVICE_FILTER, 1, kNotApplicable);
                // The first matching filter takes the service, so a listed service gives at most
                // one row here.
                break;
            }
            if (!CloseServiceHandle(handle))
                TLG1_ALWAYS("Error in CloseServiceHandle (%lu)", (unsigned long)GetLastError());
        }
        if (listed) break;
        // ERROR_MORE_DATA: a buffer of the size asked for, from where the last page ended.
        if (needed <= buffer.size()) needed = (DWORD)buffer.size() * 2 + 4096;
        // Replaces the buffer that the names in services point into, so it has to follow the loop
        // over them.
        buffer.assign(needed, 0);
    }
    if (!CloseServiceHandle(manager))
        TLG1_TRACE(TLG1_ERROR, "Error in CloseServiceHandle (%lu)", (unsigned long)GetLastError());
}

// Reports direct children of the processes in parents_. Children are not added to parents_, so
// with 100 as the one parent, 200 started by 100 is reported, but 300 started by 200 is not.
void WinAvailabilityList::checkChildProcessAvail() {
    TLG1_BLOCK("WinAvailabilityList::checkChildProcessAvail");
    if (parents_.empty()) return;
    for (int i = 0; i <= table_.last; i++) {
        const ProcessTableEntry& entry = entries_[(size_t)i];
        auto parent = parents_.find(entry.parentProcessId);
        // A reported parent is never reported again as a child.
        if (parent == parents_.end() || parents_.count(entry.processId) != 0) continue;
        TLG1_TRACE(TLG1_DETAIL1, "Found child %lu to parent %lu,", (unsigned long)entry.processId,
                   (unsigned long)entry.parentProcessId);
        // No filter names a child, so the row takes its base name and the component stored for its
        // parent.
        generateResult(entry, parent->second.c_str(), entry.baseName);
    }
}
