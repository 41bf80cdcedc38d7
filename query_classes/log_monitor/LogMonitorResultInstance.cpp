// LogMonitorResultInstance: see LogMonitorResultInstance.h.
#include "query_classes/log_monitor/LogMonitorResultInstance.h"

#include <stdlib.h>
#include <string.h>

// Keeps the row's own heap copy of its source name, made with strdup here and released with free
// in the destructor.
LogMonitorResultInstance::LogMonitorResultInstance(const char* name, int expectedMetricCount, const char* source)
    : ResultInstance(name, expectedMetricCount), source(strdup(source != nullptr ? source : "")) {}

LogMonitorResultInstance::~LogMonitorResultInstance() { free(source); }
