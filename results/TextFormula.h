// TextFormula: a derived column's text formula compiled to pieces over a
// row's values, for a class that computes over its source rows
// (ComputedSource): a row's text is written straight from its values, with
// no row object refilled and no tree walked.
//
// A formula compiles when it is texts joined with +, each a text literal, a
// reference to a text column or itoa of a reference to a number column,
// every reference naming a value of the row (the last of its name, as a
// row's lookup finds it) and no earlier derived column. Such a formula
// gives what the tree gives with traces off: the texts joined, a number
// written in decimal. Anything else (a number formula, a missing column,
// an operand of another type) stays with the tree, which traces it.
//
// The literals are copied when compiling: the program reads nothing of the
// tree afterwards.
//
// Tests: tests/results/RowSourceTest.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "results/RowSource.h"

class Expression;
class Metric;

class TextFormula {
public:
    // column's formula compiled for rows shaped as values (count of them,
    // a computed column's value already its int result), or null.
    // earlier: the class's derived columns before column.
    static std::unique_ptr<TextFormula> compile(Metric* column, const RowSource::Value* values, int count,
                                                const std::vector<Metric*>& earlier);

    // Whether a row is shaped as compiled for.
    bool fits(const RowSource::Value* values, int count) const;
    // Appends the text of a row shaped as compiled for to out and returns
    // true; false, out unchanged, for a row of another shape.
    bool run(const RowSource::Value* values, int count, std::string* out) const;
    // The positions of the values run reads.
    std::vector<int> positions() const;

private:
    struct Piece {
        int position;         // of the value in the row; -1: literal
        const Metric* column;  // the value's column, checked row by row
        bool number;           // written in decimal (itoa)
        std::string literal;
    };
    TextFormula() = default;
    // Appends e's pieces; false when e does not compile.
    bool add(Expression* e, const RowSource::Value* values, int count, const std::vector<Metric*>& earlier,
             int nesting);
    bool addReference(const char* name, bool number, const RowSource::Value* values, int count,
                      const std::vector<Metric*>& earlier);

    std::vector<Piece> pieces_;
    int count_ = 0;  // values a row has
};
