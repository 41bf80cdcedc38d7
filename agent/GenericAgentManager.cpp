// GenericAgentManager: see GenericAgentManager.h.
#include "agent/GenericAgentManager.h"

#include "agent/AttributeGroupMeta.h"
#include "agent/GenericAgent.h"
#include "platform/baseservices/zvw.h"

// Connects a table to the framework and delivers event rows to its requests. newGenericAgent
// creates the manager, registers it and hands its ownership to the metadata, if there is any;
// CreateQwegn then supplies the request objects. An event row enters through EventArrived, which
// looks up the registered manager by application and table, and AddDataToEvent offers the row to
// that manager's requests under the table lock.
GenericAgentManager* newGenericAgent(const char* application, const char* table, AttributeGroupMeta* meta) {
    TLG1_ENTER("newGenericAgent");
    if (application == nullptr || table == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Missing applName or table name");
        return nullptr;
    }
    GenericAgentManager* manager = new GenericAgentManager(application, table, meta);
    int status = RemoteManager::RegisterClass(manager);
    TLG1_TRACE(TLG1_DETAIL, "RemoteManager::RegisterClass returned status=%d", status);
    if (meta != nullptr) meta->setManager(manager, [](GenericAgentManager* owned) { delete owned; });
    return manager;
}

GenericAgentManager::GenericAgentManager(const char* application, const char* table, AttributeGroupMeta* meta)
    : TableManager(application, table), meta_(meta) {}

qwegn* GenericAgentManager::CreateQwegn(RequestDetail* detail, ContextInfo* context) {
    return new GenericAgent(detail, context, this);
}

unsigned long GenericAgentManager::EventArrived(char* row, int rowSize) {
    TLG1_ENTER("GenericAgentManager::EventArrived");
    RemoteManager* remote = RemoteManager::GetManager();
    if (remote == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Error: RemoteManager pointer was NULL.\n");
        return 1;
    }
    unsigned long result = 0;
    if (meta_ == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Error: _coInfo was NULL.\n");
        result = 1;
    } else {
        if (tlg1Bits_ & TLG1_STATE) GenericAgentBase::listRow(meta_, row);
        TableManager* found = remote->FindTableManager(meta_->getApplication(), meta_->getTable());
        // The manager found need not be this object. The cast gives null when nothing was found or
        // the table manager is of another kind; the row is then ignored and the result stays 0.
        GenericAgentManager* manager = dynamic_cast<GenericAgentManager*>(found);
        if (manager != nullptr) result = manager->AddDataToEvent(row, rowSize);
    }
    // Both branches above reach this line, so the handle is dropped with or without metadata.
    DPL1_Drop(remote->Handle());
    return result;
}

unsigned long GenericAgentManager::AddDataToEvent(char* row, int rowSize) {
    UTL1_GetLock(Lock());
    unsigned long result = 0;
    QwegnListIter requests(Requests());
    for (qwegn* request = requests.Next(); request != nullptr; request = requests.Next()) {
        // Paired with the DPL1_Drop at the end of the pass, so the handle stays in use while the
        // row is added and dispatched.
        qwegn::UseHandle(request->Handle());
        GenericAgentBase* agent = dynamic_cast<GenericAgentBase*>(request);
        if (agent != nullptr) agent->AddData(row, rowSize);
        // Runs even when the filter dropped the row, as the AddData status is not looked at. The
        // last nonzero dispatch status is returned: 0, 5, 0 gives 5.
        unsigned long status = request->Dispatch();
        if (status != 0) result = status;
        request->SetPerDispatch(0);
        DPL1_Drop(request->Handle());
    }
    UTL1_ReleaseLock(Lock());
    return result;
}
