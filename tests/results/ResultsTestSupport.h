// Shared by the result pipeline tests: a clock the test steps, a query class
// whose collection the test gives, and a table bound to the framework
// stand-in so that samples and events go through real requests.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/AgentMain.h"
#include "agent/AttributeGroupMeta.h"
#include "agent/AttributeMeta.h"
#include "agent/GenericAgent.h"
#include "agent/GenericAgentManager.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "platform/framework/RequestRows.h"
#include "platform/framework/ymf.h"
#include "results/FormulaParser.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "results/ResultsManager.h"
#include "tests/agent/CoreTestSupport.h"

// The process's clock for as long as the object lives: it stands still
// until the test moves it, or moves one second at every reading.
class FakeClock {
public:
    explicit FakeClock(long long start = 1700000000) {
        seconds().store(start);
        ticking().store(false);
        static const UTL1_TimeSeam seam = {now, nullptr};
        UTL1_SetTimeSeam(&seam);
    }
    ~FakeClock() { UTL1_SetTimeSeam(nullptr); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void advance(long long by) { seconds().fetch_add(by); }
    void tickEveryReading(bool on) { ticking().store(on); }
    long long time() const { return seconds().load(); }

private:
    static std::atomic<long long>& seconds() {
        static std::atomic<long long> value{0};
        return value;
    }
    static std::atomic<bool>& ticking() {
        static std::atomic<bool> value{false};
        return value;
    }
    static void now(struct timespec* t) {
        t->tv_sec = (time_t)(ticking().load() ? seconds().fetch_add(1) : seconds().load());
        t->tv_nsec = 0;
    }
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (value != nullptr) UTL1_PutEnv((name_ + "=" + value).c_str());
        else UTL1_UnsetEnv(name);
    }
    ~ScopedEnv() { UTL1_UnsetEnv(name_.c_str()); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
};

// The process's query-class list, which configuration parsers add to, is
// the given one for the life of the object.
class ScopedQueryClassList {
public:
    explicit ScopedQueryClassList(DVClientClassList* list) : saved_(queryClassList) { queryClassList = list; }
    ~ScopedQueryClassList() { queryClassList = saved_; }
    ScopedQueryClassList(const ScopedQueryClassList&) = delete;
    ScopedQueryClassList& operator=(const ScopedQueryClassList&) = delete;

private:
    DVClientClassList* saved_;
};

// A derived column named name (also its metric name) computed by formula.
inline Metric* formulaMetric(const char* name, const char* formula) {
    Metric* m = new Metric();
    m->setVWRKName(name);
    m->setMetricName(name);
    Expression* tree = nullptr;
    parseFormula(formula, &tree, nullptr);
    m->setExpression(tree);
    m->setExpressionFormula(formula);
    return m;
}

// A query class whose collection is the test's function.
class TableClass : public ResultsManager {
public:
    explicit TableClass(const char* group, DV_CLIENT_CLASS_TYPE type = DV_CUSTOM)
        : ResultsManager("TST", group, type) {}

    // Adds a column (owned by the class) and returns it.
    Metric* column(const char* name, RAW_METRIC_TYPE type, bool key = false, bool hidden = false,
                   bool counter = false, const char* map = nullptr) {
        Metric* m = new Metric();
        m->setVWRKName(name);
        m->setMetricName(name);
        m->setRawMetricType(type);
        m->setIsKey(key);
        m->setIsHidden(hidden);
        m->setIsCounter(counter);
        m->setMapSourceData(map);
        addMetricObject(m);
        return m;
    }
    void setFlags(bool timestamp, bool instanceName, bool checkCount) {
        sendTimestamp = timestamp;
        returnInstanceName = instanceName;
        checkMetricCount = checkCount;
    }
    void setSendData(bool on) { sendData = on; }

    void internalCollectData(char*) override {
        collections++;
        if (fill) fill(this);
    }
    void printResults() override {}
    char* getPerfObjectName() override { return objectName; }
    PERF_OBJECT_STATUS getPerfObjectStatus() override { return (PERF_OBJECT_STATUS)status.load(); }
    PERF_OBJECT_ERROR_CODE getPerfErrorCode() override { return (PERF_OBJECT_ERROR_CODE)errorCode.load(); }

    std::function<void(TableClass*)> fill;
    std::atomic<int> collections{0};
    std::atomic<int> status{0};
    std::atomic<int> errorCode{0};
    char* objectName = nullptr;
};

// Column name of c computed by formula (its tree c's), of type and scale.
inline Metric* formulaColumn(TableClass& c, const char* name, const char* formula, int scale = 0,
                      RAW_METRIC_TYPE type = NUMERIC_DATA, const char* map = nullptr) {
    Metric* m = new Metric();
    m->setVWRKName(name);
    m->setMetricName(name);
    m->setRawMetricType(type);
    m->setMapSourceData(map);
    Expression* tree = nullptr;
    if (parseFormula(formula, &tree, nullptr) != 0) ADD_FAILURE() << "does not parse: " << formula;
    m->setExpression(tree);
    m->setExpressionFormula(formula);
    m->setScale(scale);
    c.addMetricObject(m);
    return m;
}

// Column name of c in the two-operand form: arg1 op arg2.
inline Metric* operandColumn(TableClass& c, const char* name, const char* arg1, char op, const char* arg2) {
    Metric* m = new Metric();
    m->setVWRKName(name);
    m->setMetricName(name);
    m->setArg1(arg1);
    m->setArg2(arg2);
    m->setOp(op);
    c.addMetricObject(m);
    return m;
}

// The visible columns of a row as ymfctl prints them: texts trimmed,
// integers in decimal, joined with tabs; ORIGINNODE left out.
inline std::string decodeRow(const AttributeGroupMeta* meta, const std::string& row) {
    std::string text;
    for (int i = 1; i < meta->getColumnCount(); i++) {
        const AttributeMeta* column = meta->getColumn(i);
        const char* data = row.data() + column->getOffset();
        if (i > 1) text += '\t';
        if (column->getType() == 1 || column->getType() == 2) {
            size_t n = strnlen(data, (size_t)column->getSize());
            while (n > 0 && data[n - 1] == ' ') n--;
            text.append(data, n);
        } else {
            long long value = 0;
            if (column->getSize() == 2) {
                int16_t v;
                memcpy(&v, data, sizeof v);
                value = v;
            } else if (column->getSize() == 8) {
                int64_t v;
                memcpy(&v, data, sizeof v);
                value = v;
            } else {
                int32_t v;
                memcpy(&v, data, sizeof v);
                value = v;
            }
            text += std::to_string(value);
        }
    }
    return text;
}

// One table from a metadata text, served by a query class.
class BoundTable {
public:
    BoundTable(const std::string& metadata, const char* group, DVClientClass* queryClass)
        : config_("<metadata>" + metadata + "</metadata>"), meta_(config_.group(group)) {
        if (meta_ == nullptr) return;
        meta_->setQuery(queryClass);
        newGenericAgent(meta_->getApplication(), meta_->getTable(), meta_);
    }
    BoundTable(const BoundTable&) = delete;
    BoundTable& operator=(const BoundTable&) = delete;

    AttributeGroupMeta* meta() const { return meta_; }

    std::unique_ptr<GenericAgent> request(int kind = IntfSampleType_demand) {
        RequestDetail detail;
        memset(&detail, 0, sizeof detail);
        snprintf(detail.application, sizeof detail.application, "%s", meta_->getApplication());
        snprintf(detail.table, sizeof detail.table, "%s", meta_->getTable());
        detail.sampleType = kind;
        ContextInfo context = {0};
        return std::unique_ptr<GenericAgent>(
            static_cast<GenericAgent*>(meta_->getManager()->CreateQwegn(&detail, &context)));
    }

    // One on-demand sample, decoded.
    std::vector<std::string> sample() {
        auto r = request();
        r->TakeSample();
        return rows(r.get(), false);
    }

    std::vector<std::string> rows(GenericAgent* r, bool delivered) const {
        MutexLock hold(&r->Rows()->mutex);
        std::vector<std::string> result;
        if (delivered) {
            for (const std::string& row : r->Rows()->delivered) result.push_back(decodeRow(meta_, row));
        } else {
            for (const std::string& row : r->Rows()->pending) result.push_back(decodeRow(meta_, row));
        }
        return result;
    }

    // An event request that receives every event of the table until closed.
    std::unique_ptr<GenericAgent> openEvents() {
        auto r = request(IntfSampleType_event);
        UTL1_GetLock(meta_->getManager()->Lock());
        meta_->getManager()->Requests()->Add(r.get());
        UTL1_ReleaseLock(meta_->getManager()->Lock());
        return r;
    }
    void closeEvents(GenericAgent* r) {
        UTL1_GetLock(meta_->getManager()->Lock());
        meta_->getManager()->Requests()->Remove(r);
        UTL1_ReleaseLock(meta_->getManager()->Lock());
    }

private:
    LoadedConfig config_;
    AttributeGroupMeta* meta_;
};
