// GenericAgent: see GenericAgent.h.
#include "agent/GenericAgent.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "agent/AgentSecrets.h"
#include "agent/AttributeGroupMeta.h"
#include "agent/AttributeMeta.h"
#include "agent/DVClientClass.h"
#include "foundation/HashMap.h"
#include "foundation/List.h"
#include "platform/baseservices/zvw.h"
namespace {

// Runs one framework request against the query class of its attribute group. Construction takes a
// request id, traces the request and, when the metadata names request-info columns, lends the
// matching values to the query class under that id; destruction takes them back before freeing
// them. In between, TakeSample holds the query class's sample lock while it collects and sends,
// and each row handed back goes through AddData, which filters and inserts it. The filter cursor
// is shared by the walks over the filter, so each walk resets it before and after.
const unsigned long ROW_DROPPED = 2;
const char* const REQ_TYPE = "_REQ_TYPE";

// Request ids are handed out from one counter: an address cut to 8 hex
// digits repeats on 64-bit machines, a counter does not while fewer than
// 2^32 requests have been made.
std::atomic<unsigned int> nextRequestNumber{1};

// A text field of a request, which its sender may have left unterminated.
std::string boundedText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

std::string situationNameOf(const RequestDetail* detail) {
    return boundedText(detail->situationName, sizeof detail->situationName);
}

// Codes count from 1: 1 gives names[0], "EQ", and 9 gives names[8], "NOT". Anything else, such as
// 0 or 10, gives "illegal" instead of an index outside the table.
const char* operatorName(int code) {
    static const char* const names[] = {"EQ", "NE", "GE", "LE", "LT", "GT", "OR", "AND", "NOT"};
    return code >= 1 && code <= 9 ? names[code - 1] : "illegal";
}

// Callers check for YMF_DATA_INT32 first, because the four bytes are taken as they stand, in
// machine byte order. memcpy avoids reading an int through a pointer that may not be aligned for
// one.
int32_t filterInteger(const FilterElement* element) {
    int32_t value = 0;
    memcpy(&value, element->value, sizeof value);
    return value;
}

}  // namespace
GenericAgent::GenericAgent(RequestDetail* detail, ContextInfo* context, RequestTable* manager)
    : GenericAgentBase(detail, context, manager),
      application_(Detail()->application),
      table_(Detail()->table),
      meta_(baseMeta()),
      requestInfo_(nullptr) {
    // Eight digits and the terminator fill the nine bytes exactly; request number 26 becomes
    // "0000001A". The id must exist before buildRequestInfo, which hands it to the query class as
    // the key of the lent list.
    snprintf(requestId_, sizeof requestId_, "%08X", nextRequestNumber.fetch_add(1));
    describeRequest();
    if (meta_ != nullptr && meta_->getRequestInfoNames() != nullptr) buildRequestInfo();
}

GenericAgent::~GenericAgent() {
    // buildRequestInfo frees a list it did not lend, so these tests repeat its conditions for
    // lending. The query class must let go of the list before the pairs are freed, since it holds
    // the caller's list and not its own.
    if (requestInfo_ != nullptr && requestInfo_->getCount() > 0 && meta_ != nullptr && meta_->getQuery() != nullptr) {
        meta_->getQuery()->removeRequestInfo(requestId_);
    }
    freeRequestInfo();
}

void GenericAgent::describeRequest() {
    TLG1_ENTER("GenericAgent::describeRequest");
    // Leaving here spares an untraced request the walk over its filter.
    if (!(tlg1Bits_ & TLG1_DETAIL1)) return;
    switch (SampleType()) {
        case IntfSampleType_event:
            TLG1_ALWAYS("Event sample - name=%s\n", traceableText(situationNameOf(Detail())).c_str());
            break;
        case IntfSampleType_situation:
            TLG1_ALWAYS("Exception sample - name=%s\n", traceableText(situationNameOf(Detail())).c_str());
            break;
        case IntfSampleType_demand:
            TLG1_ALWAYS("Demand sample\n");
            break;
        case IntfSampleType_interval:
            TLG1_ALWAYS("Interval sample\n");
            break;
        default:
            break;
    }
    switch (IsHistoryRequest()) {
        case 1:
            TLG1_ALWAYS("History request on EGN\n");
            break;
        case 2:
            TLG1_ALWAYS("History request on HBRV\n");
            break;
        default:
            TLG1_ALWAYS("Not a history request\n");
            break;
    }
    TLG1_TRACE(TLG1_DETAIL, "Processing Filter\n");
    ResetFilterIndex();
    FilterElement* element = nullptr;
    while (GetFilterInfo(&element) == 0 && element != nullptr) {
        std::string value;
        if (element->dataType == YMF_DATA_INT32) {
            value = std::to_string((int)filterInteger(element));
        } else {
            // Traces at most 19 bytes of a text: a length of 64 is cut to 19, a negative one
            // becomes 0. The field size is a second limit, and strnlen stops earlier at a
            // terminator.
            int length = element->valueLength < 0 ? 0 : element->valueLength;
            if (length > 19) length = 19;
            if (length > (int)sizeof element->value) length = (int)sizeof element->value;
            value = traceableText(std::string(element->value, strnlen(element->value, (size_t)length)));
        }
        TLG1_TRACE(TLG1_DETAIL, "filter element: %s, %s func=%d, colName=%s, dataType=%d, valLen=%d, value=%s\n",
                   operatorName(element->oper), operatorName(element->code), element->code,
                   traceableText(boundedText(element->columnName, sizeof element->columnName)).c_str(),
                   element->dataType, element->valueLength, value.c_str());
    }
    ResetFilterIndex();
}

// Needs metadata with request-info names, which the constructor has checked. On return the list is
// either lent to the query class or freed, so a non-null requestInfo_ means a loan is open.
// Several filter elements on one column give several pairs, in filter order.
void GenericAgent::buildRequestInfo() {
    TLG1_ENTER("GenericAgent::buildRequestInfo");
    const HashMap* names = meta_->getRequestInfoNames();
    requestInfo_ = new List();
    // This value comes from the kind of sample, not from a filter element, and its pair is added
    // ahead of those from the filter.
    if (names->contains(REQ_TYPE)) {
        const char* kind = "DEMAND";
        switch (SampleType()) {
            case IntfSampleType_demand:
                break;
            case IntfSampleType_situation:
            case IntfSampleType_event:
                kind = IsHistoryRequest() != 0 ? "HISTORICAL_SITUATION" : "NON_HISTORICAL_SITUATION";
                break;
            // An interval sample also ends up here and keeps the initial DEMAND.
            default:
                TLG1_TRACE(TLG1_ERROR, "Unexpected request kind %d for _REQ_TYPE, using DEMAND\n", SampleType());
                break;
        }
        addRequestInfo(REQ_TYPE, kind, (int)strlen(kind));
    }
    ResetFilterIndex();
    FilterElement* element = nullptr;
    while (GetFilterInfo(&element) == 0 && element != nullptr) {
        const char* column = element->columnName;
        // An element of this kind carries its real column name in alternateName. The swap has to
        // precede the lookup below, or the name PARMA would be looked up instead.
        if (element->code == YMF_ELEMENT_PARMA && (element->flags & YMF_FLAG_ALTERNATE) != 0 &&
            strcmp(column, "PARMA") == 0) {
            column = element->alternateName;
            TLG1_TRACE(TLG1_DETAIL, "Replacing PARMA with %s",
                       traceableText(boundedText(column, sizeof element->alternateName)).c_str());
        }
        if (!names->contains(column)) continue;
        if (element->dataType == YMF_DATA_INT32) {
            // Room for the longest value, "-2147483648", which takes 11 characters and a
            // terminator.
            char number[16];
            snprintf(number, sizeof number, "%d", (int)filterInteger(element));
            addRequestInfo(column, number, (int)strlen(number));
        } else {
            // The length is clamped to 0 up to the field size, so the copy stays inside the
            // element. The text needs no terminator of its own, as addRequestInfo appends one.
            int length = element->valueLength;
            if (length < 0) length = 0;
            if (length > (int)sizeof element->value) length = (int)sizeof element->value;
            addRequestInfo(column, element->value, length);
        }
    }
    ResetFilterIndex();
    DVClientClass* query = meta_->getQuery();
    // An empty list is never lent; freeing it resets requestInfo_ to null, and the destructor then
    // has nothing to take back.
    if (query != nullptr && requestInfo_->getCount() > 0) {
        query->setRequestInfo(requestId_, requestInfo_);
    } else {
        freeRequestInfo();
    }
}

// Copies both texts, so a pair does not depend on the filter element it came from. valueLength
// must not be negative, and value must be readable for that many bytes.
void GenericAgent::addRequestInfo(const char* name, const char* value, int valueLength) {
    TLG1_BLOCK("GenericAgent::addRequestInfo");
    RequestInfoPair* pair = static_cast<RequestInfoPair*>(malloc(sizeof(RequestInfoPair)));
    char* nameCopy = strdup(name);
    char* valueCopy = static_cast<char*>(malloc((size_t)valueLength + 1));
    // The three allocations are tested together, and free accepts null, so one branch covers each
    // mix of failures. The pair is then left out and the list stays usable.
    if (pair == nullptr || nameCopy == nullptr || valueCopy == nullptr) {
        TLG1_ALWAYS("malloc failed");
        free(pair);
        free(nameCopy);
        free(valueCopy);
        return;
    }
    memcpy(valueCopy, value, (size_t)valueLength);
    valueCopy[valueLength] = '\0';
    pair->name = nameCopy;
    pair->value = valueCopy;
    requestInfo_->add(pair);
}

// The list stores plain pointers, so the texts and records are freed one by one before it. Setting
// the pointer to null makes a second call harmless.
void GenericAgent::freeRequestInfo() {
    if (requestInfo_ == nullptr) return;
    for (int i = 0; i < requestInfo_->getCount(); i++) {
        RequestInfoPair* pair = static_cast<RequestInfoPair*>(const_cast<void*>(requestInfo_->get(i)));
        free(pair->name);
        free(pair->value);
        free(pair);
    }
    delete requestInfo_;
    requestInfo_ = nullptr;
}

void GenericAgent::TakeSample() {
    TLG1_ENTER("GenericAgent::TakeSample");
    DVClientClass* query = meta_ != nullptr ? meta_->getQuery() : nullptr;
    if (query == nullptr) return;
    // Two requests may sample one class at once: each sends the result set
    // it collected (or found valid), never one another request is clearing.
    query->lockSample();
    query->collectDataIfNeeded(requestId_);
    // The rows reach AddData of this request during the call, still under the sample lock, so the
    // result set cannot be rebuilt between two rows.
    query->sendDataToEGN(this, EGN_GetOriginnode());
    query->unlockSample();
}

// Returns the InsertRow status, or ROW_DROPPED for a row the filter rejects, so a caller can tell
// a dropped row from an inserted one.
unsigned long GenericAgent::AddData(char* row, int rowSize) {
    TLG1_ENTER("GenericAgent::AddData");
    SetRowSize(rowSize);
    // listRow writes unconditionally, so the trace level has to be tested before the call.
    if (tlg1Bits_ & TLG1_STATE) listRow(meta_, row);
    if (SampleType() == IntfSampleType_demand) {
        TLG1_TRACE(TLG1_DETAIL1, "On-demand request: row inserted without filter test\n");
        return InsertRow(row);
    }
    // A nonzero result means the row meets the request's filter and is wanted.
    if (CheckForException(row) != 0) {
        TLG1_TRACE(TLG1_DETAIL1, "Row passed the filter and is inserted\n");
        return InsertRow(row);
    }
    TLG1_TRACE(TLG1_DETAIL1, "Row dropped by the filter\n");
    return ROW_DROPPED;
}
