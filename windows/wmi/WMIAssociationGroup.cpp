// WMIAssociationGroup: see WMIAssociationGroup.h.
#include "windows/wmi/WMIAssociationGroup.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

#include <string>
#include <vector>

#include "platform/baseservices/zvw.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "windows/UTF16Conversions.h"
#include "windows/wmi/VariantConversions.h"
#include "windows/wmi/WMIQueryMetric.h"
#include "windows/wmi/WmiSession.h"

namespace {

// Builds one result row per instance of a parent WMI class by following its reference properties
// to other objects. The reference attributes and the columns are set up first; internalCollectData
// then opens a session, walks the parent instances and passes each to addRow. There the references
// are resolved, the columns of the referenced objects are read into a Values holder, and the
// parent's own columns are appended. The fields status and errorCode carry the outcome: they are
// reset when a collection starts and updated while it runs.
char* copyText(const char* text) { return strdup(text != nullptr ? text : ""); }

// Used on both sides of the namespace comparison, since WMI paths ignore case.
std::wstring lowered(const wchar_t* text) {
    std::wstring result = text != nullptr ? text : L"";
    for (wchar_t& c : result) c = (wchar_t)towlower(c);
    return result;
}

// UTF-8 text of a wide path, for trace lines.
std::string narrow(const wchar_t* text) {
    char* utf8 = wideStringToUtf8(text);
    std::string result = utf8 != nullptr ? utf8 : "";
    free(utf8);
    return result;
}

// The rows' values of one parent instance until they join a row.
class Values {
public:
    // Frees the values still held when addRow returns early. After moveTo the list is empty, so
    // nothing is deleted twice.
    ~Values() {
        for (ResultMetric* value : values_) delete value;
    }
    void add(ResultMetric* value) { values_.push_back(value); }
    bool empty() const { return values_.empty(); }
    // The row takes the pointers over; without the clear, the destructor would delete values that
    // the row still uses.
    void moveTo(ResultInstance* row) {
        for (ResultMetric* value : values_) row->addMetric(value);
        values_.clear();
    }

private:
    std::vector<ResultMetric*> values_;
};

}  // namespace

// The initialisers read this->nameSpace, the copied member, which is "" when the argument is null.
// Members are initialised in the order the class declares them, so nameSpace must be declared
// before wideNameSpace.
WMIAssociationGroup::WMIAssociationGroup(const char* application, const char* attributeGroup, const char* nameSpace,
                                         const char* parentClass)
    : ResultsManager(application, attributeGroup, DV_WMI_ASSOCIATION),
      perfObjectName(nullptr),
      nameSpace(copyText(nameSpace)),
      wideNameSpace(wmiWideCopy(this->nameSpace, "wmiNameSpace")),
      parentClass(copyText(parentClass)),
      pathAttr{nullptr, nullptr},
      widePathAttr{nullptr, nullptr},
      status(PERF_OBJECT_ACTIVE),
      errorCode(OBJECT_ACTIVE) {
    checkMetricCount = false;
    // Joins the two with a colon: root\cimv2 and Win32_Group give root\cimv2:Win32_Group. The
    // member copies are used because std::string cannot be built from a null pointer.
    perfObjectName = strdup((std::string(this->nameSpace) + ":" + this->parentClass).c_str());
}

WMIAssociationGroup::~WMIAssociationGroup() {
    free(perfObjectName);
    free(nameSpace);
    free(wideNameSpace);
    free(parentClass);
    for (int i = 0; i < classCount; i++) {
        free(pathAttr[i]);
        free(widePathAttr[i]);
    }
}

// Sets the parent property that leads to the class at this index; a second call for the same index
// replaces the first. The wide copy is made before the old texts are freed, so a refused call
// leaves the earlier setting intact.
bool WMIAssociationGroup::addFirstWMIAssociationClass(int index, const char* attribute) {
    TLG1_ENTER("WMIAssociationGroup::addFirstWMIAssociationClass");
    if (index < 0 || index >= classCount || attribute == nullptr) return false;
    wchar_t* wide = wmiWideCopy(attribute, "pathAttr");
    if (wide == nullptr) return false;
    // Both forms are replaced together: addRow reads the property through the wide one and traces
    // the narrow one.
    free(pathAttr[index]);
    free(widePathAttr[index]);
    pathAttr[index] = copyText(attribute);
    widePathAttr[index] = wide;
    TLG1_TRACE(TLG1_DETAIL, "Setting association group class %d via attribute %s\n", index, attribute);
    return true;
}

void WMIAssociationGroup::addClassMetric(int index, WMIQueryMetric* metric) {
    if (metric == nullptr || index < 0 || index >= classCount) return;
    // The class list holds the columns that addRow reads from the referenced object. A derived
    // metric has no property to read there, so it is registered as a column only.
    if (!metric->isDerived()) classMetrics[index].add(metric);
    addMetricObject(metric);
}

void WMIAssociationGroup::addParentClassMetric(WMIQueryMetric* metric) {
    if (metric == nullptr) return;
    // As in addClassMetric, derived metrics stay out of the list that is read from WMI.
    if (!metric->isDerived()) parentMetrics.add(metric);
    addMetricObject(metric);
}

void WMIAssociationGroup::printResults() {
    TLG1_ENTER("WMIAssociationGroup::printResults");
    // Leaves early so that the rows are not walked when detail tracing is off.
    if (!(tlg1Bits_ & TLG1_DETAIL)) return;
    TLG1_ALWAYS("Instances and Values for WMI Association Group with parent class %s", parentClass);
    printResultInstances();
}

PERF_OBJECT_ERROR_CODE WMIAssociationGroup::getPerfErrorCode() {
    TLG1_ENTER("WMIAssociationGroup::getPerfErrorCode");
    TLG1_TRACE(TLG1_DETAIL, "wmiObjectStatus (%d) object error code (%d): %s", (int)status, (int)errorCode,
               parentClass);
    return errorCode;
}

// Reads one column from a parent or a referenced object. Returns a new ResultMetric that the
// caller must pass on or delete, or null when the property cannot be read; the caller then records
// the failure.
ResultMetric* WMIAssociationGroup::processRawMetric(IWbemClassObject* object, WMIQueryMetric* metric) {
    TLG1_ENTER("WMIAssociationGroup::processRawMetric");
    const char* column = metric->getVWRKMetricName() != nullptr ? metric->getVWRKMetricName() : "";
    WmiVariant value;
    CIMTYPE cimType = 0;
    // A metric without a wide name takes the same path as a property the object does not have.
    HRESULT result = metric->getUnicodeName() != nullptr
                         ? object->Get(metric->getUnicodeName(), 0, value.out(), &cimType, nullptr)
                         : (HRESULT)WBEM_E_NOT_FOUND;
    if (FAILED(result)) {
        TLG1_TRACE(TLG1_ERROR, "Failed retrieving %s\n", column);
        return nullptr;
    }
    // A property that is present but null is no failure: its VT_NULL becomes five blanks in a text
    // column and 0 in a number column.
    return makeWmiResultMetric(metric, value.get(), cimType, column);
}

namespace {

// The class's own texts of a collection's steps.
class Texts : public WmiSession::Report {
public:
    // Keeps the pointers without copying, so both texts must outlive this object;
    // internalCollectData passes the group's own members.
    Texts(const char* parentClass, const char* nameSpace) : parentClass_(parentClass), nameSpace_(nameSpace) {}
    void noNativeContext() override {
        TLG1_BLOCK("WMIAssociationGroup::internalCollectData");
        TLG1_TRACE(TLG1_DETAIL,
                   "WMI Query Error: Unable to Create Native Context. This may result in improper results on 64-bit "
                   "Windows: %s %s\n",
                   parentClass_, nameSpace_);
    }
    // Returns true for the two steps that have their own text here, connecting and querying, and
    // false for the others.
    bool failed(WmiSession::Step step, HRESULT result, const std::string& query) override {
        TLG1_BLOCK("WMIAssociationGroup::internalCollectData");
        if (step == WmiSession::CONNECT) {
            TLG1_TRACE(TLG1_ERROR, "::collectData==>Could not connect to namespace %s. Error code = 0x%X", nameSpace_,
                       (unsigned)result);
            return true;
        }
        if (step == WmiSession::QUERY) {
            TLG1_TRACE(TLG1_ERROR, "Query for %s failed.  Error code = 0x%X", parentClass_, (unsigned)result);
            TLG1_TRACE(TLG1_ERROR, "FAILED QUERY STRING IS: %s\n", query.c_str());
            return true;
        }
        return false;
    }

private:
    const char* parentClass_;
    const char* nameSpace_;
};

}  // namespace

void WMIAssociationGroup::internalCollectData(char*) {
    TLG1_ENTER("WMIAssociationGroup::internalCollectData");
    // Clears the outcome of the previous collection, because addRow tests status to see whether
    // this one has failed already.
    status = PERF_OBJECT_ACTIVE;
    errorCode = OBJECT_ACTIVE;

    WmiSession session;
    WmiSession::Plan plan;
    plan.nameSpace = wideNameSpace;
    plan.nameSpaceText = nameSpace;
    plan.className = parentClass;
    plan.nativeContext = true;
    plan.authenticationService = RPC_C_AUTHN_WINNT;
    plan.queryTraceClass = TLG1_DETAIL;
    // A bit mask indexed by step: the shift sets the bit of COM_LIBRARY alone.
    plan.unconditional = 1u << WmiSession::COM_LIBRARY;
    Texts texts(parentClass, nameSpace);
    if (!session.open(plan, texts)) return fail(WmiSession::errorCode(session.failedStep()));

    // Set only once the session is open, so a failed open keeps the code of its step. The first
    // column value read in addRow changes it to OBJECT_ACTIVE; if no parent yields one, this code
    // remains.
    errorCode = NO_INSTANCES_RETURNED;
    HRESULT result = S_OK;
    for (;;) {
        WmiRef<IWbemClassObject> parent;
        // WBEM_INFINITE sets no time limit, so a slow provider holds the collection here until it
        // answers.
        WmiFetch fetch = wmiFetch(session.instances(), WBEM_INFINITE, parent.out(), &result);
        if (fetch == WMI_FETCH_OBJECT) {
            // A false result means a reference could not be followed. The enumeration stops, and
            // the rows added before it stay.
            if (!addRow(session.services(), parent.get())) break;
        } else if (fetch == WMI_FETCH_EMPTY) {
            // An empty fetch is neither the end nor an error; the loop asks for the next instance.
            TLG1_TRACE(TLG1_DETAIL,
                       "WMI Error: Querying %s. Possible WMI Memory issue. No results this instance. Agent will "
                       "recover. \n",
                       parentClass);
        } else if (fetch == WMI_FETCH_END) {
            TLG1_TRACE(TLG1_DETAIL1, "End of remote enumeration\n");
            break;
        } else {
            wmiTraceEnumerationError(result, parentClass);
            // Rows gathered before the error are kept, but the collection is marked as failed.
            fail(OBJECT_CURRENTLY_UNAVAILABLE);
            break;
        }
    }
}

// Makes the row of one parent instance. False drops this parent's row and ends the whole
// collection; true lets the caller go on to the next parent, even when no row was made.
bool WMIAssociationGroup::addRow(IWbemServices* services, IWbemClassObject* parent) {
    TLG1_ENTER("WMIAssociationGroup::addRow");
    std::string rowName;
    Values values;
    for (int i = 0; i < classCount; i++) {
        const char* attribute = pathAttr[i] != nullptr ? pathAttr[i] : "";
        TLG1_TRACE(TLG1_DETAIL1, "Attempting to retrieve the path associated with pathAttr %s for wmi class %d\n",
                   attribute, i);
        WmiVariant reference;
        CIMTYPE cimType = 0;
        // An index that was never configured counts as not found and fails the collection, so
        // every class index needs an attribute before collecting.
        HRESULT result = widePathAttr[i] != nullptr
                             ? parent->Get(widePathAttr[i], 0, reference.out(), &cimType, nullptr)
                             : (HRESULT)WBEM_E_NOT_FOUND;
        if (FAILED(result)) {
            TLG1_TRACE(TLG1_ERROR, "WMI Error: Get failed: 0x%x\n", (unsigned)result);
            fail(REFERENCE_QUERY_FAILED);
            return false;
        }
        // A plain string property also arrives as a BSTR, so only the CIM type shows that the text
        // is an object path.
        if (cimType != WMI_CIM_REFERENCE) {
            TLG1_TRACE(TLG1_ERROR,
                       "Received an incorrect CIM_TYPE of %d while expecting a CIM_TYPE of CIM_REFERENCE, not a valid "
                       "path, aborting\n",
                       (int)cimType);
            fail(REFERENCE_QUERY_FAILED);
            return false;
        }
        wchar_t* widePath = convertVariantToUnicodeString(reference.get(), "pathAttr");
        reference.clear();
        std::wstring path = widePath != nullptr ? widePath : L"";
        free(widePath);
        std::string shownPath = narrow(path.c_str());
        if (path.size() < 2) {
            TLG1_TRACE(TLG1_ERROR, "Error: The path to the reference object is abnormally short: %s\n",
                       shownPath.c_str());
            fail(REFERENCE_QUERY_FAILED);
            return false;
        }
        // Two leading backslashes mark an absolute path. It must contain the namespace the session
        // is connected to, as the object is fetched through that connection: for root\cimv2,
        // \\HOST\ROOT\CIMV2:Win32_Group.Name="A" passes. A relative path is not compared.
        if (path.compare(0, 2, L"\\\\") == 0 &&
            lowered(path.c_str()).find(lowered(wideNameSpace)) == std::wstring::npos) {
            TLG1_TRACE(TLG1_ERROR, "Error: The path specified (%s) is absolute and not in the current namespace\n",
                       shownPath.c_str());
            fail(REFERENCE_QUERY_FAILED);
            return false;
        }
        TLG1_TRACE(TLG1_DETAIL1, "The path from %s is %s\n", attribute, shownPath.c_str());

        WmiRef<IWbemClassObject> object;
        WmiRef<IWbemCallResult> call;
        // GetObject expects a BSTR, which carries a length prefix that the buffer of a wstring
        // lacks. The caller keeps ownership and frees it after the call.
        BSTR objectPath = SysAllocString(path.c_str());
        // With WBEM_FLAG_RETURN_IMMEDIATELY the call may return before the object exists; the call
        // result is then used to wait for it.
        result = services->GetObject(objectPath, WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, object.out(), call.out());
        SysFreeString(objectPath);
        if (FAILED(result)) {
            TLG1_TRACE(TLG1_ERROR, "Failed to retrive object by path %s with error code 0x%X\n", shownPath.c_str(),
                       (unsigned)result);
            fail(REFERENCE_QUERY_FAILED);
            return false;
        }
        TLG1_TRACE(TLG1_DETAIL1, "Successfull call to GetObject with path %s with error code 0x%X\n", shownPath.c_str(),
                   (unsigned)result);
        if (call) {
            // Waits up to 5 seconds per attempt, so at most 15 seconds plus three naps for one
            // reference. The loop does not decide the outcome: after the last attempt
            // GetResultObject is still tried.
            for (int attempt = 1; attempt <= 3; attempt++) {
                LONG callStatus = 0;
                result = call->GetCallStatus(5000, &callStatus);
                if (result == WBEM_S_NO_ERROR) {
                    TLG1_TRACE(TLG1_DETAIL1, "Successfull call to GetCallStatus, return code 0x%X\n", (unsigned)result);
                    break;
                }
                if (result == WBEM_S_TIMEDOUT) {
                    TLG1_TRACE(TLG1_DETAIL1, "Call to GetCallStatus timeout, return code WBEM_S_TIMEDOUT\n");
                }
                TLG1_TRACE(TLG1_DETAIL1, "Nap Time: %d, 0x%X, 0x%X\n", attempt, (unsigned)callStatus, (unsigned)result);
                wmiComCalls.sleep(1000);
            }
            result = call->GetResultObject(1000, object.out());
            if (FAILED(result)) {
                TLG1_TRACE(TLG1_ERROR, "Failed to get GetResultObject for object at path %s with error code 0x%X\n",
                           shownPath.c_str(), (unsigned)result);
                fail(REFERENCE_QUERY_FAILED);
                return false;
            }
            TLG1_TRACE(TLG1_DETAIL1, "Successfull call to GetResultObject, return code 0x%X\n", (unsigned)result);
            call.reset();
        } else if (!object) {
            // A provider may answer at once with the object and no call
            // result (wine's does); only neither is a failure.
            TLG1_TRACE(TLG1_ERROR, "pCallResult is NULL: Failed to retrive object\n");
            fail(REFERENCE_QUERY_FAILED);
            return false;
        }
        // GetResultObject may time out with WBEM_S_TIMEDOUT, a success code that FAILED lets
        // through, so the pointer itself is tested before use.
        if (!object) {
            TLG1_TRACE(TLG1_ERROR, "WMI object is NULL\n");
            fail(REFERENCE_QUERY_FAILED);
            return false;
        }

        WmiVariant relativePath;
        // The relative path has the class and key but no host or namespace.
        result = object->Get(L"__RELPATH", 0, relativePath.out(), nullptr, nullptr);
        if (FAILED(result)) {
            TLG1_TRACE(TLG1_ERROR, "Failed to get __RELPATH for object at path %s with error code 0x%X\n",
                       shownPath.c_str(), (unsigned)result);
            fail(REFERENCE_QUERY_FAILED);
            break;
        }
        char* name = convertVariantToString(relativePath.get(), "__RELPATH");
        // The row name joins the relative paths in index order without a separator: A.Id="1" and
        // B.Id="2" give A.Id="1"B.Id="2".
        if (name != nullptr) rowName += name;
        free(name);
        relativePath.clear();
        TLG1_TRACE(TLG1_DETAIL1, "relpathConcat: %s\n", rowName.c_str());
        ListIterator metrics = classMetrics[i].iterator();
        while (metrics.hasNext()) {
            // The list stores untyped pointers; the cast holds because addClassMetric puts in
            // WMIQueryMetric objects.
            WMIQueryMetric* metric = static_cast<WMIQueryMetric*>(const_cast<void*>(metrics.next()));
            ResultMetric* value = processRawMetric(object.get(), metric);
            if (value == nullptr) {
                // Ends the columns of this class only. Values read so far are kept, and the next
                // class is still followed.
                fail(REFERENCE_QUERY_FAILED);
                break;
            }
            values.add(value);
            // A failure earlier in this collection keeps its code.
            if (status == PERF_OBJECT_ACTIVE) errorCode = OBJECT_ACTIVE;
        }
    }
    // Without a value from a referenced class there is no row, even if parent columns are
    // configured.
    if (values.empty()) return true;
    ResultInstance* row = new ResultInstance(rowName.c_str(), getMetricCount());
    // From here the row owns the values. Those of the referenced classes come first, in index
    // order, then those of the parent.
    values.moveTo(row);
    ListIterator metrics = parentMetrics.iterator();
    while (metrics.hasNext()) {
        WMIQueryMetric* metric = static_cast<WMIQueryMetric*>(const_cast<void*>(metrics.next()));
        ResultMetric* value = processRawMetric(parent, metric);
        if (value == nullptr) {
            // The remaining parent columns are left out, but the row is still added with what it
            // has.
            fail(REFERENCE_QUERY_FAILED);
            break;
        }
        row->addMetric(value);
    }
    addResultInstance(row);
    return true;
}
