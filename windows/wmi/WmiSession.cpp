// WmiSession: see WmiSession.h.
#include "windows/wmi/WmiSession.h"

#include <oleauto.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform/baseservices/zvw.h"
#include "windows/UTF16Conversions.h"

namespace {

// Carries out the COM and WMI steps of a collection, from entering an apartment to fetching single
// objects. WmiSession::open runs the steps in order and stops at the first that fails, leaving the
// step in failed_ for errorCode to translate. The caller then fetches from the session's
// enumerator with wmiFetch. The COM functions are reached through the table wmiComCalls, while the
// small helpers each wrap one step and return its HRESULT or pointer.
void WINAPI platformSleep(DWORD milliseconds) { Sleep(milliseconds); }

// A BSTR for one call, freed with the scope.
class Bstr {
public:
    explicit Bstr(const wchar_t* text) : value_(text != nullptr ? SysAllocString(text) : nullptr) {}
    // From UTF-8 text, as the configuration gives it.
    explicit Bstr(const char* text) : value_(nullptr) {
        // A failed conversion leaves value_ null; free and SysFreeString both accept null, so no
        // further check is needed.
        wchar_t* wide = utf8ToWideString(text);
        if (wide != nullptr) value_ = SysAllocString(wide);
        free(wide);
    }
    ~Bstr() { SysFreeString(value_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return value_; }

private:
    BSTR value_;
};

}  // namespace

// The entries are matched to the members of WmiComCalls by position, so their order must follow
// its declaration.
const WmiComCalls wmiPlatformComCalls = {
    CoInitializeEx, CoInitializeSecurity, CoCreateInstance, CoSetProxyBlanket,
    CoUninitialize, VariantClear,         platformSleep,
};

// The functions below call through this modifiable copy; assigning to it redirects them, and
// wmiPlatformComCalls still holds the values to restore.
WmiComCalls wmiComCalls = wmiPlatformComCalls;

WmiApartment::~WmiApartment() {
    if (initialised_) wmiComCalls.coUninitialize();
}

HRESULT WmiApartment::enter() {
    HRESULT result = wmiComCalls.coInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The thread already belongs to an apartment of another kind. COM is usable there, but this
    // call added no reference, so initialised_ stays unset and the destructor does not
    // uninitialise.
    if (result == RPC_E_CHANGED_MODE) return S_OK;
    // S_FALSE (already initialised on this thread) is to be balanced too.
    if (SUCCEEDED(result)) initialised_ = true;
    return result;
}

HRESULT wmiInitializeSecurity() {
    HRESULT result = wmiComCalls.coInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    // COM security is set once per process. From the second collection on, or when other code came
    // first, the call reports RPC_E_TOO_LATE, and the settings already in force are used.
    return result == RPC_E_TOO_LATE ? S_OK : result;
}

HRESULT wmiCreateLocator(IWbemLocator** locator) {
    *locator = nullptr;
    return wmiComCalls.coCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                        reinterpret_cast<void**>(locator));
}

// Builds a context that asks for the 64-bit provider, so that a 32-bit process on 64-bit Windows
// does not get the 32-bit view. Null means that no context could be made, which open reports but
// does not treat as a failure. The caller owns the returned reference.
IWbemContext* wmiCreateNativeContext() {
    IWbemContext* context = nullptr;
    HRESULT result = wmiComCalls.coCreateInstance(CLSID_WbemContext, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemContext,
                                                  reinterpret_cast<void**>(&context));
    if (FAILED(result) || context == nullptr) return nullptr;
    WmiVariant value;
    VARIANT* architecture = value.out();
    architecture->vt = VT_I4;
    architecture->lVal = 64;
    context->SetValue(L"__ProviderArchitecture", 0, architecture);
    VARIANT* required = value.out();
    required->vt = VT_BOOL;
    required->boolVal = VARIANT_TRUE;
    context->SetValue(L"__RequiredArchitecture", 0, required);
    return context;
}

HRESULT wmiConnect(IWbemLocator* locator, const wchar_t* path, IWbemContext* context, IWbemServices** services) {
    *services = nullptr;
    Bstr where(path);
    // Null user and password connect under the caller's current identity.
    return locator->ConnectServer(where.get(), nullptr, nullptr, nullptr, 0, nullptr, context, services);
}

// Sets how calls through the services proxy authenticate. It must come before the query, which is
// made through that proxy and lets WMI impersonate the caller.
HRESULT wmiSetProxyBlanket(IWbemServices* services, DWORD authenticationService) {
    return wmiComCalls.coSetProxyBlanket(services, authenticationService, RPC_C_AUTHZ_NONE, nullptr,
                                         RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

// Class Win32_Process gives SELECT * FROM Win32_Process. The text is stored in query before the
// call, so the caller can trace it even when the call fails.
HRESULT wmiSelectAll(IWbemServices* services, const char* className, std::string* query,
                     IEnumWbemClassObject** enumerator) {
    *enumerator = nullptr;
    *query = std::string("SELECT * FROM ") + (className != nullptr ? className : "");
    Bstr language(L"WQL");
    Bstr text(query->c_str());
    // Returning immediately means that success here does not prove the query good: an error may
    // first show up in Next. Forward-only enumerators cannot be rewound, so the rows must be taken
    // in one pass.
    return services->ExecQuery(language.get(), text.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                               nullptr, enumerator);
}

// Sorts the outcome of one Next call into four cases. With WMI_FETCH_OBJECT the caller owns the
// reference; in the others object is null. A timeout is neither success nor end here, so it comes
// back as WMI_FETCH_ERROR with its code in result.
WmiFetch wmiFetch(IEnumWbemClassObject* enumerator, long timeoutMs, IWbemClassObject** object, HRESULT* result) {
    *object = nullptr;
    ULONG returned = 0;
    *result = enumerator->Next(timeoutMs, 1, object, &returned);
    if (*result == WBEM_S_NO_ERROR) {
        if (*object != nullptr && returned == 1) return WMI_FETCH_OBJECT;
        if (*object != nullptr) (*object)->Release();
        *object = nullptr;
        return WMI_FETCH_EMPTY;
    }
    // An object handed out with another result is not kept.
    if (*object != nullptr) (*object)->Release();
    *object = nullptr;
    if (*result == WBEM_S_FALSE || *result == WBEM_S_NO_MORE_DATA) return WMI_FETCH_END;
    return WMI_FETCH_ERROR;
}

void wmiTraceEnumerationError(HRESULT result, const char* className) {
    TLG1_BLOCK("wmiTraceEnumerationError");
    const char* name = className != nullptr ? className : "";
    switch ((unsigned)result) {
    case WBEM_E_FAILED:
        TLG1_TRACE(TLG1_ERROR, "WMI Error:0x%x, WBEM_E_FAILED %s.  No results this instance.\n", (unsigned)result,
                   name);
        break;
    case WBEM_E_ACCESS_DENIED:
        TLG1_TRACE(TLG1_ERROR, "WMI Error:0x%x, WBEM_E_ACCESS_DENIED %s.  No results this instance.\n",
                   (unsigned)result, name);
        break;
    case WBEM_E_OUT_OF_MEMORY:
        TLG1_TRACE(TLG1_ERROR, "WMI Error:0x%x, WBEM_E_OUT_OF_MEMORY %s.  No results this instance.\n",
                   (unsigned)result, name);
        break;
    // A timed-out fetch lands here as well, with code 0x40004.
    default:
        TLG1_TRACE(TLG1_ERROR, "WMI Error:0x%x, connecting to %s.  No results this instance.\n", (unsigned)result,
                   name);
        break;
    }
}

// Null text gives null without a trace, a failed conversion gives null with one. The caller frees
// the copy.
wchar_t* wmiWideCopy(const char* text, const char* what) {
    TLG1_BLOCK("wmiWideCopy");
    if (text == nullptr) return nullptr;
    wchar_t* wide = utf8ToWideString(text);
    if (wide == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Error calling MultiByteToWideChar for %s %s  Error=%d", what, text,
                   (int)GetLastError());
    }
    return wide;
}

// Each step needs the one before it: the locator needs COM, the connection needs the locator, and
// the query needs the connection with its proxy blanket set.
bool WmiSession::open(const Plan& plan, Report& report) {
    TLG1_BLOCK("WmiSession::open");
    HRESULT result = apartment_.enter();
    if (FAILED(result)) return fail(plan, report, COM_LIBRARY, result, "");
    result = wmiInitializeSecurity();
    if (FAILED(result)) return fail(plan, report, SECURITY, result, "");
    result = wmiCreateLocator(locator_.out());
    if (FAILED(result)) return fail(plan, report, LOCATOR, result, "");
    WmiRef<IWbemContext> context;
    if (plan.nativeContext) {
        *context.out() = wmiCreateNativeContext();
        if (!context) report.noNativeContext();
    }
    result = wmiConnect(locator_.get(), plan.nameSpace, context.get(), services_.out());
    // The context matters only for the connect call, so it is released at once, whether or not
    // that succeeded.
    context.reset();
    if (FAILED(result)) return fail(plan, report, CONNECT, result, "");
    TLG1_TRACE(TLG1_DETAIL, "Connected to %s WMI namespace \n", plan.nameSpaceText);
    result = wmiSetProxyBlanket(services_.get(), plan.authenticationService);
    if (FAILED(result)) return fail(plan, report, PROXY_BLANKET, result, "");
    std::string query;
    result = wmiSelectAll(services_.get(), plan.className, &query, instances_.out());
    // Traced before the result is checked, so that a refused query is written too.
    TLG1_TRACE(plan.queryTraceClass, "QUERY STRING IS: %s\n", query.c_str());
    if (FAILED(result)) return fail(plan, report, QUERY, result, query);
    return true;
}

// Returns false in every case, so open can return its result directly. The report is asked first,
// and when it answers true the standard text is left out.
bool WmiSession::fail(const Plan& plan, Report& report, Step step, HRESULT result, const std::string& query) {
    TLG1_BLOCK("WmiSession::open");
    failed_ = step;
    if (report.failed(step, result, query)) return false;
    // The step's value is its bit number: value 3 tests 1u << 3, which is 8. A step whose bit is
    // clear is written only with error tracing on.
    bool always = (plan.unconditional & (1u << step)) != 0;
    if (!always && !(tlg1Bits_ & TLG1_ERROR)) return false;
    unsigned code = (unsigned)result;
    switch (step) {
        case COM_LIBRARY: TLG1_ALWAYS(" Failed to initialize COM library. Error code = 0x%X", code); break;
        case SECURITY: TLG1_ALWAYS("::collectData==> Failed to initialize security. Error code = 0x%X", code); break;
        case LOCATOR:
            TLG1_ALWAYS("::collectData==> Failed to create IWbemLocator object. Err code = 0x%X", code);
            break;
        case CONNECT: TLG1_ALWAYS("::collectData==>Could not connect. Error code = 0x%X", code); break;
        case PROXY_BLANKET: TLG1_ALWAYS("::collectData==>Could not set proxy blanket. Error code = 0x%X", code); break;
        case QUERY:
            TLG1_ALWAYS("::collectData==>Query for class %s failed.  Error code = 0x%X", plan.className, code);
            break;
    }
    return false;
}

PERF_OBJECT_ERROR_CODE WmiSession::errorCode(Step step) {
    switch (step) {
        case COM_LIBRARY: return COM_LIBRARY_INIT_FAILURE;
        case SECURITY: return SECURITY_INIT_FAILURE;
        case LOCATOR: return IWBEM_LOCATOR_FAILURE;
        case CONNECT: return NAMESPACE_ERROR;
        case PROXY_BLANKET: return PROXY_SECURITY_FAILURE;
        // A failed query shares the final return, which also serves a value that matches no case.
        case QUERY: break;
    }
    return OBJECT_CURRENTLY_UNAVAILABLE;
}
