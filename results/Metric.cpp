// Metric: see Metric.h.
#include "results/Metric.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "agent/XMLConfigParser.h"
#include "foundation/StringTokenizer.h"
#include "platform/baseservices/zvw.h"
#include "results/SafeArithmetic.h"

namespace {

// Holds the setters that replace a column's owned texts and formula tree, and the value map that
// translates samples. setMapSourceData() stores the map text and has parseMapArgs() turn it into a
// default and an ordered array of rules, which findMappedValue() scans for each sample. A
// malformed map ends the process while it is parsed, so a lookup needs no checks of its own on the
// rules. The constant is both the array's first capacity and the number of entries added when it
// is full.
const int MAP_GROWTH = 10;

// The next token of the map text that is not empty (runs of blanks give
// empty tokens), or null when the text is used up.
const char* nextToken(StringTokenizer& tokenizer) {
    const char* token;
    while ((token = tokenizer.next()) != nullptr) {
        if (token[0] != '\0') return token;
    }
    return nullptr;
}

char* copyOf(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

// A map the agent cannot use stops the start as a formula that does not
// parse does: the column, the file and line, and why, on standard error.
[[noreturn]] void refuseMap(const char* vwrkName, const char* text, int code, const std::string& why) {
    TLG1_BLOCK("Metric::parseMapArgs");
    std::string place = configurationPlace();
    const char* column = vwrkName != nullptr ? vwrkName : "";
    TLG1_ALWAYS("The map \"%s\" of column %s does not parse%s: %s", text != nullptr ? text : "", column,
                place.empty() ? "" : (" (" + place + ")").c_str(), why.c_str());
    noteConfigurationFailure("The map \"%s\" of column %s does not parse%s: %s", text != nullptr ? text : "", column,
                             place.empty() ? "" : (" (" + place + ")").c_str(), why.c_str());
    configurationFatalExit(code);
}

}  // namespace

// The order is the meaning of the comparator numbers in map texts, and the refusal message in
// parseMapArgs() spells out the same list, so the two must change together.
bool (*const Metric::comparisonFunctions[6])(const map_value*, int) = {
    Metric::eq, Metric::ne, Metric::lt, Metric::gt, Metric::lte, Metric::gte};

void Metric::setVWRKName(const char* name) {
    TLG1_ENTER("Metric::setVWRKName");
    if (name == nullptr) {
        TLG1_TRACE(TLG1_DETAIL, "Error: Passed in null VWRK name\n");
        // The placeholder covers a null argument only; a column whose setter was never called
        // still has a null name, which is why other code here tests vwrkName before printing it.
        name = "Unknown VWRK Name";
    }
    free(vwrkName);
    vwrkName = strdup(name);
}

void Metric::setMetricName(const char* name) {
    TLG1_ENTER("Metric::setMetricName");
    if (name == nullptr) {
        TLG1_TRACE(TLG1_DETAIL, "Error: Passed in null metric name\n");
        name = "Unknown Metric Name";
    }
    free(metricName);
    metricName = strdup(name);
}

// Defined here because MetricTypes.h only forward-declares Metric, and reading the type needs the
// whole class.
RAW_METRIC_TYPE rawMetricTypeOf(const Metric* metric) {
    return metric != nullptr ? metric->getRawMetricType() : NUMERIC_DATA;
}

void Metric::setExpression(Expression* tree) {
    // Setting the tree already held must do nothing, or the delete below would destroy the tree
    // being stored.
    if (tree == expression) return;
    delete expression;
    expression = tree;
}

void Metric::setExpressionFormula(const char* formula) {
    // A null formula clears the stored text, since copyOf() passes null through; the operand
    // setters below work the same way.
    free(expressionFormula);
    expressionFormula = copyOf(formula);
}

void Metric::setArg1(const char* text) {
    free(arg1);
    arg1 = copyOf(text);
}

void Metric::setArg2(const char* text) {
    free(arg2);
    arg2 = copyOf(text);
}

void Metric::setMapSourceData(const char* text) {
    TLG1_ENTER("Metric::setMapSourceData");
    if (text == nullptr) return;
    // The type is tested now, not later, so a column has to get its raw type before its map. A
    // refused call leaves the map fields untouched.
    if (rawMetricType != NUMERIC_DATA) {
        TLG1_TRACE(TLG1_ERROR, "Error: metric is not of numeric type: %s %d\n", metricName != nullptr ? metricName : "",
                   (int)rawMetricType);
        return;
    }
    free(mapSourceData);
    mapSourceData = strdup(text);
    defaultMappedValue = 0;
    deleteMappedValues();
    parseMapArgs(mapSourceData);
}

// For "0 4 10 1 3 100 2" the default is 0, rule 1 maps samples <= 10 to 1 and rule 2 maps samples
// > 100 to 2. The text itself is not stored here: without setMapSourceData() a lookup finds no map
// text and ignores the rules.
void Metric::parseMapArgs(const char* text) {
    TLG1_ENTER("Metric::parseMapArgs");
    StringTokenizer tokenizer(text, " ", true);
    const char* token = nextToken(tokenizer);
    if (token == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Error in reading Mapped Data input: %s", text != nullptr ? text : "");
        refuseMap(vwrkName, text, MAP_NO_DEFAULT, "it holds no number; write the default value first");
    }
    defaultMappedValue = parseDecimal(token);

    deleteMappedValues();
    int capacity = MAP_GROWTH;
    mappedValues = static_cast<map_value*>(malloc(sizeof(map_value) * capacity));
    if (mappedValues == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Could not allocate memory for mapped values");
        configurationFatalExit(MAP_NO_MEMORY);
    }
    // The text may end only here, between rules; a default with no rules after it is a valid map.
    while ((token = nextToken(tokenizer)) != nullptr) {
        // A token is valid only until the next one is taken: read each at once.
        map_value entry = {parseDecimal(token), 0, 0};
        token = nextToken(tokenizer);
        if (token != nullptr) entry.value = parseDecimal(token);
        // Once a token is missing no further one is requested, so null after these steps means the
        // rule was cut short. "0 2 50" stops here and is refused as rule 1.
        token = token != nullptr ? nextToken(tokenizer) : nullptr;
        if (token != nullptr) entry.mappedValue = parseDecimal(token);
        // This range check is what lets findMappedValue() index the six comparison functions
        // directly.
        if (token == nullptr || entry.comparator < 0 || entry.comparator > 5) {
            TLG1_TRACE(TLG1_ERROR, "Error in converting map data input: %s", text);
            // The count covers the rules accepted so far, so after two good rules the failing one
            // is reported as rule 3.
            std::string rule = "rule " + std::to_string(mappedValueCount + 1);
            refuseMap(vwrkName, text, MAP_BAD_ENTRY,
                      token == nullptr ? rule + " is not three numbers (comparison, value, mapped value)"
                                       : rule + " has the comparison " + std::to_string(entry.comparator) +
                                             ", not one of 0 (=), 1 (!=), 2 (<), 3 (>), 4 (<=), 5 (>=)");
        }
        TLG1_TRACE(TLG1_DETAIL1, "Parsed Values: %d %d %d", entry.comparator, entry.value, entry.mappedValue);
        // Checked before the store: the eleventh rule finds count and capacity both 10 and grows
        // the array to 20.
        if (mappedValueCount == capacity) {
            map_value* grown = static_cast<map_value*>(realloc(mappedValues, sizeof(map_value) * (capacity + MAP_GROWTH)));
            if (grown == nullptr) {
                TLG1_TRACE(TLG1_ERROR, "Could not reallocate memory for mapped values");
                configurationFatalExit(MAP_NO_MEMORY);
            }
            mappedValues = grown;
            capacity += MAP_GROWTH;
        }
        mappedValues[mappedValueCount++] = entry;
    }
}

// The first rule that holds wins, so the order of overlapping rules matters. With "0 4 10 1 3 100
// 2" a sample of 5 gives 1, 500 gives 2, and 50 matches neither and gives the default 0.
int Metric::findMappedValue(int sample) const {
    TLG1_ENTER("Metric::findMappedValue");
    if (rawMetricType != NUMERIC_DATA || mapSourceData == nullptr) {
        TLG1_TRACE(TLG1_DETAIL, "error: calling findMappedValue on a non-MAP_DATA item\n");
        // Without a parsed map this is the constructor's 0, not the sample, so callers should ask
        // only for columns that have a map.
        return defaultMappedValue;
    }
    for (int i = 0; i < mappedValueCount; i++) {
        const map_value* entry = &mappedValues[i];
        bool holds = comparisonFunctions[entry->comparator](entry, sample);
        TLG1_TRACE(TLG1_DETAIL1, "%s: Comparing %d and %d = %d\n", vwrkName != nullptr ? vwrkName : "", entry->value,
                   sample, holds ? 1 : 0);
        if (holds) return entry->mappedValue;
    }
    return defaultMappedValue;
}
