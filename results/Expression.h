// Expression: a node of a parsed formula tree, owned by the Metric of the
// derived column it defines. A node owns its children.
//
// Calculating a node calculates its children first and then stores the
// node's own result, a typed value, in the node itself; the caller reads the
// root's type and value. So a tree holds the values of its last calculation
// and must be calculated by one thread at a time (the result manager's
// derived-values lock of the class that owns the column). The root of a
// parsed tree of numbers calculates most rows through its compiled form
// (ExpressionProgram.h), which sets only the root's value: the other nodes
// keep the values of the last row the tree calculated node by node.
//
// A list value (made by the `last` function) is borrowed: the history it
// points into belongs to the function node that keeps it, never to the node
// that holds the value.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "results/ExpressionValue.h"

class List;
class Metric;
class ResultInstance;

// What built the node; fixed at construction.
enum ExpressionClass {
    EXPR_CLASS_ATTRIBUTE = 0,  // column reference
    EXPR_CLASS_NUMBER = 1,     // numeric literal
    EXPR_CLASS_STRING = 2,     // text literal
    EXPR_CLASS_COMPUTED = 3,   // operators and function calls
};

class Expression {
public:
    // Type none.
    explicit Expression(ExpressionClass expressionClass);
    // Frees the text buffer; subclasses delete their children. Inline (the
    // class has no key function) so that the agent core, which deletes the
    // trees of its Metrics, does not depend on this library.
    virtual ~Expression() { free(text); }

    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;

    // Computes this node's value for one row; metric is the column being
    // computed (its raw type picks the neutral value of a failed step).
    virtual void calculate(Metric* metric, ResultInstance* row) = 0;

    ExpressionType getType() const { return value.type; }
    ExpressionClass getExpressionClass() const { return expressionClass; }
    // A change of type forgets the text buffer or list held before.
    void setType(ExpressionType newType) {
        if (newType != value.type) changeType(newType);
    }

    // The value read as another type (see ExpressionValue.h); text, none
    // and list read as 0. Inline: every operator node reads its operands
    // once per row.
    int getInt() const { return value.getInt(); }
    long long getInt64() const { return value.getInt64(); }
    unsigned long long getUInt64() const { return value.getUInt64(); }
    double getDouble() const { return value.getDouble(); }
    // The type and number held (a text's or a list's own storage aside).
    const ExpressionValue& getValue() const { return value; }
    // The text of a text node, "" for every other type; owned by the node.
    const char* getString() const;
    // The list of a list node, else null; borrowed.
    List* getList() const { return value.type == EXPR_LIST ? list : nullptr; }

    // The neutral value for the column being computed: "" for STRING_DATA and
    // PREVIOUS_STRING_DATA, int64 0 for DELTA_DATA and RATE_DATA, else int 0.
    void setDefaultValue(Metric* metric);

protected:
    void setInt(int v) {
        setType(EXPR_INT);
        value.i = v;
    }
    // A number (not a text or list).
    void setValue(const ExpressionValue& v) {
        setType(v.type);
        value.u64 = v.u64;
    }
    void setInt64(long long v) {
        setType(EXPR_INT64);
        value.i64 = v;
    }
    void setUInt64(unsigned long long v) {
        setType(EXPR_UINT64);
        value.u64 = v;
    }
    void setDouble(double v) {
        setType(EXPR_DOUBLE);
        value.d = v;
    }
    // Copies text (null counts as "").
    void setString(const char* text);
    // Makes the node a text of length bytes (plus terminator) and returns
    // its buffer for the caller to fill.
    char* textBuffer(size_t length);
    // list stays its owner's.
    void setList(List* newList) {
        setType(EXPR_LIST);
        list = newList;
    }

private:
    // setType's work when the type changes.
    void changeType(ExpressionType newType);

    // The compiled form sets the value of the tree it calculates.
    friend class ExpressionProgram;

    ExpressionValue value;
    ExpressionClass expressionClass;
    char* text;
    size_t textCapacity;  // bytes of text, terminator included
    List* list;
};
