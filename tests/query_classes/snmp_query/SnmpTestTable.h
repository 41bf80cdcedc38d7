// An SNMP query class whose columns and index components a test or a
// benchmark adds in code, collected on demand; its rows as texts
// "v1|v2|..." (a Counter64 with a trailing "u").
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "query_classes/snmp_query/SNMPIndex.h"
#include "query_classes/snmp_query/SNMPQueryClass.h"
#include "query_classes/snmp_query/SNMPQueryMetric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"

// Turns columns and index components added in code into a query class that a caller can collect at
// will. The setup calls return the table itself, so they chain, and each registers a new object
// with the base class. A collection replaces the held rows; reading them back is a separate step.
// Each step takes the sample lock for itself, so sample() holds it twice in turn, not once
// throughout.
class SnmpTestTable : public SNMPQueryClass {
public:
    explicit SnmpTestTable(bool table = true, const char* group = "T") : SNMPQueryClass("A", group, "t", table) {}

    // Only columns read by OID raise the OID metric count; index() fills its column from a
    // position in the index and leaves the count alone.
    SnmpTestTable& oid(const char* name, const std::string& oid, RAW_METRIC_TYPE type = NUMERIC_DATA) {
        column(name, type)->init(oid.c_str());
        incrementOIDMetricCount();
        return *this;
    }
    SnmpTestTable& index(const char* name, int position, RAW_METRIC_TYPE type = NUMERIC_DATA) {
        column(name, type)->init(position);
        return *this;
    }
    // The count before the addition serves as the new component's position, so components must be
    // added in index order.
    SnmpTestTable& component(const char* type, const char* length = nullptr) {
        addIndexObject(new SNMPIndex(getIndexCount(), type, length));
        return *this;
    }
    // A new collection; the number of rows.
    int collect() {
        MutexLock hold(&sampleLock());
        // Rows of an earlier collection go first, so the returned count covers this one alone.
        clearResultSet();
        char id[] = "r";
        collectData(id);
        return getResultInstanceCount();
    }
    std::vector<std::string> rowTexts() {
        std::vector<std::string> rows;
        MutexLock hold(&sampleLock());
        ListCursor c = getResultInstanceListCursor();
        for (c.setToFirst(); c.hasMoreElements(); c.setToNext()) {
            ResultInstance* row = static_cast<ResultInstance*>(c.getCurrentElement());
            std::string text;
            // A flag, not text.empty(), decides on the separator: an empty first value followed by
            // 5 must give "|5", not "5".
            bool first = true;
            ListCursor values = row->getResultMetricList();
            for (values.setToFirst(); values.hasMoreElements(); values.setToNext()) {
                ResultMetric* v = static_cast<ResultMetric*>(values.getCurrentElement());
                if (!first) text += "|";
                first = false;
                if (v->isString()) text += v->getStringValue();
                else if (v->isNumberU64()) text += std::to_string(v->getMetricValueU64()) + "u";
                else text += std::to_string(v->getMetricValue());
            }
            rows.push_back(text);
        }
        return rows;
    }
    std::vector<std::string> sample() {
        collect();
        return rowTexts();
    }

private:
    // The column is registered before the caller's init() gives it its OID or position.
    SNMPQueryMetric* column(const char* name, RAW_METRIC_TYPE type) {
        SNMPQueryMetric* m = new SNMPQueryMetric();
        m->setVWRKName(name);
        m->setMetricName(name);
        m->setRawMetricType(type);
        addMetricObject(m);
        return m;
    }
};

// An OID's sub-identifiers from its dotted text, and back.
inline std::vector<uint32_t> arcsOf(const std::string& text) {
    std::vector<uint32_t> arcs;
    size_t at = 0;
    while (at < text.size()) {
        size_t dot = text.find('.', at);
        if (dot == std::string::npos) dot = text.size();
        // Empty pieces are skipped, so ".1.3" and "1.3" both give {1, 3}.
        if (dot > at) arcs.push_back((uint32_t)strtoul(text.substr(at, dot - at).c_str(), nullptr, 10));
        at = dot + 1;
    }
    return arcs;
}

// An empty list gives an empty text; {1, 3, 6} gives "1.3.6" with no leading dot.
inline std::string dotted(const std::vector<uint32_t>& arcs) {
    std::string text;
    for (uint32_t a : arcs) text += (text.empty() ? "" : ".") + std::to_string(a);
    return text;
}
