// RowSink: where a query class hands the finished rows of one request.
//
// Layers of the framework bridge, lowest first: DVClientClass,
// AttributeGroupMeta, GenericAgent, GenericAgentManager. A query class sits
// below the request that samples it, so it knows the request only as this
// interface, which GenericAgent implements.
#pragma once

class AttributeGroupMeta;

class RowSink {
public:
    // Inserts one row (in the table's layout) if the request wants it; the
    // insert status.
    virtual unsigned long AddData(char* row, int rowSize) = 0;
    // The metadata of the request's table, or null.
    virtual AttributeGroupMeta* getRowMeta() const = 0;

protected:
    // Not deleted through this interface: the framework owns requests.
    ~RowSink() = default;
};
