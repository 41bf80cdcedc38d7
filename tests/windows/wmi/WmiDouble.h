// A double of COM and WMI for what wine does not serve: other machines,
// cluster nodes, association classes with semi-synchronous object fetches,
// property values of every VARIANT type, and a failure at each step.
//
// A FakeWmi installs itself in the WMI classes' seam (wmiComCalls) for its
// life. Its world holds namespaces (by the path a class connects to, case
// ignored), their classes' instances, objects by path, and the result to give
// at each step. It counts what the classes must balance: COM objects alive,
// VARIANTs handed out and not cleared, apartments entered and left.
#pragma once

#include <windows.h>
#include <wbemcli.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct FakeProperty {
    std::function<void(VARIANT*)> fill;  // makes the value (VariantInit'ed first)
    CIMTYPE cimType = 0;
    HRESULT getResult = S_OK;  // a failing Get
};

// Property values.
FakeProperty fakeText(const std::wstring& text, CIMTYPE cimType = CIM_STRING);
FakeProperty fakeI4(long value, CIMTYPE cimType = CIM_SINT32);
FakeProperty fakeNull(CIMTYPE cimType);
FakeProperty fakeReference(const std::wstring& path);
FakeProperty fakeFailure(HRESULT result);
// Any VARIANT: the fill function sets vt and the value.
FakeProperty fakeVariant(std::function<void(VARIANT*)> fill, CIMTYPE cimType);

typedef std::map<std::wstring, FakeProperty> FakeInstance;  // by property name, as given

struct FakeFetch {
    int unfinishedAttempts = 0;   // GetCallStatus answers WBEM_S_TIMEDOUT this often first
    HRESULT resultObject = S_OK;  // GetResultObject's answer
    bool noCallResult = false;    // GetObject hands out no call result (nor object)
    bool nullObject = false;      // GetResultObject succeeds without an object
    HRESULT getObject = S_OK;     // GetObject's answer
};

struct FakeWorld {
    // namespace path (case ignored) -> class (case ignored) -> instances
    std::map<std::wstring, std::map<std::wstring, std::vector<FakeInstance>>> namespaces;
    // object path (case ignored) -> object, for GetObject
    std::map<std::wstring, FakeInstance> objects;
    std::map<std::wstring, FakeFetch> fetches;  // by object path (case ignored)

    HRESULT initialize = S_OK;                // CoInitializeEx
    HRESULT security = S_OK;                  // CoInitializeSecurity
    HRESULT locator = S_OK;                   // CoCreateInstance of the locator
    int locatorFailsFrom = 0;                 // when not 0: the locators from this one on (1-based) fail with `locator`
    HRESULT context = S_OK;                   // CoCreateInstance of the context
    std::map<std::wstring, HRESULT> connect;  // by path; a path of no namespace: WBEM_E_INVALID_NAMESPACE
    std::map<std::wstring, HRESULT> blanket;  // by connection path
    std::map<std::wstring, HRESULT> query;    // by "path|class"
    // by "path|class": the result that ends the enumeration after the instances
    std::map<std::wstring, HRESULT> enumerationEnd;
    // by "path|class": a Next that answers success without an object first
    std::map<std::wstring, int> emptyFetches;

    // What happened.
    int initializeCalls = 0;
    int uninitializeCalls = 0;
    int securityCalls = 0;
    int sleeps = 0;
    int locatorsMade = 0;
    std::vector<std::wstring> connections;    // paths, in order
    std::vector<std::wstring> queries;        // "path|query text"
    std::vector<std::wstring> contextValues;  // names set on contexts
    bool credentialsPassed = false;           // a user, password or authority reached ConnectServer
    long liveObjects = 0;                     // COM objects of the double not yet released
    long outstandingValues = 0;               // values handed out by Get and not yet cleared
};

// Installs the double for its life; the world is fresh.
class FakeWmi {
public:
    FakeWmi();
    ~FakeWmi();
    FakeWmi(const FakeWmi&) = delete;
    FakeWmi& operator=(const FakeWmi&) = delete;

    FakeWorld& world() { return world_; }
    // Makes a class (without instances) in a namespace (path as the class
    // connects to it).
    void addClass(const std::wstring& nameSpace, const std::wstring& className);
    // Adds an instance of a class in a namespace.
    void add(const std::wstring& nameSpace, const std::wstring& className, const FakeInstance& instance);

private:
    FakeWorld world_;
};
