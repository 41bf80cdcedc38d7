// RowLayout: lays a query class's rows out in its table's byte layout:
// ORIGINNODE, the timestamp (unless the class sends none), the row name
// (when the class returns it), then each non-hidden column in column order.
// A raw column takes the row's values by position; a derived column takes
// the row's next derived value only when that value is its own, so that a
// column whose value could not be computed never passes its attribute on.
// A column without a value, and every attribute left over, is written empty
// (blanks for a text, 0 for a number).
//
// The same walk cuts the texts of a row that is kept (the result set, the
// pure-event cache) to their columns' sizes, as the layout would show them:
// a value wider than its column holds memory nothing ever shows.
//
// Made for one delivery (a sample or an event) from the class's settings;
// borrows everything it is given.
//
// Tests: tests/results/ResultsManagerTest.cpp, RowSourceTest.cpp and
// PureEventCacheTest.cpp.
#pragma once

#include <stddef.h>

#include "results/RowSource.h"

class AttributeGroupMeta;
class List;
class ResultInstance;

class RowLayout {
public:
    // columns: the class's Metrics in column order; attributeGroup names
    // the table in the trace.
    RowLayout(AttributeGroupMeta* meta, const List& columns, bool sendTimestamp, bool returnInstanceName,
              const char* attributeGroup);

    // Lays row out into buffer (meta's row size).
    void layout(char* buffer, ResultInstance* row, const char* originNode, const char* timestamp);
    // The same for the values and derived values of a source's row (no row
    // name).
    void layout(char* buffer, const RowSource::Value* values, int count, const RowSource::Value* derived,
                int derivedCount, const char* originNode, const char* timestamp);
    // Traces (error class) each column whose name is not that of the
    // attribute it is laid out in, with the place of its metric element: the
    // layout goes by position, so its values show in that other column.
    void traceNamesApart();
    // Cuts each text value of row that a text attribute shows to that
    // attribute's size (ResultMetric::cutText); the bytes of text cut off.
    // A hidden column's value, which no attribute shows, stays whole.
    size_t cutToColumns(ResultInstance* row);

private:
    // Calls visit(column, value, attribute) for each column that an
    // attribute shows, from attribute first on, with the value the layout
    // gives it (null for none); the attribute after the last one visited.
    template <typename Values, typename Visit>
    int forEachColumn(Values& values, int first, bool trace, Visit visit);
    // values gives the row's values (a row's objects or a source's values).
    template <typename Values>
    void layoutValues(char* buffer, Values& values, const char* instanceName, const char* originNode,
                      const char* timestamp);

    AttributeGroupMeta* meta;
    const List& columns;
    bool sendTimestamp;
    bool returnInstanceName;
    const char* attributeGroup;
};
