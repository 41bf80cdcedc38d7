// AgentInfo: who this agent is. The record QwPreInit returns and the
// process-wide strings it points into.
//
// The strings are filled while the configuration file is read (instanceName
// by QwPreInit, the others by the "appl" element) and only read afterwards.
// Each is a reference to a heap object that is never deleted, so threads
// still running while the process exits never see a destroyed string. They
// are bound during static initialisation: static constructors must not use them.
//
// Tests: tests/agent/ApplicationConfigTest.cpp and AgentMainTest.cpp.
#pragma once

#include "foundation/XDPString.h"

// Texts point into the strings below and stay valid for the life of the
// process; every field is null until the "appl" element is read.
struct AgentInfo {
    const char* applicationName;
    const char* nodeType;
    const char* affinity;
    const char* agentVersion;
    const char* version;
    const char* serviceName;
    const char* instanceName;
};

extern AgentInfo agentInfo;

extern XDP::String& applicationName;
extern XDP::String& nodeType;
extern XDP::String& hostName;
extern XDP::String& hostType;
extern XDP::String& affinity;
extern XDP::String& agentVersion;
extern XDP::String& version;
extern XDP::String& serviceName;
extern XDP::String& internalAgentVersion;
extern XDP::String& instanceName;
