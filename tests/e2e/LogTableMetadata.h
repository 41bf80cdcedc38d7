// The log-monitor table App_Log (KZYLOG) as the test configurations declare
// it, on Linux and on Windows: each line "level|text" of a log is a row of
// its source. String literals, so that they join the literals around them:
// the group's metadata, and the metrics of its log_monitor element.
#pragma once

#define APP_LOG_METADATA                                                                                   \
    "<ag name=\"App_Log\" table=\"KZYLOG\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"             \
    "<attr name=\"Source\" type=\"1\" size=\"128\"/><attr name=\"Level\" type=\"1\" size=\"8\"/>"         \
    "<attr name=\"Text\" type=\"2\" size=\"32\"/></ag>"

#define APP_LOG_METRICS                                                                                    \
    "<metric name=\"Source\" metricName=\"Source\" type=\"STRING_DATA\" visible=\"true\" size=\"128\"/>"  \
    "<metric name=\"Level\" metricName=\"level\" type=\"STRING_DATA\" visible=\"true\" size=\"8\"/>"      \
    "<metric name=\"Text\" metricName=\"text\" type=\"STRING_DATA\" visible=\"true\" size=\"32\"/>"
