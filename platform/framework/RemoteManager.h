// The process's registry of tables (RemoteManager, ymf.h): the framework's
// side of it.
#pragma once

#include <vector>

#include "platform/framework/ymf.h"

namespace ymf {

// Registered tables in registration order. The managers belong to the agent;
// they are valid while registered.
std::vector<TableManager*> RegisteredTables();
// A table manager that ends leaves the registry.
void UnregisterTable(TableManager* manager);

}  // namespace ymf
