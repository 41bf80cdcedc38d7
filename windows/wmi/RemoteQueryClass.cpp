// RemoteQueryClass: see RemoteQueryClass.h.
#include "windows/wmi/RemoteQueryClass.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/UTF8String.h"
#include "platform/baseservices/zvw.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "windows/wmi/VariantConversions.h"
#include "windows/wmi/WMIQueryMetric.h"
#include "windows/wmi/WmiSession.h"

namespace {

// A null name becomes an empty text, so the narrow copies can go into trace formats and string
// sums without a null check.
char* copyText(const char* text) { return strdup(text != nullptr ? text : ""); }

const char* columnOf(Metric* metric) {
    return metric->getVWRKMetricName() != nullptr ? metric->getVWRKMetricName() : "";
}

// A malloc'd text of a VARIANT for a trace line ("" when it has none).
std::string traceText(const VARIANT* value, const char* attribute) {
    char* text = convertVariantToString(value, attribute);
    std::string result = text != nullptr ? text : "";
    free(text);
    return result;
}

}  // namespace

// The names are held twice: the wide copies go to COM calls, the narrow ones to traces,
// comparisons and the remote query. The base class gets the remote namespace and class, while the
// object name is set from the local pair. There this-> picks the member copies over the parameters
// of the same name, which may be null.
RemoteQueryClass::RemoteQueryClass(const char* application, const char* attributeGroup, const char* localNameSpace,
                                   const char* localClass, const char* hostAttribute, const char* remoteNameSpace,
                                   const char* remoteClass)
    : WMIQueryClass(remoteNameSpace, remoteClass, application, attributeGroup),
      wideLocalNameSpace(wmiWideCopy(localNameSpace, "localNameSpace")),
      wideLocalClass(wmiWideCopy(localClass, "localClassName")),
      wideHostAttribute(wmiWideCopy(hostAttribute, "localObject")),
      wideRemoteNameSpace(wmiWideCopy(remoteNameSpace, "remoteNameSpace")),
      wideRemoteClass(wmiWideCopy(remoteClass, "remoteClassName")),
      localNameSpace(copyText(localNameSpace)),
      localClass(copyText(localClass)),
      hostAttribute(copyText(hostAttribute)),
      remoteNameSpace(copyText(remoteNameSpace)),
      remoteClass(copyText(remoteClass)) {
    setPerfObjectName(this->localNameSpace, this->localClass);
}

// Both kinds of copy are released with free, which accepts a null pointer, so a wide copy that was
// not made needs no test.
RemoteQueryClass::~RemoteQueryClass() {
    free(wideLocalNameSpace);
    free(wideLocalClass);
    free(wideHostAttribute);
    free(wideRemoteNameSpace);
    free(wideRemoteClass);
    free(localNameSpace);
    free(localClass);
    free(hostAttribute);
    free(remoteNameSpace);
    free(remoteClass);
}

// Runs two nested enumerations: this one walks the instances of the local class, and collectHost
// runs the inner one against the machine that an instance names. Status and error code are reset
// first, so a failure of the last collection does not linger.
void RemoteQueryClass::internalCollectData(char*) {
    TLG1_ENTER("RemoteQueryClass::internalCollectData");
    status = PERF_OBJECT_ACTIVE;
    errorCode = OBJECT_ACTIVE;

    WmiSession session;
    WmiSession::Plan plan;
    plan.nameSpace = wideLocalNameSpace;
    plan.nameSpaceText = localNameSpace;
    plan.className = localClass;
    plan.queryTraceClass = TLG1_DETAIL1;
    WmiSession::Report texts;  // the common ones, in the error class
    if (!session.open(plan, texts)) return fail(WmiSession::errorCode(session.failedStep()));

    TLG1_TRACE(TLG1_DETAIL1, "Beginning enumeration \n");
    HRESULT result = S_OK;
    for (;;) {
        WmiRef<IWbemClassObject> host;
        WmiFetch fetch = wmiFetch(session.instances(), WBEM_INFINITE, host.out(), &result);
        if (fetch == WMI_FETCH_OBJECT) {
            if (collectHost(host.get()) == COLLECTION_OVER) break;
        } else if (fetch == WMI_FETCH_EMPTY) {
            TLG1_TRACE(TLG1_DETAIL,
                       "Error querying %s from %s. Possible WMI Memory issue. No results this instance. Agent will "
                       "recover. \n",
                       localClass, localNameSpace);
        } else if (fetch == WMI_FETCH_END) {
            TLG1_TRACE(TLG1_DETAIL1, "End of remote enumeration\n");
            break;
        } else {
            wmiTraceEnumerationError(result, localClass);
            fail(OBJECT_CURRENTLY_UNAVAILABLE);
            break;
        }
    }
}

// A host that is down, names no machine or refuses the connection is skipped and the next one is
// tried. A failure of the locator, the proxy blanket or the remote query returns COLLECTION_OVER,
// so the hosts after it are not visited in this collection.
RemoteQueryClass::HostOutcome RemoteQueryClass::collectHost(IWbemClassObject* localObject) {
    TLG1_ENTER("RemoteQueryClass::collectHost");
    // A negative answer skips the host without calling fail, so a cluster node that is down does
    // not become an error of the whole object.
    if (determineRemoteAvailabilty(localObject) < 0) return HOST_SKIPPED;
    WmiVariant host;
    // Without an attribute name there is nothing to ask for, so the result is set to
    // WBEM_E_NOT_FOUND and takes the same path as an attribute the class does not have.
    HRESULT result = wideHostAttribute != nullptr ? localObject->Get(wideHostAttribute, 0, host.out(), nullptr, nullptr)
                                                  : (HRESULT)WBEM_E_NOT_FOUND;
    if (FAILED(result)) {
        TLG1_TRACE(TLG1_ERROR, "WMI Error: Get failed: 0x%x\n", (unsigned)result);
        fail(OBJECT_CURRENTLY_UNAVAILABLE);
        return HOST_SKIPPED;
    }
    // Only a text names a machine.
    if (host.get()->vt != VT_BSTR || host.get()->bstrVal == nullptr || host.get()->bstrVal[0] == L'\0') {
        TLG1_TRACE(TLG1_ERROR, "The host property %s of %s holds no host name (VARIANT type %04x): host skipped\n",
                   hostAttribute, localClass, (unsigned)host.get()->vt);
        fail(OBJECT_CURRENTLY_UNAVAILABLE);
        return HOST_SKIPPED;
    }

    WmiRef<IWbemContext> context(wmiCreateNativeContext());
    // A missing context is traced, and the connection is then tried without one.
    if (!context) {
        TLG1_TRACE(TLG1_DETAIL,
                   "Remote WMI Error: Unable to Create Native Context. This may result in improper results on 64-bit "
                   "Windows\n");
    }
    WmiRef<IWbemLocator> locator;
    result = wmiCreateLocator(locator.out());
    if (FAILED(result)) {
        TLG1_TRACE(TLG1_ERROR, "ERROR: Failed to create WMI instance \n");
        fail(IWBEM_LOCATOR_FAILURE);
        return COLLECTION_OVER;
    }
    // For a host NODE1 and the namespace root\cimv2 this gives \\NODE1\root\cimv2. The wide form
    // makes the connection; the narrow one below serves the traces.
    std::wstring widePath = std::wstring(L"\\\\") + host.get()->bstrVal + L"\\" +
                            (wideRemoteNameSpace != nullptr ? wideRemoteNameSpace : L"");
    std::string path = "\\\\" + traceText(host.get(), hostAttribute) + "\\" + remoteNameSpace;
    TLG1_TRACE(TLG1_DETAIL, "Connecting to %s \n", path.c_str());
    TLG1_TRACE(TLG1_DETAIL1, "Created buffer of size %d for string\"%s\" \n", (int)path.size() + 1, path.c_str());
    WmiRef<IWbemServices> services;
    result = wmiConnect(locator.get(), widePath.c_str(), context.get(), services.out());
    context.reset();
    if (FAILED(result)) {
        if (result == (HRESULT)WBEM_E_ACCESS_DENIED) {
            TLG1_TRACE(TLG1_ERROR,
                       "Failed to connect to %s, Error code = 0x%X -- Access Denied, is the agent running as a user "
                       "with priveledges to log into the remote machine?\n",
                       path.c_str(), (unsigned)result);
        } else {
            TLG1_TRACE(TLG1_ERROR, "Failed to connect to %s, Error code = 0x%X \n", path.c_str(), (unsigned)result);
        }
        fail(NAMESPACE_ERROR);
        return HOST_SKIPPED;
    }
    // A COM proxy carries its own security settings, so the blanket has to be on the services
    // pointer before the query goes through it.
    result = wmiSetProxyBlanket(services.get(), RPC_C_AUTHN_DEFAULT);
    if (FAILED(result)) {
        TLG1_TRACE(TLG1_ERROR, "Could not set proxy blanket on %s. Error code = 0x%X\n", path.c_str(),
                   (unsigned)result);
        fail(PROXY_SECURITY_FAILURE);
        return COLLECTION_OVER;
    }
    TLG1_TRACE(TLG1_DETAIL1, "Connection succeeded");
    std::string query;
    WmiRef<IEnumWbemClassObject> instances;
    result = wmiSelectAll(services.get(), remoteClass, &query, instances.out());
    TLG1_TRACE(TLG1_DETAIL1, "Remote query: %s \n", query.c_str());
    if (FAILED(result)) {
        TLG1_TRACE(TLG1_ERROR, "Remote query %s on %s failed.  Error code = 0x%X\n", query.c_str(), path.c_str(),
                   (unsigned)result);
        fail(OBJECT_CURRENTLY_UNAVAILABLE);
        return COLLECTION_OVER;
    }
    TLG1_TRACE(TLG1_DETAIL1, "Remote query succeeded \n");
    TLG1_TRACE(TLG1_DETAIL1, "Beginning remote enumeration \n");
    for (;;) {
        WmiRef<IWbemClassObject> object;
        WmiFetch fetch = wmiFetch(instances.get(), WBEM_INFINITE, object.out(), &result);
        TLG1_TRACE(TLG1_DETAIL1, "Enumerating->Next complete, Returned objects =%d\n", object ? 1 : 0);
        if (fetch == WMI_FETCH_OBJECT) {
            TLG1_TRACE(TLG1_DETAIL1, "Begin processing metric: %s \n", traceText(host.get(), "remoteMetric").c_str());
            processMetrics(host.get(), object.get());
            TLG1_TRACE(TLG1_DETAIL, "Done processing metrics \n");
        } else if (fetch == WMI_FETCH_EMPTY) {
            TLG1_TRACE(TLG1_DETAIL,
                       "WMI Error: querying %s from %s. Possible WMI Memory issue. No results this instance. Agent "
                       "will recover. \n",
                       remoteClass, remoteNameSpace);
        } else if (fetch == WMI_FETCH_END) {
            TLG1_TRACE(TLG1_DETAIL1, "End of remote enumeration\n");
            break;
        } else {
            // The branches differ in the trace text alone. Whatever the code, the object is marked
            // unavailable, this host's enumeration ends and the method still returns HOST_DONE, so
            // the next host gets its turn.
            if (result == (HRESULT)WBEM_E_FAILED) {
                TLG1_TRACE(TLG1_ERROR, "WMI Error:0x%x, WBEM_E_FAILED connecting %s on %s.\n", (unsigned)result,
                           remoteClass, path.c_str());
            } else if (result == (HRESULT)WBEM_E_ACCESS_DENIED) {
                TLG1_TRACE(TLG1_ERROR, "WMI Error:0x%x, WBEM_E_ACCESS_DENIED connecting %s on %s.\n", (unsigned)result,
                           remoteClass, path.c_str());
            } else if (result == (HRESULT)WBEM_E_OUT_OF_MEMORY) {
                TLG1_TRACE(TLG1_ERROR, "WMI Error:0x%x, WBEM_E_OUT_OF_MEMORY %s on %s.\n", (unsigned)result,
                           remoteClass, path.c_str());
            } else {
                TLG1_TRACE(TLG1_ERROR, "WMI Error:0x%x, connecting to %s on %s.\n", (unsigned)result, remoteClass,
                           path.c_str());
            }
            fail(OBJECT_CURRENTLY_UNAVAILABLE);
            break;
        }
    }
    return HOST_DONE;
}

// Builds one row from one remote object. The first column takes the host's name from the local
// instance and the others are read from the remote object by attribute name, so the metric list
// must have the host column in front.
void RemoteQueryClass::processMetrics(const VARIANT* hostValue, IWbemClassObject* remoteObject) {
    TLG1_ENTER("RemoteQueryClass::processMetrics");
    WmiVariant path;
    // __PATH is the WMI system property with the object's full path. It serves as the row's name,
    // and without it no row is made.
    HRESULT result = remoteObject->Get(L"__PATH", 0, path.out(), nullptr, nullptr);
    if (FAILED(result)) {
        TLG1_TRACE(TLG1_ERROR, "WMI Error: Get __PATH failed: 0x%x\n", (unsigned)result);
        return fail(OBJECT_CURRENTLY_UNAVAILABLE);
    }
    char* name = convertVariantToString(path.get(), "__PATH");
    TLG1_TRACE(TLG1_DETAIL1, "Name of this instance is %s, number of metrics is %d\n", name != nullptr ? name : "",
               getMetricCount());
    ResultInstance* row = new ResultInstance(name, getMetricCount());
    free(name);
    path.clear();

    ListCursor cursor = getMetricCursor();
    if (!cursor.hasMoreElements()) TLG1_TRACE(TLG1_DETAIL1, "Metric list was empty.\n");
    // Set only for a _Total instance, whose row is thrown away. An attribute that cannot be read
    // also ends the loop but leaves this false, so the row goes out with the columns filled up to
    // there.
    bool dropped = false;
    for (bool first = true; cursor.hasMoreElements(); cursor.setToNext(), first = false) {
        WMIQueryMetric* metric = static_cast<WMIQueryMetric*>(cursor.getCurrentElement());
        const char* column = columnOf(metric);
        if (first) {
            wchar_t* wide = convertVariantToUnicodeString(hostValue, column);
            UTF8String* text = new UTF8String();
            text->initFromWideString(wide != nullptr ? wide : L"");
            free(wide);
            row->addMetric(new ResultMetric(metric, text));
            TLG1_TRACE(TLG1_DETAIL1, "Current metric: %s \n", traceText(hostValue, column).c_str());
            continue;
        }
        WmiVariant value;
        CIMTYPE cimType = 0;
        result = metric->getUnicodeName() != nullptr
                     ? remoteObject->Get(metric->getUnicodeName(), 0, value.out(), &cimType, nullptr)
                     : (HRESULT)WBEM_E_NOT_FOUND;
        if (FAILED(result)) {
            TLG1_ALWAYS("Failed to retrieve value for: %s -- perhaps you specified an invalid attribute name?\n",
                        column);
            fail(OBJECT_CURRENTLY_UNAVAILABLE);
            break;
        }
        WmiValueGroup group = wmiValueGroup(metric->getRawMetricType());
        if (group == WMI_32BIT_GROUP) TLG1_TRACE(TLG1_DETAIL1, "Converting metric: %s to int\n", column);
        ResultMetric* converted = makeWmiResultMetric(metric, value.get(), cimType, column);
        // Only text columns fed by a CIM string are compared, and case counts: "_Total" drops the
        // row, "_total" does not. In performance classes _Total is the instance that sums up the
        // others.
        if (group == WMI_TEXT_GROUP && cimType == WMI_CIM_STRING) {
            UTF8String* text = converted->getUTF8StringData();
            if (text != nullptr && text->getUTF8Value() != nullptr && strcmp(text->getUTF8Value(), "_Total") == 0) {
                TLG1_TRACE(TLG1_DETAIL1, "Current metric(UTF8): _Total \n");
                // This value is not in the row yet, so deleting the row below would not reach it.
                delete converted;
                dropped = true;
                break;
            }
            TLG1_TRACE(TLG1_DETAIL1, "Current metric(UTF8): %x \n", (unsigned)(uintptr_t)value.get()->bstrVal);
        } else if (group == WMI_TEXT_GROUP) {
            TLG1_TRACE(TLG1_DETAIL1, "Current metric: %s \n",
                       converted->getStringValue() != nullptr ? converted->getStringValue() : "");
        }
        row->addMetric(converted);
    }
    if (dropped) {
        TLG1_TRACE(TLG1_DETAIL, "deleting result instance");
        delete row;
        return;
    }
    TLG1_TRACE(TLG1_DETAIL, "Adding result instance");
    addResultInstance(row);
}

// Gives 1 when the local class is not a cluster node class and nothing was checked, 0 for a node
// taken as up, and otherwise -1 for a state that could not be read, -2 for one that came as text
// and -3 for a node that is down. collectHost looks at the sign alone.
int RemoteQueryClass::determineRemoteAvailabilty(IWbemClassObject* localObject) {
    TLG1_ENTER("RemoteQueryClass::determineRemoteAvailabilty");
    // Both names are compared over 14 characters, the full length of each literal, ignoring case.
    // This makes it a prefix test: MSCluster_NodeGroup would match as well, while a class in
    // root\cimv2 returns 1 at once.
    if (_strnicmp(localNameSpace, "root\\MSCluster", 14) != 0 || _strnicmp(localClass, "MSCluster_Node", 14) != 0) {
        return 1;
    }
    if (localObject == nullptr) return -1;
    WmiVariant state;
    CIMTYPE cimType = 0;
    if (FAILED(localObject->Get(L"State", 0, state.out(), &cimType, nullptr))) return -1;
    int availability = 0;
    if (cimType == WMI_CIM_STRING) {
        availability = -2;
    } else if (cimType == WMI_CIM_UINT32 || cimType == WMI_CIM_UINT64) {
        // A State of 1 means the node is down and gives -3; 0, 2 or another number gives 0 and the
        // host is queried. Unsigned and signed types differ only in the conversion used.
        availability = convertVariantToUint64(state.get(), "State") == 1 ? -3 : 0;
    } else {
        availability = convertVariantToInt64(state.get(), "State") == 1 ? -3 : 0;
    }
    state.clear();
    // The node's name is read for the trace alone, so the extra Get is spared when that trace
    // level is off. The answer is already fixed at this point.
    if (availability != 0 && (tlg1Bits_ & TLG1_DETAIL1)) {
        WmiVariant node;
        CIMTYPE nodeType = 0;
        char* name = nullptr;
        if (SUCCEEDED(localObject->Get(L"Name", 0, node.out(), &nodeType, nullptr)) && nodeType == WMI_CIM_STRING) {
            name = convertVariantToString(node.get(), "Name");
        }
        if (name != nullptr) {
            TLG1_ALWAYS("Node \"%s\" is currently down. Skipping remote query.\n", name);
        } else {
            TLG1_ALWAYS("The Unknown Node is currently down. Skipping remote query.\n");
        }
        free(name);
    }
    return availability;
}
