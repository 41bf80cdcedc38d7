// Shared by the formula tests: parsing a text into a tree, the tree written
// back as nested operator names, and one-row rows to calculate on.
#pragma once

#include <stdio.h>

#include <memory>
#include <string>

#include "foundation/List.h"
#include "results/AddExpression.h"
#include "results/AttributeExpression.h"
#include "results/DivideExpression.h"
#include "results/FormulaParser.h"
#include "results/FunctionExpression.h"
#include "results/Metric.h"
#include "results/MultiplyExpression.h"
#include "results/NegateExpression.h"
#include "results/NumberExpression.h"
#include "results/PercentageExpression.h"
#include "results/StringExpression.h"
#include "results/SubtractExpression.h"

struct Parsed {
    int result = -1;
    int column = -1;
    std::unique_ptr<Expression> tree;
};

inline Parsed parse(const std::string& text) {
    Parsed p;
    Expression* tree = nullptr;
    p.result = parseFormula(text.c_str(), &tree, &p.column);
    p.tree.reset(tree);
    return p;
}

// The tree as text: column names bare, numbers as written by %d or %g
// (doubles with a trailing 'd'), texts quoted, nodes as Name(children).
inline std::string describe(const Expression* e) {
    if (e == nullptr) return "null";
    if (auto a = dynamic_cast<const AttributeExpression*>(e)) return a->getName();
    if (dynamic_cast<const NumberExpression*>(e) != nullptr) {
        if (e->getType() == EXPR_INT) return std::to_string(e->getInt());
        char text[64];
        snprintf(text, sizeof text, "%gd", e->getDouble());
        return text;
    }
    if (dynamic_cast<const StringExpression*>(e) != nullptr) return "\"" + std::string(e->getString()) + "\"";
    if (auto n = dynamic_cast<const NegateExpression*>(e)) return "Negate(" + describe(n->getOperand()) + ")";
    if (auto f = dynamic_cast<const FunctionExpression*>(e)) {
        std::string text = std::string(f->getFunctionName() != nullptr ? f->getFunctionName() : "?") + "(";
        for (int i = 0; i < f->getArguments()->getCount(); i++) {
            if (i > 0) text += ", ";
            text += describe(static_cast<const Expression*>(f->getArguments()->get(i)));
        }
        return text + ")";
    }
    const char* name = dynamic_cast<const AddExpression*>(e)          ? "Add"
                       : dynamic_cast<const SubtractExpression*>(e)   ? "Subtract"
                       : dynamic_cast<const MultiplyExpression*>(e)   ? "Multiply"
                       : dynamic_cast<const DivideExpression*>(e)     ? "Divide"
                       : dynamic_cast<const PercentageExpression*>(e) ? "Percentage"
                                                                      : nullptr;
    if (auto b = dynamic_cast<const BinaryExpression*>(e); b != nullptr && name != nullptr)
        return std::string(name) + "(" + describe(b->getLeft()) + ", " + describe(b->getRight()) + ")";
    return "?";
}

// A column definition for the formula tests (not registered anywhere).
inline std::unique_ptr<Metric> column(const char* name, RAW_METRIC_TYPE type, const char* map = nullptr) {
    std::unique_ptr<Metric> m(new Metric());
    m->setVWRKName(name);
    m->setMetricName(name);
    m->setRawMetricType(type);
    m->setMapSourceData(map);
    return m;
}
