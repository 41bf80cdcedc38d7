// Expression: a node of a parsed formula tree, owned by the Metric of the
// derived column it defines. A node owns its children.
//
// Calculating a node calculates its children first and then stores the
// node's own result, a typed value, in the node itself; the caller reads the
// root's type and value. So a tree holds the values of its last calculation
// and must be calculated by one thread at a time (the result manager's
// derived-values lock of the class that owns the column).
//
// A list value (made by the `last` function) is borrowed: the history it
// points into belongs to the function node that keeps it, never to the node
// that holds the value.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "results/SafeArithmetic.h"

class List;
class Metric;
class ResultInstance;

// The type of the value a node holds.
enum ExpressionType {
    EXPR_NONE = 0,    // no value produced
    EXPR_INT = 1,     // 32-bit signed
    EXPR_INT64 = 2,   // 64-bit signed
    EXPR_UINT64 = 3,  // 64-bit unsigned
    EXPR_STRING = 4,  // NUL-terminated text in a buffer owned by the node
    EXPR_DOUBLE = 5,
    EXPR_LIST = 6,  // List of double* (borrowed)
};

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

    ExpressionType getType() const { return type; }
    ExpressionClass getExpressionClass() const { return expressionClass; }
    // A change of type forgets the text buffer or list held before.
    void setType(ExpressionType newType) {
        if (newType != type) changeType(newType);
    }

    // The value read as another type: integers convert by bits (low 32 bits,
    // sign extension), doubles truncate toward zero (limited to the target
    // range); text, none and list read as 0.
    // Inline: every operator node reads its operands once per row.
    int getInt() const {
        switch (type) {
            case EXPR_INT:
                return value.i;
            case EXPR_INT64:
            case EXPR_UINT64:
                return (int)(uint32_t)value.u64;
            case EXPR_DOUBLE:
                return truncateToInt32(value.d);
            default:
                return 0;
        }
    }
    long long getInt64() const {
        switch (type) {
            case EXPR_INT:
                return value.i;
            case EXPR_INT64:
                return value.i64;
            case EXPR_UINT64:
                return (long long)value.u64;
            case EXPR_DOUBLE:
                return truncateToInt64(value.d);
            default:
                return 0;
        }
    }
    unsigned long long getUInt64() const {
        switch (type) {
            case EXPR_INT:
                return (unsigned long long)(long long)value.i;
            case EXPR_INT64:
            case EXPR_UINT64:
                return value.u64;
            case EXPR_DOUBLE:
                return truncateToUInt64(value.d);
            default:
                return 0;
        }
    }
    double getDouble() const {
        switch (type) {
            case EXPR_INT:
                return value.i;
            case EXPR_INT64:
                return (double)value.i64;
            case EXPR_UINT64:
                return (double)value.u64;
            case EXPR_DOUBLE:
                return value.d;
            default:
                return 0.0;
        }
    }
    // The text of a text node, "" for every other type; owned by the node.
    const char* getString() const;
    // The list of a list node, else null; borrowed.
    List* getList() const { return type == EXPR_LIST ? list : nullptr; }

    // The neutral value for the column being computed: "" for STRING_DATA and
    // PREVIOUS_STRING_DATA, int64 0 for DELTA_DATA and RATE_DATA, else int 0.
    void setDefaultValue(Metric* metric);

protected:
    void setInt(int v) {
        setType(EXPR_INT);
        value.i = v;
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

    ExpressionType type;
    ExpressionClass expressionClass;
    union {
        int i;
        long long i64;
        unsigned long long u64;
        double d;
    } value;
    char* text;
    size_t textCapacity;  // bytes of text, terminator included
    List* list;
};
