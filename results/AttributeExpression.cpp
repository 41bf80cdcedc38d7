// AttributeExpression: see AttributeExpression.h.
#include "results/AttributeExpression.h"

#include <stdlib.h>

#include "foundation/UTF8String.h"
#include "platform/baseservices/zvw.h"
#include "results/ExpressionColumns.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"

// Reads one named column of a row as a formula value. The reference that owns ownColumns searches
// the row for its whole tree; the others take their slot from that lookup while it holds the same
// row, and otherwise search by name themselves. The type of the metric found then decides how the
// value is stored, and a missing column gets a substitute value.
AttributeExpression::AttributeExpression(char* name) : Expression(EXPR_CLASS_ATTRIBUTE), name(name) {}

AttributeExpression::~AttributeExpression() { free(name); }

void AttributeExpression::shareColumns(std::unique_ptr<ExpressionColumns> shared, int sharedSlot) {
    ownColumns = std::move(shared);
    // columns aliases the owned object, so the missing-column bookkeeping runs the same way in the
    // owner and in the references that borrow it.
    columns = ownColumns.get();
    slot = sharedSlot;
}

void AttributeExpression::useColumns(ExpressionColumns* shared, int sharedSlot, bool last) {
    // Borrowed: the object belongs to the tree's first reference and goes away with it.
    columns = shared;
    slot = sharedSlot;
    closes = last;
}

// With shared columns the flag belongs to the slot, so references given the same slot report a
// missing column once between them.
bool AttributeExpression::missingTraced() const { return columns != nullptr ? columns->missingTraced(slot) : traced; }

// A misspelt name reads 0 (or its own name) silently otherwise: said once,
// not on every sample.
void AttributeExpression::traceMissing(Metric* metric, const char* column) {
    TLG1_ENTER("AttributeExpression::traceMissing");
    if (missingTraced()) return;
    if (columns != nullptr) {
        columns->markMissingTraced(slot);
    } else {
        traced = true;
    }
    const char* target = metric != nullptr ? metric->getVWRKMetricName() : nullptr;
    const char* formula = metric != nullptr ? metric->getExpressionFormula() : nullptr;
    bool text = metric != nullptr && metric->getRawMetricType() == STRING_DATA;
    TLG1_TRACE(TLG1_ERROR, "Formula of column %s (%s): no column %s in the row, it reads as %s",
               target != nullptr ? target : "", formula != nullptr ? formula : "", column,
               text ? "its name" : "0");
}

void AttributeExpression::calculate(Metric* metric, ResultInstance* row) {
    TLG1_ENTER("AttributeExpression::calculate");
    const char* column = name != nullptr ? name : "";
    ResultMetric* value;
    if (ownColumns != nullptr) {
        ownColumns->find(row);
        value = ownColumns->value(slot);
    } else if (columns != nullptr && row != nullptr && columns->holds(row)) {
        value = columns->value(slot);
        // Comes after the slot was read, because close ends the lookup's use for this row.
        if (closes) columns->close();
    } else {
        value = row != nullptr ? row->getMetric(column) : nullptr;
    }
    if (value == nullptr) {
        TLG1_TRACE(TLG1_DETAIL1, "instance->getMetric for %s returned NULL", column);
        // A null row says nothing about the name, so it gets the substitute value without using up
        // the single error trace.
        if (row != nullptr) traceMissing(metric, column);
        // For a missing column Foo, a STRING_DATA metric gets the text "Foo"; other types, or no
        // metric at all, get int 0.
        if (metric != nullptr && metric->getRawMetricType() == STRING_DATA) {
            TLG1_TRACE(TLG1_DETAIL1, "setting result type to string");
            setString(column);
        } else {
            setInt(0);
        }
        return;
    }
    if (value->isNumberU64()) {
        setUInt64(value->getMetricValueU64());
        TLG1_TRACE(TLG1_DETAIL1, "%s = %llu", column, value->getMetricValueU64());
    } else if (value->isNumber64()) {
        setInt64(value->getMetricValue64());
        TLG1_TRACE(TLG1_DETAIL1, "%s = %lld", column, value->getMetricValue64());
    } else if (value->isNumber()) {
        setInt(value->getMetricValue());
        TLG1_TRACE(TLG1_DETAIL1, "%s = %d", column, value->getMetricValue());
    } else if (value->isUTF8String()) {
        UTF8String* text = value->getUTF8StringData();
        setString(text != nullptr ? text->getUTF8Value() : "");
        TLG1_TRACE(TLG1_DETAIL1, "%s = '%s'", column, getString());
    } else if (value->isString()) {
        UTF8String converted;
        converted.initFromASCIIString(value->getStringValue());
        // converted is destroyed at the end of this branch, but a parent operator reads the text
        // later, so this relies on setString keeping its own copy.
        setString(converted.getUTF8Value());
        TLG1_TRACE(TLG1_DETAIL1, "%s = '%s'", column, getString());
    } else {
        const char* valueName = value->getVWRKMetricName();
        TLG1_TRACE(TLG1_ERROR, "Error: unknown metric type for metric %s", valueName != nullptr ? valueName : "");
        setDefaultValue(metric);
    }
}
