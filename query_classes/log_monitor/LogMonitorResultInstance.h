// LogMonitorResultInstance: a row of a log-monitor group, which also keeps
// the name of the source (the log file) whose record it holds, so that the
// source's next sample can replace its rows alone.
#pragma once

#include "results/ResultInstance.h"

class LogMonitorResultInstance : public ResultInstance {
public:
    // name and source are copied (a null source counts as empty).
    LogMonitorResultInstance(const char* name, int expectedMetricCount, const char* source);
    ~LogMonitorResultInstance() override;

    const char* getSource() const { return source; }

private:
    char* source;
};
