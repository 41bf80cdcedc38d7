// GenericAgentManager: the framework table manager of one attribute group.
//
// Made at load time for every query class whose group has metadata, owned by
// that AttributeGroupMeta. It creates a GenericAgent for every request the
// framework opens on the table and hands event rows to every open request.
//
// Tests: tests/agent/GenericAgentTest.cpp.
#pragma once

#include "agent/RequestTable.h"
#include "platform/framework/ymf.h"

class AttributeGroupMeta;

// The table a request is opened on (RequestTable) is this manager.
class GenericAgentManager : public TableManager, public RequestTable {
public:
    // meta is borrowed: the metadata owns this manager.
    GenericAgentManager(const char* application, const char* table, AttributeGroupMeta* meta);

    // The framework's factory: a new GenericAgent, deleted by the framework.
    qwegn* CreateQwegn(RequestDetail* detail, ContextInfo* context) override;

    // Offers one event row (in the group's layout) to every open request of
    // the table; 0 or the last non-zero dispatch result, 1 on failure.
    unsigned long EventArrived(char* row, int rowSize);
    // The delivery step of EventArrived, under the table's lock.
    unsigned long AddDataToEvent(char* row, int rowSize);

    TableManager* frameworkTable() override { return this; }
    AttributeGroupMeta* getMeta() const override { return meta_; }

private:
    AttributeGroupMeta* meta_;
};

// Makes the table manager of a group, registers it with the framework and
// stores it in meta (which then owns it, deleting it through the release
// given with it); null for a missing name.
GenericAgentManager* newGenericAgent(const char* application, const char* table, AttributeGroupMeta* meta);
