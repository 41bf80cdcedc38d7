// Table managers and the process's registry of them.
#include <string.h>

#include <vector>

#include "platform/framework/ymf.h"
#include "platform/framework/ymf_internal.h"
#include "process/Mutex.h"

namespace {

Mutex tablesMutex;
std::vector<TableManager*>& tables() REQUIRES(tablesMutex) {
    static auto* registered = new std::vector<TableManager*>;  // outlives static managers
    return *registered;
}

void copyName(char* target, size_t size, const char* name) {
    if (name == nullptr) name = "";
    strncpy(target, name, size - 1);
    target[size - 1] = '\0';
}

}  // namespace

TableManager::TableManager(const char* application, const char* table) {
    copyName(application_, sizeof application_, application);
    copyName(table_, sizeof table_, table);
    UTL1_InitializeLock(&lock_);
}

TableManager::~TableManager() {
    {
        MutexLock hold(&tablesMutex);
        std::vector<TableManager*>& all = tables();
        for (size_t i = 0; i < all.size(); i++) {
            if (all[i] == this) {
                all.erase(all.begin() + (long)i);
                break;
            }
        }
    }
    ymf::ForgetManager(this);
    UTL1_DestroyLock(&lock_);
}

void TableManager::Shutdown() {}

RemoteManager* RemoteManager::GetManager() {
    static RemoteManager manager;
    return &manager;
}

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

TableManager* RemoteManager::FindTableManager(const char* application, const char* table) {
    if (application == nullptr || table == nullptr) return nullptr;
    MutexLock hold(&tablesMutex);
    for (TableManager* known : tables()) {
        if (strcmp(known->ApplName(), application) == 0 && strcmp(known->TableName(), table) == 0) return known;
    }
    return nullptr;
}

std::vector<TableManager*> ymf::RegisteredTables() {
    MutexLock hold(&tablesMutex);
    return tables();
}
