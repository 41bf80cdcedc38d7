// Fuzz target for the CIM-XML response handler: every answer of a CIM server
// (EnumerateInstances, CreateInstance, DeleteInstance) and every exported
// indication goes through CIMXMLHandler as the CIM query class parses it,
// with a column of every raw type. Beyond crashes and sanitizer reports it
// checks that
//   - every row has exactly one value per column, of the kind its column's
//     type and the property's CIM type give (a row with a missing or extra
//     value would be dropped by the row builder);
//   - a datetime conversion gives the 16-digit timestamp or the text unchanged;
//   - the instance name and the error description come from the input (no
//     longer than it).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/ListElement.h"
#include "foundation/UTF8String.h"
#include "platform/baseservices/zvw.h"
#include "query_classes/cim/CIMXMLHandler.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"

namespace {

// One column per raw type, named after the properties P0 to P7, and a key.
std::vector<Metric*>& columns() {
    static std::vector<Metric*>* made = [] {
        auto* list = new std::vector<Metric*>;
        const char* names[] = {"P0", "P1", "P2", "P3", "P4", "P5", "P6", "P7", "K"};
        for (int i = 0; i < 9; i++) {
            Metric* m = new Metric();
            m->setVWRKName(names[i]);
            m->setMetricName(names[i]);
            m->setRawMetricType(static_cast<RAW_METRIC_TYPE>(i < 8 ? i : STRING_DATA));
            m->setIsKey(i == 8);
            if (!list->empty()) {
                list->back()->setNextElement(m);
                m->setPrevElement(list->back());
            }
            list->push_back(m);
        }
        return list;
    }();
    return *made;
}

void checkRow(ResultInstance* row) {
    if (row->getActualMetricCount() != (int)columns().size()) abort();
    if (strlen(row->getInstanceName()) > (1u << 24)) abort();
    ListCursor values = row->getResultMetricList();
    size_t i = 0;
    for (values.setToFirst(); values.hasMoreElements(); values.setToNext(), i++) {
        ResultMetric* m = static_cast<ResultMetric*>(values.getCurrentElement());
        RAW_METRIC_TYPE type = columns()[i]->getRawMetricType();
        if (m->getVWRKMetricName() != columns()[i]->getVWRKMetricName()) abort();
        bool text = m->isUTF8String();
        if (text && m->getUTF8StringData()->getUTF8Value() == nullptr) abort();
        if ((type == STRING_DATA || type == PREVIOUS_STRING_DATA) != text && type != VALUE_CHANGED) abort();
        if (type == NUMERIC_DATA && !(m->isNumber() || m->isNumber64() || m->isNumberU64())) abort();
    }
    if (i != columns().size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every trace line is formatted (the handler's own detail traces included), none is kept.
    UTL1_PutEnv("ZVW_TLG1=ALL >/dev/null");
    TLG1_Reconfigure();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(strnlen(text.c_str(), size));
    ListCursor cursor(columns().front());
    CIMXMLHandler handler(&cursor, (int)columns().size());
    handler.parse(&text[0]);
    for (ResultInstance* row : handler.takeResults()) {
        checkRow(row);
        delete row;
    }
    if (handler.getInstanceName().size() > size || handler.getErrorDescription().size() > size) abort();

    std::string raw(reinterpret_cast<const char*>(data), size);
    std::string stamp = CIMXMLHandler::toTimestamp(raw);
    if (stamp != raw) {
        if (stamp.size() != 16) abort();
        for (char c : stamp)
            if (c < '0' || c > '9') abort();
    }
    return 0;
}
