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

#include "query_classes/QueryClassXMLConfigParser.h"
#include "query_classes/rollup/RollupClass.h"

// A rollup element inside an open one is ignored: its metrics join the
// outer rollup, and its end tag ends it.
class RollupXMLConfigParser : public QueryClassXMLConfigParser<RollupClass> {
public:
    // Registers itself under "rollup".
    RollupXMLConfigParser();

private:
    // A new rollup; one that lacks app, ag, rollupAg or rollupAttr is
    // refused with an error trace (its metrics then join nothing).
    RollupClass* makeQueryClass(HashMap* attributes) override;
};
