// ColumnSharing: links the column references of a parsed formula to one
// ExpressionColumns lookup (see ExpressionColumns.h), after the parser has
// built the tree. It sits above the tree's nodes and the lookup, which know
// nothing of each other's making.
//
// Tests: tests/results/ExpressionTest.cpp.
#pragma once

class Expression;

namespace ColumnSharing {

// Links the column references of the tree under root (nothing for fewer
// than two or more than 64).
void link(Expression* root);

}  // namespace ColumnSharing
