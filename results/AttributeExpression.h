// AttributeExpression: a column reference in a formula. Its value is the
// row's value of the column of that framework name (derived values the row
// received earlier in column order included).
//
// Tests: tests/results/ExpressionTest.cpp.
#pragma once

#include <memory>

#include "results/Expression.h"

class ExpressionColumns;

class AttributeExpression : public Expression {
public:
    // Takes ownership of name (malloc'd).
    explicit AttributeExpression(char* name);
    ~AttributeExpression() override;

    // The row's value of the column: uint64, int64, int (a mapped number as
    // mapped), or text (UTF-8 bytes). A missing column gives the name itself
    // as text in a STRING_DATA column, else int 0; the first row without it
    // writes an error trace line, once per formula and name.
    void calculate(Metric* metric, ResultInstance* row) override;

    const char* getName() const { return name; }
    // Whether a row without the column was traced (for this formula).
    bool missingTraced() const;

    // Makes this reference look up the row for every reference of its tree
    // (see ExpressionColumns.h); its own value is in slot.
    void shareColumns(std::unique_ptr<ExpressionColumns> columns, int slot);
    // Takes its value from slot of the first reference's lookup; the last
    // reference of the tree (closes) ends the lookup's use for that row.
    void useColumns(ExpressionColumns* columns, int slot, bool closes);

private:
    char* name;
    std::unique_ptr<ExpressionColumns> ownColumns;  // the first reference's
    ExpressionColumns* columns = nullptr;           // null: searches the row alone
    int slot = 0;
    bool closes = false;
    bool traced = false;  // without shared columns
    // The error trace line for a row without the column, once.
    void traceMissing(Metric* metric, const char* column);
};
