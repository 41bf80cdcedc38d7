// The shared metric element reader: every query-class element of the agent
// configuration lists its columns as metric elements, and each configuration
// parser turns one into a Metric with initializeMetric.
//
// Tests: tests/results/MetricTest.cpp.
#pragma once

class ConfigElement;
class HashMap;
class Metric;

// Fills an empty metric from the attributes (name -> value text) of one
// metric element. A malformed value map, and a formula that does not parse
// (whatever the trace classes: the file, line, formula and where it stops go
// to the trace and, through the fatal exit, to standard error), end the
// process through the configuration's fatal exit (configurationFatalExit,
// agent/XMLConfigParser.h).
void initializeMetric(Metric* metric, const HashMap* attributes);

// The metric element as initializeMetric reads it, for the parsers of the
// elements it stands in (XMLConfigParser::elementTaken): a type outside the
// column types, or a boolean other than "true" or "false", is refused at load.
const ConfigElement& metricElement();
