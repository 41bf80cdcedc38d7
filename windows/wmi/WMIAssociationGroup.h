// WMIAssociationGroup: the query class of a "wmi_association" element. Each
// instance of a parent class (typically an association class) gives one row
// joining the two objects its reference properties pathAttr of class1 and
// class2 point to: the class1 columns, the class2 columns, then the parent's
// own columns, named by the two objects' relative paths joined.
//
// A reference that cannot be followed (unreadable, not a reference, too
// short, a full path outside the namespace, an object not fetched) ends the
// collection with status 1 and REFERENCE_QUERY_FAILED; a property an object
// lacks gives the same code and the row keeps the values read before it. A
// refused parent query or an enumeration error gives status 1 and
// OBJECT_CURRENTLY_UNAVAILABLE. An error code once set stays for the
// collection.
//
// Tests: tests/windows/wmi/WMIAssociationGroupTest.cpp.
#pragma once

#include <wbemcli.h>

#include "foundation/List.h"
#include "results/ResultsManager.h"

class ResultMetric;
class WMIQueryMetric;

class WMIAssociationGroup : public ResultsManager {
public:
    WMIAssociationGroup(const char* application, const char* attributeGroup, const char* nameSpace,
                        const char* parentClass);
    ~WMIAssociationGroup() override;

    // The reference property of class index (0 or 1); false when it cannot
    // be converted for WMI.
    bool addFirstWMIAssociationClass(int index, const char* pathAttr);
    // A column read from the object of class index.
    void addClassMetric(int index, WMIQueryMetric* metric);
    // A column read from the parent instance.
    void addParentClassMetric(WMIQueryMetric* metric);

    void internalCollectData(char* requestId) override REQUIRES(sampleLock());
    // The metric's property of object, or null when it cannot be read.
    ResultMetric* processRawMetric(IWbemClassObject* object, WMIQueryMetric* metric);

    void printResults() REQUIRES(sampleLock());
    char* getPerfObjectName() override { return perfObjectName; }
    PERF_OBJECT_STATUS getPerfObjectStatus() override { return status; }
    PERF_OBJECT_ERROR_CODE getPerfErrorCode() override;
    const char* getClassName() const { return parentClass; }
    bool hasPathAttr(int index) const { return index >= 0 && index < classCount && pathAttr[index] != nullptr; }

private:
    enum { classCount = 2 };
    // One parent instance; false when the collection is to end.
    bool addRow(IWbemServices* services, IWbemClassObject* parent) REQUIRES(sampleLock());
    void fail(PERF_OBJECT_ERROR_CODE code) {
        status = PERF_OBJECT_INACTIVE;
        errorCode = code;
    }

    char* perfObjectName;
    char* nameSpace;
    wchar_t* wideNameSpace;
    char* parentClass;
    List classMetrics[classCount];
    char* pathAttr[classCount];
    wchar_t* widePathAttr[classCount];
    List parentMetrics;
    PERF_OBJECT_STATUS status;
    PERF_OBJECT_ERROR_CODE errorCode;
};
