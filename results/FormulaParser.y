/* Grammar of the formula language (see FormulaParser.h). Syntax errors are
   reported in the parser's classic wording: "parse error", followed, when at
   most four tokens could have come next, by ", expecting `A' or `B'"; a
   stack that would pass 10000 entries is a "parser stack overflow". */
%code requires {
#include <string>

#include "results/Expression.h"

class List;
typedef void* yyscan_t;

// One parse: the input cursor and column count of the scanner, and the tree.
struct FormulaParseState {
    const char* expression;   // next character to scan
    int expressionColumn;     // characters taken, the end of the text included
    bool atEnd;               // the end has been taken
    Expression* expressionResult;
    std::string error;        // the syntax error's words, for the reader's message
};
}

%code {
#include <stdlib.h>
#include <string.h>

#include "foundation/List.h"
#include "platform/baseservices/zvw.h"
#include "results/AddExpression.h"
#include "results/AttributeExpression.h"
#include "results/DivideExpression.h"
#include "results/ColumnSharing.h"
#include "results/ExpressionProgram.h"
#include "results/FormulaParser.h"
#include "results/FunctionExpression.h"
#include "results/MultiplyExpression.h"
#include "results/NegateExpression.h"
#include "results/NumberExpression.h"
#include "results/PercentageExpression.h"
#include "results/StringExpression.h"
#include "results/SubtractExpression.h"

int exprlex(EXPRSTYPE* value, yyscan_t scanner);
int exprlex_init_extra(FormulaParseState* state, yyscan_t* scanner);
int exprlex_destroy(yyscan_t scanner);

namespace {

void exprerror(yyscan_t, FormulaParseState*, const char* message);
void deleteExpressionList(List* list);

}  // namespace
}

%define api.prefix {expr}
%define api.pure full
%define parse.error custom
%define parse.trace
%param {yyscan_t scanner}
%parse-param {FormulaParseState* state}
%expect 0

%union {
    char* text;
    Expression* tree;
    List* list;
}

%token <text> TOKEN_IDENTIFIER 258
%token <text> TOKEN_NUMBER 259
%token <text> TOKEN_STRING 260
%token TOKEN_ADD 261
%token TOKEN_MIN 262
%token TOKEN_MULT 263
%token TOKEN_DIV 264
%token TOKEN_PERC 265
%token <text> TOKEN_FLOAT 266
%token NEG 267

%left TOKEN_ADD TOKEN_MIN
%left TOKEN_MULT TOKEN_DIV TOKEN_PERC
%precedence NEG

%type <tree> Expression
%type <list> ExpressionList
%type <text> Identifier

/* What a syntax error leaves on the stack is freed, not leaked. */
%destructor { free($$); } <text>
%destructor { delete $$; } <tree>
%destructor { deleteExpressionList($$); } <list>

%start Start

%%

Start
    : Expression                                { state->expressionResult = $1; }
    ;

Expression
    : Identifier                                { $$ = new AttributeExpression($1); }
    | Identifier '(' ExpressionList ')'         { $$ = new FunctionExpression($1, $3); }
    | TOKEN_NUMBER                              { $$ = new NumberExpression($1); free($1); }
    | TOKEN_FLOAT                               { $$ = new NumberExpression($1 != nullptr ? atof($1) : 0.0); free($1); }
    | TOKEN_STRING                              { $$ = new StringExpression($1); free($1); }
    | Expression TOKEN_ADD Expression           { $$ = new AddExpression($1, $3); }
    | Expression TOKEN_MIN Expression           { $$ = new SubtractExpression($1, $3); }
    | Expression TOKEN_MULT Expression          { $$ = new MultiplyExpression($1, $3); }
    | Expression TOKEN_DIV Expression           { $$ = new DivideExpression($1, $3); }
    | Expression TOKEN_PERC Expression          { $$ = new PercentageExpression($1, $3); }
    | TOKEN_MIN Expression %prec NEG            { $$ = new NegateExpression($2); }
    | '(' Expression ')'                        { $$ = $2; }
    ;

ExpressionList
    : Expression                                { $$ = new List(); $$->add($1); }
    | Expression ',' ExpressionList             { $3->insert(0, $1); $$ = $3; }
    ;

Identifier
    : TOKEN_IDENTIFIER                          { $$ = $1; /* already a heap copy */ }
    ;

%%

namespace {

void exprerror(yyscan_t, FormulaParseState* state, const char* message) {
    TLG1_BLOCK("yyerror");
    // The parser's own wording for an exhausted stack.
    if (strcmp(message, "memory exhausted") == 0) message = "parser stack overflow";
    TLG1_TRACE(TLG1_ERROR, "Error found: %s", message);
    if (state != nullptr) state->error = message;
}

void deleteExpressionList(List* list) {
    if (list == nullptr) return;
    for (int i = 0; i < list->getCount(); i++) delete static_cast<Expression*>(const_cast<void*>(list->get(i)));
    delete list;
}

// A token's name as the error message shows it: "$" for the end of input,
// the character in apostrophes for punctuation, else the declared name.
const char* tokenName(yysymbol_kind_t kind) { return kind == YYSYMBOL_YYEOF ? "$" : yysymbol_name(kind); }

}  // namespace

static int yyreport_syntax_error(const yypcontext_t* context, yyscan_t scanner, FormulaParseState* state) {
    enum { MAX_LISTED = 4 };
    yysymbol_kind_t expected[MAX_LISTED];
    // 0 when there are more than MAX_LISTED (or none): then no list.
    int count = yypcontext_expected_tokens(context, expected, MAX_LISTED);
    size_t size = sizeof "parse error";
    for (int i = 0; i < count; i++) size += strlen(", expecting `'") + strlen(tokenName(expected[i]));
    char* message = static_cast<char*>(malloc(size));
    if (message == nullptr) {
        exprerror(scanner, state, "parse error; also virtual memory exceeded");
        return 0;
    }
    strcpy(message, "parse error");
    for (int i = 0; i < count; i++) {
        strcat(message, i == 0 ? ", expecting `" : " or `");
        strcat(message, tokenName(expected[i]));
        strcat(message, "'");
    }
    exprerror(scanner, state, message);
    free(message);
    return 0;
}

int parseFormula(const char* text, Expression** tree, int* column, std::string* error) {
    TLG1_ENTER("parseFormula");
    FormulaParseState state = {text != nullptr ? text : "", 0, false, nullptr, std::string()};
    if (tree != nullptr) *tree = nullptr;
    if (column != nullptr) *column = 0;
    yyscan_t scanner = nullptr;
    if (exprlex_init_extra(&state, &scanner) != 0) {
        TLG1_TRACE(TLG1_ERROR, "Error found: %s", "no memory for the formula scanner");
        if (error != nullptr) *error = "no memory for the formula scanner";
        return 2;
    }
    int result = exprparse(scanner, &state);
    exprlex_destroy(scanner);
    if (column != nullptr) *column = state.expressionColumn;
    if (error != nullptr) *error = state.error;
    if (result != 0 || tree == nullptr) {
        delete state.expressionResult;
        return result;
    }
    *tree = state.expressionResult;
    ColumnSharing::link(*tree);
    ExpressionProgram::link(*tree);
    return 0;
}

void enableFormulaStepTrace() { exprdebug = 1; }
