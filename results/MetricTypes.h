// MetricTypes: the kinds of a column (Metric.h) that a formula needs to know
// without knowing the column's class: a formula's default value depends on
// its column's raw type, and a column owns its formula (Expression.h).
#pragma once

class Metric;

// Every Metric is raw; no other kind is made.
enum METRIC_TYPE { RAW_METRIC = 0 };

// How a sample is stored and post-processed.
enum RAW_METRIC_TYPE {
    NUMERIC_DATA = 0,
    STRING_DATA = 1,
    DELTA_DATA = 2,
    RATE_DATA = 3,
    PERCENT_DELTA_DATA = 4,
    VALUE_CHANGED = 5,
    PREVIOUS_STRING_DATA = 6,
    PREVIOUS_NUMERIC_DATA = 7,
};

// Whether a column of this raw type is computed from its previous value
// (a rate, delta, percentage, changed flag or previous value).
inline bool needsPreviousValue(RAW_METRIC_TYPE type) {
    return type == RATE_DATA || type == DELTA_DATA || type == VALUE_CHANGED || type == PREVIOUS_STRING_DATA ||
           type == PREVIOUS_NUMERIC_DATA || type == PERCENT_DELTA_DATA;
}

// metric's raw type (Metric::getRawMetricType); NUMERIC_DATA for null.
RAW_METRIC_TYPE rawMetricTypeOf(const Metric* metric);
