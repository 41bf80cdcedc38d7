// Shared by the WMI tests: configure WMI tables from configuration text,
// collect one, and read its rows, status and error code.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/ConfigXMLParser.h"
#include "foundation/Parser.h"
#include "tests/query_classes/QueryClassTestSupport.h"

// Parses configuration text as the agent's configuration file; the classes
// join the (fresh) query-class list.
inline void configure(const std::string& text) {
    std::vector<char> document(text.begin(), text.end());
    document.push_back('\0');
    ConfigXMLParser dispatcher;
    Parser parser(&dispatcher);
    ASSERT_TRUE(parser.parse(document.data())) << text;
}

// A metric element: name and property, type (empty: a 32-bit number).
inline std::string metric(const std::string& property, const std::string& type = "") {
    return "<metric name=\"" + property + "\" metricName=\"" + property + "\"" +
           (type.empty() ? "" : " type=\"" + type + "\"") + "/>";
}

// Every row of a class: its name, then its values, joined by "|".
inline std::vector<std::string> namedRowsOf(ResultsManager* queryClass) {
    std::vector<std::string> rows;
    std::vector<std::string> values = rowsOf(queryClass);
    ListCursor cursor = queryClass->getResultInstanceListCursor();
    size_t i = 0;
    for (cursor.setToFirst(); cursor.hasMoreElements(); cursor.setToNext(), i++) {
        ResultInstance* row = static_cast<ResultInstance*>(cursor.getCurrentElement());
        rows.push_back(std::string(row->getInstanceName()) + (values[i].empty() ? "" : "|" + values[i]));
    }
    return rows;
}

// One collection of the class, from an empty result set.
inline void collectOnce(ResultsManager* queryClass) {
    char id[] = "test";
    queryClass->clearResultSet();
    queryClass->internalCollectData(id);
}

// "status/error" of the class's last collection.
inline std::string outcomeOf(ResultsManager* queryClass) {
    return std::to_string((int)queryClass->getPerfObjectStatus()) + "/" +
           std::to_string((int)queryClass->getPerfErrorCode());
}
