// ColumnSharing: see ColumnSharing.h.
#include "results/ColumnSharing.h"

#include <memory>
#include <vector>

#include "foundation/List.h"
#include "results/AttributeExpression.h"
#include "results/BinaryExpression.h"
#include "results/ExpressionColumns.h"
#include "results/FunctionExpression.h"
#include "results/NegateExpression.h"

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

void ColumnSharing::link(Expression* root) {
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
