// TextFormula: see TextFormula.h.
#include "results/TextFormula.h"

#include <string.h>

#include "foundation/List.h"
#include "foundation/Utilities.h"
#include "results/AddExpression.h"
#include "results/AttributeExpression.h"
#include "results/Expression.h"
#include "results/FunctionExpression.h"
#include "results/Metric.h"
#include "results/ResultMetric.h"

namespace {

// A long join nests as deep as the parser allows: deeper ones stay with
// the tree.
const int kMaxNesting = 64;

// A null column or a column without a name matches nothing.
bool named(const Metric* column, const char* name) {
    const char* own = column != nullptr ? column->getVWRKMetricName() : nullptr;
    return own != nullptr && strcmp(own, name) == 0;
}

}  // namespace

// The given values serve as a sample row: their columns, kinds and count fix the shape the pieces
// are built for. If any part of the formula does not compile, the pieces gathered so far are
// dropped with the object.
std::unique_ptr<TextFormula> TextFormula::compile(Metric* column, const RowSource::Value* values, int count,
                                                  const std::vector<Metric*>& earlier) {
    Expression* root = column != nullptr ? column->getExpression() : nullptr;
    if (root == nullptr || values == nullptr) return nullptr;
    std::unique_ptr<TextFormula> formula(new TextFormula());
    formula->count_ = count;
    if (!formula->add(root, values, count, earlier, 0)) return nullptr;
    return formula;
}

// Walks the tree depth first, so the pieces end up in the order of the text. After false, pieces
// of a left operand may remain, so the formula is usable only when the whole call succeeds. The
// root has nesting 0; level 64 still compiles, 65 does not.
bool TextFormula::add(Expression* e, const RowSource::Value* values, int count, const std::vector<Metric*>& earlier,
                      int nesting) {
    if (e == nullptr || nesting > kMaxNesting) return false;
    switch (e->getExpressionClass()) {
    case EXPR_CLASS_STRING: {
        // The literal's text is set when parsed and never again.
        const char* text = e->getString();
        // Neighbouring literals merge into one piece: "a" + "b" + X becomes the literal ab and a
        // reference to X.
        if (!pieces_.empty() && pieces_.back().position < 0) {
            pieces_.back().literal += text;
        } else {
            pieces_.push_back(Piece{-1, nullptr, false, text});
        }
        return true;
    }
    case EXPR_CLASS_ATTRIBUTE:
        return addReference(static_cast<AttributeExpression*>(e)->getName(), false, values, count, earlier);
    default:
        break;
    }
    if (AddExpression* join = dynamic_cast<AddExpression*>(e))
        return add(join->getLeft(), values, count, earlier, nesting + 1) &&
               add(join->getRight(), values, count, earlier, nesting + 1);
    FunctionExpression* call = dynamic_cast<FunctionExpression*>(e);
    if (call == nullptr || call->getFunctionName() == nullptr || strcmp(call->getFunctionName(), "itoa") != 0)
        return false;
    List* arguments = call->getArguments();
    if (arguments == nullptr || arguments->getCount() != 1) return false;
    Expression* argument = static_cast<Expression*>(const_cast<void*>(arguments->get(0)));
    // Only a plain reference may stand inside itoa; a computed argument stays with the tree.
    if (argument == nullptr || argument->getExpressionClass() != EXPR_CLASS_ATTRIBUTE) return false;
    return addReference(static_cast<AttributeExpression*>(argument)->getName(), true, values, count, earlier);
}

bool TextFormula::addReference(const char* name, bool number, const RowSource::Value* values, int count,
                               const std::vector<Metric*>& earlier) {
    if (name == nullptr || *name == '\0') return false;
    // A derived value of the name would be found first.
    for (const Metric* column : earlier)
        if (named(column, name)) return false;
    // The last value of the name, as a row's lookup finds it.
    for (int v = count - 1; v >= 0; v--) {
        // Searching from the end, a name at positions 0 and 2 resolves to 2.
        if (!named(values[v].column, name)) continue;
        const int kind = values[v].kind;
        // The kind is tested here only; fits compares columns, not kinds, and relies on a source
        // giving a column the same kind in every row. An unsigned 64-bit value does not compile,
        // as run reads numbers as signed.
        const bool fits = number ? kind == ResultMetric::KIND_INT || kind == ResultMetric::KIND_INT64
                                 : kind == ResultMetric::KIND_UTF8;
        if (!fits) return false;
        pieces_.push_back(Piece{v, values[v].column, number, std::string()});
        return true;
    }
    return false;  // the tree traces it missing
}

// In the order of the text; a value referenced twice is listed twice.
std::vector<int> TextFormula::positions() const {
    std::vector<int> positions;
    for (const Piece& piece : pieces_)
        if (piece.position >= 0) positions.push_back(piece.position);
    return positions;
}

bool TextFormula::fits(const RowSource::Value* values, int count) const {
    // Tested first: with the count equal, each stored position lies within the row.
    if (count != count_) return false;
    for (const Piece& piece : pieces_)
        if (piece.position >= 0 && values[piece.position].column != piece.column) return false;
    return true;
}

bool TextFormula::run(const RowSource::Value* values, int count, std::string* out) const {
    // Checked before anything is appended, which keeps out unchanged when the row has another
    // shape.
    if (!fits(values, count)) return false;
    for (const Piece& piece : pieces_) {
        if (piece.position < 0) {
            out->append(piece.literal);
            continue;
        }
        const RowSource::Value& value = values[piece.position];
        if (!piece.number) {
            // A null text adds nothing, as an empty one would.
            if (value.text != nullptr) out->append(value.text, (size_t)value.length);
            continue;
        }
        char digits[Utilities::kDecimalRoom];
        // The kind tells which field holds the number: intValue for KIND_INT, value64 otherwise.
        const long long number = value.kind == ResultMetric::KIND_INT ? value.intValue : value.value64;
        // writeDecimal's result is used as the length, so no closing NUL is needed in digits.
        out->append(digits, (size_t)Utilities::writeDecimal(number, digits));
    }
    return true;
}
