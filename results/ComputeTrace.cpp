// computeTracesQuiet: see ComputeTrace.h.
#include "results/ComputeTrace.h"

#include "platform/baseservices/zvw.h"

namespace {

// The units whose trace computing rates, deltas and derived values writes.
TLG1_Block computeUnits[] = {
    {"c", 0, "RateDeltaTracker.cpp", {0}}, {"c", 0, "DerivedColumns.cpp", {0}}, {"c", 0, "Expression.cpp", {0}},
    {"c", 0, "AddExpression.cpp", {0}}, {"c", 0, "AttributeExpression.cpp", {0}},
    {"c", 0, "BinaryExpression.cpp", {0}}, {"c", 0, "DivideExpression.cpp", {0}},
    {"c", 0, "MultiplyExpression.cpp", {0}}, {"c", 0, "NegateExpression.cpp", {0}},
    {"c", 0, "NumberExpression.cpp", {0}}, {"c", 0, "PercentageExpression.cpp", {0}},
    {"c", 0, "StringExpression.cpp", {0}}, {"c", 0, "SubtractExpression.cpp", {0}},
    {"c", 0, "FunctionExpression.cpp", {0}}, {"c", 0, "FormulaFunctions.cpp", {0}},
    {"c", 0, "ExpressionProgram.cpp", {0}}, {"c", 0, "ResultMetric.cpp", {0}}, {"c", 0, "Metric.cpp", {0}},
    {"c", 0, "UTF8String.cpp", {0}}, {"c", 0, "ResultsManager.cpp", {0}},
};

}  // namespace

// The answer is false as soon as one unit has a bit set besides TLG1_ERROR; units that trace
// nothing, or errors alone, do not count against it. The bits are asked for again on every call
// and no answer is kept.
bool computeTracesQuiet() {
    // Masking off TLG1_ERROR leaves the other bits, so a unit set to errors plus detail still ends
    // the loop here.
    for (TLG1_Block& unit : computeUnits)
        if ((TLG1_Bits(&unit) & ~TLG1_ERROR) != 0) return false;
    return true;
}
