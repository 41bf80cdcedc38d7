// RemoteQueryClass: the query class of a "remote" element. A local WMI query
// names the machines (every instance of a local class is one host, named by
// its property attr); on each host the class runs "SELECT * FROM
// <remoteClass>" in \\host\<remoteNS> and makes one row per remote instance,
// named by its full path (__PATH). The first column holds the host name, the
// other raw columns read properties of the remote class.
//
// Cluster nodes (local namespace root\MSCluster, class MSCluster_Node) whose
// State is 1 (down), or whose State is text, are skipped.
//
// The hosts are reached one after the other as the agent's own account; no
// credentials are configured, so none can reach a trace. A host that cannot
// be reached or read gives no rows and marks the collection failed (status 1
// with the step's code) while the other hosts are still collected; a host
// whose locator, proxy security or query fails ends the collection. Rows are
// never presented as a complete result when a step failed.
//
// Tests: tests/windows/wmi/RemoteQueryClassTest.cpp.
#pragma once

#include <wbemcli.h>

#include "windows/wmi/WMIQueryClass.h"

class RemoteQueryClass : public WMIQueryClass {
public:
    RemoteQueryClass(const char* application, const char* attributeGroup, const char* localNameSpace,
                     const char* localClass, const char* hostAttribute, const char* remoteNameSpace,
                     const char* remoteClass);
    ~RemoteQueryClass() override;

    void internalCollectData(char* requestId) override REQUIRES(sampleLock());
    // The row of one remote instance; the host value is the local property.
    void processMetrics(const VARIANT* hostValue, IWbemClassObject* remoteObject) REQUIRES(sampleLock());
    // Negative: skip this host (a cluster node that is down, or unreadable).
    int determineRemoteAvailabilty(IWbemClassObject* localObject);

private:
    enum HostOutcome { HOST_DONE, HOST_SKIPPED, COLLECTION_OVER };
    HostOutcome collectHost(IWbemClassObject* localObject) REQUIRES(sampleLock());

    wchar_t* wideLocalNameSpace;
    wchar_t* wideLocalClass;
    wchar_t* wideHostAttribute;
    wchar_t* wideRemoteNameSpace;
    wchar_t* wideRemoteClass;
    char* localNameSpace;
    char* localClass;
    char* hostAttribute;
    char* remoteNameSpace;
    char* remoteClass;
};
