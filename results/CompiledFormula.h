// CompiledFormula: the faster form of a formula tree, which the tree's root
// runs in place of walking its nodes (ExpressionProgram is the one kind).
// The operator and function nodes hold it through this interface, so that
// they know nothing of the program that is built from them.
#pragma once

class Expression;
class Metric;
class ResultInstance;

class CompiledFormula {
public:
    virtual ~CompiledFormula() = default;
    // Sets root's value for row as root->calculate(metric, row) would, and
    // returns true; or returns false having changed nothing.
    virtual bool run(Expression* root, Metric* metric, ResultInstance* row) = 0;
};
