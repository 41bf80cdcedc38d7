// ManagerHooks: what the metadata and a request ask of their table manager.
//
// Layers of the framework bridge, lowest first: DVClientClass,
// AttributeGroupMeta, GenericAgent, GenericAgentManager. The manager makes
// the requests and reads the metadata, so those two reach it only through
// these, which GenericAgentManager.cpp defines. Each takes null.
#pragma once

class AttributeGroupMeta;
class GenericAgentManager;
class TableManager;

// The manager as the framework's table, or null.
TableManager* frameworkTableOf(GenericAgentManager* manager);
// The metadata the manager serves, or null.
AttributeGroupMeta* metaOfManager(GenericAgentManager* manager);
// Deletes the manager (its owner, the metadata, is going).
void deleteManager(GenericAgentManager* manager);
