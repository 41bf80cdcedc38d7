// Metric: the definition of one column of a query class's attribute group.
//
// A query class keeps its Metrics chained (a Metric is a ListElement) in
// column order and owns them. The raw type decides how a sample of the
// column is stored and whether the class must keep previous values (rates,
// deltas, changed flags). A numeric column may carry a value map that
// replaces each sample by a configured value; a derived column takes its
// value from a formula or from the old two-operand form instead of the data
// source.
//
// A Metric is filled once, before anything samples it, and only read
// afterwards (from any thread); it outlives every value built for it, which
// borrows its names.
//
// The one header of this folder that the agent core includes (its query
// classes keep their Metric chains): see agent/CMakeLists.txt.
#pragma once

#include <stdlib.h>

#include <string>

#include "foundation/ListElement.h"
#include "results/Expression.h"
#include "results/MetricTypes.h"

// One value-map entry: a sample for which comparator(sample, value) holds
// is replaced by mappedValue. Comparators 0..5: eq ne lt gt lte gte.
struct map_value {
    int comparator;
    int value;
    int mappedValue;
};

class Metric : public ListElement {
public:
    // Fatal codes of a bad value map (configurationFatalExit).
    enum { MAP_NO_DEFAULT = -4191, MAP_BAD_ENTRY = -4192, MAP_NO_MEMORY = -30 };

    // Everything empty: a raw NUMERIC_DATA column without names or map.
    // Construction and destruction are inline so that the agent core, which
    // keeps its classes' Metric chains, does not depend on this library.
    Metric()
        : mapSourceData(nullptr),
          defaultMappedValue(0),
          mappedValues(nullptr),
          mappedValueCount(0),
          vwrkName(nullptr),
          metricName(nullptr),
          metricType(RAW_METRIC),
          rawMetricType(NUMERIC_DATA),
          isKey(false),
          isHidden(false),
          size(0),
          arg1(nullptr),
          arg2(nullptr),
          arg1IsMetric(false),
          arg2IsMetric(false),
          arg1Value(0),
          arg2Value(0),
          op(0),
          expression(nullptr),
          expressionFormula(nullptr),
          isCounterFlag(false),
          scale(0),
          precision(0) {}
    // Frees the names, the map, the operands and the formula tree.
    ~Metric() override {
        free(vwrkName);
        free(metricName);
        deleteMappedValues();
        free(mapSourceData);
        free(arg1);
        free(arg2);
        delete expression;
        free(expressionFormula);
    }

    Metric(const Metric&) = delete;
    Metric& operator=(const Metric&) = delete;

    // Store copies; null stores "Unknown VWRK Name" / "Unknown Metric Name".
    void setVWRKName(const char* name);
    void setMetricName(const char* name);
    // Returns the value stored.
    RAW_METRIC_TYPE setRawMetricType(RAW_METRIC_TYPE type) { return rawMetricType = type; }
    void setIsKey(bool key) { isKey = key; }
    void setIsHidden(bool hidden) { isHidden = hidden; }
    void setSize(int value) { size = value; }
    void setIsCounter(bool counter) { isCounterFlag = counter; }
    void setScale(int value) { scale = value; }
    void setPrecision(int value) { precision = value; }
    // Takes ownership of the tree (a previous one is deleted).
    void setExpression(Expression* tree);
    // Stores a copy of the formula text.
    void setExpressionFormula(const char* formula);
    // Old two-operand form: operand texts (copied) and the operator (0 = none).
    void setArg1(const char* text);
    void setArg2(const char* text);
    void setOp(char op) { this->op = op; }
    // Operand classification, filled when the class registers the column.
    void setArg1IsMetric(bool isMetric) { arg1IsMetric = isMetric; }
    void setArg2IsMetric(bool isMetric) { arg2IsMetric = isMetric; }
    void setArg1Value(int value) { arg1Value = value; }
    void setArg2Value(int value) { arg2Value = value; }

    // Where the column's metric element is ("<file>, line N"; empty for a
    // column no element made).
    void setPlace(const std::string& place) { this->place = place; }
    const std::string& getPlace() const { return place; }

    // Names are owned by the Metric and live as long as it does.
    const char* getVWRKMetricName() const { return vwrkName; }
    const char* getMetricName() const { return metricName; }
    METRIC_TYPE getMetricType() const { return metricType; }
    RAW_METRIC_TYPE getRawMetricType() const { return rawMetricType; }
    bool getIsKey() const { return isKey; }
    bool getIsHidden() const { return isHidden; }
    int getSize() const { return size; }
    bool isCounter() const { return isCounterFlag; }
    int getScale() const { return scale; }
    int getPrecision() const { return precision; }
    const char* getMapSourceData() const { return mapSourceData; }
    Expression* getExpression() const { return expression; }
    const char* getExpressionFormula() const { return expressionFormula; }
    const char* getArg1() const { return arg1; }
    const char* getArg2() const { return arg2; }
    char getOp() const { return op; }
    bool getArg1IsMetric() const { return arg1IsMetric; }
    bool getArg2IsMetric() const { return arg2IsMetric; }
    int getArg1Value() const { return arg1Value; }
    int getArg2Value() const { return arg2Value; }
    int getMappedValueCount() const { return mappedValueCount; }
    int getDefaultMappedValue() const { return defaultMappedValue; }

    // A derived column (operator or formula) is computed, not collected.
    bool isDerived() const { return op != 0 || expression != nullptr; }

    // Stores and parses a value map; the raw type must be set first. A
    // non-numeric column keeps no map (error trace). Null does nothing. A
    // malformed map ends the process (MAP_NO_DEFAULT, MAP_BAD_ENTRY).
    void setMapSourceData(const char* text);
    // Fills the default and the entries from a map text ("default {cmp value mapped}").
    void parseMapArgs(const char* text);
    // The mapped value of sample: the first entry that holds, else the default.
    int findMappedValue(int sample) const;
    // Frees the entries; the map text and the default stay.
    void deleteMappedValues() {
        free(mappedValues);
        mappedValues = nullptr;
        mappedValueCount = 0;
    }

    static bool eq(const map_value* entry, int sample) { return sample == entry->value; }
    static bool ne(const map_value* entry, int sample) { return sample != entry->value; }
    static bool lt(const map_value* entry, int sample) { return sample < entry->value; }
    static bool gt(const map_value* entry, int sample) { return sample > entry->value; }
    static bool lte(const map_value* entry, int sample) { return sample <= entry->value; }
    static bool gte(const map_value* entry, int sample) { return sample >= entry->value; }
    // Indexed by map_value::comparator.
    static bool (*const comparisonFunctions[6])(const map_value*, int);

private:
    char* mapSourceData;
    int defaultMappedValue;
    map_value* mappedValues;
    int mappedValueCount;
    char* vwrkName;
    char* metricName;
    METRIC_TYPE metricType;
    RAW_METRIC_TYPE rawMetricType;
    bool isKey;
    bool isHidden;
    int size;
    char* arg1;
    char* arg2;
    bool arg1IsMetric;
    bool arg2IsMetric;
    int arg1Value;
    int arg2Value;
    char op;
    Expression* expression;
    char* expressionFormula;
    bool isCounterFlag;
    int scale;
    int precision;
    std::string place;
};
