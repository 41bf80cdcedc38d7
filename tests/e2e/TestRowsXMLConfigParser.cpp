// TestRowsXMLConfigParser: see TestRowsXMLConfigParser.h.
#include "tests/e2e/TestRowsXMLConfigParser.h"

#include <string.h>

#include "agent/AgentMain.h"
#include "agent/DVClientClassList.h"
#include "foundation/HashMap.h"
#include "results/Metric.h"
#include "results/MetricXMLReader.h"
#include "tests/e2e/TestRowsQueryClass.h"

namespace {

// Builds query classes from the configuration as its elements arrive. Constructing this static
// object registers the parser before main runs, so linking it in is enough. An opening test_rows
// hands a new class to queryClassList, and the nested rows and metrics go to that class through
// current_ until the closing tag.
TestRowsXMLConfigParser testRowsXMLConfigParser;

}  // namespace

TestRowsXMLConfigParser::TestRowsXMLConfigParser() { registerXMLConfigParser("test_rows", this); }

void TestRowsXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    if (strcmp(name, "test_rows") == 0) {
        const char* group = static_cast<const char*>(attributes->get("group"));
        const char* events = static_cast<const char*>(attributes->get("events"));
        // current_ stays null here, so the nested row and metric elements are ignored too.
        if (group == nullptr || queryClassList == nullptr) return;
        current_ = new TestRowsQueryClass(group, events != nullptr ? events : "", getInteger(attributes, "status"),
                                          getInteger(attributes, "error"));
        queryClassList->addClientClass(current_);
    } else if (strcmp(name, "row") == 0 && current_ != nullptr) {
        TestRowsQueryClass::Values values;
        HashMapIterator it = attributes->iterator();
        while (it.hasNext()) {
            it.next();
            // Copied into strings, so the row does not depend on how long the attributes live.
            values[it.getKey()] = static_cast<const char*>(it.getData());
        }
        current_->addRow(values);
    } else if (strcmp(name, "metric") == 0 && current_ != nullptr) {
        Metric* metric = new Metric();
        initializeMetric(metric, attributes);
        current_->addConfiguredMetric(metric);
    }
}

void TestRowsXMLConfigParser::endElement(const char* name) {
    // Only the pointer is dropped; from here on, row and metric elements outside a test_rows are
    // ignored.
    if (strcmp(name, "test_rows") == 0) current_ = nullptr;
}
