// TestRowsXMLConfigParser: the test_rows element of the end-to-end test
// program: <test_rows group="G" events="/path/fifo" status="1" error="13">
// <metric .../> <row NAME="value" .../></test_rows> (events, status, error and
// the metric elements optional; metric elements are read like every query
// class's).
#pragma once

#include "agent/XMLConfigParser.h"

class TestRowsQueryClass;

class TestRowsXMLConfigParser : public XMLConfigParser {
public:
    // Registers itself under "test_rows".
    TestRowsXMLConfigParser();

    void startElement(const char* name, HashMap* attributes) override;
    void endElement(const char* name) override;

private:
    TestRowsQueryClass* current_ = nullptr;  // owned by queryClassList
};
