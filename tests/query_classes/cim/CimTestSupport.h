// What the CIM query class's tests share: a class with the test server's
// Test_Process columns, events caught instead of handed to the framework,
// and a free port for a server started later.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/ListElement.h"
#include "foundation/UTF8String.h"
#include "query_classes/cim/CIMQueryClass.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "tests/fixtures/cim/CimServerProcess.h"
#include "tests/platform/http/HttpTestSupport.h"

namespace cimtest {

using cimfixture::CimServerProcess;

inline std::string instancesFile() { return std::string(CIM_FIXTURE_DIR) + "/instances.json"; }

// A class whose events are kept as texts ("Message" and "Severity" columns
// of an alert, or the columns it was given).
class TestClass : public CIMQueryClass {
public:
    TestClass(const char* group, const char* ns, const char* className) : CIMQueryClass("KZYAGENT", group, ns, className) {}

    Metric* column(const char* name, const char* property, RAW_METRIC_TYPE type, bool key = false) {
        Metric* m = new Metric();
        m->setVWRKName(name);
        m->setMetricName(property);
        m->setRawMetricType(type);
        m->setIsKey(key);
        addMetricObject(m);
        return m;
    }

    bool sendEventDataToEGN(ResultInstance* row) override {
        std::lock_guard<std::mutex> hold(eventsMutex_);
        events_.push_back(rowText(row));
        delete row;
        return true;
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> hold(eventsMutex_);
        return events_;
    }

    // The rows of the current result set, each as "name: v1|v2|...".
    std::vector<std::string> rows() {
        std::vector<std::string> texts;
        MutexLock hold(&sampleLock());
        ListCursor cursor = getResultInstanceListCursor();
        for (cursor.setToFirst(); cursor.hasMoreElements(); cursor.setToNext())
            texts.push_back(rowText(static_cast<ResultInstance*>(cursor.getCurrentElement())));
        return texts;
    }
    void sample() {
        MutexLock hold(&sampleLock());
        clearResultSet();
        collectData(nullptr);
    }

    static std::string rowText(ResultInstance* row) {
        std::string text = std::string(row->getInstanceName()) + ":";
        ListCursor values = row->getResultMetricList();
        const char* separator = " ";
        for (values.setToFirst(); values.hasMoreElements(); values.setToNext()) {
            ResultMetric* m = static_cast<ResultMetric*>(values.getCurrentElement());
            text += separator;
            separator = "|";
            if (m->isUTF8String()) {
                text += m->getUTF8StringData()->getUTF8Value();
            } else if (m->isNumber64()) {
                text += std::to_string(m->getMetricValue64());
            } else if (m->isNumberU64()) {
                text += std::to_string(m->getMetricValueU64());
            } else {
                text += std::to_string(m->getMetricValue());
            }
        }
        return text;
    }

private:
    std::mutex eventsMutex_;
    std::vector<std::string> events_;
};

inline int freePort() { return cimfixture::freeLoopbackPort(); }

inline int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

}  // namespace cimtest
