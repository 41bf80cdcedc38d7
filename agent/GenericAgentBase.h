// GenericAgentBase: the part of a framework request (GenericAgent) that
// describes its table to the framework and tests rows against the
// request's filter.
//
// A request is where its query class hands its rows (RowSink); it knows its
// table, the GenericAgentManager, as a RequestTable.
//
// Tests: tests/agent/GenericAgentTest.cpp.
#pragma once

#include "agent/RowSink.h"
#include "platform/framework/ymf.h"

class AttributeGroupMeta;
class RequestTable;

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
