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
//
// Tests: tests/windows/wmi/.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <wbemcli.h>

#include <string>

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
