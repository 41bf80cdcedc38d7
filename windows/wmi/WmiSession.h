// WmiSession: what the three WMI query classes share of COM and WMI.
//
// - WmiComCalls: the COM calls that are not methods of the WMI interfaces
//   (apartment, security, object creation, proxy blankets, VARIANT clearing,
//   the one-second nap). The product always uses the platform's; the tests
//   put doubles in place for what wine does not serve (remote machines,
//   clusters, associations, failures at each step).
// - WmiRef and WmiVariant hold an interface or a VARIANT for one scope, so
//   that every way out of a collection releases and clears what it holds.
// - WmiApartment initialises COM for one collection and uninitialises it only
//   when it was this collection that initialised it.
// - The steps of a collection: the locator, the native-architecture context,
//   the connection, the proxy blanket, "SELECT * FROM <class>" and one fetch
//   of the enumeration.
// - WmiSession: those steps in their one order, from COM to the query, for
//   a collection on the local machine.
//
// Tests: tests/windows/wmi/.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <wbemcli.h>

#include <string>

#include "results/PerfObjectCodes.h"

struct WmiComCalls {
    HRESULT(WINAPI* coInitializeEx)(LPVOID reserved, DWORD model);
    HRESULT(WINAPI* coInitializeSecurity)
    (PSECURITY_DESCRIPTOR descriptor, LONG serviceCount, SOLE_AUTHENTICATION_SERVICE* services, void* reserved,
     DWORD authenticationLevel, DWORD impersonationLevel, void* authenticationList, DWORD capabilities,
     void* reserved3);
    HRESULT(WINAPI* coCreateInstance)(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object);
    HRESULT(WINAPI* coSetProxyBlanket)
    (IUnknown* proxy, DWORD authenticationService, DWORD authorisationService, OLECHAR* principal,
     DWORD authenticationLevel, DWORD impersonationLevel, RPC_AUTH_IDENTITY_HANDLE identity, DWORD capabilities);
    void(WINAPI* coUninitialize)();
    HRESULT(WINAPI* variantClear)(VARIANTARG* value);
    void(WINAPI* sleep)(DWORD milliseconds);
};

// The calls in force: the platform's unless a test replaced them.
extern WmiComCalls wmiComCalls;
// The platform's calls (for a test to restore, or to pass through to).
extern const WmiComCalls wmiPlatformComCalls;

template <class T>
class WmiRef {
public:
    WmiRef() = default;
    explicit WmiRef(T* held) : p_(held) {}
    ~WmiRef() { reset(); }
    WmiRef(const WmiRef&) = delete;
    WmiRef& operator=(const WmiRef&) = delete;

    // Releases what is held and gives the address for a new interface.
    T** out() {
        reset();
        return &p_;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        if (p_ != nullptr) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

class WmiVariant {
public:
    WmiVariant() { VariantInit(&value_); }
    ~WmiVariant() { clear(); }
    WmiVariant(const WmiVariant&) = delete;
    WmiVariant& operator=(const WmiVariant&) = delete;

    // Clears what is held and gives the VARIANT to fill.
    VARIANT* out() {
        clear();
        return &value_;
    }
    const VARIANT* get() const { return &value_; }
    void clear() {
        if (value_.vt != VT_EMPTY) wmiComCalls.variantClear(&value_);
        VariantInit(&value_);
    }

private:
    VARIANT value_;
};

class WmiApartment {
public:
    WmiApartment() = default;
    // Uninitialises COM when enter initialised it.
    ~WmiApartment();
    WmiApartment(const WmiApartment&) = delete;
    WmiApartment& operator=(const WmiApartment&) = delete;

    // CoInitializeEx for the multithreaded apartment. A thread that another
    // part of the process put into another apartment keeps it (COM is usable
    // there, and not this collection's to end): success. Negative on failure.
    HRESULT enter();

private:
    bool initialised_ = false;
};

// CoInitializeSecurity with the process's defaults; an answer that another
// part of the process set it first (RPC_E_TOO_LATE) is success.
HRESULT wmiInitializeSecurity();
HRESULT wmiCreateLocator(IWbemLocator** locator);
// A context asking for the native (64-bit) provider, or null when none could
// be made.
IWbemContext* wmiCreateNativeContext();
// ConnectServer to the path as the agent's own account.
HRESULT wmiConnect(IWbemLocator* locator, const wchar_t* path, IWbemContext* context, IWbemServices** services);
HRESULT wmiSetProxyBlanket(IWbemServices* services, DWORD authenticationService);
// "SELECT * FROM <className>", forward only, returning at once; query gets the
// text.
HRESULT wmiSelectAll(IWbemServices* services, const char* className, std::string* query,
                     IEnumWbemClassObject** enumerator);

// One fetch of an enumeration.
enum WmiFetch {
    WMI_FETCH_OBJECT,  // object holds the next instance
    WMI_FETCH_EMPTY,   // success without an object
    WMI_FETCH_END,     // the enumeration is over
    WMI_FETCH_ERROR,   // it ended by an error (result)
};
WmiFetch wmiFetch(IEnumWbemClassObject* enumerator, long timeoutMs, IWbemClassObject** object, HRESULT* result);

// The error-class line for an enumeration of className that ended by an
// error.
void wmiTraceEnumerationError(HRESULT result, const char* className);

// A malloc'd UTF-16 copy of UTF-8 text (null for null text); a failed
// conversion writes "Error calling MultiByteToWideChar for <what> <text>  Error=<n>"
// in the error class.
wchar_t* wmiWideCopy(const char* text, const char* what);

// One local connection of a collection, opened in the one order of the WMI
// query classes: COM for the calling thread, the process's security, the
// locator, the native-architecture context (when the plan asks for one; the
// connection is made without it when none can be made), the namespace as the
// agent's own account, the proxy blanket and "SELECT * FROM <class>". It
// holds what it made until it goes, and releases it in the reverse order
// (COM last).
class WmiSession {
public:
    // The steps that can fail, in their order; a failure ends the sequence.
    enum Step { COM_LIBRARY, SECURITY, LOCATOR, CONNECT, PROXY_BLANKET, QUERY };

    struct Plan {
        const wchar_t* nameSpace = nullptr;
        const char* nameSpaceText = nullptr;  // for the trace
        const char* className = nullptr;
        bool nativeContext = false;
        DWORD authenticationService = RPC_C_AUTHN_DEFAULT;
        // The trace class of the "QUERY STRING IS" line.
        int queryTraceClass = 0;
        // Steps whose failure is written whatever the trace classes (a bit
        // for each Step); the others' go to the error class.
        unsigned unconditional = 0;
    };

    // What a query class writes about the steps where its texts are its own.
    class Report {
    public:
        virtual ~Report() = default;
        // The plan asked for a native context and none could be made.
        virtual void noNativeContext() {}
        // A step failed: true when this wrote the class's own text, false for
        // the common one.
        virtual bool failed(Step step, HRESULT result, const std::string& query) {
            (void)step;
            (void)result;
            (void)query;
            return false;
        }
    };

    WmiSession() = default;
    WmiSession(const WmiSession&) = delete;
    WmiSession& operator=(const WmiSession&) = delete;

    // Runs the sequence: true when the query runs (instances()); false after
    // the failed step is written (failedStep()).
    bool open(const Plan& plan, Report& report);
    Step failedStep() const { return failed_; }
    // The error code a collection reports for a failed step.
    static PERF_OBJECT_ERROR_CODE errorCode(Step step);

    IWbemServices* services() const { return services_.get(); }
    IEnumWbemClassObject* instances() const { return instances_.get(); }

private:
    bool fail(const Plan& plan, Report& report, Step step, HRESULT result, const std::string& query);

    // Declared in the order they are made: released the other way round.
    WmiApartment apartment_;
    WmiRef<IWbemLocator> locator_;
    WmiRef<IWbemServices> services_;
    WmiRef<IEnumWbemClassObject> instances_;
    Step failed_ = COM_LIBRARY;
};
