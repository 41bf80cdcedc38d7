// The process's registry of tables (RemoteManager).
#include "platform/framework/RemoteManager.h"

#include <string.h>

#include <vector>

#include "platform/framework/ymf.h"
#include "process/Mutex.h"

namespace {

Mutex tablesMutex;
std::vector<TableManager*>& tables() REQUIRES(tablesMutex) {
    static auto* registered = new std::vector<TableManager*>;  // outlives static managers
    return *registered;
}

}  // namespace

RemoteManager* RemoteManager::GetManager() {
    static RemoteManager manager;
    return &manager;
}

// An application and table name pair has one slot: a second manager with the same names takes over
// the first one's slot, so the order stays as it was. The replaced manager is not deleted. A null
// manager gives 1.
int RemoteManager::RegisterClass(TableManager* manager) {
    TLG1_ENTER("RemoteManager::RegisterClass");
    if (manager == nullptr) return 1;
    MutexLock hold(&tablesMutex);
    for (TableManager*& known : tables()) {
        if (strcmp(known->ApplName(), manager->ApplName()) == 0 &&
            strcmp(known->TableName(), manager->TableName()) == 0) {
            known = manager;
            TLG1_TRACE(TLG1_STATE, "table %s %s registered again", manager->ApplName(), manager->TableName());
            return 0;
        }
    }
    tables().push_back(manager);
    TLG1_TRACE(TLG1_STATE, "table %s %s registered", manager->ApplName(), manager->TableName());
    return 0;
}

// The lock covers only the search, so the caller may use the result only while that manager stays
// registered.
TableManager* RemoteManager::FindTableManager(const char* application, const char* table) {
    if (application == nullptr || table == nullptr) return nullptr;
    MutexLock hold(&tablesMutex);
    for (TableManager* known : tables()) {
        if (strcmp(known->ApplName(), application) == 0 && strcmp(known->TableName(), table) == 0) return known;
    }
    return nullptr;
}

// Returns a copy made under the lock, so a caller can walk it while other threads register tables.
std::vector<TableManager*> ymf::RegisteredTables() {
    MutexLock hold(&tablesMutex);
    return tables();
}

// Matches the pointer, not the names: if B took over A's slot, a later call for A finds nothing
// and B stays.
void ymf::UnregisterTable(TableManager* manager) {
    MutexLock hold(&tablesMutex);
    std::vector<TableManager*>& all = tables();
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i] == manager) {
            all.erase(all.begin() + (long)i);
            break;
        }
    }
}
