// RequestTable: what a request asks of the table it was opened on.
//
// Layers of the framework bridge, lowest first: DVClientClass,
// AttributeGroupMeta, GenericAgent, GenericAgentManager. The manager makes
// the requests, so a request knows its table only as this interface, which
// GenericAgentManager implements.
#pragma once

class AttributeGroupMeta;
class TableManager;

class RequestTable {
public:
    // The table as the framework knows it.
    virtual TableManager* frameworkTable() = 0;
    // The metadata the table serves, or null.
    virtual AttributeGroupMeta* getMeta() const = 0;

protected:
    // Not deleted through this interface: the metadata owns the manager.
    ~RequestTable() = default;
};
