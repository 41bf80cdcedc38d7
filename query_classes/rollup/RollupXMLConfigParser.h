// RollupXMLConfigParser: the parser of the "rollup" element of the agent
// configuration file, which configures a RollupClass:
//   <rollup app="A" ag="G" rollupAg="SOURCE" rollupAttr="COLUMN">
//     <metric name="Minimum" .../> ... (the statistics, in column order)
//   </rollup>
// The source group is looked up at the rollup's first collection, so it may
// be defined anywhere in the file. A rollup is added to the process's
// query-class list at its end tag.
//
// Tests: tests/query_classes/rollup/RollupTest.cpp.
#pragma once

#include "agent/XMLConfigParser.h"

class RollupClass;

class RollupXMLConfigParser : public XMLConfigParser {
public:
    // Registers itself under "rollup".
    RollupXMLConfigParser();

    // "rollup": a new rollup; one that lacks app, ag, rollupAg or rollupAttr
    // is refused with an error trace (its metrics then join nothing).
    // "metric": the next column of the current rollup.
    void startElement(const char* name, HashMap* attributes) override;
    // "rollup": hands the rollup to the query-class list.
    void endElement(const char* name) override;

private:
    RollupClass* rollup;  // being built; null outside a rollup element
};
