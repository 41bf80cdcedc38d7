// traceResultRow: a row as the trace shows it (see RowTrace.h).
#include <string.h>

#include <string>

#include "foundation/UTF8String.h"
#include "platform/baseservices/zvw.h"
#include "process/ShellText.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "results/RowTrace.h"

namespace {

const char* textOr(const char* text, const char* otherwise) { return text != nullptr ? text : otherwise; }

// A value as the trace shows it: rows carry what peers and other users
// chose (log lines, command lines, a server's texts), so control bytes are
// escaped and a long value cut.
std::string tracedValue(const char* text) {
    const size_t kTraceExcerpt = 512;
    return ShellText::printable(text, strlen(text), kTraceExcerpt);
}

}  // namespace

void traceResultRow(int position, ResultInstance* row) {
    // The result set's trace block: a unit's trace settings name it so.
    TLG1_BLOCK("ResultsManager::printResultInstances");
    TLG1_ALWAYS("Instance: #%d ", position);
    ListCursor values = row->getResultMetricList();
    for (values.setToFirst(); values.hasMoreElements(); values.setToNext()) {
        ResultMetric* value = static_cast<ResultMetric*>(values.getCurrentElement());
        const char* name = textOr(value->getVWRKMetricName(), "");
        switch (value->getValueKind()) {
            case ResultMetric::KIND_INT:
                TLG1_ALWAYS("   %-30s = %d", name, value->getMetricValue());
                break;
            case ResultMetric::KIND_INT64:
                TLG1_ALWAYS("   %-30s = %lld", name, value->getMetricValue64());
                break;
            case ResultMetric::KIND_UINT64:
                TLG1_ALWAYS("   %-30s = %llu", name, value->getMetricValueU64());
                break;
            case ResultMetric::KIND_UTF8: {
                UTF8String* text = value->getUTF8StringData();
                TLG1_ALWAYS("   %-30s = %s", name,
                            tracedValue(text != nullptr ? textOr(text->getUTF8Value(), "") : "").c_str());
                break;
            }
            default:
                TLG1_ALWAYS("   %-30s = %s", name, tracedValue(textOr(value->getStringValue(), "")).c_str());
                break;
        }
    }
}
