// Expression: a node of a parsed formula tree, owned by the Metric of the
// derived column it defines. A node owns its children.
//
// Only the base exists so far: formulas are not parsed yet, so no Metric
// holds a tree (see XMLConfigParser::initializeMetric).
#pragma once

class Metric;
class ResultInstance;

class Expression {
public:
    Expression() = default;
    // Deletes the node's children.
    virtual ~Expression() = default;

    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;

    // Computes this node's value for one row of the column's class.
    virtual void calculate(Metric* metric, ResultInstance* row) = 0;
};
