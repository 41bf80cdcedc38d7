// WmiDouble: see WmiDouble.h.
#include "tests/windows/wmi/WmiDouble.h"

#include <oleauto.h>
#include <wctype.h>

#include <set>

#include "windows/wmi/WmiSession.h"

namespace {

// The world of the FakeWmi now alive. The COM replacements are plain functions without an object
// of their own and find their script and counters here. It is null outside a double's lifetime, so
// fakes must be released before the double goes: their destructor writes through it.
FakeWorld* current = nullptr;
// Entries are addresses of the callers' variants. In a multiset, a variant filled twice without a
// clear between counts twice, and one clear still leaves it outstanding.
std::multiset<const VARIANT*> handedOut;  // values from Get not yet cleared

// Used for both storing and searching, which makes names independent of case as in WMI. A null
// text becomes an empty one.
std::wstring lower(const wchar_t* text) {
    std::wstring result = text != nullptr ? text : L"";
    for (wchar_t& c : result) c = (wchar_t)towlower(c);
    return result;
}

// Returns a pointer into the map, or nullptr for a missing key. Unlike operator[] it adds nothing,
// so asking for a class does not bring it into existence.
template <class K, class V>
const V* find(const std::map<K, V>& map, const K& key) {
    auto it = map.find(key);
    return it != map.end() ? &it->second : nullptr;
}

// The IUnknown part of every object of the double.
template <class I>
class FakeUnknown : public I {
public:
    // Counts the object as live until its last Release, which is what the tests' check of
    // liveObjects rests on.
    explicit FakeUnknown(REFIID iid) : iid_(iid) { current->liveObjects++; }
    virtual ~FakeUnknown() { current->liveObjects--; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        // Answers for IUnknown and the one interface given to the constructor. A successful answer
        // adds a reference that the caller has to release.
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, iid_)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied first because the member no longer exists once the object has
        // deleted itself.
        long left = --references_;
        if (left == 0) delete this;
        return (ULONG)left;
    }

private:
    IID iid_;
    // Starts at one, so whoever receives a new object owns that reference and needs no AddRef. The
    // count is a plain long without interlocked access, so the double suits a single thread.
    long references_ = 1;
};

// Stands in for a whole function body, so methods the double does not play still satisfy the
// interface and answer with an error when called.
#define NOT_USED \
    { return WBEM_E_NOT_SUPPORTED; }

// Holds a copy of its instance, so an object already handed out does not change when a test edits
// the world.
class FakeObject : public FakeUnknown<IWbemClassObject> {
public:
    explicit FakeObject(const FakeInstance& instance) : FakeUnknown(IID_IWbemClassObject), instance_(instance) {}
    HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE* type, LONG*) override {
        // Done before the search, so the value is VT_EMPTY on the paths that fail and clearing it
        // afterwards is harmless.
        VariantInit(value);
        for (const auto& property : instance_) {
            if (lower(property.first.c_str()) != lower(name)) continue;
            // Must come before fill: a property made by fakeFailure has no fill function, and
            // calling an empty std::function throws.
            if (FAILED(property.second.getResult)) return property.second.getResult;
            property.second.fill(value);
            if (type != nullptr) *type = property.second.cimType;
            // VT_NULL is registered too, so a null property has to be cleared like the others to
            // bring the balance to zero.
            if (value->vt != VT_EMPTY) handedOut.insert(value);
            // Taken from the set's size instead of being counted up, so it agrees with the set
            // even after a test has replaced the world.
            current->outstandingValues = (long)handedOut.size();
            return S_OK;
        }
        return WBEM_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE Put(LPCWSTR, LONG, VARIANT*, CIMTYPE) override NOT_USED;
    HRESULT STDMETHODCALLTYPE Delete(LPCWSTR) override NOT_USED;
    HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR, LONG, VARIANT*, SAFEARRAY**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG) override NOT_USED;
    HRESULT STDMETHODCALLTYPE Next(LONG, BSTR*, VARIANT*, CIMTYPE*, LONG*) override NOT_USED;
    HRESULT STDMETHODCALLTYPE EndEnumeration() override NOT_USED;
    HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR, IWbemQualifierSet**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE GetObjectText(LONG, BSTR*) override NOT_USED;
    HRESULT STDMETHODCALLTYPE SpawnDerivedClass(LONG, IWbemClassObject**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE SpawnInstance(LONG, IWbemClassObject**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE CompareTo(LONG, IWbemClassObject*) override NOT_USED;
    HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR, BSTR*) override NOT_USED;
    HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR) override NOT_USED;
    HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR, LONG, IWbemClassObject**, IWbemClassObject**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE PutMethod(LPCWSTR, LONG, IWbemClassObject*, IWbemClassObject*) override NOT_USED;
    HRESULT STDMETHODCALLTYPE DeleteMethod(LPCWSTR) override NOT_USED;
    HRESULT STDMETHODCALLTYPE BeginMethodEnumeration(LONG) override NOT_USED;
    HRESULT STDMETHODCALLTYPE NextMethod(LONG, BSTR*, IWbemClassObject**, IWbemClassObject**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE EndMethodEnumeration() override NOT_USED;
    HRESULT STDMETHODCALLTYPE GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE GetMethodOrigin(LPCWSTR, BSTR*) override NOT_USED;

private:
    FakeInstance instance_;
};

// Plays a fixed sequence: first the scripted fetches without an object, then the instances in
// order, then the end code, which repeats on further calls. With two empty fetches and two
// instances, the fifth call is the first to return the end code.
class FakeEnumerator : public FakeUnknown<IEnumWbemClassObject> {
public:
    FakeEnumerator(const std::vector<FakeInstance>& instances, HRESULT end, int empty)
        : FakeUnknown(IID_IEnumWbemClassObject), instances_(instances), end_(end), empty_(empty) {}
    HRESULT STDMETHODCALLTYPE Next(LONG, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
        *returned = 0;
        // One object per call is all it supports; another count is refused instead of being partly
        // served.
        if (count != 1) return WBEM_E_INVALID_PARAMETER;
        objects[0] = nullptr;
        if (empty_ > 0) {
            empty_--;
            // Reports success with a null object and a returned count of 0, so a caller that looks
            // at the result alone would use a null pointer.
            return WBEM_S_NO_ERROR;
        }
        if (next_ < instances_.size()) {
            // The new object's single reference passes to the caller.
            objects[0] = new FakeObject(instances_[next_++]);
            *returned = 1;
            return WBEM_S_NO_ERROR;
        }
        return end_;
    }
    HRESULT STDMETHODCALLTYPE Reset() override NOT_USED;
    HRESULT STDMETHODCALLTYPE NextAsync(ULONG, IWbemObjectSink*) override NOT_USED;
    HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE Skip(LONG, ULONG) override NOT_USED;

private:
    std::vector<FakeInstance> instances_;
    size_t next_ = 0;
    HRESULT end_;
    int empty_;
};

// Stands for one object being fetched semi-synchronously. GetObject hands it out, GetCallStatus is
// asked until the fetch is finished, and GetResultObject then delivers the object or the scripted
// failure.
class FakeCallResult : public FakeUnknown<IWbemCallResult> {
public:
    explicit FakeCallResult(const std::wstring& path) : FakeUnknown(IID_IWbemCallResult), path_(lower(path.c_str())) {
        const FakeFetch* fetch = find(current->fetches, path_);
        // A copy, so counting down the unfinished attempts does not use up the world's script:
        // another fetch of the same path starts with the full number.
        if (fetch != nullptr) fetch_ = *fetch;
    }
    HRESULT STDMETHODCALLTYPE GetCallStatus(LONG, LONG* status) override {
        // Each status call uses up one attempt. With unfinishedAttempts at 2, two calls report
        // WBEM_S_TIMEDOUT, both as result and as status, and the third reports success.
        if (fetch_.unfinishedAttempts > 0) {
            fetch_.unfinishedAttempts--;
            *status = WBEM_S_TIMEDOUT;
            return WBEM_S_TIMEDOUT;
        }
        *status = WBEM_S_NO_ERROR;
        return WBEM_S_NO_ERROR;
    }
    HRESULT STDMETHODCALLTYPE GetResultObject(LONG, IWbemClassObject** object) override {
        *object = nullptr;
        // A scripted failure goes before the other answers, so it is returned even while attempts
        // remain.
        if (FAILED(fetch_.resultObject)) return fetch_.resultObject;
        // Leaves the number of attempts alone: asking for the object does not bring it closer,
        // only asking for the status does. WBEM_S_TIMEDOUT is a success code, so FAILED does not
        // catch it.
        if (fetch_.unfinishedAttempts > 0) return WBEM_S_TIMEDOUT;
        if (fetch_.nullObject) return WBEM_S_NO_ERROR;
        const FakeInstance* instance = find(current->objects, path_);
        // An object missing from the world is noticed only here; GetObject has already reported
        // success for its path.
        if (instance == nullptr) return WBEM_E_NOT_FOUND;
        *object = new FakeObject(*instance);
        return WBEM_S_NO_ERROR;
    }
    HRESULT STDMETHODCALLTYPE GetResultString(LONG, BSTR*) override NOT_USED;
    HRESULT STDMETHODCALLTYPE GetResultServices(LONG, IWbemServices**) override NOT_USED;

private:
    std::wstring path_;
    FakeFetch fetch_;
};

class FakeServices : public FakeUnknown<IWbemServices> {
public:
    explicit FakeServices(const std::wstring& path) : FakeUnknown(IID_IWbemServices), path_(lower(path.c_str())) {}
    // Lets fakeBlanket find out which namespace a proxy belongs to, so that its security can be
    // refused for one namespace and not for another.
    const std::wstring& path() const { return path_; }

    HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR language, const BSTR query, LONG, IWbemContext*,
                                        IEnumWbemClassObject** enumerator) override {
        *enumerator = nullptr;
        std::wstring text = query != nullptr ? query : L"";
        // Recorded before the checks, so a query that is then refused is in the list as well.
        current->queries.push_back(path_ + L"|" + text);
        if (lower(language) != L"wql") return WBEM_E_INVALID_QUERY_TYPE;
        const std::wstring prefix = L"select * from ";
        if (lower(text.c_str()).compare(0, prefix.size(), prefix) != 0) return WBEM_E_INVALID_QUERY;
        // Everything behind the prefix is taken as the class name. A WHERE clause would become
        // part of it and end in WBEM_E_INVALID_CLASS.
        std::wstring className = lower(text.c_str() + prefix.size());
        std::wstring key = path_ + L"|" + className;
        const HRESULT* refused = find(current->query, key);
        // A scripted refusal goes before the lookup, so it works for a class that exists as well
        // as for one that does not.
        if (refused != nullptr) return *refused;
        const auto* classes = find(current->namespaces, path_);
        const std::vector<FakeInstance>* instances = classes != nullptr ? find(*classes, className) : nullptr;
        // No entry means an unknown class, whereas an entry with an empty vector gives a working
        // enumerator that ends at once.
        if (instances == nullptr) return WBEM_E_INVALID_CLASS;
        const HRESULT* end = find(current->enumerationEnd, key);
        const int* empty = find(current->emptyFetches, key);
        *enumerator = new FakeEnumerator(*instances, end != nullptr ? *end : (HRESULT)WBEM_S_FALSE,
                                         empty != nullptr ? *empty : 0);
        return WBEM_S_NO_ERROR;
    }
    HRESULT STDMETHODCALLTYPE GetObject(const BSTR path, LONG, IWbemContext*, IWbemClassObject** object,
                                        IWbemCallResult** call) override {
        if (object != nullptr) *object = nullptr;
        if (call != nullptr) *call = nullptr;
        // Fetch scripts are found by the lowered path, the same key that FakeCallResult uses for
        // its own copy.
        const FakeFetch* fetch = find(current->fetches, lower(path));
        if (fetch != nullptr && FAILED(fetch->getObject)) return fetch->getObject;
        // Success with a null call result, which the caller has to test for before using it.
        if (fetch != nullptr && fetch->noCallResult) return WBEM_S_NO_ERROR;
        // The object is delivered through the call result alone, so a synchronous request that
        // passes no place for one is refused.
        if (call == nullptr) return WBEM_E_INVALID_PARAMETER;
        *call = new FakeCallResult(path);
        return WBEM_S_NO_ERROR;
    }
    HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR, LONG, IWbemContext*, IWbemServices**,
                                            IWbemCallResult**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink*) override NOT_USED;
    HRESULT STDMETHODCALLTYPE QueryObjectSink(LONG, IWbemObjectSink**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override NOT_USED;
    HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) override NOT_USED;
    HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR, LONG, IWbemContext*, IWbemCallResult**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override NOT_USED;
    HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR, LONG, IWbemContext*,
                                              IEnumWbemClassObject**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override NOT_USED;
    HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject*, LONG, IWbemContext*,
                                               IWbemObjectSink*) override NOT_USED;
    HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR, LONG, IWbemContext*, IWbemCallResult**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override NOT_USED;
    HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR, LONG, IWbemContext*,
                                                 IEnumWbemClassObject**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR, LONG, IWbemContext*,
                                                      IWbemObjectSink*) override NOT_USED;
    HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                             IWbemObjectSink*) override NOT_USED;
    HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR, const BSTR, LONG, IWbemContext*,
                                                    IEnumWbemClassObject**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                                         IWbemObjectSink*) override NOT_USED;
    HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                                         IWbemClassObject**, IWbemCallResult**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE ExecMethodAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                                              IWbemObjectSink*) override NOT_USED;

private:
    std::wstring path_;
};

class FakeContext : public FakeUnknown<IWbemContext> {
public:
    FakeContext() : FakeUnknown(IID_IWbemContext) {}
    HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR name, LONG, VARIANT* value) override {
        // A VARIANT_TRUE is written as -1. Other types are read through lVal, so the record is
        // meaningful for 32-bit integers and booleans.
        current->contextValues.push_back(std::wstring(name) + L"=" +
                                         std::to_wstring(value->vt == VT_BOOL ? value->boolVal : value->lVal));
        return WBEM_S_NO_ERROR;
    }
    HRESULT STDMETHODCALLTYPE Clone(IWbemContext**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE GetNames(LONG, SAFEARRAY**) override NOT_USED;
    HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG) override NOT_USED;
    HRESULT STDMETHODCALLTYPE Next(LONG, BSTR*, VARIANT*) override NOT_USED;
    HRESULT STDMETHODCALLTYPE EndEnumeration() override NOT_USED;
    HRESULT STDMETHODCALLTYPE GetValue(LPCWSTR, LONG, VARIANT*) override NOT_USED;
    HRESULT STDMETHODCALLTYPE DeleteValue(LPCWSTR, LONG) override NOT_USED;
    HRESULT STDMETHODCALLTYPE DeleteAll() override NOT_USED;
};

class FakeLocator : public FakeUnknown<IWbemLocator> {
public:
    FakeLocator() : FakeUnknown(IID_IWbemLocator) {}
    HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR path, const BSTR user, const BSTR password, const BSTR, LONG,
                                            const BSTR authority, IWbemContext*, IWbemServices** services) override {
        *services = nullptr;
        std::wstring where = lower(path);
        // Written down before a refusal or an unknown namespace is answered, so connection
        // attempts that fail are counted too.
        current->connections.push_back(where);
        // Set but not reset here: one connection with a user, password or authority marks the
        // whole world.
        if (user != nullptr || password != nullptr || authority != nullptr) current->credentialsPassed = true;
        const HRESULT* refused = find(current->connect, where);
        if (refused != nullptr) return *refused;
        // A namespace exists once something has been added to it. Unknown ones answer like WMI
        // does, with WBEM_E_INVALID_NAMESPACE.
        if (find(current->namespaces, where) == nullptr) return WBEM_E_INVALID_NAMESPACE;
        *services = new FakeServices(where);
        return WBEM_S_NO_ERROR;
    }
};

HRESULT WINAPI fakeInitialize(LPVOID, DWORD) {
    // Counts refused initialisations too, so this number equals the uninitialise calls only when
    // the scripted result calls for an uninitialise.
    current->initializeCalls++;
    return current->initialize;
}

HRESULT WINAPI fakeSecurity(PSECURITY_DESCRIPTOR, LONG, SOLE_AUTHENTICATION_SERVICE*, void*, DWORD, DWORD, void*, DWORD,
                            void*) {
    current->securityCalls++;
    return current->security;
}

HRESULT WINAPI fakeCreateInstance(REFCLSID clsid, LPUNKNOWN, DWORD, REFIID, LPVOID* object) {
    *object = nullptr;
    if (IsEqualCLSID(clsid, CLSID_WbemLocator)) {
        // Counts attempts, including failing ones, since locatorFailsFrom is compared with the
        // number of the attempt.
        ++current->locatorsMade;
        // With locatorFailsFrom at 2 the first locator is made and the second and later ones fail.
        // At 0 the code in locator decides alone. The caller gets locator as the error either way,
        // so a test that sets the number sets a failure code with it.
        bool failing = current->locatorFailsFrom != 0 ? current->locatorsMade >= current->locatorFailsFrom
                                                      : FAILED(current->locator);
        if (failing) return current->locator;
        *object = static_cast<IWbemLocator*>(new FakeLocator());
        return S_OK;
    }
    if (IsEqualCLSID(clsid, CLSID_WbemContext)) {
        if (FAILED(current->context)) return current->context;
        *object = static_cast<IWbemContext*>(new FakeContext());
        return S_OK;
    }
    return REGDB_E_CLASSNOTREG;
}

HRESULT WINAPI fakeBlanket(IUnknown* proxy, DWORD, DWORD, OLECHAR*, DWORD, DWORD, RPC_AUTH_IDENTITY_HANDLE, DWORD) {
    // Presumes that the proxy is a services pointer; the dynamic_cast then reaches the fake behind
    // it to read its namespace.
    FakeServices* services = dynamic_cast<FakeServices*>(static_cast<IWbemServices*>(proxy));
    if (services == nullptr) return E_NOINTERFACE;
    const HRESULT* refused = find(current->blanket, services->path());
    return refused != nullptr ? *refused : S_OK;
}

void WINAPI fakeUninitialize() { current->uninitializeCalls++; }

HRESULT WINAPI fakeClear(VARIANTARG* value) {
    auto it = handedOut.find(value);
    // Erases by iterator to remove a single entry. Erasing by value would drop all entries for the
    // address and hide a variant that was filled twice.
    if (it != handedOut.end()) handedOut.erase(it);
    current->outstandingValues = (long)handedOut.size();
    // The real clear still has to run, as it frees the BSTR that fakeText allocated. Variants the
    // double did not fill pass through here without changing the count.
    return VariantClear(value);
}

// Counts the nap and returns at once, so tests of waiting take no time.
void WINAPI fakeSleep(DWORD) { current->sleeps++; }

}  // namespace

FakeProperty fakeText(const std::wstring& text, CIMTYPE cimType) {
    FakeProperty property;
    property.fill = [text](VARIANT* value) {
        value->vt = VT_BSTR;
        // Allocates a new string on each read, because the caller's VariantClear frees the one it
        // was given.
        value->bstrVal = SysAllocString(text.c_str());
    };
    property.cimType = cimType;
    return property;
}

FakeProperty fakeI4(long number, CIMTYPE cimType) {
    return fakeVariant(
        [number](VARIANT* value) {
            value->vt = VT_I4;
            value->lVal = number;
        },
        cimType);
}

// The read succeeds and delivers VT_NULL, unlike fakeFailure, where the read itself fails.
FakeProperty fakeNull(CIMTYPE cimType) {
    return fakeVariant([](VARIANT* value) { value->vt = VT_NULL; }, cimType);
}

// The variant is the same BSTR as for a text; the CIM type alone marks it as a reference. That is
// why fakeText with the same path serves as the case that is not a reference.
FakeProperty fakeReference(const std::wstring& path) { return fakeText(path, CIM_REFERENCE); }

FakeProperty fakeFailure(HRESULT result) {
    FakeProperty property;
    // Fill stays unset, which is allowed because FakeObject::Get returns a failing result before
    // it would call it.
    property.getResult = result;
    return property;
}

FakeProperty fakeVariant(std::function<void(VARIANT*)> fill, CIMTYPE cimType) {
    FakeProperty property;
    property.fill = std::move(fill);
    property.cimType = cimType;
    return property;
}

// Redirects the COM calls of the code under test for as long as this object lives. There is one
// current world, so two doubles must not be alive at once.
FakeWmi::FakeWmi() {
    current = &world_;
    // Addresses left by an earlier test that did not clear its values would otherwise count
    // against this one.
    handedOut.clear();
    // Filled by position, so the order here has to follow the order of the members in the table of
    // calls.
    wmiComCalls = {fakeInitialize,   fakeSecurity, fakeCreateInstance, fakeBlanket,
                   fakeUninitialize, fakeClear,    fakeSleep};
}

FakeWmi::~FakeWmi() {
    // Puts the platform's functions back, so that tests without a double reach the real WMI again.
    wmiComCalls = wmiPlatformComCalls;
    current = nullptr;
}

void FakeWmi::add(const std::wstring& nameSpace, const std::wstring& className, const FakeInstance& instance) {
    // Missing namespaces and classes are created on the way, and names that differ only in case
    // end up in the same class.
    world_.namespaces[lower(nameSpace.c_str())][lower(className.c_str())].push_back(instance);
}

void FakeWmi::addClass(const std::wstring& nameSpace, const std::wstring& className) {
    // The lookup is the whole effect: operator[] creates the class with no instances, so a query
    // for it succeeds and finds nothing.
    world_.namespaces[lower(nameSpace.c_str())][lower(className.c_str())];
}
