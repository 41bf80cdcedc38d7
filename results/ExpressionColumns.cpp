// ExpressionColumns: see ExpressionColumns.h.
#include "results/ExpressionColumns.h"

#include <string.h>

#include <memory>

#include "foundation/List.h"
#include "results/AttributeExpression.h"
#include "results/BinaryExpression.h"
#include "results/FunctionExpression.h"
#include "results/NegateExpression.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"

namespace {

// Beyond this many references a formula's references search the row each on
// their own: matching a value against every missing name stops paying.
const size_t kMaxShared = 64;

// The column references under root in calculation order (left to right). A
// stack of its own: a long sum nests as deep as the parser allows.
void collect(Expression* root, std::vector<AttributeExpression*>& out) {
    std::vector<Expression*> pending;
    if (root != nullptr) pending.push_back(root);
    while (!pending.empty()) {
        Expression* e = pending.back();
        pending.pop_back();
        if (AttributeExpression* a = dynamic_cast<AttributeExpression*>(e)) {
            out.push_back(a);
        } else if (BinaryExpression* b = dynamic_cast<BinaryExpression*>(e)) {
            if (b->getRight() != nullptr) pending.push_back(b->getRight());
            if (b->getLeft() != nullptr) pending.push_back(b->getLeft());
        } else if (NegateExpression* n = dynamic_cast<NegateExpression*>(e)) {
            if (n->getOperand() != nullptr) pending.push_back(n->getOperand());
        } else if (FunctionExpression* f = dynamic_cast<FunctionExpression*>(e)) {
            List* arguments = f->getArguments();
            for (int i = arguments != nullptr ? arguments->getCount() - 1 : -1; i >= 0; i--) {
                Expression* argument = static_cast<Expression*>(const_cast<void*>(arguments->get(i)));
                if (argument != nullptr) pending.push_back(argument);
            }
        }
    }
}

}  // namespace

void ExpressionColumns::link(Expression* root) {
    std::vector<AttributeExpression*> references;
    collect(root, references);
    if (references.size() < 2 || references.size() > kMaxShared) return;
    std::unique_ptr<ExpressionColumns> columns(new ExpressionColumns());
    ExpressionColumns* shared = columns.get();
    for (size_t i = 0; i < references.size(); i++) {
        int slot = shared->add(references[i]->getName());
        if (i == 0) {
            references[i]->shareColumns(std::move(columns), slot);
        } else {
            references[i]->useColumns(shared, slot, i + 1 == references.size());
        }
    }
}

int ExpressionColumns::add(const char* name) {
    if (name == nullptr) name = "";
    for (size_t i = 0; i < names.size(); i++) {
        if (strcmp(names[i], name) == 0) return (int)i;
    }
    names.push_back(name);
    values.push_back(nullptr);
    return (int)names.size() - 1;
}

inline bool ExpressionColumns::visit(ResultMetric* value) {
    size_t at = (size_t)step++;
    if (at == matchedAt.size()) matchedAt.push_back(-1);  // a wider row than before
    const char* name = value->getVWRKMetricName();
    if (name == nullptr) return true;  // found by no name, as in getMetric

    int match = -1;
    int expected = matchedAt[at];
    // The names are distinct: a value matching its remembered name matches no other.
    if (expected >= 0 && values[(size_t)expected] == nullptr && strcmp(names[(size_t)expected], name) == 0) {
        match = expected;
    } else {
        for (size_t i = 0; i < names.size(); i++) {
            // Most names differ in their first byte: no call for those.
            const char* candidate = names[i];
            if (values[i] == nullptr && candidate[0] == name[0] && strcmp(candidate, name) == 0) {
                match = (int)i;
                break;
            }
        }
    }
    matchedAt[at] = match;
    if (match < 0) return true;
    values[(size_t)match] = value;
    return --missing > 0;
}

void ExpressionColumns::find(ResultInstance* row) {
    lastRow = row;
    for (ResultMetric*& v : values) v = nullptr;
    if (row == nullptr || names.empty()) return;
    step = 0;
    missing = (int)names.size();
    // getMetric's order: derived values from the last, then values from the last.
    for (int i = row->getDerivedMetricCount() - 1; i >= 0; i--) {
        if (!visit(row->getDerivedMetric(i))) return;
    }
    for (ResultMetric* m = row->getLastMetric(); m != nullptr; m = static_cast<ResultMetric*>(m->getPrevElement())) {
        if (!visit(m)) return;
    }
}
