// The shared metric element reader: see MetricXMLReader.h.
#include "results/MetricXMLReader.h"

#include <string.h>

#include <string>

#include "agent/ConfigElement.h"
#include "agent/XMLConfigParser.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "results/FormulaParser.h"
#include "results/Metric.h"
#include "results/SafeArithmetic.h"

namespace {

// Fills a Metric from the attribute map of one metric element and describes that element for the
// check made at load. Plain settings are read first and stored on the metric, then the optional
// two-operand form, then the optional formula, whose parsed tree is attached to the metric. A
// formula that does not parse goes to refuseFormula, which ends the process, so the code after the
// parse can count on a finished tree. Reading and checking share the table of type names, so a
// name accepted at load is one the reader can map.
const char* attribute(const HashMap* attributes, const char* name) {
    return attributes != nullptr ? static_cast<const char*>(attributes->get(name)) : nullptr;
}

// The one list of type names: rawTypeOf searches it and metricElement copies its names into the
// accepted values, so a type added here is both mapped and accepted.
const struct {
    const char* name;
    RAW_METRIC_TYPE type;
} kTypes[] = {{"NUMERIC_DATA", NUMERIC_DATA},
              {"STRING_DATA", STRING_DATA},
              {"DELTA_DATA", DELTA_DATA},
              {"RATE_DATA", RATE_DATA},
              {"PERCENT_DELTA_DATA", PERCENT_DELTA_DATA},
              {"VALUE_CHANGED", VALUE_CHANGED},
              {"PREVIOUS_STRING_DATA", PREVIOUS_STRING_DATA},
              {"PREVIOUS_NUMERIC_DATA", PREVIOUS_NUMERIC_DATA}};

// A missing or unknown type is a plain numeric column.
RAW_METRIC_TYPE rawTypeOf(const char* type) {
    if (type == nullptr) return NUMERIC_DATA;
    // The comparison is exact, case included: "RATE_DATA" gives RATE_DATA, while "rate_data"
    // matches no entry and falls through to NUMERIC_DATA.
    for (const auto& entry : kTypes) {
        if (strcmp(type, entry.name) == 0) return entry.type;
    }
    return NUMERIC_DATA;
}

// A formula that does not parse: the agent does not start, whatever the
// trace classes (a column that silently computes nothing would be worse).
[[noreturn]] void refuseFormula(const Metric* metric, const char* formula, int column, const std::string& error) {
    TLG1_BLOCK("XMLConfigParser::initializeMetric");
    // A marker under the character where the parser stopped.
    std::string marker(column > 1 ? (size_t)(column - 1) : 0, ' ');
    // Columns count from 1: column 5 gives four spaces and then the caret, while 0 or 1 puts the
    // caret under the first character.
    marker += '^';
    std::string place = configurationPlace();
    std::string where = (place.empty() ? "" : place + ", ") + "character " + std::to_string(column > 1 ? column : 1) +
                        (error.empty() ? "" : ": " + error);
    // A metric without a name is reported with an empty one, as a null pointer must not reach the
    // %s below.
    const char* name = metric->getVWRKMetricName() != nullptr ? metric->getVWRKMetricName() : "";
    TLG1_ALWAYS("Error parsing expression:\n%s\n%s\nin the formula of column %s (%s)", formula, marker.c_str(), name,
                where.c_str());
    noteConfigurationFailure("The formula of column %s does not parse (%s):\n%s\n%s", name, where.c_str(), formula,
                             marker.c_str());
    // The failure has to be noted before this call, which does not come back; the caller relies on
    // that and has no error path of its own.
    configurationFatalExit(-1);
}

}  // namespace

void initializeMetric(Metric* metric, const HashMap* attributes) {
    TLG1_ENTER("XMLConfigParser::initializeMetric");
    if (metric == nullptr) return;
    RAW_METRIC_TYPE type = rawTypeOf(attribute(attributes, "type"));
    bool key = XMLConfigParser::getBoolean(attributes, "key");
    // The element says visible, the metric stores hidden, so the value is inverted here.
    bool hidden = !XMLConfigParser::getBoolean(attributes, "visible");
    bool counter = XMLConfigParser::getBoolean(attributes, "counter");
    const char* sizeText = attribute(attributes, "size");
    // An absent size means 4; a size of "12" gives 12.
    int size = sizeText != nullptr ? parseDecimal(sizeText) : 4;
    const char* name = attribute(attributes, "name");
    const char* metricName = attribute(attributes, "metricName");
    // A missing name is traced but not refused: the null goes on to the setter below, and the
    // element is still read to its end.
    if (name == nullptr) TLG1_TRACE(TLG1_DETAIL, "metric element without name: \"Unknown VWRK Name\"");
    if (metricName == nullptr) TLG1_TRACE(TLG1_DETAIL, "metric element without metricName: \"Unknown Metric Name\"");

    // These setters run before the arg1 and formula branches, whose messages ask the metric for
    // its name.
    metric->setVWRKName(name);
    metric->setMetricName(metricName);
    metric->setPlace(configurationPlace());
    metric->setRawMetricType(type);
    metric->setIsKey(key);
    metric->setIsHidden(hidden);
    metric->setSize(size);
    metric->setIsCounter(counter);
    metric->setMapSourceData(attribute(attributes, "map"));

    const char* arg1 = attribute(attributes, "arg1");
    if (arg1 != nullptr) {
        // The two-operand form needs all three parts; without them the
        // column stays a plain one rather than computing with a guess.
        const char* arg2 = attribute(attributes, "arg2");
        const char* op = attribute(attributes, "op");
        // An empty op counts as missing, since its first character would be the terminator and no
        // operator.
        if (arg2 == nullptr || op == nullptr || op[0] == '\0') {
            TLG1_TRACE(TLG1_ERROR, "metric %s: arg1 without arg2 or op; the column is not derived",
                       metric->getVWRKMetricName());
        } else {
            metric->setArg1(arg1);
            metric->setArg2(arg2);
            // The operator is a single character: whatever follows the first one in op is ignored.
            metric->setOp(op[0]);
        }
    }

    const char* formula = attribute(attributes, "formula");
    // This does not depend on the arg1 branch: an element with both forms gets its operands and
    // its expression set.
    if (formula != nullptr) {
        // Step tracing is switched on before the parse, and just when the detail bit is set at the
        // time this element is read.
        if (tlg1Bits_ & TLG1_DETAIL1) enableFormulaStepTrace();
        Expression* tree = nullptr;
        int column = 0;
        std::string error;
        // Any result other than 0 is a failure. As refuseFormula does not return, setExpression
        // below is not reached with the null that tree starts with.
        if (parseFormula(formula, &tree, &column, &error) != 0) refuseFormula(metric, formula, column, error);
        metric->setExpression(tree);
        metric->setExpressionFormula(formula);
    }

    metric->setScale(XMLConfigParser::getInteger(attributes, "scale"));
    metric->setPrecision(XMLConfigParser::getInteger(attributes, "precision"));
}

const ConfigElement& metricElement() {
    // Static because element keeps using the address of this list after the first call has
    // returned.
    static const ConfigElement::Values types = [] {
        ConfigElement::Values values{{}, false};
        for (const auto& entry : kTypes) values.names.push_back(entry.name);
        return values;
    }();
    const ConfigElement::Values* boolean = &ConfigElement::booleans();
    // Built once, on the first call, and shared by later callers. The names are those
    // initializeMetric reads, so an attribute added there belongs here too; those given a value
    // list are held to it.
    static const ConfigElement element("metric", {{"name"},
                                                  {"metricName"},
                                                  {"type", &types},
                                                  {"key", boolean},
                                                  {"visible", boolean},
                                                  {"counter", boolean},
                                                  {"size"},
                                                  {"map"},
                                                  {"arg1"},
                                                  {"arg2"},
                                                  {"op"},
                                                  {"formula"},
                                                  {"scale"},
                                                  {"precision"}});
    return element;
}
