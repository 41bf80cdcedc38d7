// The framework's part of a request: its copy of the request detail, its
// rows, its handle and the filter tests the agent builds on.
#include <string.h>

#include <atomic>
#include <map>
#include <string>

#include "platform/framework/RequestRows.h"
#include "platform/framework/RowFields.h"
#include "platform/framework/ymf.h"
#include "process/ByteScan.h"
#include "process/Mutex.h"

namespace {

// Handles start at 1, and the atomic increment gives requests built at once on several threads
// different ones.
std::atomic<long> nextHandle{1};
Mutex registryMutex;
std::map<long, qwegn*>& registry() REQUIRES(registryMutex) {
    static auto* requests = new std::map<long, qwegn*>;  // outlives static managers
    return *requests;
}
// The request this thread last chose with UseHandle, or null when that handle was not registered.
thread_local qwegn* currentRequest = nullptr;

void terminate(char* text, size_t size) { text[size - 1] = '\0'; }

// Applies a comparison operator to the sign of a comparison (<0, 0, >0).
unsigned long matches(_IntfOper oper, int order) {
    switch (oper) {
        case IntfOper_EQ: return order == 0;
        case IntfOper_NE: return order != 0;
        case IntfOper_GE: return order >= 0;
        case IntfOper_LE: return order <= 0;
        case IntfOper_LT: return order < 0;
        case IntfOper_GT: return order > 0;
        default: return 0;  // OR, AND and NOT combine elements; they compare nothing
    }
}

const char* operName(int oper) {
    // In the order of the operator values, which start at 1: 1 gives EQ, 9 gives NOT.
    static const char* const names[] = {"EQ", "NE", "GE", "LE", "LT", "GT", "OR", "AND", "NOT"};
    return (oper >= 1 && oper <= 9) ? names[oper - 1] : "illegal";
}

// The request registered under a handle, or null.
qwegn* findRequest(long handle) {
    MutexLock hold(&registryMutex);
    auto found = registry().find(handle);
    return found == registry().end() ? nullptr : found->second;
}

}  // namespace

qwegn::qwegn(RequestDetail* detail, ContextInfo* context, TableManager* manager)
    : manager_(manager), handle_(nextHandle.fetch_add(1)), rows_(new RequestRows) {
    (void)context;
    memset(&detail_, 0, sizeof detail_);
    if (detail != nullptr) detail_ = *detail;
    // The copied detail may hold names that fill their arrays. The last byte of each is given up
    // for a terminator, so that later string reads end inside the array.
    terminate(detail_.application, sizeof detail_.application);
    terminate(detail_.table, sizeof detail_.table);
    terminate(detail_.situationName, sizeof detail_.situationName);
    if (detail_.filterCount < 0) detail_.filterCount = 0;
    // The loops over the filters run to filterCount unchecked, so it is held between 0 and the
    // size of the array.
    if (detail_.filterCount > (int)(sizeof detail_.filters / sizeof detail_.filters[0]))
        detail_.filterCount = (int)(sizeof detail_.filters / sizeof detail_.filters[0]);
    for (int i = 0; i < detail_.filterCount; i++) {
        FilterElement& e = detail_.filters[i];
        terminate(e.columnName, sizeof e.columnName);
        terminate(e.alternateName, sizeof e.alternateName);
        if (e.valueLength < 0) e.valueLength = 0;
        if (e.valueLength > (int)sizeof e.value - 1) e.valueLength = (int)sizeof e.value - 1;
    }
    MutexLock hold(&registryMutex);
    // Registered last, so that findRequest on another thread cannot meet a detail that is not yet
    // copied and bounded.
    registry()[handle_] = this;
}

qwegn::~qwegn() {
    {
        MutexLock hold(&registryMutex);
        registry().erase(handle_);
    }
    if (currentRequest == this) currentRequest = nullptr;
    delete rows_;
}

void qwegn::PrintSelf() {
    TLG1_ENTER("qwegn::PrintSelf");
    TLG1_TRACE(TLG1_DETAIL, "request %ld appl=%s table=%s kind=%d interval=%d rowsize=%d", handle_,
               detail_.application, detail_.table, detail_.sampleType, detail_.interval, rowSize_);
}

long qwegn::ExecuteCommand(char* command, int length, char* reply) {
    (void)command;
    (void)length;
    (void)reply;
    return 0;
}

// Returns 0 when the row was taken and 1 when it was refused.
unsigned long qwegn::InsertRow(char* row) {
    TLG1_ENTER("qwegn::InsertRow");
    if (row == nullptr || rowSize_ <= 0) {
        TLG1_TRACE(TLG1_ERROR, "request %ld: no row to insert (row size %d)", handle_, rowSize_);
        return 1;
    }
    MutexLock hold(&rows_->mutex);
    if (rows_->sink) {
        // The sink runs with the rows' mutex held, so rows reach it one at a time. A row given to
        // it is not put in pending, and Dispatch does not deliver it.
        rows_->sink(row, (size_t)rowSize_);
        return 0;
    }
    // The first pending row fixes the size of the batch. After a row of 100 bytes, one of 120 is
    // refused until Dispatch has released pending, which forgets the size.
    if (!rows_->pending.append(row, (size_t)rowSize_)) {
        TLG1_TRACE(TLG1_ERROR, "request %ld: a row of %d bytes among rows of %zu not inserted", handle_, rowSize_,
                   rows_->pending.rowSize());
        return 1;
    }
    return 0;
}

// The filters are joined by AND: the first one that fails settles the answer as 0. A request
// without filters accepts every row that is not null.
unsigned long qwegn::CheckForException(char* row) {
    if (row == nullptr) return 0;
    for (int i = 0; i < detail_.filterCount; i++) {
        FilterElement& e = detail_.filters[i];
        // The integer IsException takes no length and reads testedLength_ instead. Each filter
        // starts again from 4, so the width of the column before does not carry over when no
        // column has the filter's name.
        testedLength_ = 4;
        unsigned long columns = NumColumns();
        for (unsigned long c = 0; c < columns; c++) {
            ColumnInfo info;
            memset(&info, 0, sizeof info);
            if (GetColumnInfo(&info, (int)c) == 0 && strncmp(info.name, e.columnName, sizeof info.name) == 0) {
                testedLength_ = info.length;
                break;
            }
        }
        if (ColumnIsException(row, e.columnName, e.oper, e.value) == 0) return 0;
    }
    return 1;
}

// Finds the column by name and compares its field in the row by its kind. A name that no column
// has yields 0, the same as a comparison that fails.
unsigned long qwegn::ColumnIsException(char* row, char* column, _IntfOper oper, char* value) {
    if (row == nullptr || column == nullptr || value == nullptr) return 0;
    unsigned long columns = NumColumns();
    for (unsigned long c = 0; c < columns; c++) {
        ColumnInfo info;
        memset(&info, 0, sizeof info);
        if (GetColumnInfo(&info, (int)c) != 0 || strncmp(info.name, column, sizeof info.name) != 0) continue;
        // The field must lie wholly inside the row: with a row size of 100, a field at offset 96
        // of length 8 would end at 104 and matches nothing.
        if (info.offset < 0 || info.length <= 0 || info.offset + info.length > rowSize_) return 0;
        if (info.type == YMF_TYPE_TEXT || info.type == YMF_TYPE_TEXT2)
            return IsException(oper, row + info.offset, value, info.length);
        testedLength_ = info.length;
        return IsException(oper, row + info.offset, value);
    }
    return 0;
}

void qwegn::CommandCompleted(QwegnAutomationCapsule* capsule) { (void)capsule; }

unsigned long qwegn::IsException(_IntfOper oper, const char* data, const char* value) {
    if (data == nullptr || value == nullptr) return 0;
    int64_t have = ymf::ReadInteger(data, testedLength_);
    int64_t want;
    // The wanted value is read as 8 bytes whatever the column's width, while ReadInteger widens
    // the field with its sign. A 2-byte field of FF FF is thus -1 and is less than a wanted 0.
    memcpy(&want, value, sizeof want);
    // Compared rather than subtracted, as the difference of two 64-bit integers can overflow.
    return matches(oper, have < want ? -1 : (have > want ? 1 : 0));
}

unsigned long qwegn::IsException(_IntfOper oper, const char* data, const char* value, int length) {
    if (data == nullptr || value == nullptr || length < 0) return 0;
    std::string have(data, bytescan::trimmedLength(data, (size_t)length));
    // The scan is given the size of a filter's whole value array, not valueLength, so value must
    // point to at least that many bytes. Padding is trimmed on both sides, so a padded field
    // equals the same text without padding.
    std::string want(value, bytescan::trimmedLength(value, sizeof detail_.filters[0].value));
    return matches(oper, strcmp(have.c_str(), want.c_str()));
}

void qwegn::ResetFilterIndex() { filterIndex_ = 0; }

// Steps through the filters, one a call. With two filters the third call returns 1 and sets null,
// and so do later ones until ResetFilterIndex.
int qwegn::GetFilterInfo(FilterElement** element) {
    if (element == nullptr) return 1;
    if (filterIndex_ >= detail_.filterCount) {
        *element = nullptr;
        return 1;
    }
    *element = &detail_.filters[filterIndex_++];
    return 0;
}

void qwegn::DumpThresholds() {
    TLG1_ENTER("qwegn::DumpThresholds");
    for (int i = 0; i < detail_.filterCount; i++) {
        const FilterElement& e = detail_.filters[i];
        TLG1_TRACE(TLG1_DETAIL, "request %ld filter %d: %s %s type=%d length=%d", handle_, i, e.columnName,
                   operName(e.oper), e.dataType, e.valueLength);
    }
}

void qwegn::UseHandle(long handle) { currentRequest = findRequest(handle); }

// Moves the batch from pending to delivered under one hold of the mutex, so a reader holding it
// sees the whole batch or none of it.
unsigned long qwegn::Dispatch() {
    MutexLock hold(&rows_->mutex);
    for (std::string row : rows_->pending) rows_->delivered.push_back(std::move(row));
    // A long-lived subscription keeps no buffer of its largest batch.
    rows_->pending.release();
    // With 9990 rows delivered, a limit of 10000 and 30 more arriving, the 20 oldest go and
    // dropped grows by 20.
    while (rows_->delivered.size() > rows_->maxDelivered) {
        rows_->delivered.pop_front();
        rows_->dropped++;
    }
    // Signalled even when no row was pending, so a waiting reader also learns of an empty batch.
    rows_->arrived.signalAll(&rows_->mutex);
    return 0;
}

void qwegn::FinishedAutomationCommand(QwegnAutomationCapsule* capsule) {
    if (capsule != nullptr) capsule->MarkFinished();
}
