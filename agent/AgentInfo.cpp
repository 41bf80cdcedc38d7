// The agent's identity record and strings: see AgentInfo.h.
#include "agent/AgentInfo.h"

AgentInfo agentInfo = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Never deleted on purpose: see AgentInfo.h.
XDP::String& applicationName = *new XDP::String();
XDP::String& nodeType = *new XDP::String();
XDP::String& hostName = *new XDP::String();
XDP::String& hostType = *new XDP::String();
XDP::String& affinity = *new XDP::String();
XDP::String& agentVersion = *new XDP::String();
XDP::String& version = *new XDP::String();
XDP::String& serviceName = *new XDP::String();
XDP::String& internalAgentVersion = *new XDP::String();
XDP::String& instanceName = *new XDP::String();
