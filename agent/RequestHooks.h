// RequestHooks: what a query class asks of the request it serves.
//
// Layers of the framework bridge, lowest first: DVClientClass,
// AttributeGroupMeta, GenericAgent, GenericAgentManager. A query class sits
// below the request that samples it, so its row writers reach the request
// only through these two, which GenericAgent.cpp defines.
#pragma once

class AttributeGroupMeta;
class GenericAgent;

// Hands one finished row to request's AddData; nothing for a null request.
void addRowToRequest(GenericAgent* request, char* row, int rowSize);
// The metadata of request's table (request -> its manager -> the manager's
// metadata), or null.
AttributeGroupMeta* metaOfRequest(GenericAgent* request);
