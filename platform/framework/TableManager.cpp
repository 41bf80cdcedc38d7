// A table of the agent: its names and its list of open requests.
#include <string.h>

#include "platform/framework/ControlSubscriptions.h"
#include "platform/framework/RemoteManager.h"
#include "platform/framework/ymf.h"

namespace {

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
    ymf::UnregisterTable(this);
    ymf::ForgetManager(this);
    UTL1_DestroyLock(&lock_);
}

void TableManager::Shutdown() {}
