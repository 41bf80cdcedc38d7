// WMIQueryClass: see WMIQueryClass.h.
#include "windows/wmi/WMIQueryClass.h"

#include <windows.h>
#include <wbemcli.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/baseservices/zvw.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "windows/wmi/VariantConversions.h"
#include "windows/wmi/WMIQueryMetric.h"
#include "windows/wmi/WmiSession.h"

namespace {

// Collects the instances of one WMI class as result rows. internalCollectData resets the status,
// opens a WmiSession and fetches until the enumeration ends or fails; addRow turns each fetched
// object into a row, and readColumn supplies its values. Status and error code are shared by these
// steps: fail sets both, and addRow marks the collection active once a row exists. The narrow and
// wide names are owned here and live as long as the object.
char* copyText(const char* text) { return strdup(text != nullptr ? text : ""); }

// The value of a raw column read from object.
ResultMetric* readColumn(IWbemClassObject* object, WMIQueryMetric* metric) {
    TLG1_BLOCK("WMIQueryClass::readColumn");
    const char* column = metric->getVWRKMetricName() != nullptr ? metric->getVWRKMetricName() : "";
    WmiVariant value;
    CIMTYPE cimType = 0;
    // A metric without a UTF-16 name is treated like a property the object lacks: it gets the
    // default value and no error trace.
    HRESULT result = metric->getUnicodeName() != nullptr
                         ? object->Get(metric->getUnicodeName(), 0, value.out(), &cimType, nullptr)
                         : (HRESULT)WBEM_E_NOT_FOUND;
    if (FAILED(result)) {
        if (result != (HRESULT)WBEM_E_NOT_FOUND)
            TLG1_TRACE(TLG1_ERROR, "WMI Error: Get %s failed: 0x%x\n", column, (unsigned)result);
        return makeWmiDefaultMetric(metric);
    }
    // A CIM datetime arrives as text, so the variant type alone would not tell it from a plain
    // string; the CIM type picks the timestamp conversion. Columns of other value groups go
    // through makeWmiResultMetric.
    if (wmiValueGroup(metric->getRawMetricType()) == WMI_TEXT_GROUP && cimType == WMI_CIM_DATETIME) {
        const VARIANT* v = value.get();
        // The high bits flag arrays and references. An array of strings, for example, has type
        // 0x2008, and 0x2008 & 0xF000 is 0x2000, so the column is left empty.
        if ((v->vt & 0xF000) != 0) return new ResultMetric(metric, "");
        char* text = v->vt == VT_NULL ? convertVariantToString(v, column) : wmiDateTimeToTimestamp(v, column);
        ResultMetric* timestamp = new ResultMetric(metric, text != nullptr ? text : "");
        free(text);
        return timestamp;
    }
    return makeWmiResultMetric(metric, value.get(), cimType, column);
}

}  // namespace

// Members are initialised in the order the header declares them, so each narrow copy must stay
// declared before the wide copy made from it. perfObjectName has to be null before
// setPerfObjectName runs, because that frees the old value first.
WMIQueryClass::WMIQueryClass(const char* nameSpace, const char* className, const char* application,
                             const char* attributeGroup)
    : ResultsManager(application, attributeGroup, DV_WMI),
      wmiNameSpace(copyText(nameSpace)),
      wideNameSpace(wmiWideCopy(wmiNameSpace, "wmiNameSpace")),
      wmiQueryClass(copyText(className)),
      wideQueryClass(wmiWideCopy(wmiQueryClass, "wmiQueryClass")),
      perfObjectName(nullptr),
      status(PERF_OBJECT_ACTIVE),
      errorCode(OBJECT_ACTIVE) {
    checkMetricCount = false;
    setPerfObjectName(wmiNameSpace, wmiQueryClass);
}

WMIQueryClass::~WMIQueryClass() {
    free(wmiNameSpace);
    free(wideNameSpace);
    free(wmiQueryClass);
    free(wideQueryClass);
    free(perfObjectName);
}

void WMIQueryClass::setPerfObjectName(const char* nameSpace, const char* className) {
    free(perfObjectName);
    // For example root\cimv2 and Win32_Process give root\cimv2:Win32_Process; a null part counts
    // as empty and the colon stays.
    std::string name =
        std::string(nameSpace != nullptr ? nameSpace : "") + ":" + (className != nullptr ? className : "");
    perfObjectName = strdup(name.c_str());
}

void WMIQueryClass::printResults() {
    TLG1_ENTER("WMIQueryClass::printResults");
    if (!(tlg1Bits_ & TLG1_DETAIL)) return;
    TLG1_ALWAYS("Instances and Values for class %s", wmiQueryClass);
    printResultInstances();
}

PERF_OBJECT_ERROR_CODE WMIQueryClass::getPerfErrorCode() {
    TLG1_ENTER("WMIQueryClass::getPerfErrorCode");
    TLG1_TRACE(TLG1_DETAIL, "wmiObjectStatus (%d) object error code (%d): %s", (int)status, (int)errorCode,
               wmiQueryClass);
    return errorCode;
}

namespace {

// The class's own text of a collection's step.
class Texts : public WmiSession::Report {
public:
    Texts(const char* className, const char* nameSpace) : className_(className), nameSpace_(nameSpace) {}
    void noNativeContext() override {
        TLG1_BLOCK("WMIQueryClass::internalCollectData");
        TLG1_TRACE(TLG1_DETAIL,
                   "WMI Query Error: Unable to Create Native Context. This may result in improper results on 64-bit "
                   "Windows. %s %s\n",
                   className_, nameSpace_);
    }

private:
    const char* className_;
    const char* nameSpace_;
};

}  // namespace

void WMIQueryClass::internalCollectData(char*) {
    TLG1_ENTER("WMIQueryClass::internalCollectData");
    status = PERF_OBJECT_ACTIVE;
    errorCode = OBJECT_ACTIVE;

    WmiSession session;
    WmiSession::Plan plan;
    plan.nameSpace = wideNameSpace;
    plan.nameSpaceText = wmiNameSpace;
    plan.className = wmiQueryClass;
    plan.nativeContext = true;
    plan.authenticationService = RPC_C_AUTHN_WINNT;
    plan.queryTraceClass = TLG1_DETAIL;
    // Sets the bit of every step, so a failed step is written even when error tracing is off,
    // unless the report handles it itself.
    plan.unconditional = ~0u;
    Texts texts(wmiQueryClass, wmiNameSpace);
    if (!session.open(plan, texts)) return fail(WmiSession::errorCode(session.failedStep()));

    // Assumed until addRow makes the first row. If the enumeration ends without one, the status
    // stays active and this code remains.
    errorCode = NO_INSTANCES_RETURNED;
    HRESULT result = S_OK;
    for (;;) {
        WmiRef<IWbemClassObject> object;
        WmiFetch fetch = wmiFetch(session.instances(), 5000, object.out(), &result);
        if (fetch == WMI_FETCH_OBJECT) {
            addRow(object.get());
        } else if (fetch == WMI_FETCH_EMPTY) {
            // The fetch succeeded but brought no object; the loop goes on with the next one.
            TLG1_TRACE(TLG1_ERROR,
                       "WMI Error: Querying %s. Possible WMI Memory issue. No results this instance. Agent will "
                       "recover. \n",
                       wmiQueryClass);
        } else if (fetch == WMI_FETCH_END) {
            TLG1_TRACE(TLG1_DETAIL1, "End of enumeration\n");
            break;
        } else {
            wmiTraceEnumerationError(result, wmiQueryClass);
            // The rows made so far are not the whole class.
            fail(OBJECT_CURRENTLY_UNAVAILABLE);
            break;
        }
    }
}

// The path is read first because it names the row: without it no row is added and the error code
// is left alone. The row joins the results before its columns are read, and a column that cannot
// be read still adds a default metric, so later values keep their positions.
void WMIQueryClass::addRow(IWbemClassObject* object) {
    TLG1_ENTER("WMIQueryClass::addRow");
    WmiVariant path;
    HRESULT result = object->Get(L"__RELPATH", 0, path.out(), nullptr, nullptr);
    if (FAILED(result)) {
        TLG1_TRACE(TLG1_ERROR, "WMI Error: Get __RELPATH failed: 0x%x\n", (unsigned)result);
        return;
    }
    char* name = convertVariantToString(path.get(), "__RELPATH");
    ResultInstance* row = new ResultInstance(name, getMetricCount());
    free(name);
    path.clear();
    addResultInstance(row);
    if (status == PERF_OBJECT_ACTIVE) errorCode = OBJECT_ACTIVE;
    ListCursor cursor = getMetricCursor();
    for (; cursor.hasMoreElements(); cursor.setToNext()) {
        Metric* metric = static_cast<Metric*>(cursor.getCurrentElement());
        // Skipping other metric types also guards the cast below, which relies on raw columns
        // having been added as WMIQueryMetric objects.
        if (metric->getMetricType() != RAW_METRIC) continue;
        row->addMetric(readColumn(object, static_cast<WMIQueryMetric*>(metric)));
    }
}
