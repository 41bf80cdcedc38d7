// GenericAgentBase and GenericAgent: one framework request (a sample, a
// situation, an interval or history collection, an event subscription) on
// one attribute group.
//
// The request tells the framework the table's columns, lends the request's
// filter values to the query class, asks the query class for rows on
// TakeSample and inserts the rows that pass its filter (on-demand samples are
// not filtered). The framework creates it through CreateQwegn and deletes it.
#pragma once

#include "agent/RowSink.h"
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

// A request is where its query class hands its rows (RowSink); it knows
// its table, the GenericAgentManager, as a RequestTable.
class GenericAgentBase : public qwegn, public RowSink {
public:
    // Row size from the manager's metadata and count setting 10; without
    // metadata row size 0 and count setting 1.
    GenericAgentBase(RequestDetail* detail, ContextInfo* context, RequestTable* manager);
    ~GenericAgentBase() override;

    void PrintSelf() override;
    // Visible columns of the table, ORIGINNODE included; 0 without metadata.
    unsigned long NumColumns() override;
    // Name, offset, length and framework type of visible column colno; 0, or
    // 554041351 without metadata or for a column number out of range.
    unsigned long GetColumnInfo(ColumnInfo* info, int colno) override;
    // The framework's filter test of one column of row; 0 for an unknown column.
    unsigned long ColumnIsException(char* row, char* column, _IntfOper oper, char* value) override;
    // Inserts one row of the table if the request wants it; the InsertRow
    // status, or 2 when the filter dropped it.
    unsigned long AddData(char* row, int rowSize) override = 0;
    AttributeGroupMeta* getRowMeta() const override { return baseMeta(); }

    RequestTable* getManager() const { return manager_; }

    // Writes row's visible columns as name=value lines to the trace.
    static void listRow(AttributeGroupMeta* meta, const char* row);

protected:
    AttributeGroupMeta* baseMeta() const;

private:
    RequestTable* manager_;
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
