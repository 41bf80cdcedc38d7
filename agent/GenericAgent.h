// GenericAgent: one framework request (a sample, a situation, an interval
// or history collection, an event subscription) on one attribute group.
//
// The request tells the framework the table's columns, lends the request's
// filter values to the query class, asks the query class for rows on
// TakeSample and inserts the rows that pass its filter (on-demand samples are
// not filtered). The framework creates it through CreateQwegn and deletes it.
#pragma once

#include "agent/GenericAgentBase.h"
#include "foundation/XDPString.h"
#include "platform/framework/ymf.h"

class AttributeGroupMeta;
class List;
class RequestTable;

// One request-information pair: malloc'd texts in a malloc'd record, owned by
// the GenericAgent that lends the list.
struct RequestInfoPair {
    char* name;
    char* value;
};

class GenericAgent : public GenericAgentBase {
public:
    // Takes a request id unique among open requests and, when the metadata
    // names request-info columns, lends the query class the matching values.
    GenericAgent(RequestDetail* detail, ContextInfo* context, RequestTable* manager);
    // Takes the request information back from the query class and frees it.
    ~GenericAgent() override;

    // Collects (or reuses) the query class's rows and inserts them here.
    void TakeSample() override;
    unsigned long AddData(char* row, int rowSize) override;

    // 8 hexadecimal digits, valid for the life of the request.
    char* getRequestId() { return requestId_; }

private:
    void describeRequest();
    void buildRequestInfo();
    void addRequestInfo(const char* name, const char* value, int valueLength);
    void freeRequestInfo();

    XDP::String application_;
    XDP::String table_;
    AttributeGroupMeta* meta_;
    char requestId_[9];
    List* requestInfo_;  // RequestInfoPair*, owned; null when none
};
