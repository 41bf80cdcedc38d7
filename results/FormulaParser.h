// The formula language's parser: turns the text of a metric's "formula"
// attribute into an Expression tree.
//
//   operands   column names, integer literals (007 is 7), floating literals
//              (1.5, 1.5e3; not 1e5, 1. or .5), "text" with the escapes \n \r \t \" and \\ inside
//   operators  + - (binary and unary), * / and % (a percentage, not a
//              remainder); unary minus binds tightest, then * / %, then + -,
//              all left-associative; ( ) group
//   calls      name(argument, ...) with at least one argument
//
// The scanner and parser are generated at build time from FormulaScanner.l
// and FormulaParser.y. Each parse has its own scanner and state, so parses
// do not share anything but the step-trace switch.
#pragma once

#include <string>

class Expression;

// Parses text. Returns 0 with *tree set to the new tree (owned by the
// caller); 1 after a syntax error ("Error found: ..." in the error trace
// class) and 2 when the parser stack would pass 10000 entries, both with
// *tree null and nothing leaked. *column (when given) receives the number of
// characters the scanner took, the end of the text counting as one: the
// position of the error marker is *column - 1. *error (when given) receives
// the syntax error's words ("parse error, expecting ..."), empty after 0.
int parseFormula(const char* text, Expression** tree, int* column, std::string* error = nullptr);

// Switches the parser's step trace (to standard error) on for every later
// parse of the process.
void enableFormulaStepTrace();
